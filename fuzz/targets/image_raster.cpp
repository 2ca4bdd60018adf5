// Raster decoding for the image preview (PNG and every other format found by content, TGA
// by its extension): any bytes end in an image or the finished failure text; an image fits
// the 4096 px box, natural size and raster size agree, nothing reads past the input, and
// the decode ends within its time bound.

#include "image_checks.hpp"

using orvane::fuzz::check;
namespace decode = orvane::preview_image::decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the name: only TGA is decided by its extension.
    const char* path = (data[0] & 1) ? "picture.tga" : "picture.png";
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    // GIF content goes to the player whatever the name; it has a target of its own.
    if (bytes.size() >= 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') return 0;
    auto decoded = orvane::fuzz::within_time([&] { return decode::decode_image(path, bytes); });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return 0;
    }
    orvane::fuzz::check_fitted(*decoded);
    check(!decoded->svg_source.has_value() && !decoded->animation, "a still raster");
    check(decoded->natural_size == decoded->raster_size, "a raster shows at its own size");
    return 0;
}
