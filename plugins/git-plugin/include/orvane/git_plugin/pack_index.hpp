#pragma once

// The checks of a pack and its index before the library maps them. The library (1.5)
// works out the least size of an index in 32 bits, so a damaged object count passes its
// check and it reads far past the mapped file; it follows delta bases without a bound.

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

// The headers of the pack's objects, read at the places its sound index gives (no object
// is inflated): the pack's header and trailer agree with the index; every object has a
// known kind and a size its compressed bytes could hold (so no damaged size makes the
// library allocate what the pack cannot fill); every delta's base is an object of this
// pack, an earlier one for offset deltas; and no chain of deltas comes back on itself,
// which would keep the library walking it for ever. Fails with what is wrong.
std::expected<void, std::string> check_pack_entries(std::span<const std::uint8_t> index,
                                                    std::span<const std::uint8_t> pack);

}  // namespace orvane::git_plugin
