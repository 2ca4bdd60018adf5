/*
 * Turns HTML character references into UTF-8 text. decode_entity takes one whole reference, from
 * '&' to ';', and gives nullopt for what it cannot read; decode_entities walks running text,
 * accepts looser forms and keeps what it cannot read as text. Both look names up by binary search
 * in one constant table, whose order and longest name are checked at compile time, and both pass
 * numbers through valid_code_point before append_utf8 encodes them.
 */
#include "html_entities.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvane::preview_markdown::html {

namespace {

// `name` has no '&' but keeps its ';'. A name without ';' is a legacy one, which decode_entities
// also accepts with no semicolon after it.
struct Entry {
    std::string_view name;
    std::string_view text;
};

constexpr Entry kEntries[] = {
#include "html_entity_table.inc"
};

constexpr bool sorted_by_name() {
    for (std::size_t i = 1; i < std::size(kEntries); ++i) {
        // The strict comparison rejects duplicate names as well as a wrong order; find's binary
        // search relies on the order.
        if (!(kEntries[i - 1].name < kEntries[i].name)) return false;
    }
    return true;
}
static_assert(sorted_by_name(), "html_entity_table.inc must be sorted by name");

// The legacy names are short: a run of letters is tried against them only this far.
constexpr std::size_t longest_legacy_name() {
    std::size_t longest = 0;
    for (const Entry& entry : kEntries) {
        if (entry.name.back() != ';') longest = std::max(longest, entry.name.size());
    }
    return longest;
}
constexpr std::size_t kLongestLegacyName = longest_legacy_name();

constexpr bool longest_name_is_known() {
    std::size_t longest = 0;
    for (const Entry& entry : kEntries) longest = std::max(longest, entry.name.size());
    // The length counts the ';'. Adding a longer name to the table stops the build until
    // kLongestEntityName follows, as both decoders use it as a bound.
    return longest == kLongestEntityName;
}
static_assert(longest_name_is_known());

const Entry* find(std::string_view name) {
    const Entry* end = std::end(kEntries);
    const Entry* it = std::lower_bound(std::begin(kEntries), end, name,
                                       [](const Entry& e, std::string_view n) { return e.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

// HTML reads these numbers as windows-1252; 0x81, 0x8D, 0x8F, 0x90 and 0x9D stay.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::uint32_t kPastUnicode = 0x110000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that valid_code_point has passed: surrogates and values past U+10FFFF are
// not checked here. 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A number past U+10FFFF is held at kPastUnicode, however many digits follow.
char32_t valid_code_point(std::uint32_t value) {
    // Zero, surrogates and numbers past Unicode all become U+FFFD, so a bad number still yields a
    // character.
    if (value == 0 || value >= kPastUnicode || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
    return value;
}

}  // namespace

std::optional<std::string> decode_entity(std::string_view reference) {
    // At least three characters leave a body of one or more, which body.front() below needs.
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') return std::nullopt;
    const std::string_view body = reference.substr(1, reference.size() - 2);
    if (body.front() == '#') {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const std::string_view digits = body.substr(hex ? 2 : 1);
        // Leading zeros count towards these limits. They also keep the value within 32 bits (at
        // most 0xFFFFFF or 9999999), so the loop needs no clamp.
        if (digits.empty() || digits.size() > (hex ? 6u : 7u)) return std::nullopt;
        std::uint32_t value = 0;
        for (const char c : digits) {
            const int d = hex ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
            if (d < 0) return std::nullopt;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        std::string out;
        append_utf8(out, valid_code_point(value));
        return out;
    }
    if (body.size() + 1 > kLongestEntityName || !std::all_of(body.begin(), body.end(), is_alnum)) {
        return std::nullopt;
    }
    // The name is looked up with its ';', so the legacy names without one never match here.
    const Entry* entry = find(reference.substr(1));
    if (!entry) return std::nullopt;
    return std::string(entry->text);
}

std::string decode_entities(std::string_view text, bool in_attribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        // From here `i` is past the '&': a branch that writes '&' and continues leaves the
        // following characters to be read as text, and the loop still advances.
        i = amp + 1;
        if (i < text.size() && text[i] == '#') {
            std::size_t j = i + 1;
            const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            if (hex) ++j;
            const std::size_t first_digit = j;
            std::uint32_t value = 0;
            for (; j < text.size(); ++j) {
                const int d = hex ? hex_value(text[j]) : (is_digit(text[j]) ? text[j] - '0' : -1);
                if (d < 0) break;
                // Digits are not limited here, so the value is clamped at each step. Without that
                // "&#x100000041;" would wrap round to 0x41 and read as 'A'.
                value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d),
                                                kPastUnicode);
            }
            if (j == first_digit) {
                out += '&';  // "&#" or "&#x" and no digit: text
                continue;
            }
            if (j < text.size() && text[j] == ';') ++j;
            char32_t cp = valid_code_point(value);
            // "&#x99;" takes index 0x19 and becomes U+2122. decode_entity has no such step and
            // keeps these numbers as they are.
            if (cp >= 0x80 && cp <= 0x9F) cp = kWindows1252[cp - 0x80];
            append_utf8(out, cp);
            i = j;
            continue;
        }
        // The bound keeps a long word after '&' from being read to its end.
        std::size_t run = 0;
        while (i + run < text.size() && run < kLongestEntityName && is_alnum(text[i + run])) ++run;
        if (run == 0) {
            out += '&';
            continue;
        }
        if (i + run < text.size() && text[i + run] == ';') {
            if (const Entry* entry = find(text.substr(i, run + 1))) {
                out.append(entry->text);
                i += run + 1;
                continue;
            }
        }
        const Entry* legacy = nullptr;
        // Tries the longest prefix first. If the table holds "not" and no longer prefix of
        // "notit", "&notit;" becomes the text of "not" followed by "it;".
        std::size_t length = std::min(run, kLongestLegacyName);
        for (; length > 0; --length) {
            legacy = find(text.substr(i, length));
            if (legacy) break;
        }
        const char next = i + length < text.size() ? text[i + length] : '\0';
        // In an attribute such as a link with "?a=1&copy=2", the '=' after the name keeps "&copy"
        // as text, so the query survives. Names found with their ';' were taken above and do not
        // meet this test.
        if (!legacy || (in_attribute && (next == '=' || is_alnum(next)))) {
            out += '&';  // the letters follow as text
            continue;
        }
        out.append(legacy->text);
        i += length;
    }
    return out;
}

}  // namespace orvane::preview_markdown::html
