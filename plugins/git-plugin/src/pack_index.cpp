/*
 * Checks a version 2 git pack index and its pack before anything follows their counts, offsets and
 * delta links. check_pack_index takes the index bytes and the pack's size and proves the layout,
 * the order of names and the range of offsets. check_pack_entries then reads each object's header
 * in the pack and looks for delta chains that circle; it reads the index without bounds checks, so
 * it must run only after check_pack_index has passed for the same index and pack size. Neither
 * keeps state, and both stop at the first failure and return it as text.
 */
#include "orvane/git_plugin/pack_index.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::git_plugin {

namespace {

using Fail = std::unexpected<std::string>;

constexpr std::size_t kHash = 20;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kFanout = 256 * 4;
// Deflate never packs more than 1032 bytes into one.
constexpr std::uint64_t kMaxInflation = 1032;

// The bytes are widened before the shift: a plain int shifted left by 24 could reach its sign bit.
// Bytes 00 00 01 02 give 258.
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
    // The least size is 8 + 1024 + 40 = 1072 bytes, an index of no objects. The reads of the
    // header, fan-out table and checksums below rely on it.
    if (size < kHeader + kFanout + 2 * kHash) return Fail("the pack index is too small");
    if (std::memcmp(d, "\377tOc", 4) != 0 || be32(d + 4) != 2)
        return Fail("the pack index is not of version 2");
    std::uint8_t sum[SHA_DIGEST_LENGTH];
    SHA1(d, size - kHash, sum);
    if (std::memcmp(sum, d + size - kHash, kHash) != 0)
        return Fail("the pack index's checksum does not hold");

    // Entry i counts the names whose first byte is at most i, so the table may stay level but
    // never fall, and its last entry is the number of objects.
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t n = be32(d + kHeader + 4 * i);
        if (n < count) return Fail("the pack index's fan-out table falls");
        count = n;
    }
    // Names, checksums and offsets of every object, then the large offsets, then the
    // pack's and the index's own checksums; all in 64 bits.
    const std::uint64_t names_at = kHeader + kFanout;
    // With 3 objects the names start at 1032, the offsets at 1032 + 3 * 24 = 1104, and the least
    // size is 1104 + 12 + 40 = 1156.
    const std::uint64_t offsets_at = names_at + count * (kHash + 4);
    const std::uint64_t least = offsets_at + count * 4 + 2 * kHash;
    // Bytes beyond the least size must be whole 8-byte large offsets, at most one per object. The
    // first test keeps the subtractions after it from wrapping. For 3 objects only 1156, 1164,
    // 1172 and 1180 pass.
    if (size < least || (size - least) % 8 != 0 || (size - least) / 8 > count)
        return Fail("the pack index's size does not fit its object count");
    const std::uint64_t large_count = (size - least) / 8;
    const std::uint8_t* large = d + offsets_at + count * 4;

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* name = d + names_at + i * kHash;
        // If the entry for byte 0x0a is 5 and the one for 0x0b is 7, then names 5 and 6 must start
        // with 0x0b. Byte 0 has no entry before it, so its range starts at 0.
        const std::uint32_t first_byte_end = be32(d + kHeader + 4 * name[0]);
        const std::uint32_t first_byte_start = name[0] ? be32(d + kHeader + 4 * (name[0] - 1)) : 0;
        if (i < first_byte_start || i >= first_byte_end)
            return Fail("the pack index's fan-out table does not match its names");
        // Names must rise strictly, which also refuses duplicates; the binary search in
        // check_pack_entries needs this order.
        if (i > 0 && std::memcmp(name - kHash, name, kHash) >= 0)
            return Fail("the pack index's names are out of order");
    }
    // A pack holds at least its 12-byte header before the first object.
    std::vector<std::uint64_t> offsets;
    // The size check above has already bounded count by the bytes of the index, so a false count
    // cannot ask for more memory than the index warrants.
    offsets.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = be32(d + offsets_at + i * 4);
        // With the top bit set, the other 31 bits are a slot in the large table: 0x80000002 means
        // slot 2, which needs at least 3 large offsets.
        if (offset & 0x80000000u) {
            const std::uint64_t slot = offset & 0x7fffffffu;
            if (slot >= large_count) return Fail("the pack index's large offset is missing");
            offset = be64(large + slot * 8);
        }
        // The pack's last 20 bytes are its checksum, so in a pack of 1000 bytes offsets 12 to 979
        // pass. The size is tested before the subtraction, which would otherwise wrap.
        if (offset < 12 || pack_size < kHash || offset >= pack_size - kHash)
            return Fail("the pack index points outside its pack");
        offsets.push_back(offset);
    }
    // Sorting puts equal offsets side by side. check_pack_entries needs them distinct, as it ends
    // each object where the next one starts.
    std::sort(offsets.begin(), offsets.end());
    if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
        return Fail("the pack index gives two objects one place");
    return {};
}

// Nothing is inflated here: only the object headers are read, each base is noted by its index
// entry, and the chains are walked at the end.
std::expected<void, std::string> check_pack_entries(std::span<const std::uint8_t> index,
                                                    std::span<const std::uint8_t> pack) {
    const std::uint8_t* d = index.data();
    const std::uint64_t count = be32(d + kHeader + 4 * 255);
    const std::uint64_t names_at = kHeader + kFanout;
    const std::uint64_t offsets_at = names_at + count * (kHash + 4);
    const std::uint8_t* large = d + offsets_at + count * 4;
    if (pack.size() < 12 + kHash || std::memcmp(pack.data(), "PACK", 4) != 0)
        return Fail("the pack has no pack header");
    const std::uint32_t version = be32(pack.data() + 4);
    if ((version != 2 && version != 3) || be32(pack.data() + 8) != count)
        return Fail("the pack's header does not match its index");
    // The index's last 40 bytes are the pack's checksum and then its own. Only the two stored
    // copies are compared; the pack is not hashed.
    if (std::memcmp(pack.data() + pack.size() - kHash, d + index.size() - 2 * kHash, kHash) != 0)
        return Fail("the pack's checksum does not match its index");

    // Objects in pack order: where each starts, and which index entry it is.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> placed(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = be32(d + offsets_at + i * 4);
        if (offset & 0x80000000u) offset = be64(large + (offset & 0x7fffffffu) * 8);
        placed[i] = {offset, static_cast<std::uint32_t>(i)};
    }
    std::sort(placed.begin(), placed.end());
    // Pairing the offset with entry 0 makes the search land on that offset whatever its entry
    // number is. An offset in the middle of an object finds nothing.
    const auto entry_at = [&](std::uint64_t offset) -> std::optional<std::uint32_t> {
        auto found =
            std::lower_bound(placed.begin(), placed.end(), std::pair{offset, std::uint32_t{0}});
        if (found == placed.end() || found->first != offset) return std::nullopt;
        return found->second;
    };
    const auto entry_named = [&](const std::uint8_t* name) -> std::optional<std::uint32_t> {
        // The fan-out table narrows the search to names with the same first byte.
        std::uint64_t lo = name[0] ? be32(d + kHeader + 4 * (name[0] - 1)) : 0;
        std::uint64_t hi = be32(d + kHeader + 4 * name[0]);
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            const int order = std::memcmp(d + names_at + mid * kHash, name, kHash);
            if (order == 0) return static_cast<std::uint32_t>(mid);
            if (order < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return std::nullopt;
    };

    constexpr std::uint32_t kNoBase = 0xffffffffu;
    // Indexed by index entry, not by pack order. The highest possible entry is 0xfffffffe, so
    // kNoBase never clashes with a real one.
    std::vector<std::uint32_t> base_of(count, kNoBase);
    const std::uint64_t data_end = pack.size() - kHash;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const std::uint64_t start = placed[k].first;
        const std::uint64_t end = k + 1 < placed.size() ? placed[k + 1].first : data_end;
        std::uint64_t at = start;
        const auto next_byte = [&]() -> std::optional<std::uint8_t> {
            if (at >= end) return std::nullopt;
            return pack[at++];
        };
        auto c = next_byte();
        if (!c) return Fail("a pack object's header is cut short");
        // Bits 4 to 6 are the kind and the low 4 bits start the size; a set top bit means 7 more
        // size bits follow. Bytes b5 0a give kind 3 and size 5 + (10 << 4) = 165.
        const int kind = (*c >> 4) & 7;
        std::uint64_t size = *c & 15;
        for (int shift = 4; *c & 0x80; shift += 7) {
            // The shift runs 4, 11, up to 53; the next, 60, would push bits out of the 64.
            if (shift > 57) return Fail("a pack object's size is too large");
            c = next_byte();
            if (!c) return Fail("a pack object's header is cut short");
            size |= std::uint64_t{*c & 0x7fu} << shift;
        }
        if (kind == 0 || kind == 5) return Fail("a pack object is of no known kind");
        if (kind == 6) {  // offset delta: the distance back to its base
            c = next_byte();
            if (!c) return Fail("a pack object's header is cut short");
            std::uint64_t back = *c & 0x7f;
            while (*c & 0x80) {
                // Below this bound the shift by 7 still fits in 64 bits.
                if (back >= (std::uint64_t{1} << 56)) return Fail("a pack delta's base is too far");
                c = next_byte();
                if (!c) return Fail("a pack object's header is cut short");
                // The added 1 makes two-byte distances begin where one-byte ones end: bytes 80 00
                // give 128, not 0.
                back = ((back + 1) << 7) | (*c & 0x7fu);
            }
            // A distance of 0 would make the object its own base, and one beyond start would wrap
            // below zero.
            const auto base = back == 0 || back > start ? std::nullopt : entry_at(start - back);
            if (!base) return Fail("a pack delta's base is no object of the pack");
            base_of[placed[k].second] = *base;
        } else if (kind == 7) {  // reference delta: the base's name
            if (end - at < kHash) return Fail("a pack object's header is cut short");
            const auto base = entry_named(pack.data() + at);
            at += kHash;
            // A base from elsewhere is the library's to refuse.
            if (base) base_of[placed[k].second] = *base;
        }
        // Dividing avoids the overflow that multiplying the remaining bytes could bring. With 10
        // bytes left, a size of 11351 passes and 11352 is refused.
        if (size / kMaxInflation > end - at) return Fail("a pack object is larger than its bytes");
    }

    // Each object has at most one base, so a walk from any object either ends or circles.
    std::vector<std::uint8_t> state(count, 0);  // 0 unseen, 1 on this walk, 2 ends
    std::vector<std::uint32_t> walk;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A walk stops at an object without a base or at one seen before. Each object is pushed
        // once over all walks, so long shared chains cost linear time.
        std::uint32_t j = i;
        while (j != kNoBase && state[j] == 0) {
            state[j] = 1;
            walk.push_back(j);
            j = base_of[j];
        }
        // Earlier walks have left only 2 behind, so a 1 was set on this walk: if 0 is based on 1
        // and 1 on 0, the walk returns to 0 and finds it.
        if (j != kNoBase && state[j] == 1)
            return Fail("a chain of pack deltas comes back on itself");
        for (std::uint32_t w : walk)
            state[w] = 2;
        walk.clear();
    }
    return {};
}

}  // namespace orvane::git_plugin
