#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/bookmarks/bookmarks_yaml.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/text.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::bookmarks_store {

namespace {

// ---- What a plain scalar would read back as

bool is_null_word(std::string_view s) {
    return s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The boolean words of YAML 1.1 as well as 1.2, since readers of either kind meet the file.
bool is_bool_word(std::string_view s) {
    static constexpr std::array<std::string_view, 22> kWords = {
        "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
        "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};
    for (std::string_view w : kWords)
        if (s == w) return true;
    return false;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Integers and floats of YAML 1.1 and 1.2: decimal with "_" separators and an optional
// exponent, 0x / 0o / 0b forms, sexagesimal 1:30, .5, .inf and .nan. Errs on the side of
// "number": the price is a pair of needless quotes.
bool looks_like_number(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (std::string_view w : {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"})
        if (s == w) return true;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        for (char c : s.substr(2))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '_')) return false;
        return true;
    }
    std::size_t i = 0, digits = 0;
    while (i < s.size() && (is_digit(s[i]) || s[i] == '_' || (s[i] == ':' && digits > 0))) {
        if (is_digit(s[i])) ++digits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && (is_digit(s[i]) || s[i] == '_' || s[i] == '.')) {
            if (is_digit(s[i])) ++digits;
            ++i;
        }
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t exp_start = i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        if (i == exp_start) return false;
    }
    return i == s.size();
}

// Characters that no plain or literal scalar may hold: controls, DEL, the C1 range, the
// Unicode line and paragraph separators, the byte-order mark, and U+FFFE and U+FFFF, which
// a YAML reader refuses unescaped (the whole file would fail to read).
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

bool can_be_plain(std::string_view s) {
    if (s.empty() || is_null_word(s) || is_bool_word(s) || looks_like_number(s)) return false;
    static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` \t";
    if (kIndicators.find(s.front()) != std::string_view::npos) return false;
    if (s.back() == ' ' || s.back() == ':') return false;
    if (s.starts_with("...")) return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
        return false;
    for (std::size_t pos = 0; pos < s.size();)
        if (needs_escape(text::next_char(s, pos))) return false;
    return true;
}

// A literal block holds the text exactly when it has a line break, no character that
// needs an escape besides "\n" and tabs, at least one other character, and no line made of
// blanks alone (those would blur into the block's indentation).
bool can_be_literal(std::string_view s) {
    if (s.find('\n') == std::string_view::npos) return false;
    if (s.find_first_not_of('\n') == std::string_view::npos) return false;
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = text::next_char(s, pos);
        if (c != '\n' && c != '\t' && needs_escape(c)) return false;
    }
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('\n', start);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view line = s.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

std::string double_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t begin = pos;
        const char32_t c = text::next_char(s, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0:
                out += "\\0";
                break;
            case 0x2028:
                out += "\\L";
                break;
            case 0x2029:
                out += "\\P";
                break;
            default:
                if (c < 0x100 && needs_escape(c))
                    out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
                else if (needs_escape(c))
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                else
                    out.append(s.substr(begin, pos - begin));
        }
    }
    return out + "\"";
}

// The text being written, and the place of the first text that YAML cannot carry.
struct Output {
    std::string text;
    std::optional<std::string> not_utf8_at;
};

// "key: value\n" at the given indentation, the value in the style it needs. A literal
// block's lines are indented two more than the key. `place` names the field for the error.
void write_text(Output& output, std::size_t indent, std::string_view key, std::string_view text,
                const std::string& place) {
    if (!vfs_types::is_valid_utf8(text)) {
        if (!output.not_utf8_at) output.not_utf8_at = place;
        return;
    }
    std::string& out = output.text;
    out.append(key).append(":");
    if (can_be_plain(text)) {
        out.append(" ").append(text).append("\n");
        return;
    }
    if (!can_be_literal(text)) {
        out.append(" ").append(double_quoted(text)).append("\n");
        return;
    }
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n')
        ++trailing;
    std::string_view body = text;
    if (trailing > 0) body.remove_suffix(1);  // the final break is the chomping's to add

    out.append(" |");
    const std::size_t first = body.find_first_not_of('\n');
    if (first != std::string_view::npos && (body[first] == ' ' || body[first] == '\t'))
        out.append("2");
    out.append(trailing == 0 ? "-" : trailing == 1 ? "" : "+");
    out.append("\n");
    const std::string pad(indent + 2, ' ');
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = body.substr(start, end - start);
        if (!line.empty()) out.append(pad).append(line);
        out.append("\n");
        start = end + 1;
    }
}

void write_nodes(Output& output, std::size_t indent, const std::vector<BookmarkNode>& nodes,
                 const std::string& place);

void write_node(Output& output, std::size_t indent, const BookmarkNode& node,
                const std::string& place) {
    std::string& out = output.text;
    // The first key shares the line of the list item's "- ".
    const std::string pad(indent, ' ');
    const std::size_t inner = indent + 2;
    const std::string inner_pad(inner, ' ');
    out.append(pad).append("- ");
    write_text(output, inner, "id", node.id, place + ".id");
    out.append(inner_pad).append("kind: ").append(to_string(node.kind)).append("\n");
    if (node.label) {
        out.append(inner_pad);
        write_text(output, inner, "label", *node.label, place + ".label");
    }
    if (node.slot) out.append(inner_pad).append(fmt::format("slot: {}\n", unsigned{*node.slot}));
    if (node.children) {
        out.append(inner_pad).append("children:");
        if (node.children->empty()) {
            out.append(" []\n");
        } else {
            out.append("\n");
            write_nodes(output, inner, *node.children, place + ".children");
        }
    }
    if (node.expanded) out.append(inner_pad).append("expanded: true\n");
    if (node.target) {
        const BookmarkTarget& t = *node.target;
        const std::size_t target_indent = inner + 2;
        const std::string target_pad(target_indent, ' ');
        out.append(inner_pad).append("target:\n");
        if (t.mount_uri) {
            out.append(target_pad);
            write_text(output, target_indent, "mount_uri", uri_without_password(*t.mount_uri),
                       place + ".target.mount_uri");
        }
        out.append(target_pad);
        write_text(output, target_indent, "path", t.path, place + ".target.path");
        if (t.focused_entry) {
            out.append(target_pad);
            write_text(output, target_indent, "focused_entry", *t.focused_entry,
                       place + ".target.focused_entry");
        }
    }
}

void write_nodes(Output& output, std::size_t indent, const std::vector<BookmarkNode>& nodes,
                 const std::string& place) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
        write_node(output, indent, nodes[i], place + "[" + std::to_string(i) + "]");
}

}  // namespace

std::string uri_without_password(std::string_view uri) {
    const std::size_t sep = uri.find("://");
    if (sep == std::string_view::npos) return std::string(uri);
    const std::size_t start = sep + 3;
    const std::size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
    const std::string_view authority = uri.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(uri);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(uri);
    return std::string(uri.substr(0, start + colon)).append(uri.substr(start + at));
}

std::expected<std::string, std::string> render_bookmarks_yaml(const BookmarksFile& file) {
    Output output;
    output.text = fmt::format("version: {}\n", file.version);
    if (file.tree.empty()) {
        output.text.append("tree: []\n");
    } else {
        output.text.append("tree:\n");
        write_nodes(output, 0, file.tree, "tree");
    }
    if (output.not_utf8_at)
        return std::unexpected(not_utf8_error("`" + *output.not_utf8_at + "`").message());
    return std::move(output.text);
}

}  // namespace orvane::core::bookmarks_store
