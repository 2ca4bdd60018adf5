#pragma once

// Text the terminal types into a shell on the user's behalf: shell names, quoting, and the cd
// and run lines. Paths and names come from outside, so anything holding a control character
// or bytes that are not UTF-8 is refused rather than typed: the line discipline and the line
// editor act on control bytes before the shell ever parses the quotes. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::terminal {

// The quoting a shell understands. fish reads \\ and \' inside single quotes; the POSIX
// shells read nothing there.
enum class QuoteStyle : std::uint8_t { Posix, Fish };

// Leading '-' removed, the name is sh, zsh, bash, fish or dash.
bool is_shell_name(std::string_view name);

// The style for the named shell: fish for fish (a login "-fish" too), else POSIX.
QuoteStyle quote_style_for(std::string_view shell_name);

// Both canonical paths when both resolve, else the two compared component by component.
bool same_dir(std::string_view a, std::string_view b);

// A byte below 32 or 127, or a C1 control (U+0080 to U+009F).
bool has_control_character(std::string_view text);

// Valid UTF-8 without control characters: text that may be typed into a shell.
bool safe_to_type(std::string_view text);

// Letters, digits, "+,-./:@_" and non-space characters from U+00A0 up stay bare; anything
// else (the empty text too) goes in single quotes in the given style.
std::string shell_quote(std::string_view text, QuoteStyle style = QuoteStyle::Posix);

// "cd -- {quoted}\n"; none when the path is not safe to type.
std::optional<std::string> cd_command(std::string_view path, QuoteStyle style = QuoteStyle::Posix);

// "./{quoted}\n"; none when the name is not safe to type. The empty name runs as "./''".
std::optional<std::string> run_command(std::string_view program,
                                       QuoteStyle style = QuoteStyle::Posix);

}  // namespace orvane::terminal
