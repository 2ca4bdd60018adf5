#pragma once

#include <string>
#include <string_view>

namespace orvane::vfs_types {

// The text between double quotes as debug forms and error messages show it: '"' and '\'
// get a backslash; tab, carriage return, line feed and NUL become \t \r \n \0; any other
// non-printable character becomes \u{hex}; a byte that is not valid UTF-8 becomes \xHH.
std::string quote_debug(std::string_view text);

}  // namespace orvane::vfs_types
