#pragma once

// Small pieces the panel's jobs share.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/core/panel/mime_text.hpp"

namespace orvane::core::panel {

// Whole milliseconds since start, saturating.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000;
}

// Interned MIME texts for the entries of one job: the type guessed from a name depends only
// on the text from its last ".", so each such suffix is looked up and interned once.
// Owned by one thread.
class MimeMemo {
  public:
    // mime_from_name of the name, interned.
    MimeText for_name(std::string_view name, bool is_dir);
    // The text, interned.
    MimeText for_text(std::string_view text);

  private:
    std::string last_suffix_;
    MimeText last_suffix_mime_;
    bool have_last_suffix_ = false;
    std::unordered_map<std::string, MimeText> by_suffix_;
    std::string last_text_;
    MimeText last_text_mime_;
};

}  // namespace orvane::core::panel
