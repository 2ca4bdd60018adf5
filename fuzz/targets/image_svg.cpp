// SVG and SVGZ for the image preview: any bytes end in a first raster or the finished
// failure text; the first raster fits the 4096 px box, the document is kept for zooming,
// and drawing it again at another size gives exactly that size. Nothing outside the bytes
// is read, and each decode ends within its time bound.

#include "image_checks.hpp"
#include "system_leaks.hpp"

using orvane::fuzz::check;
namespace decode = orvane::preview_image::decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the name and the zoomed size: up to 128 x 128, 0 counting as 1.
    const char* path = (data[0] & 1) ? "drawing.svgz" : "drawing.svg";
    const std::uint32_t width = (data[0] >> 1) & 0x7f;
    const std::uint32_t height = data[1] & 0x7f;
    auto decoded = orvane::fuzz::within_time([&] {
        return decode::decode_image(path, std::span<const std::uint8_t>(data + 2, size - 2));
    });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return 0;
    }
    orvane::fuzz::check_fitted(*decoded);
    check(decoded->svg_source.has_value() && !decoded->animation, "a drawing keeps its source");
    check(decoded->svg_source->size() <= decode::kSvgzOutputCap, "the source is within its cap");

    auto zoomed = orvane::fuzz::within_time(
        [&] { return decode::svg_raster_job(std::move(*decoded->svg_source), width, height); });
    check(zoomed.has_value(), "a drawing that rasterised once rasterises again");
    const std::uint32_t w = std::max<std::uint32_t>(width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    check(zoomed->width == w && zoomed->height == h, "the raster has the size asked for");
    orvane::fuzz::check_render_image(zoomed->image, {w, h});
    return 0;
}
