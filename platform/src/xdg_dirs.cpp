/*
 * Works out the user's configuration folder and reads the user folders named in its
 * user-dirs.dirs. xdg_user_dir loads the file and parse_xdg_user_dir scans the text line by line,
 * touching neither disk nor environment. Whatever cannot be determined is nullopt, which leaves
 * the fallback to the caller.
 */
#include "orvane/platform/xdg_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The text between the double quotes with its shell escapes undone; none when unquoted.
std::optional<std::string> unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        // The character after a backslash is taken as it is, so \" adds a quote without ending the
        // value.
        if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else if (c == '"') {
            // Only blanks may follow the closing quote; anything else rejects the whole value.
            if (!trim_blanks(value.substr(i + 1)).empty()) return std::nullopt;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> xdg_config_home(const std::optional<fs::path>& home) {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) {
        fs::path base(xdg);
        // An empty or relative value counts as unset.
        if (base.is_absolute()) return base;
    }
    if (!home || home->empty()) return std::nullopt;
    return *home / ".config";
}

std::optional<fs::path> parse_xdg_user_dir(std::string_view text, std::string_view key,
                                           const fs::path& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_blanks(text.substr(0, end));
        // A last line without a newline empties text, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != key) continue;
        auto value = unquote(trim_blanks(line.substr(eq + 1)));
        // A malformed line is passed over and leaves an earlier match in place.
        if (!value) continue;
        std::string_view v = *value;
        fs::path dir;
        // The slash is part of the test so that "$HOMEWORK" is not read as "$HOME" followed by
        // "WORK".
        if (v == "$HOME" || v.rfind("$HOME/", 0) == 0) {
            v.remove_prefix(5);
            // Joining an absolute path would discard home, so "$HOME/Desktop" must be cut down to
            // "Desktop" first.
            while (!v.empty() && v.front() == '/')
                v.remove_prefix(1);
            dir = v.empty() ? home : home / fs::path(std::string(v));
        } else if (!v.empty() && v.front() == '/') {
            dir = fs::path(std::string(v));
        } else {
            continue;
        }
        // A later line for the same key wins, as a shell sourcing the file would have it.
        found = std::move(dir);
    }
    return found;
}

std::optional<fs::path> xdg_user_dir(std::string_view key, const fs::path& home,
                                     const fs::path& config_home) {
    std::ifstream in(config_home / "user-dirs.dirs", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return parse_xdg_user_dir(text, key, home);
}

}  // namespace orvane::platform
