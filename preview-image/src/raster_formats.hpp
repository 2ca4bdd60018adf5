#pragma once

// The raster decoders behind decode_image. Each gives straight-alpha pixels or a detail
// text (not yet the finished failure text). Each checks its pixel buffer against
// kAllocationCap before allocating.

#include <QImage>
#include <cstdint>
#include <span>

#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::decode {

// Refused before allocating a buffer larger than kAllocationCap.
inline constexpr std::string_view kImageTooLarge = "image too large";

// True when width x height pixels of the given size stay within kAllocationCap.
bool fits_allocation(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// A float sample as 8 bits: clamped to [0, 1], NaN as 0, no tone mapping.
std::uint8_t unit_float_to_byte(float value);

// Through QImageReader with the given format name ("png", "jpeg", "tga", ...).
Result<QImage> decode_with_qt(std::span<const std::uint8_t> bytes, const char* format);

Result<QImage> decode_openexr(std::span<const std::uint8_t> bytes);
Result<QImage> decode_qoi(std::span<const std::uint8_t> bytes);
Result<QImage> decode_radiance_hdr(std::span<const std::uint8_t> bytes);
Result<QImage> decode_pam(std::span<const std::uint8_t> bytes);
Result<QImage> decode_farbfeld(std::span<const std::uint8_t> bytes);
Result<QImage> decode_dds(std::span<const std::uint8_t> bytes);

}  // namespace orvane::preview_image::decode
