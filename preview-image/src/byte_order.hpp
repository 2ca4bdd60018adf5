/*
 * Builds unsigned integers byte by byte, so the result depends on neither the host's byte order
 * nor the pointer's alignment.
 */
#pragma once

// Fixed-order integers read from file headers. The caller has checked the bounds.

#include <cstdint>

namespace orvane::preview_image::decode {

inline std::uint16_t read_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint16_t read_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t read_le32(const std::uint8_t* p) {
    // Each byte is widened before the shift; promoted to a plain int, a high byte moved by 24
    // could reach the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

}  // namespace orvane::preview_image::decode
