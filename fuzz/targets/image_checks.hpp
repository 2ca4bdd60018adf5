#pragma once

// What every decoded preview image promises, whatever bytes it came from, and how long a
// decode may take.

#include <algorithm>
#include <ctime>
#include <string_view>

#include "fuzz_check.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::fuzz {

namespace decode = orvane::preview_image::decode;

// Far above what any healthy decode of an input this small costs (milliseconds, a second
// under the sanitizers on a loaded machine), so that a slow one is a fault also where
// libFuzzer's -timeout does not watch: the replay of the corpus by the tests.
inline constexpr double kDecodeSeconds = 10;

// Runs one decode (or step) and checks that it took at most kDecodeSeconds of processor
// time, the threads a library starts included.
template <class Work>
auto within_time(Work&& work) {
    const std::clock_t start = std::clock();
    auto out = work();
    check(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC <= kDecodeSeconds,
          "a decode ends within its time bound");
    return out;
}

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
