#pragma once

// The label of a place: its own name when it has one, else the last name of its path.
// Used when favourites are imported as bookmarks.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::core::transfer {

// label when present (an empty one included); otherwise the path's last name, trailing
// "/" and "." pieces ignored, with bytes that are not UTF-8 replaced by U+FFFD. None when
// the path has no such name ("/", "", "..", ".").
std::optional<std::string> row_label(std::optional<std::string> label, std::string_view path);

}  // namespace orvane::core::transfer
