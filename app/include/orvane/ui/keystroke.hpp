#pragma once

// Keystroke texts of the key bindings: modifiers joined with "-" before a lower-case key
// name ("cmd-shift-alt-p", "shift-tab", "pageup", "cmd-,", "cmd--"). Modifiers parse in any
// order and are written in one canonical order: fn, ctrl, cmd, shift, alt.
//
// On this platform "cmd" is the Ctrl key, "ctrl" the Super key, "alt" Alt and "shift" Shift;
// "fn" parses but no key event produces it. Plain values, no Qt, any thread.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui {

struct Modifiers {
    bool fn = false;
    bool ctrl = false;
    bool cmd = false;
    bool shift = false;
    bool alt = false;

    bool none() const { return !fn && !ctrl && !cmd && !shift && !alt; }
    friend auto operator<=>(const Modifiers&, const Modifiers&) = default;
};

class Keystroke {
  public:
    Keystroke() = default;
    // `key` must be a valid key name (is_key_name).
    Keystroke(Modifiers modifiers, std::string key);

    // ---- Texts

    // None for an empty text, an unknown or repeated modifier, a missing or unknown key.
    static std::optional<Keystroke> parse(std::string_view text);
    // The canonical text.
    std::string to_string() const;

    // ---- Parts

    const Modifiers& modifiers() const { return modifiers_; }
    // A named key ("enter", "f5") or one printable ASCII character other than an
    // upper-case letter ("a", "1", "/").
    const std::string& key() const { return key_; }
    // A one-character key.
    bool is_character() const { return key_.size() == 1; }

    friend auto operator<=>(const Keystroke&, const Keystroke&) = default;

  private:
    Modifiers modifiers_;
    std::string key_;
};

std::ostream& operator<<(std::ostream& out, const Keystroke& keystroke);

// Whether `key` names a key of the notation.
bool is_key_name(std::string_view key);

// The canonical spelling of a keystroke text; none when it does not parse.
std::optional<std::string> canonical_keystroke(std::string_view text);

// What a key cap shows, in this platform's names: "Ctrl+Shift+1", "F5", "Shift+Enter".
std::string keystroke_display_text(const Keystroke& keystroke);
// The modifiers alone in the same names and order: "Ctrl+Shift"; empty for none.
std::string modifiers_display_text(const Modifiers& modifiers);

}  // namespace orvane::ui
