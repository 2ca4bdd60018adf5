// farbfeld: "farbfeld", big-endian 32-bit width and height, then 16-bit big-endian RGBA.

#include "byte_order.hpp"
#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

Result<QImage> decode_farbfeld(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16) return std::unexpected(std::string("invalid farbfeld header"));
    const std::uint64_t width = read_be32(&bytes[8]);
    const std::uint64_t height = read_be32(&bytes[12]);
    if (width == 0 || height == 0) return std::unexpected(std::string("invalid farbfeld header"));
    // Tested before the multiplication by 8 and the casts to int, which sides near 2^32 would
    // overflow.
    if (!fits_allocation(width, height, 4)) return std::unexpected(std::string(kImageTooLarge));
    // Four 16-bit channels take 8 bytes per pixel; extra bytes after the pixels are accepted.
    if (width * height * 8 > bytes.size() - 16) {
        return std::unexpected(std::string("truncated farbfeld data"));
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    const std::uint8_t* src = bytes.data() + 16;
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* out = image.scanLine(y);
        for (int i = 0; i < image.width() * 4; ++i, src += 2) {
            const std::uint32_t v = std::uint32_t{src[0]} << 8 | src[1];
            // Adding half the divisor rounds to the nearest 8-bit level: 65535 gives 255 and 32768
            // gives 128. The largest product still fits in 32 bits.
            out[i] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
        }
    }
    return image;
}

}  // namespace orvane::preview_image::decode
