#include "orvane/git_plugin/pack_index.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::git_plugin {

namespace {

using Fail = std::unexpected<std::string>;

constexpr std::size_t kHash = 20;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kFanout = 256 * 4;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

}  // namespace

std::expected<void, std::string> check_pack_index(std::span<const std::uint8_t> index,
                                                  std::uint64_t pack_size) {
    const std::uint8_t* d = index.data();
    const std::uint64_t size = index.size();
    if (size < kHeader + kFanout + 2 * kHash) return Fail("the pack index is too small");
    if (std::memcmp(d, "\377tOc", 4) != 0 || be32(d + 4) != 2)
        return Fail("the pack index is not of version 2");
    std::uint8_t sum[SHA_DIGEST_LENGTH];
    SHA1(d, size - kHash, sum);
    if (std::memcmp(sum, d + size - kHash, kHash) != 0)
        return Fail("the pack index's checksum does not hold");

    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t n = be32(d + kHeader + 4 * i);
        if (n < count) return Fail("the pack index's fan-out table falls");
        count = n;
    }
    // Names, checksums and offsets of every object, then the large offsets, then the
    // pack's and the index's own checksums; all in 64 bits.
    const std::uint64_t names_at = kHeader + kFanout;
    const std::uint64_t offsets_at = names_at + count * (kHash + 4);
    const std::uint64_t least = offsets_at + count * 4 + 2 * kHash;
    if (size < least || (size - least) % 8 != 0 || (size - least) / 8 > count)
        return Fail("the pack index's size does not fit its object count");
    const std::uint64_t large_count = (size - least) / 8;
    const std::uint8_t* large = d + offsets_at + count * 4;

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* name = d + names_at + i * kHash;
        const std::uint32_t first_byte_end = be32(d + kHeader + 4 * name[0]);
        const std::uint32_t first_byte_start = name[0] ? be32(d + kHeader + 4 * (name[0] - 1)) : 0;
        if (i < first_byte_start || i >= first_byte_end)
            return Fail("the pack index's fan-out table does not match its names");
        if (i > 0 && std::memcmp(name - kHash, name, kHash) >= 0)
            return Fail("the pack index's names are out of order");
    }
    // A pack holds at least its 12-byte header before the first object.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = be32(d + offsets_at + i * 4);
        if (offset & 0x80000000u) {
            const std::uint64_t slot = offset & 0x7fffffffu;
            if (slot >= large_count) return Fail("the pack index's large offset is missing");
            offset = be64(large + slot * 8);
        }
        if (offset < 12 || pack_size < kHash || offset >= pack_size - kHash)
            return Fail("the pack index points outside its pack");
        offsets.push_back(offset);
    }
    std::sort(offsets.begin(), offsets.end());
    if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
        return Fail("the pack index gives two objects one place");
    return {};
}

}  // namespace orvane::git_plugin
