#pragma once

#include <string_view>

namespace orvane::vfs {

// text without characters of the Unicode White_Space property at either end. Any bytes
// are accepted: an ill-formed UTF-8 sequence is not white space, so it stops the trim.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::vfs
