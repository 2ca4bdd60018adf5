#include "orvane/core/text.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "orvane/platform/unicode.hpp"
#include "orvane/vfs/text.hpp"

namespace orvane::core::text {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_invalid_byte_char(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

}  // namespace

char32_t next_char(std::string_view text, std::size_t& pos) {
    // A character is at most four bytes, so a short window keeps the offsets small.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
    std::int32_t length = 0;
    UChar32 c;
    U8_NEXT(bytes, length, window, c);
    if (c < 0) {
        // Only the first byte of an ill-formed sequence is taken; the rest start anew.
        pos += 1;
        return invalid_byte_char(bytes[0]);
    }
    pos += static_cast<std::size_t>(length);
    return static_cast<char32_t>(c);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        next_char(text, pos);
    return count;
}

std::vector<std::size_t> char_offsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        offsets.push_back(pos);
        next_char(text, pos);
    }
    return offsets;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) return to_ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    // ICU copies ill-formed sequences through unchanged.
    if (!platform::unicode::to_lower(text, out)) return std::string(text);
    return out;
}

char32_t fold_char(char32_t c) {
    if (is_invalid_byte_char(c)) return c;
    // The simple mapping is the first character of the full one: the only multi-character
    // lower-case mapping, U+0130, maps simply to its first character, U+0069.
    return platform::unicode::simple_lower(c);
}

std::vector<char32_t> fold_chars(std::string_view text) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        chars.push_back(fold_char(next_char(text, pos)));
    return chars;
}

bool is_white_space(char32_t c) {
    return !is_invalid_byte_char(c) && platform::unicode::is_white_space(c);
}

std::string_view trim_white_space(std::string_view text) {
    return vfs::trim_white_space(text);
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

}  // namespace orvane::core::text
