/*
 * Builds the shell line that runs a named file from its directory, with both parts quoted, or
 * nothing when the name is empty or either part holds a control character.
 */
#include "orvane/app/navigation/terminal_line.hpp"

namespace orvane::app::navigation {

std::string posix_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Single quotes have no escape inside them, so the quote closes, adds an escaped one and
        // reopens: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 32 || byte == 127) return true;
        // U+0080..U+009F is C2 80..C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::optional<std::string> terminal_run_line(std::string_view directory, std::string_view name) {
    if (name.empty() || has_control_character(name) || has_control_character(directory))
        return std::nullopt;
    std::string run = posix_single_quote(std::string("./").append(name));
    if (directory.empty()) return run;
    // The "--" keeps a directory such as "-x" from being read as an option.
    return "cd -- " + posix_single_quote(directory) + " && " + run;
}

}  // namespace orvane::app::navigation
