/*
 * Turns arbitrary bytes into a double-quoted, printable form for debug output. quote_debug walks
 * the text one sequence at a time: decode_utf8 yields a code point and its length, or 0 where no
 * valid sequence begins. Valid code points get a short escape, are copied unchanged or are written
 * as a hex escape, depending on is_printable; invalid bytes are escaped one by one.
 */
#include "orvane/vfs_types/debug_quote.hpp"

#include <cstdio>

namespace orvane::vfs_types {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // The lead byte gives the length and the top bits: E2 82 AC starts with 2, then becomes 0x82
    // and finally 0x20AC. min is the smallest value that needs this length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range: C0 80 decodes to 0,
    // below min 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Controls, line and paragraph separators, invisible format characters and
// noncharacters are shown escaped; everything else is shown as it is.
bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0xAD || c == 0x061C || c == 0x180E) return false;
    if (c >= 0x200B && c <= 0x200F) return false;
    if (c >= 0x2028 && c <= 0x202E) return false;
    if (c >= 0x2060 && c <= 0x206F) return false;
    if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    if (c >= 0xFDD0 && c <= 0xFDEF) return false;
    // Matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
    if ((c & 0xFFFE) == 0xFFFE) return false;
    if (c >= 0xE0000 && c <= 0xE0FFF) return false;
    return true;
}

}  // namespace

std::string quote_debug(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t len = decode_utf8(text, i, c);
        if (len == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
            // Advancing by one byte lets decoding resume at the next; a cut-off E2 82 becomes
            // \xe2\x82.
            ++i;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (is_printable(c)) {
                    out.append(text.substr(i, len));
                } else {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                                  static_cast<unsigned>(c));
                    out += escaped;
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

}  // namespace orvane::vfs_types
