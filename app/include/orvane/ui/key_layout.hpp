#pragma once

// The US keyboard layout, used to read a key event as the key that was pressed rather than
// the character the layout made of it: Ctrl+Shift+1 arrives as "!" but is bound as
// "cmd-shift-1". Pure functions, any thread.

#include <cstdint>
#include <optional>

namespace orvane::ui {

// The unshifted character of the key with this native key code (an XKB keycode, as X11 and
// Wayland report it) on a US keyboard: letters, digits and punctuation; none for other keys.
std::optional<char> us_base_key(std::uint32_t native_key_code);

// The unshifted key of a character that Shift produces on a US keyboard ('!' gives '1',
// '?' gives '/'); any other character unchanged.
char us_unshifted(char c);

}  // namespace orvane::ui
