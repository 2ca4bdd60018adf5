#pragma once

// The pictures that preview decoding hands to the image view.
//
// Every render image is a QImage in Format_ARGB32 with straight (not premultiplied) alpha:
// on little-endian machines its bytes are blue, green, red, alpha. Each one carries an id
// from one process-wide counter, so the view can tell a new picture from one it has seen.
// Render images are plain values; they may be made on any thread and moved to another.

#include <QImage>
#include <cstdint>
#include <expected>
#include <string>

namespace orvane::preview_image {

template <class T>
using Result = std::expected<T, std::string>;

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct RenderImage {
    QImage pixels;  // Format_ARGB32, straight alpha
    std::uint64_t id = 0;
};

// A render image together with the size it was made at.
struct Raster {
    RenderImage image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The next id of the process-wide image counter; never 0, never repeated.
std::uint64_t next_image_id();

// Wraps the pixels as a render image with a fresh id, converting them to Format_ARGB32
// first (smooth scaling and most decoders give other formats, premultiplied ones among them).
RenderImage make_render_image(QImage pixels);

}  // namespace orvane::preview_image
