#include "orvane/vfs/text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "orvane/platform/unicode.hpp"

namespace orvane::vfs {

namespace {

// An ill-formed sequence is never white space.
bool is_white(UChar32 c) {
    return c >= 0 && platform::unicode::is_white_space(static_cast<char32_t>(c));
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (!is_white(c)) break;
        begin = next;
    }
    // The end is found reading forwards, as reading backwards takes a function of ICU's
    // library: both split a well-formed run of white space at the end alike, and a
    // sequence that is not well-formed ends the trim either way.
    std::int32_t end = begin;
    for (std::int32_t next = begin; next < length;) {
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (!is_white(c)) end = next;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace orvane::vfs
