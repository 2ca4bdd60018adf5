#include "orvane/vfs_types/utf8.hpp"

#include <gtest/gtest.h>

namespace orvane::vfs_types {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xffz", "a" + r + "z"},
        {"\xe2\x82", r},  // truncated three-byte sequence: one replacement
        {"\xe2\x82z", r + "z"},
        {"\xc0\x80", r + r},          // overlong lead byte is never valid
        {"\xed\xa0\x80", r + r + r},  // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xf4\x90\x80\x80", r + r + r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << "input: " << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << "input: " << c.in;
    }
}

TEST(Utf8Valid, StrictAtEverySequenceBoundary) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"\xEF\xBB\xBFtext", true},                  // a byte-order mark is text
        {"\x7F\xC2\x80\xDF\xBF", true},              // the ends of the one- and two-byte ranges
        {"\xE0\xA0\x80\xEF\xBF\xBF", true},          // of the three-byte range
        {"\xED\x9F\xBF\xEE\x80\x80", true},          // either side of the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},  // U+10000 and U+10FFFF
        {"\x80", false},                             // a lone continuation byte
        {"\xC1\xBF", false},                         // overlong two-byte form
        {"\xE0\x9F\xBF", false},                     // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},                 // overlong four-byte form
        {"\xED\xBF\xBF", false},                     // a low surrogate
        {"\xF5\x80\x80\x80", false},                 // beyond U+10FFFF
        {"ab\xF0\x9F\x98", false},                   // cut at the end
        {"a\xC3", false},
        {"caf\xE9s", false},  // Latin-1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid)
            << "bytes: " << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace orvane::vfs_types
