#pragma once

// giflib's record API over bytes in memory: the frames of a GIF one at a time, as RGBA.

#include <gif_lib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvane/preview_image/gif_play.hpp"

namespace orvane::preview_image::gif_play {

// One decoded frame with the settings of its graphic control extension.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay_centiseconds = 0;
    std::vector<std::uint8_t> rgba;  // width x height x 4; transparent pixels have alpha 0
};

// Results here carry giflib's text (or our own) as a detail, not yet the finished text.
class GifDecoder {
  public:
    // Opens a decoder that owns the bytes.
    static Result<std::unique_ptr<GifDecoder>> open(std::vector<std::uint8_t> bytes);
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // Walks the frame headers only, skipping pixel data: true when a second frame exists.
    static Result<bool> has_second_frame(std::span<const std::uint8_t> bytes);

    // The logical screen size as stored (either side may be 0).
    int screen_width() const;
    int screen_height() const;

    // The next frame, none at the end of the stream.
    Result<std::optional<GifFrame>> next_frame();

    // Gives back the bytes; the decoder is unusable afterwards.
    std::vector<std::uint8_t> take_bytes() &&;

    // Bytes reached by the reader so far.
    struct Source {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t pos = 0;
    };

  private:
    GifDecoder() = default;
    Result<GifFrame> read_image(const GraphicsControlBlock& control);

    std::vector<std::uint8_t> bytes_;
    Source source_;
    GifFileType* gif_ = nullptr;
    bool ended_ = false;
};

}  // namespace orvane::preview_image::gif_play
