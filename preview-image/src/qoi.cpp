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

namespace {

constexpr std::size_t kHeaderBytes = 14;
constexpr std::size_t kEndBytes = 8;
// The longest run one chunk byte can stand for.
constexpr std::uint64_t kMaxPixelsPerByte = 62;

}  // namespace

Result<QImage> decode_qoi(std::span<const std::uint8_t> bytes) {
    // The header (magic, big-endian width and height) is checked here before the
    // reference decoder allocates.
    if (bytes.size() < kHeaderBytes) return std::unexpected(std::string("invalid qoi header"));
    const std::uint64_t width = read_be32(&bytes[4]);
    const std::uint64_t height = read_be32(&bytes[8]);
    if (!fits_allocation(width, height, 4)) return std::unexpected(std::string(kImageTooLarge));
    // The reference decoder pads data that ends early with its last pixel: a few damaged
    // bytes would otherwise cost the whole allocation and seconds of filling it.
    const std::uint64_t chunk_bytes =
        bytes.size() >= kHeaderBytes + kEndBytes ? bytes.size() - kHeaderBytes - kEndBytes : 0;
    if (width * height > chunk_bytes * kMaxPixelsPerByte)
        return std::unexpected(std::string("truncated qoi data"));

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
