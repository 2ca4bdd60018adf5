// QOI through the reference decoder (qoi.h), compiled here with its implementation.

#include <cstdlib>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>
#pragma GCC diagnostic pop

#include <memory>

#include "byte_order.hpp"
#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

Result<QImage> decode_qoi(std::span<const std::uint8_t> bytes) {
    // The header (magic, big-endian width and height) is checked here before the
    // reference decoder allocates.
    if (bytes.size() < 14) return std::unexpected(std::string("invalid qoi header"));
    if (!fits_allocation(read_be32(&bytes[4]), read_be32(&bytes[8]), 4))
        return std::unexpected(std::string(kImageTooLarge));

    qoi_desc desc{};
    std::unique_ptr<void, decltype(&std::free)> pixels(
        qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4), &std::free);
    if (!pixels) return std::unexpected(std::string("invalid qoi data"));
    QImage image(static_cast<int>(desc.width), static_cast<int>(desc.height),
                 QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    const auto* src = static_cast<const std::uint8_t*>(pixels.get());
    const std::size_t row = std::size_t{desc.width} * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), src + row * static_cast<std::size_t>(y), row);
    }
    return image;
}

}  // namespace orvane::preview_image::decode
