/*
 * Checks that loose git objects are parsed when sound and refused with an exact message when
 * damaged. Inputs are built in memory: a "kind size NUL data" text is compressed by deflated, and
 * parsed turns the parser's result back into one string to compare. Further tests cut a good
 * stream at each length, and read the header from the first part of a file alone.
 */
#include "orvane/git_plugin/loose_objects.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace orvane::git_plugin {
namespace {

// compressBound gives the worst-case size for the buffer; compress2 then overwrites size with the
// bytes really written, so the final resize drops the unused tail. Without it, the leftover zeros
// would count as bytes after the stream's end.
std::string deflated(std::string_view text) {
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
    EXPECT_EQ(rc, Z_OK);
    out.resize(size);
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "ok <kind> <data>" or the failure.
std::string parsed(std::string_view file) {
    auto object = parse_loose_object(bytes_of(file));
    if (!object) return object.error();
    // Indexed by the numeric value of the object's kind, so the order here must follow the order
    // of the LooseKind values.
    static constexpr const char* kKinds[] = {"commit", "tree", "blob", "tag"};
    return std::string("ok ") + kKinds[static_cast<int>(object->kind)] + " " +
           std::string(object->data.begin(), object->data.end());
}

TEST(LooseObjects, ReadsSoundObjectsAndRefusesDamagedOnes) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL inside the string; a plain literal would end at "blob 5". An
    // octal escape takes up to three digits, so data put straight after \0 must not begin with a
    // digit from 0 to 7.
    const struct {
        std::string file;
        std::string expected;
    } cases[] = {
        {deflated("blob 5\0hello"s), "ok blob hello"},
        {deflated("tree 0\0"s), "ok tree "},
        {deflated("commit 2\0ab"s), "ok commit ab"},
        {deflated("tag 1\0t"s), "ok tag t"},
        {"", "not a zlib stream"},
        {"A", "not a zlib stream"},
        {"\x1a\x04", "not a zlib stream"},
        {deflated("blob 5\0hello"s) + "x", "bytes follow the end of the zlib stream"},
        {deflated("blob 3\0hello"s), "the data is longer than its header says"},
        {deflated("blob 9\0hello"s), "the data is shorter than its header says"},
        {deflated("blub 5\0hello"s), "unknown object kind"},
        {deflated("blob 05\0hello"s), "bad object size"},
        {deflated("blob -5\0hello"s), "bad object size"},
        {deflated("blob \0hello"s), "bad object size"},
        {deflated("blob 99999999999999999999\0x"s), "bad object size"},
        {deflated("blob 5 hello"s), "no object header"},
        {deflated("blob"s), "no object header"},
        {deflated("blob 4000000000\0x"s), "the header claims more bytes than the file holds"},
        {deflated(std::string(40, 'x')), "no object header"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.file), c.expected) << testing::PrintToString(c.file);
}

TEST(LooseObjects, EveryCutOfAStreamFails) {
    using namespace std::string_literals;
    const std::string whole = deflated("blob 600\0"s + std::string(600, 'q'));
    // Proves the uncut stream parses, so each failure below comes from the cut alone.
    ASSERT_TRUE(parse_loose_object(bytes_of(whole)));
    // The longest cuts lose only part of the checksum that ends a zlib stream: all 600 data bytes
    // may be there, and the parse must still fail.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(parse_loose_object(bytes_of(std::string_view(whole).substr(0, cut))))
            << "cut at " << cut << " of " << whole.size();
}

TEST(LooseObjects, HeaderComesFromTheStartAlone) {
    using namespace std::string_literals;
    std::string text = "blob 100000\0"s;
    // The largest product, 99999 * 7919 = 791892081, still fits a 32-bit int.
    for (int i = 0; i < 100000; ++i)
        text += static_cast<char>('a' + (i * 7919) % 26);
    const std::string file = deflated(text);
    // The size of the whole file goes in beside the short prefix, because the claimed 100000 bytes
    // are judged against the file and not against the 200 bytes at hand.
    auto header = parse_loose_header(bytes_of(std::string_view(file).substr(0, 200)), file.size());
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->kind, LooseKind::Blob);
    EXPECT_EQ(header->size, 100000u);

    // Claims two million bytes but carries none, so the few bytes of the file are enough to refuse
    // it from the header.
    const std::string bomb = deflated("blob 2000000\0"s);
    EXPECT_EQ(parse_loose_header(bytes_of(bomb), bomb.size()).error(),
              "the header claims more bytes than the file holds");
    EXPECT_EQ(parse_loose_header(bytes_of("A"), 1).error(), "not a zlib stream");
}

}  // namespace
}  // namespace orvane::git_plugin
