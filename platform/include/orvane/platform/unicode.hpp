#pragma once

// ICU's case mapping and White_Space property, with ASCII answered here: ICU (a run-time
// module, opened at the first character that is not ASCII) is never mapped by a process
// whose text is all ASCII. Without the module, text that is not ASCII maps to itself and
// has no white space, as when ICU fails. Every function may be called from any thread.

#include <string>
#include <string_view>

namespace orvane::platform::unicode {

namespace detail {
char32_t simple_lower(char32_t c);
bool is_white_space(char32_t c);
}  // namespace detail

// Opens the module now, so that a later first use (on the UI thread, say) does not wait for
// the disk. Any thread; once.
void open_now();

// Appends the full lower-case mapping of the root locale of UTF-8 bytes to out, ill-formed
// sequences copied through; false when ICU fails or is missing. The caller answers ASCII
// itself.
bool to_lower(std::string_view text, std::string& out);

// The simple lower-case mapping of c (U+0130 gives U+0069).
inline char32_t simple_lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    return detail::simple_lower(c);
}

// Whether c has the White_Space property; in ASCII that is tab to carriage return and space.
inline bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return detail::is_white_space(c);
}

}  // namespace orvane::platform::unicode
