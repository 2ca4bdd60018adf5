/*
 * Checks the text helpers for file names: lower-casing, character counts and offsets, folding for
 * comparison, white space, and ASCII-only case. Input need not be valid UTF-8; a byte that fits no
 * valid sequence counts as one character, with a value made by invalid_byte_char. A shared table
 * runs each input through several functions, so that their views of what a character is must
 * agree. A death test also checks that ICU is loaded only when a text needs it.
 */
#include "orvane/core/text.hpp"

#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace orvane::core::text {
namespace {

// Each unit in hex: "%02x " for bytes, "U+%04X " for characters.
template <class Unit>
std::string codes(std::span<const Unit> units, const char* format) {
    std::string out;
    // The longest output is "U+" with eight hex digits and a space, 11 characters, which with the
    // terminator fills the buffer exactly.
    char buf[12];
    for (Unit u : units) {
        std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

std::string hex(std::string_view bytes) {
    // The bytes are read as unsigned, since a signed char of 0xff would widen to ffffffff when
    // printed.
    return codes(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                 "%02x ");
}

std::string show(const std::vector<char32_t>& chars) {
    return codes(std::span<const char32_t>(chars), "U+%04X ");
}

// The count, the offsets and the folded characters all describe the original text, so the two
// lists have as many entries as there are characters. An offset is the byte where a character
// starts. Only the lower-cased text may differ from the input in length.
struct Case {
    const char* what;
    std::string text;
    std::string lower;
    std::size_t chars;
    std::vector<std::size_t> offsets;
    std::vector<char32_t> folded;
};

const Case kCases[] = {
    {"empty", "", "", 0, {}, {}},
    {"ascii",
     "ReadMe.TXT",
     "readme.txt",
     10,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {U'r', U'e', U'a', U'd', U'm', U'e', U'.', U't', U'x', U't'}},
    {"greek final sigma",
     "ΟΔΟΣ ΣΑ",
     "οδος σα",
     7,
     {0, 2, 4, 6, 8, 9, 11},
     {U'ο', U'δ', U'ο', U'σ', U' ', U'σ', U'α'}},
    {"dotted capital I", "İx", "i\u0307x", 2, {0, 2}, {U'i', U'x'}},
    {"combining mark", "E\u0301", "e\u0301", 2, {0, 1}, {U'e', U'\u0301'}},
    {"precomposed and cyrillic",
     "ÉПривет",
     "éпривет",
     7,
     {0, 2, 4, 6, 8, 10, 12},
     {U'é', U'п', U'р', U'и', U'в', U'е', U'т'}},
    {"astral", "A😀", "a😀", 2, {0, 1}, {U'a', U'😀'}},
    {"invalid lone bytes",
     "A\xff"
     "B\xce",
     "a\xff"
     "b\xce",
     4,
     {0, 1, 2, 3},
     {U'a', invalid_byte_char(0xff), U'b', invalid_byte_char(0xce)}},
    {"truncated sequence counts per byte",
     "\xe2\x82Z",
     "\xe2\x82z",
     3,
     {0, 1, 2},
     {invalid_byte_char(0xe2), invalid_byte_char(0x82), U'z'}},
    {"encoded surrogate is invalid",
     "\xed\xa0\x80",
     "\xed\xa0\x80",
     3,
     {0, 1, 2},
     {invalid_byte_char(0xed), invalid_byte_char(0xa0), invalid_byte_char(0x80)}},
    {"overlong is invalid",
     "\xc0\xaf",
     "\xc0\xaf",
     2,
     {0, 1},
     {invalid_byte_char(0xc0), invalid_byte_char(0xaf)}},
    {"invalid byte beside non-ascii",
     "Ä\xffÖ",
     "ä\xffö",
     3,
     {0, 2, 3},
     {U'ä', invalid_byte_char(0xff), U'ö'}},
};

TEST(TextTest, LowerCountsOffsetsFolds) {
    for (const Case& c : kCases) {
        // The input is shown in hex because invalid bytes would not print readably.
        SCOPED_TRACE(std::string(c.what) + ": input " + hex(c.text));
        std::string lower = to_lower(c.text);
        EXPECT_EQ(lower, c.lower) << "got " << hex(lower) << ", want " << hex(c.lower);
        EXPECT_EQ(char_count(c.text), c.chars);
        EXPECT_EQ(char_offsets(c.text), c.offsets);
        std::vector<char32_t> folded = fold_chars(c.text);
        EXPECT_EQ(folded, c.folded) << "got " << show(folded) << ", want " << show(c.folded);
    }
}

TEST(TextTest, FoldCharTakesFirstOfFullMapping) {
    // Folding lower-cases a single character and does not equate all variants: the final sigma
    // stays distinct from the ordinary one, and the sharp s is not expanded to "ss". The byte 0xC9
    // would be a capital letter in Latin-1, but as an invalid byte it has to stay unchanged.
    EXPECT_EQ(fold_char(U'İ'), U'i');
    EXPECT_EQ(fold_char(U'Σ'), U'σ');
    EXPECT_EQ(fold_char(U'ς'), U'ς');
    EXPECT_EQ(fold_char(U'Ǆ'), U'ǆ');
    EXPECT_EQ(fold_char(U'ß'), U'ß');
    EXPECT_EQ(fold_char(invalid_byte_char(0xC9)), invalid_byte_char(0xC9));
}

TEST(TextTest, TrimWhiteSpace) {
    struct Trim {
        std::string text, want;
    };
    // Trimming from the end must respect where characters start. In the last case the final four
    // bytes are U+2000 and one stray byte; the stray byte is the last character and not white
    // space, so nothing is removed there, while the U+2000 at the front goes.
    const Trim cases[] = {
        {"", ""},
        {"   ", ""},
        {"  a b  ", "a b"},
        {"\t\n\r\v\fname\x20", "name"},
        {"\u00a0\u2003name\u3000", "name"},        // no-break, em and ideographic spaces
        {"\u0085x\u2028\u2029", "x"},              // next line, line and paragraph separators
        {"\u200bname\u200b", "\u200bname\u200b"},  // zero width space is not White_Space
        {" \xff ", "\xff"},
        {"\xc2 x", "\xc2 x"},          // a cut sequence is kept whole, not eaten as white space
        {"x \xe2\x80", "x \xe2\x80"},  // a cut line separator at the end
        {"x\x80\u2028 ", "x\x80"},     // a stray byte, then white space
        {"x\xe2\u2028", "x\xe2"},      // a lead byte without its tail
        {"\u2000\x80x\xe2\x80\x80\x80", "\x80x\xe2\x80\x80\x80"},  // U+2000 and a byte more
    };
    for (const Trim& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.want)
            << "input " << hex(c.text) << " got " << hex(trim_white_space(c.text));
    }
}

TEST(TextTest, WhiteSpaceIsTheUnicodeProperty) {
    struct White {
        char32_t c;
        bool white;
    };
    const White cases[] = {
        {U' ', true},
        {U'\t', true},
        {U'\r', true},
        {U'\x1f', false},
        {U'_', false},
        {U'\u0085', true},
        {U'\u00A0', true},
        {U'\u1680', true},
        {U'\u2028', true},
        {U'\u202F', true},
        {U'\u3000', true},
        {U'\u200B', false},
        {U'\uFEFF', false},
        {U'Σ', false},
        // An invalid byte is never white space, whatever character its byte would be.
        {invalid_byte_char(0xA0), false},
        {invalid_byte_char(0x85), false},
    };
    for (const White& c : cases)
        EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << static_cast<unsigned>(c.c);
}

// ICU is a module opened by the first text that is not ASCII: a process that has seen only
// ASCII names has not mapped it. A child of its own starts without it.
TEST(TextDeathTest, AsciiTextNeverMapsIcu) {
    // The threadsafe style runs the test program anew for the child. A child merely forked from
    // this process would inherit ICU if an earlier test had already loaded it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto icu_mapped = [] {
        // The walk over the loaded libraries stops at the first callback that returns non-zero and
        // passes that value on, so non-zero means that ICU was found.
        return dl_iterate_phdr(
                   [](dl_phdr_info* info, std::size_t, void*) {
                       return std::strstr(info->dlpi_name, "libicuuc") != nullptr ? 1 : 0;
                   },
                   nullptr) != 0;
    };
    // The order matters: the ASCII calls stand between two checks that ICU is absent, and only
    // then is a non-ASCII letter lower-cased. The check after it shows that the probe can detect
    // ICU at all, without which the earlier ones would prove little. The outcome reaches the
    // parent only as the exit code, 0 if every step held.
    EXPECT_EXIT(
        {
            bool ok = !icu_mapped();
            ok &= to_lower("ReadMe.TXT") == "readme.txt";
            ok &= fold_chars("Notes 2.txt").size() == 11;
            ok &= !is_white_space(U'x') && is_white_space(U'\t');
            ok &= trim_white_space(" \tname\n") == "name";
            ok &= !icu_mapped();
            ok &= to_lower("\xc3\x84") == "\xc3\xa4";
            ok &= icu_mapped();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TextTest, AsciiCase) {
    // Only A to Z are changed, so the non-ASCII capital stays as it is and differs from its small
    // form in the comparisons below.
    EXPECT_EQ(to_ascii_lower("PNG.Ä.TxT"), "png.Ä.txt");
    EXPECT_TRUE(eq_ignore_ascii_case("New Folder", "new FOLDER"));
    EXPECT_FALSE(eq_ignore_ascii_case("Ä", "ä"));
    EXPECT_FALSE(eq_ignore_ascii_case("abc", "abcd"));
    EXPECT_TRUE(eq_ignore_ascii_case("", ""));
}

}  // namespace
}  // namespace orvane::core::text
