#pragma once

#include <string>
#include <string_view>

namespace orvane::vfs_types {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every invalid sequence (maximal invalid subpart) replaced by
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvane::vfs_types
