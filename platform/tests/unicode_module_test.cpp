#include <gtest/gtest.h>

#include <string>

#include "orvane/platform/unicode.hpp"
#include "unicode_entries.hpp"

namespace orvane::platform::unicode {
namespace {

TEST(UnicodeModule, AMissingModuleGivesNoEntriesAndSaysWhichIsMissing) {
    const Module missing = open_module("orvane_no_such_module.so");
    EXPECT_EQ(missing.entries, nullptr);
    EXPECT_EQ(missing.failure, "no orvane_no_such_module.so");
}

TEST(UnicodeModule, TheProgramsModuleIsFoundInTheBuildTreeWithEveryEntry) {
    const Module& m = module();
    ASSERT_NE(m.entries, nullptr) << m.failure;
    EXPECT_NE(m.entries->to_lower, nullptr);
    EXPECT_NE(m.entries->simple_lower, nullptr);
    EXPECT_NE(m.entries->is_white_space, nullptr);
}

// ASCII is answered without ICU, so those answers must be ICU's own.
TEST(UnicodeModule, AsciiAnswersAreIcusForEveryAsciiCharacter) {
    const Entries* icu = module().entries;
    ASSERT_NE(icu, nullptr) << module().failure;
    for (char32_t c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(is_white_space(c), icu->is_white_space(c));
        EXPECT_EQ(simple_lower(c), icu->simple_lower(c));
        const char text = static_cast<char>(c);
        std::string lowered;
        ASSERT_TRUE(icu->to_lower(&text, 1, &lowered));
        EXPECT_EQ(lowered, std::string(1, static_cast<char>(simple_lower(c))));
    }
}

TEST(UnicodeModule, TextBeyondAsciiGoesThroughIcu) {
    struct Case {
        char32_t c;
        char32_t lower;
        bool white;
    };
    const Case cases[] = {
        {U'\u0130', U'i', false},  // İ: its full mapping has two characters
        {U'Σ', U'σ', false},       // the simple mapping knows no final sigma
        {U'ς', U'ς', false},
        {U'\u1E9E', U'ß', false},       // capital sharp s
        {U'\u00A0', U'\u00A0', true},   // no-break space
        {U'\u0085', U'\u0085', true},   // next line
        {U'\u2028', U'\u2028', true},   // line separator
        {U'\u3000', U'\u3000', true},   // ideographic space
        {U'\u200B', U'\u200B', false},  // zero width space is not White_Space
        {U'\U0001F600', U'\U0001F600', false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<unsigned>(k.c));
        EXPECT_EQ(simple_lower(k.c), k.lower);
        EXPECT_EQ(is_white_space(k.c), k.white);
    }
    struct Lower {
        std::string text, lower;
    };
    const Lower lowers[] = {
        {"ΟΔΟΣ İ", "οδος i\u0307"},
        {"\xff\xc3\x84\xe2\x82", "\xff\xc3\xa4\xe2\x82"},  // invalid bytes copied through
        {"", ""},
    };
    for (const Lower& l : lowers) {
        // Appended to what the string holds.
        std::string out = "<";
        ASSERT_TRUE(to_lower(l.text, out));
        EXPECT_EQ(out, "<" + l.lower);
    }
}

}  // namespace
}  // namespace orvane::platform::unicode
