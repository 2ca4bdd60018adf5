#pragma once

// The MIME table of mime_from_name without a copy of the type.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::vfs {

// mime_from_name's type as a view of the table, which lives as long as the program.
std::optional<std::string_view> mime_view_from_name(std::string_view name, bool is_dir);

// The same, remembering the last extension looked up: a folder's names mostly share a
// few extensions, and a stat pass asks for each of them. One per thread.
class MimeLookup {
  public:
    std::optional<std::string_view> operator()(std::string_view name, bool is_dir);

  private:
    char ext_[32] = {};
    std::size_t ext_size_ = 0;  // 0: nothing remembered
    char raw_[32] = {};         // the same extension as the name had it
    std::size_t raw_size_ = 0;
    std::optional<std::string_view> type_;
};

}  // namespace orvane::vfs
