/*
 * Pulls GIF records out of a memory buffer through giflib and turns image records into RGBA
 * pixels. giflib asks read_from_source for bytes, which copies them from a Source and moves its
 * position on, so that Source and its buffer must stay in place while the handle is open.
 * has_second_frame walks a temporary handle, whereas next_frame continues from where the decoder's
 * own handle stopped. Frames come back as bare rectangles with their offset, delay and disposal;
 * combining them is left to the caller.
 */
#include "gif_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace orvane::preview_image::gif_play {

namespace {

// Returning fewer bytes than wanted tells giflib that the input ran out. The position never passes
// the size, so the subtraction cannot wrap.
int read_from_source(GifFileType* gif, GifByteType* buffer, int wanted) {
    auto* source = static_cast<GifDecoder::Source*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                                source->size - source->pos);
    if (n > 0) std::memcpy(buffer, source->data + source->pos, n);
    source->pos += n;
    return static_cast<int>(n);
}

std::string error_text(int code) {
    // GifErrorString returns null for codes it does not know.
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string(text) : std::string("gif decode failed");
}

std::string error_of(const GifFileType* gif) {
    return error_text(gif->Error);
}

// A GIF that stops right after a whole frame, without its trailer, ends there.
bool at_end(const GifDecoder::Source& source) {
    return source.pos >= source.size;
}

GifFileType* open_on(GifDecoder::Source* source, std::string* error) {
    int code = 0;
    // When opening fails there is no handle to hold the error, so the code comes back through a
    // separate variable.
    GifFileType* gif = DGifOpen(source, &read_from_source, &code);
    if (gif == nullptr) *error = error_text(code);
    return gif;
}

void close_gif(GifFileType* gif) {
    if (gif == nullptr) return;
    int code = 0;
    DGifCloseFile(gif, &code);
}

// Reads past the extension's sub-blocks; a graphic control block is kept in `control`.
bool read_extension(GifFileType* gif, GraphicsControlBlock* control) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && control != nullptr) {
        // The first byte of a block is its length and the data follows it. giflib rejects a length
        // other than 4 and then leaves the control as it was.
        DGifExtensionToGCB(block[0], block + 1, control);
    }
    // The remaining sub-blocks must be consumed, or the next record type would be read from the
    // middle of this extension.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Steps over the compressed sub-blocks without unpacking them, leaving the reader at the next
// record.
bool skip_image_data(GifFileType* gif) {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

GraphicsControlBlock no_control() {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = 0;
    // A zeroed structure would make palette index 0 transparent; this constant is -1 and matches
    // no index.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    return control;
}

}  // namespace

Result<std::unique_ptr<GifDecoder>> GifDecoder::open(std::vector<std::uint8_t> bytes) {
    std::unique_ptr<GifDecoder> decoder(new GifDecoder());
    decoder->bytes_ = std::move(bytes);
    // The source points into the member vector, so the bytes are moved in first. The decoder is
    // already on the heap, which keeps the source's address stable when the owning pointer is
    // moved.
    decoder->source_ = Source{decoder->bytes_.data(), decoder->bytes_.size(), 0};
    std::string error;
    decoder->gif_ = open_on(&decoder->source_, &error);
    if (decoder->gif_ == nullptr) return std::unexpected(error);
    return decoder;
}

GifDecoder::~GifDecoder() {
    close_gif(gif_);
}

Result<bool> GifDecoder::has_second_frame(std::span<const std::uint8_t> bytes) {
    Source source{bytes.data(), bytes.size(), 0};
    std::string error;
    GifFileType* gif = open_on(&source, &error);
    if (gif == nullptr) return std::unexpected(error);
    // Declared after the source so that it is destroyed first, closing the handle while the source
    // still exists.
    std::unique_ptr<GifFileType, decltype(&close_gif)> guard(gif, &close_gif);
    int frames = 0;
    for (;;) {
        // Running out between records counts as a normal end, but a cut inside a record is an
        // error.
        if (at_end(source)) return false;
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(error_of(gif));
        switch (type) {
            case EXTENSION_RECORD_TYPE:
                if (!read_extension(gif, nullptr)) return std::unexpected(error_of(gif));
                break;
            case IMAGE_DESC_RECORD_TYPE:
                if (DGifGetImageDesc(gif) == GIF_ERROR || !skip_image_data(gif)) {
                    return std::unexpected(error_of(gif));
                }
                // The count rises only after the frame's data was skipped in full, so a second
                // frame that is cut short gives an error instead of true.
                if (++frames == 2) return true;
                break;
            case TERMINATE_RECORD_TYPE:
                return false;
            default:
                return std::unexpected(error_text(D_GIF_ERR_WRONG_RECORD));
        }
    }
}

int GifDecoder::screen_width() const {
    return gif_ != nullptr ? gif_->SWidth : 0;
}
int GifDecoder::screen_height() const {
    return gif_ != nullptr ? gif_->SHeight : 0;
}

std::vector<std::uint8_t> GifDecoder::take_bytes() && {
    // The handle reads from these bytes, so it is closed before they leave. Clearing the pointer
    // also keeps the destructor from closing it again.
    close_gif(gif_);
    gif_ = nullptr;
    ended_ = true;
    return std::move(bytes_);
}

Result<std::optional<GifFrame>> GifDecoder::next_frame() {
    if (gif_ == nullptr || ended_) return std::optional<GifFrame>();
    // Starts afresh on each call so that one frame's delay, disposal and transparency do not carry
    // over to the next.
    GraphicsControlBlock control = no_control();
    for (;;) {
        if (at_end(source_)) {
            ended_ = true;
            return std::optional<GifFrame>();
        }
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return std::unexpected(error_of(gif_));
        switch (type) {
            case EXTENSION_RECORD_TYPE:
                if (!read_extension(gif_, &control)) return std::unexpected(error_of(gif_));
                break;
            case IMAGE_DESC_RECORD_TYPE: {
                auto frame = read_image(control);
                if (!frame) return std::unexpected(frame.error());
                return std::optional<GifFrame>(std::move(*frame));
            }
            case TERMINATE_RECORD_TYPE:
                ended_ = true;
                return std::optional<GifFrame>();
            default:
                return std::unexpected(error_text(D_GIF_ERR_WRONG_RECORD));
        }
    }
}

Result<GifFrame> GifDecoder::read_image(const GraphicsControlBlock& control) {
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return std::unexpected(error_of(gif_));
    const GifImageDesc& desc = gif_->Image;
    GifFrame frame;
    frame.left = desc.Left;
    frame.top = desc.Top;
    frame.width = std::max(desc.Width, 0);
    frame.height = std::max(desc.Height, 0);
    frame.disposal = control.DisposalMode;
    frame.delay_centiseconds = control.DelayTime;

    const std::uint64_t rgba_bytes = std::uint64_t(frame.width) * std::uint64_t(frame.height) * 4;
    // The limit is tested before the pixel buffer is allocated.
    if (rgba_bytes > kGifMemoryLimit) return std::unexpected(std::string("gif frame too large"));
    if (rgba_bytes == 0) {
        // A frame without pixels still has a data section, which must be passed to reach the next
        // record.
        if (!skip_image_data(gif_)) return std::unexpected(error_of(gif_));
        return frame;
    }

    // A frame's own palette wins over the global one. With neither, the colour count is 0 and the
    // whole frame stays transparent.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
    const int colours = map != nullptr ? std::max(map->ColorCount, 0) : 0;
    const int transparent = control.TransparentColor;
    frame.rgba.assign(rgba_bytes, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));

    const auto decode_row = [&](int row) -> bool {
        if (DGifGetLine(gif_, line.data(), frame.width) == GIF_ERROR) return false;
        std::uint8_t* out = frame.rgba.data() + std::size_t(row) * std::size_t(frame.width) * 4;
        for (int x = 0; x < frame.width; ++x, out += 4) {
            const int index = line[static_cast<std::size_t>(x)];
            // Transparent and out-of-map indices leave the pixel transparent.
            if (index == transparent || index >= colours) continue;
            const GifColorType& c = map->Colors[index];
            out[0] = c.Red;
            out[1] = c.Green;
            out[2] = c.Blue;
            out[3] = 255;
        }
        return true;
    };

    // Interlaced rows arrive in four passes. For height 10 the order is 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9, so each row is written once.
    if (desc.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = kStart[pass]; row < frame.height; row += kStep[pass]) {
                if (!decode_row(row)) return std::unexpected(error_of(gif_));
            }
        }
    } else {
        for (int row = 0; row < frame.height; ++row) {
            if (!decode_row(row)) return std::unexpected(error_of(gif_));
        }
    }
    return frame;
}

}  // namespace orvane::preview_image::gif_play
