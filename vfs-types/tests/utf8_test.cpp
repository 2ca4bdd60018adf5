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

}  // namespace
}  // namespace orvane::vfs_types
