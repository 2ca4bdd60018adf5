/*
 * Builds the lines of text the terminal types into a shell to change directory or start a program.
 * cd_command and run_command first turn away text with control characters or invalid UTF-8, then
 * pass it through shell_quote, which leaves plain words as they are and quotes the rest in the
 * style that quote_style_for picks from the shell's name. The functions keep no state.
 */
#include "orvane/terminal/shell_text.hpp"

#include <filesystem>
#include <system_error>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::terminal {
namespace {

// Decodes one UTF-8 sequence at i (the text is valid UTF-8); advances i past it.
char32_t next_code_point(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // For C3 A9, extra is 1 and the mask 0x3F >> 1 is 0x1F, so cp starts at 3 and ends as (3 << 6)
    // | 0x29 = 0xE9.
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

// White_Space code points from U+00A0 up.
bool is_high_white_space(char32_t cp) {
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_bare(std::string_view text) {
    // Empty text is not bare, so it is quoted as '' and stays a word of its own. The validity
    // check must come first, because next_code_point does not check the sequences it decodes.
    if (text.empty() || !vfs_types::is_valid_utf8(text)) return false;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        const bool ascii_ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                              (cp >= '0' && cp <= '9') || cp == '+' || cp == ',' || cp == '-' ||
                              cp == '.' || cp == '/' || cp == ':' || cp == '@' || cp == '_';
        if (ascii_ok) continue;
        if (cp >= 160 && !is_high_white_space(cp)) continue;
        return false;
    }
    return true;
}

}  // namespace

bool is_shell_name(std::string_view name) {
    // A login shell's name may carry a leading dash, as in "-zsh". The rest must match exactly, so
    // "/bin/zsh" is no match.
    while (!name.empty() && name.front() == '-')
        name.remove_prefix(1);
    return name == "sh" || name == "zsh" || name == "bash" || name == "fish" || name == "dash";
}

QuoteStyle quote_style_for(std::string_view shell_name) {
    while (!shell_name.empty() && shell_name.front() == '-')
        shell_name.remove_prefix(1);
    return shell_name == "fish" ? QuoteStyle::Fish : QuoteStyle::Posix;
}

bool same_dir(std::string_view a, std::string_view b) {
    std::error_code ea, eb;
    const auto ca = std::filesystem::canonical(std::filesystem::path(a), ea);
    const auto cb = std::filesystem::canonical(std::filesystem::path(b), eb);
    // Resolving fails for a path that does not exist; if either one fails, the paths are compared
    // as written, without following links.
    if (!ea && !eb) return ca == cb;
    return std::filesystem::path(a) == std::filesystem::path(b);
}

bool has_control_character(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // This catches the newline, which would submit the line early.
        if (byte < 32 || byte == 127) return true;
        // U+0080..U+009F is C2 80..C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool safe_to_type(std::string_view text) {
    return vfs_types::is_valid_utf8(text) && !has_control_character(text);
}

std::string shell_quote(std::string_view text, QuoteStyle style) {
    if (is_bare(text)) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (style == QuoteStyle::Fish && (c == '\\' || c == '\'')) {
            out += '\\';
            out += c;
        } else if (c == '\'') {
            // A POSIX single-quoted string has no escapes: close it, add an escaped quote, open it
            // again. So it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::optional<std::string> cd_command(std::string_view path, QuoteStyle style) {
    if (!safe_to_type(path)) return std::nullopt;
    // The -- keeps a directory that starts with a dash from being read as an option; the newline
    // makes the shell run the line.
    return "cd -- " + shell_quote(path, style) + "\n";
}

std::optional<std::string> run_command(std::string_view program, QuoteStyle style) {
    if (!safe_to_type(program)) return std::nullopt;
    // The ./ stays outside the quotes and joins them into one word, as in ./'my tool', so the name
    // is taken from the shell's current directory.
    return "./" + shell_quote(program, style) + "\n";
}

}  // namespace orvane::terminal
