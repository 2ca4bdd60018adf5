#pragma once

// What every decoded preview image promises, whatever bytes it came from.

#include <algorithm>
#include <string_view>

#include "fuzz_check.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::fuzz {

namespace decode = orvane::preview_image::decode;

inline void check_failure_text(std::string_view text) {
    check(text.starts_with("Preview export failed: ") &&
              text.size() > std::string_view("Preview export failed: ").size(),
          "a failure is the finished text with a detail");
}

inline void check_render_image(const preview_image::RenderImage& image,
                               preview_image::PixelSize size) {
    check(!image.pixels.isNull() && image.pixels.format() == QImage::Format_ARGB32,
          "a render image is ARGB32");
    check(image.id != 0, "a render image has an id");
    check(static_cast<std::uint32_t>(image.pixels.width()) == size.width &&
              static_cast<std::uint32_t>(image.pixels.height()) == size.height,
          "the raster size is the image's");
}

// A first raster of a still image or drawing: inside the fit box.
inline void check_fitted(const decode::DecodedImage& decoded) {
    check_render_image(decoded.image, decoded.raster_size);
    check(std::max(decoded.raster_size.width, decoded.raster_size.height) <= decode::kFitBox,
          "the first raster fits the box");
    check(decoded.natural_size.width >= 1 && decoded.natural_size.height >= 1,
          "a natural size of at least 1 x 1");
}

}  // namespace orvane::fuzz
