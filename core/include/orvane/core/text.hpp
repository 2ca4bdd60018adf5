#pragma once

// Unicode text functions of the panel model. Texts are UTF-8 bytes, but any bytes are
// accepted: file names on Linux need not be UTF-8. A byte that does not start a valid
// UTF-8 sequence counts as one character of its own, which lower-cases and folds to
// itself, so character counts and indices stay deterministic for such names.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::text {

// The character that stands for an invalid byte b: U+DC00 + b (b >= 0x80). Lone
// surrogates never come out of valid UTF-8, so it cannot be mistaken for a real one.
constexpr char32_t invalid_byte_char(unsigned char b) {
    return 0xDC00 + b;
}

// The character starting at byte `pos`; advances `pos` past it (one byte for an invalid
// byte). `pos` must be below text.size().
char32_t next_char(std::string_view text, std::size_t& pos);

// The number of characters (Unicode scalar values, invalid bytes one each).
std::size_t char_count(std::string_view text);

// The byte offset at which each character starts, in order; one entry per character.
std::vector<std::size_t> char_offsets(std::string_view text);

// The full Unicode lower-case mapping of the root locale ("ΟΔΟΣ" gives "οδος" with the
// final sigma, "İ" gives "i" and U+0307). Invalid bytes are kept as they are.
std::string to_lower(std::string_view text);

// The first character of c's full lower-case mapping ("İ" folds to "i").
char32_t fold_char(char32_t c);

// The characters of text, each folded.
std::vector<char32_t> fold_chars(std::string_view text);

// Whether c has the Unicode White_Space property.
bool is_white_space(char32_t c);

// text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// A to Z become a to z; every other byte is kept.
std::string to_ascii_lower(std::string_view text);

// Equal when equal after ASCII lower-casing; other bytes compare exactly.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvane::core::text
