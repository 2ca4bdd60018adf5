#pragma once

// The check of a pack's index file before the library maps it. The library (1.5) works
// out the least size of an index in 32 bits, so a damaged object count passes its check
// and it reads far past the mapped file.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvane::git_plugin {

// A version 2 index that the library may use with a pack of pack_size bytes: its
// checksum holds, the fan-out table rises, the size fits the object count, the names
// are sorted and unique, and every offset (large ones through their table) lies inside
// the pack before its trailer, no two alike. Fails with what is wrong.
std::expected<void, std::string> check_pack_index(std::span<const std::uint8_t> index,
                                                  std::uint64_t pack_size);

}  // namespace orvane::git_plugin
