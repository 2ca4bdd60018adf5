/*
 * Builds small pack indexes and packs byte by byte and checks that sound ones pass and each kind
 * of damage gets its own message. Index lays out a version 2 index and seals it with SHA-1; Pack
 * places objects after a pack header, records their offsets in an Index and borrows its pack
 * checksum as the trailer. Damage is made before sealing, so that the structural checks are
 * reached and not just the checksum. Entry checks run on an index that has already passed its own
 * check.
 */
#include "orvane/git_plugin/pack_index.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <string>
#include <vector>

namespace orvane::git_plugin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes big-endian, highest byte first, over bytes that must already exist: the vector is not
// grown, so at + 4 may not pass its end.
void put32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A version 2 index of objects named by their first bytes (the rest zeros but for a
// counter), the given offsets (a value with the top bit set goes to the large table).
struct Index {
    std::vector<std::uint8_t> firsts;
    std::vector<std::uint64_t> offsets;

    // The 8 bytes of magic and version, then 256 fan-out entries of 4 bytes: names start at byte
    // 1032.
    static constexpr std::size_t kNames = 8 + 1024;
    // Each object takes 20 bytes of name and 4 of CRC before the offsets; with three objects they
    // start at 1032 + 72 = 1104. The CRCs stay zero.
    std::size_t offsets_at() const { return kNames + firsts.size() * 24; }

    // Needs firsts in ascending order and an offset for each one. Equal first bytes are still in
    // order, as the counter in the last byte rises, up to 256 objects.
    Bytes build() const {
        std::vector<std::uint64_t> large;
        Bytes out(offsets_at() + firsts.size() * 4);
        const Bytes magic{0xff, 't', 'O', 'c', 0, 0, 0, 2};
        std::copy(magic.begin(), magic.end(), out.begin());
        // Entry b counts the names whose first byte is at most b. For 01, 7f, fe, entry 0 is 0,
        // entry 1 is 1, entry 7f is 2 and entry ff is 3.
        for (int b = 0; b < 256; ++b) {
            std::uint32_t n = 0;
            for (std::uint8_t f : firsts)
                n += f <= b;
            put32(out, 8 + 4 * b, n);
        }
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            out[kNames + i * 20] = firsts[i];
            out[kNames + i * 20 + 19] = static_cast<std::uint8_t>(i);
            std::uint64_t offset = offsets[i];
            // An offset that needs more than 31 bits is replaced by the top bit plus its position
            // in the large table. The first such offset, 0x100000000, is stored as 0x80000000,
            // with its full 8 bytes after the small offsets.
            if (offset > 0x7fffffff) {
                large.push_back(offset);
                offset = 0x80000000u | (large.size() - 1);
            }
            put32(out, offsets_at() + i * 4, static_cast<std::uint32_t>(offset));
        }
        for (std::uint64_t v : large) {
            out.resize(out.size() + 8);
            put32(out, out.size() - 8, static_cast<std::uint32_t>(v >> 32));
            put32(out, out.size() - 4, static_cast<std::uint32_t>(v));
        }
        out.resize(out.size() + 20, 0xab);  // the pack's checksum
        return seal(out);
    }

    // Writes the index's own checksum over everything before it.
    static Bytes seal(Bytes bytes) {
        bytes.resize(bytes.size() + 20);
        // The hash covers all but the 20 bytes just added, so the resize has to come first; it may
        // also move the buffer.
        SHA1(bytes.data(), bytes.size() - 20, bytes.data() + bytes.size() - 20);
        return bytes;
    }
    // Drops the index's checksum so that a test can edit the rest and seal it again.
    static Bytes unsealed(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.end() - 20); }
};

std::string checked(const Bytes& bytes, std::uint64_t pack_size) {
    auto result = check_pack_index(bytes, pack_size);
    return result ? "sound" : result.error();
}

TEST(PackIndex, SoundIndexesPass) {
    EXPECT_EQ(checked(Index{{0x01, 0x7f, 0xfe}, {12, 400, 90}}.build(), 1000), "sound");
    // The smallest pack: a 12-byte header and a 20-byte checksum, with no objects.
    EXPECT_EQ(checked(Index{{}, {}}.build(), 32), "sound");
    EXPECT_EQ(checked(Index{{0x10, 0x20}, {12, 0x100000000ull}}.build(), 0x100001000ull), "sound");
}

TEST(PackIndex, DamageFailsEvenUnderAFreshChecksum) {
    // Two names share the first byte 7f, so their order rests on the last byte alone and can be
    // broken without upsetting the fan-out table.
    const Index sound{{0x01, 0x7f, 0x7f}, {12, 400, 90}};
    const Bytes good = sound.build();
    using Edit = std::function<void(Bytes&)>;
    // Some edits sit just past a limit. In a pack of 1000 bytes the checksum starts at 980, so
    // offset 990 is outside the objects, as is offset 4 in the 12-byte header. Fan-out entry 10
    // becomes 3 while entry 11 stays 1, so the table falls. The value 0x80000000 asks for large
    // offset 0 when there is no large table.
    const struct {
        const char* name;
        Edit edit;
        std::string expected;
    } cases[] = {
        // The object count wraps the library's 32-bit size sum.
        {"huge count", [](Bytes& b) { put32(b, 8 + 4 * 255, 0xfffffff7u); },
         "the pack index's size does not fit its object count"},
        {"falling fan-out", [](Bytes& b) { put32(b, 8 + 4 * 10, 3); },
         "the pack index's fan-out table falls"},
        {"fan-out against names", [](Bytes& b) { b[Index::kNames] = 0x02; },
         "the pack index's fan-out table does not match its names"},
        {"names out of order", [](Bytes& b) { b[Index::kNames + 20 + 19] = 0xff; },
         "the pack index's names are out of order"},
        {"offset past the pack", [&](Bytes& b) { put32(b, sound.offsets_at() + 4, 990); },
         "the pack index points outside its pack"},
        {"offset in the pack header", [&](Bytes& b) { put32(b, sound.offsets_at(), 4); },
         "the pack index points outside its pack"},
        {"two objects at one offset", [&](Bytes& b) { put32(b, sound.offsets_at() + 8, 12); },
         "the pack index gives two objects one place"},
        {"missing large offset", [&](Bytes& b) { put32(b, sound.offsets_at(), 0x80000000u); },
         "the pack index's large offset is missing"},
        {"version 3", [](Bytes& b) { b[7] = 3; }, "the pack index is not of version 2"},
        {"cut short", [](Bytes& b) { b.resize(1000); }, "the pack index is too small"},
        {"extra bytes", [](Bytes& b) { b.resize(b.size() + 4); },
         "the pack index's size does not fit its object count"},
    };
    for (const auto& c : cases) {
        Bytes bytes = Index::unsealed(good);
        c.edit(bytes);
        EXPECT_EQ(checked(Index::seal(bytes), 1000), c.expected) << c.name;
    }
    Bytes flipped = good;
    // Byte 600 lies in the fan-out table, yet the expected message is about the checksum: without
    // a new seal, that is the damage reported.
    flipped[600] ^= 1;
    EXPECT_EQ(checked(flipped, 1000), "the pack index's checksum does not hold");
}

// The name Index gives its object i.
Bytes name_of(const Index& index, std::size_t i) {
    // Must follow the naming in Index::build, or the reference deltas below would point at no
    // object.
    Bytes name(20, 0);
    name[0] = index.firsts[i];
    name[19] = static_cast<std::uint8_t>(i);
    return name;
}

// A pack of objects whose headers are given (their bytes are never inflated by the
// check), placed one after the other from offset 12, and its index.
struct Pack {
    std::vector<Bytes> objects;

    // Takes one first byte for each object, in ascending order, since Index::build reads an offset
    // for each name.
    std::pair<Bytes, Bytes> build(std::vector<std::uint8_t> firsts) const {
        Bytes pack{'P', 'A', 'C', 'K', 0, 0, 0, 2, 0, 0, 0, 0};
        put32(pack, 8, static_cast<std::uint32_t>(objects.size()));
        Index index{std::move(firsts), {}};
        for (const Bytes& object : objects) {
            // The pack's size before the object is appended is that object's offset; the first is
            // 12.
            index.offsets.push_back(pack.size());
            pack.insert(pack.end(), object.begin(), object.end());
        }
        Bytes idx = index.build();
        // The index records the pack's checksum just before its own.
        pack.insert(pack.end(), idx.end() - 40, idx.end() - 20);
        return {std::move(idx), std::move(pack)};
    }
};

std::string entries(const Pack& pack, std::vector<std::uint8_t> firsts) {
    const auto [idx, bytes] = pack.build(std::move(firsts));
    // Shows that the index itself is sound, so an error below comes from the pack's entries.
    EXPECT_TRUE(check_pack_index(idx, bytes.size()));
    auto result = check_pack_entries(idx, bytes);
    return result ? "sound" : result.error();
}

// Adds filler in place of an object's compressed data, which gives the object a length on disk.
Bytes with(Bytes head, std::size_t filler) {
    head.resize(head.size() + filler, 0x55);
    return head;
}

TEST(PackIndex, PackEntriesAreCheckedAgainstTheirIndex) {
    const Index names{{0x01, 0x02, 0x03}, {}};
    const Bytes ref_to_0 = [&] {
        // 0x75 has its top bit clear, so the size ends in this byte; the next three bits give type
        // 7 and the low four give size 5.
        Bytes b{0x75};  // reference delta, size 5
        const Bytes n = name_of(names, 0);
        b.insert(b.end(), n.begin(), n.end());
        return b;
    }();
    const auto ref_to = [&](std::size_t i) {
        Bytes b{0x75};
        const Bytes n = name_of(names, i);
        b.insert(b.end(), n.begin(), n.end());
        return with(b, 10);
    };
    // In "sound" the first object fills bytes 12 to 27, so the delta at 28 going 16 back lands on
    // its start; going 8 back lands at 20, inside it. From 12, going 127 back leaves the pack. The
    // header b5 ff 7f claims 5 + 127 * 16 + 127 * 2048 = 262133 bytes with 10 behind it. 0x55
    // carries type 5, which is no known kind. A last b5 promises another size byte, but the object
    // ends there.
    const struct {
        const char* name;
        Pack pack;
        std::string expected;
    } cases[] = {
        // A blob of 5 bytes, an offset delta on it (16 bytes back), a reference delta on it.
        {"sound", {{with({0x35}, 15), with({0x65, 0x10}, 10), with(ref_to_0, 10)}}, "sound"},
        {"size beyond its bytes",
         {{with({0xb5, 0xff, 0x7f}, 10), with({0x31}, 10), with({0x31}, 10)}},
         "a pack object is larger than its bytes"},
        {"unknown kind",
         {{with({0x55}, 10), with({0x31}, 10), with({0x31}, 10)}},
         "a pack object is of no known kind"},
        {"offset delta into an object's middle",
         {{with({0x35}, 15), with({0x65, 0x08}, 10), with({0x31}, 10)}},
         "a pack delta's base is no object of the pack"},
        {"offset delta before the pack",
         {{with({0x65, 0x7f}, 15), with({0x31}, 10), with({0x31}, 10)}},
         "a pack delta's base is no object of the pack"},
        {"two reference deltas on each other",
         {{ref_to(1), ref_to(0), with({0x31}, 10)}},
         "a chain of pack deltas comes back on itself"},
        {"a reference delta on itself",
         {{with({0x31}, 10), with({0x31}, 10), ref_to(2)}},
         "a chain of pack deltas comes back on itself"},
        {"header cut short",
         {{with({0x31}, 10), with({0x31}, 10), Bytes{0xb5}}},
         "a pack object's header is cut short"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entries(c.pack, names.firsts), c.expected) << c.name;

    auto [idx, pack] =
        Pack{{with({0x31}, 10), with({0x31}, 10), with({0x31}, 10)}}.build(names.firsts);
    // Claims four objects while the index lists three.
    put32(pack, 8, 4);
    EXPECT_EQ(check_pack_entries(idx, pack).error(), "the pack's header does not match its index");
    // Puts the true count back, so that only the checksum can fail next.
    put32(pack, 8, 3);
    // Changes the last byte of the pack's trailer, which no longer equals the copy in the index.
    pack.back() ^= 1;
    EXPECT_EQ(check_pack_entries(idx, pack).error(),
              "the pack's checksum does not match its index");
}

}  // namespace
}  // namespace orvane::git_plugin
