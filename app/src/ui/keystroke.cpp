/*
 * Turns text such as "ctrl-shift-a" into a Keystroke and back, and builds the label shown to the
 * user. Parsing strips modifier prefixes in whatever order they come, then accepts the rest only
 * if it is a known key name. Writing uses one fixed modifier order, so differently ordered
 * spellings of the same keystroke reach the same canonical text. The display path is separate,
 * with its own order and its own names for modifiers and keys.
 */
#include "orvane/ui/keystroke.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace orvane::ui {

namespace {

constexpr std::array<std::string_view, 15> kNamedKeys = {
    "tab", "enter",  "escape",   "space", "backspace", "delete", "insert", "home",
    "end", "pageup", "pagedown", "up",    "down",      "left",   "right",
};

// Accepts "f1" to "f24" without a leading zero: "f12" gives 12, while "f0", "f01" and "f25" are
// refused. The length limit leaves at most two digits, so the sum cannot overflow.
bool is_function_key(std::string_view key) {
    if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
    int number = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return key[1] != '0' && number >= 1 && number <= 24;
}

// Consumes one "<modifier>-" prefix of `text` when a key still follows it.
bool take_modifier(std::string_view& text, Modifiers& modifiers) {
    const std::pair<std::string_view, bool Modifiers::*> names[] = {
        {"fn", &Modifiers::fn},       {"ctrl", &Modifiers::ctrl}, {"cmd", &Modifiers::cmd},
        {"shift", &Modifiers::shift}, {"alt", &Modifiers::alt},
    };
    for (const auto& [name, flag] : names) {
        // The text must be longer than the name and its dash, so "ctrl-" is not consumed and then
        // fails as a key, while "ctrl--" leaves "-" as the key.
        if (text.size() > name.size() + 1 && text.starts_with(name) && text[name.size()] == '-') {
            if (modifiers.*flag) return false;
            modifiers.*flag = true;
            text.remove_prefix(name.size() + 1);
            return true;
        }
    }
    return false;
}

// Keys outside the table only have their ASCII letters raised: "f5" becomes "F5", "a" becomes "A"
// and "/" stays as it is.
std::string display_key(std::string_view key) {
    struct Name {
        std::string_view key;
        std::string_view shown;
    };
    static constexpr Name kNames[] = {
        {"tab", "Tab"},     {"enter", "Enter"},         {"escape", "Esc"},
        {"space", "Space"}, {"backspace", "Backspace"}, {"delete", "Del"},
        {"insert", "Ins"},  {"home", "Home"},           {"end", "End"},
        {"pageup", "PgUp"}, {"pagedown", "PgDown"},     {"up", "Up"},
        {"down", "Down"},   {"left", "Left"},           {"right", "Right"},
    };
    for (const auto& name : kNames)
        if (name.key == key) return std::string(name.shown);
    std::string shown(key);
    for (char& c : shown)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return shown;
}

}  // namespace

Keystroke::Keystroke(Modifiers modifiers, std::string key)
    : modifiers_(modifiers), key_(std::move(key)) {}

bool is_key_name(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        // Printable ASCII without the space, which is spelled "space", and without capitals, so
        // "A" is refused and "shift-a" is the accepted form.
        return c > ' ' && c < 0x7f && !(c >= 'A' && c <= 'Z');
    }
    for (auto name : kNamedKeys)
        if (name == key) return true;
    return is_function_key(key);
}

std::optional<Keystroke> Keystroke::parse(std::string_view text) {
    Modifiers modifiers;
    // A repeated modifier stops the loop and is then refused as the key.
    while (take_modifier(text, modifiers)) {
    }
    if (!is_key_name(text)) return std::nullopt;
    return Keystroke(modifiers, std::string(text));
}

std::string Keystroke::to_string() const {
    std::string text;
    if (modifiers_.fn) text += "fn-";
    if (modifiers_.ctrl) text += "ctrl-";
    if (modifiers_.cmd) text += "cmd-";
    if (modifiers_.shift) text += "shift-";
    if (modifiers_.alt) text += "alt-";
    return text + key_;
}

std::ostream& operator<<(std::ostream& out, const Keystroke& keystroke) {
    return out << keystroke.to_string();
}

std::optional<std::string> canonical_keystroke(std::string_view text) {
    auto keystroke = Keystroke::parse(text);
    if (!keystroke) return std::nullopt;
    return keystroke->to_string();
}

std::string modifiers_display_text(const Modifiers& m) {
    // Ctrl, Alt, Shift, Super: the order this platform's menus use.
    std::string text;
    // The cmd flag is shown as "Ctrl" and the ctrl flag as "Super", so "cmd-shift-a" is displayed
    // as "Ctrl+Shift+A". Stored text must therefore come from to_string, not from here.
    for (auto [held, name] : {std::pair{m.fn, "Fn"}, {m.cmd, "Ctrl"}, {m.alt, "Alt"},
                              {m.shift, "Shift"}, {m.ctrl, "Super"}}) {
        if (!held) continue;
        if (!text.empty()) text += "+";
        text += name;
    }
    return text;
}

std::string keystroke_display_text(const Keystroke& keystroke) {
    const std::string modifiers = modifiers_display_text(keystroke.modifiers());
    return (modifiers.empty() ? "" : modifiers + "+") + display_key(keystroke.key());
}

}  // namespace orvane::ui
