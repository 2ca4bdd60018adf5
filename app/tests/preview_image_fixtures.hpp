/*
 * Encodes an animated GIF in memory with giflib and returns its bytes: the write callback appends
 * each chunk to the returned vector, and frame f is filled with index f of one shared palette.
 */
#pragma once

// Image files for the image previewer's tests.

#include <gif_lib.h>

#include <QColor>
#include <cstdint>
#include <vector>

namespace orvane::app::previews::testing {

// A GIF of solid frames, one colour each, written with giflib's encoder.
inline std::vector<std::uint8_t> solid_gif(int width, int height, const std::vector<QColor>& frames,
                                    int delay_cs) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int n) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        bytes->insert(bytes->end(), data, data + n);
        return n;
    }, &error);
    EGifSetGifVersion(gif, true);
    // Four entries bound the input to four frames; giflib wants a power of two here.
    std::vector<GifColorType> map(4, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < frames.size(); ++i)
        map[i] = {GifByteType(frames[i].red()), GifByteType(frames[i].green()),
                  GifByteType(frames[i].blue())};
    ColorMapObject* cmap = GifMakeMapObject(4, map.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, cmap);
    std::vector<GifByteType> row(std::size_t(width), 0);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        GraphicsControlBlock gcb{};
        // GIF delays count hundredths of a second, so 10 means 100 ms.
        gcb.DelayTime = delay_cs;
        // No index is transparent, so the first frame's index 0 is drawn as a colour too.
        gcb.TransparentColor = -1;
        GifByteType ext[4];
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        std::fill(row.begin(), row.end(), GifByteType(f));
        for (int y = 0; y < height; ++y) EGifPutLine(gif, row.data(), width);
    }
    EGifCloseFile(gif, &error);
    // giflib copied the map for the screen, so this one is still ours to free.
    GifFreeMapObject(cmap);
    return out;
}

}  // namespace orvane::app::previews::testing
