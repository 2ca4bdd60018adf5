#pragma once

// Keystrokes to the bytes an "xterm-256color" terminal sends. Pure functions.
//
// Modifiers on this platform: control is the Ctrl key, alt the Alt key, shift the Shift key
// and cmd the Super key, so Super chords never reach the shell.

#include <optional>
#include <string>

namespace orvane::terminal {

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool cmd = false;
    bool function = false;
};

struct Keystroke {
    // A single character for character keys, else a lower-case name ("enter", "f5", "up").
    std::string key;
    // The text the key produces with the current modifiers.
    std::optional<std::string> key_char;
    Modifiers modifiers;
};

// The bytes of a cursor key with final letter A to D (or another final byte).
std::string cursor_key_sequence(char letter, const Modifiers& modifiers, bool app_cursor);

// The bytes to send for a keystroke, none when the key sends nothing.
std::optional<std::string> key_to_input(const Keystroke& keystroke, bool app_cursor);

}  // namespace orvane::terminal
