#pragma once

// Frame-by-frame GIF playback: a GIF is decoded one frame at a time and composited onto a
// bounded canvas with the GIF disposal methods; the stream starts over at its end.
//
// An animation is owned by exactly one party at a time (the image session or one pool job)
// and moves between them as a std::unique_ptr; nothing here locks. Every failure is the
// finished, localised "Preview export failed: ..." text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/preview_image/render_image.hpp"

namespace orvane::preview_image::gif_play {

// Limits of playback.
inline constexpr std::size_t kGifMemoryLimit = 67108864;  // RGBA bytes of one frame
inline constexpr std::uint64_t kCanvasPixelCap = 8388608;

// giflib positioned after the last decoded frame, over the animation's own bytes.
class GifDecoder;

struct GifAnimation {
    GifAnimation();
    ~GifAnimation();
    GifAnimation(GifAnimation&&) noexcept;
    GifAnimation& operator=(GifAnimation&&) noexcept;
    GifAnimation(const GifAnimation&) = delete;
    GifAnimation& operator=(const GifAnimation&) = delete;

    // Absent only after a failed restart.
    std::unique_ptr<GifDecoder> decoder;
    // The composed picture, canvas_size RGBA pixels row by row; starts transparent.
    std::vector<std::uint8_t> canvas;
    // The canvas right after the last frame was drawn, before its disposal: what is shown.
    std::vector<std::uint8_t> frame;
    // The canvas before a frame whose disposal is restore-to-previous.
    std::optional<std::vector<std::uint8_t>> saved_canvas;
    // The logical screen size, each side at least 1.
    PixelSize base_size;
    // base_size, or a smaller size of the same shape when that holds over kCanvasPixelCap.
    PixelSize canvas_size;
    // How long the current frame stays; 100 ms before the first frame.
    std::chrono::nanoseconds delay{std::chrono::milliseconds(100)};
    // True when the file has at least two frames.
    bool animated = false;
};

// The animation with its first frame decoded. Fails with "gif decode failed" when the
// stream holds no frame, or with the decoder's text.
Result<std::unique_ptr<GifAnimation>> open_gif(std::vector<std::uint8_t> bytes);

// Decodes and composites the next frame: true when one was drawn, false at the end of the
// stream (the animation is then unchanged).
Result<bool> decode_gif_frames(GifAnimation& animation);

// The next frame; at the end of the stream the decoder starts over on the same bytes and
// the first frame is drawn onto a cleared canvas.
Result<void> next_frame_looping(GifAnimation& animation);

// The current frame shrunk to fit the box, never enlarged; a box side of 0 means the
// canvas size. The animation's delay is not touched.
Result<Raster> fit_frame(const GifAnimation& animation, std::uint32_t box_width,
                         std::uint32_t box_height);

// The box a frame is fitted into.
struct FitBox {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct GifStepDone {
    std::unique_ptr<GifAnimation> animation;
    Raster raster;
};

// Pool job: next_frame_looping, then fit_frame. On any failure only the text comes back
// and the animation is released (playback ends).
Result<GifStepDone> gif_step_job(std::unique_ptr<GifAnimation> animation, FitBox box);

struct GifRefitDone {
    std::unique_ptr<GifAnimation> animation;
    Result<Raster> raster;
};

// Pool job: fit_frame of the current frame; the animation always comes back.
GifRefitDone gif_refit_job(std::unique_ptr<GifAnimation> animation, FitBox box);

}  // namespace orvane::preview_image::gif_play
