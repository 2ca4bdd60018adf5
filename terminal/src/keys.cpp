/*
 * Turns a keystroke into the bytes a terminal program reads, or into nothing when no rule fits it.
 * key_to_input tries its rules in a fixed order and the first match wins: cmd chords are refused,
 * control chords may be settled early, then come tab, backspace, the fixed table, the cursor keys
 * and last the typed character.
 */
#include "orvane/terminal/keys.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace orvane::terminal {
namespace {

constexpr std::string_view kEsc = "\x1b";

struct NamedKey {
    std::string_view name;
    std::string_view bytes;
};

// Keys whose modifiers are ignored; tab, backspace and the cursor keys are handled apart.
constexpr std::array<NamedKey, 20> kNamedKeys = {{
    {"enter", "\r"},       {"escape", "\x1b"},      {"home", "\x1b[H"},    {"end", "\x1b[F"},
    {"pageup", "\x1b[5~"}, {"pagedown", "\x1b[6~"}, {"insert", "\x1b[2~"}, {"delete", "\x1b[3~"},
    {"f1", "\x1bOP"},      {"f2", "\x1bOQ"},        {"f3", "\x1bOR"},      {"f4", "\x1bOS"},
    {"f5", "\x1b[15~"},    {"f6", "\x1b[17~"},      {"f7", "\x1b[18~"},    {"f8", "\x1b[19~"},
    {"f9", "\x1b[20~"},    {"f10", "\x1b[21~"},     {"f11", "\x1b[23~"},   {"f12", "\x1b[24~"},
}};

std::optional<char> cursor_letter(std::string_view key) {
    if (key == "up") return 'A';
    if (key == "down") return 'B';
    if (key == "right") return 'C';
    if (key == "left") return 'D';
    return std::nullopt;
}

// Control with a one-character key or space/backspace; none when step 2 does not decide.
std::optional<std::optional<std::string>> control_input(const Keystroke& ks) {
    // The outer optional says whether control settles the key, the inner one what to send.
    // Control+1 gives a filled outer with an empty inner, so nothing is sent; control+up gives an
    // empty outer and goes on to the cursor keys.
    const std::string& key = ks.key;
    if (key.size() == 1) {
        char c = key[0];
        if (c == '@') return std::string(1, '\0');
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 1));
        if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 1));
        return std::optional<std::string>();
    }
    if (key == "space") return std::string(1, '\0');
    if (key == "backspace") return std::string("\x7f");
    return std::nullopt;
}

}  // namespace

std::string cursor_key_sequence(char letter, const Modifiers& modifiers, bool app_cursor) {
    // Shift+control gives 1 + 1 + 4 = 6, so up becomes ESC [1;6A. Only a sum of 1, no modifier,
    // lets app_cursor matter.
    int m = 1 + (modifiers.shift ? 1 : 0) + (modifiers.alt ? 2 : 0) + (modifiers.control ? 4 : 0);
    if (m == 1) return std::string(kEsc) + (app_cursor ? "O" : "[") + letter;
    return std::string(kEsc) + "[1;" + std::to_string(m) + letter;
}

std::optional<std::string> key_to_input(const Keystroke& ks, bool app_cursor) {
    const Modifiers& mods = ks.modifiers;
    if (mods.cmd) return std::nullopt;
    if (mods.control && !mods.alt) {
        if (auto decided = control_input(ks)) return *decided;
    }
    if (ks.key == "tab") return std::string(mods.shift ? "\x1b[Z" : "\t");
    if (ks.key == "backspace") return std::string(mods.alt ? "\x1b\x7f" : "\x7f");
    for (const auto& named : kNamedKeys) {
        if (ks.key == named.name) return std::string(named.bytes);
    }
    if (auto letter = cursor_letter(ks.key)) return cursor_key_sequence(*letter, mods, app_cursor);
    // Comes last so that enter sends its table bytes even if it carries a key_char.
    if (!mods.control && ks.key_char && !ks.key_char->empty()) {
        return mods.alt ? std::string(kEsc) + *ks.key_char : *ks.key_char;
    }
    return std::nullopt;
}

}  // namespace orvane::terminal
