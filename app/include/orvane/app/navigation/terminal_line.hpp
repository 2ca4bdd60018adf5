#pragma once

// The shell line that runs an entry in a directory: `cd -- '<dir>' && './<name>'`, each part
// in POSIX single quotes, so no byte of a name reaches the shell as syntax. Names come from
// outside; one with a control character (a newline would end the line early, an escape
// would drive the terminal) is refused rather than escaped. Plain functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::app::navigation {

// The text in single quotes, every quote inside as '\''.
std::string posix_single_quote(std::string_view text);

// Whether the text holds a byte below 32 or 127, or a C1 control (U+0080 to U+009F).
bool has_control_character(std::string_view text);

// The line without its newline. An empty directory runs the entry where the shell is.
// None when the name is empty or either value holds a control character.
std::optional<std::string> terminal_run_line(std::string_view directory, std::string_view name);

}  // namespace orvane::app::navigation
