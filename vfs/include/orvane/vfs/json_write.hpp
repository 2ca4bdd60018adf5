#pragma once

// Pieces of the JSON text this system writes itself.

#include <string>
#include <string_view>

namespace orvane::vfs::json {

// Appends text as a JSON string: '"' and '\' get a backslash; U+0008, U+0009, U+000A,
// U+000C and U+000D are written \b \t \n \f \r; other characters below U+0020 as \u00
// and two lower-case hex digits; everything else, "/", DEL and non-ASCII included, as
// its bytes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvane::vfs::json
