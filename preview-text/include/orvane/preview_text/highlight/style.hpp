#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/preview_text/highlight/capture.hpp"

namespace orvane::preview_text::highlight {

// How the editor draws one capture.
struct Style {
    std::uint32_t rgba = 0;  // 0xRRGGBBAA
    bool bold = false;
    bool italic = false;

    friend bool operator==(const Style&, const Style&) = default;
};

// Capture name -> style, for one editor theme. A name without an entry falls
// back by dropping its last dotted part ("function.method.builtin" ->
// "function.method" -> "function"); no entry at all means the editor's plain
// text. Safe to use from any thread.
class StyleTable {
  public:
    static const StyleTable& dark();
    static const StyleTable& light();

    // Resolved once per capture, then cached.
    std::optional<Style> style(CaptureId capture) const;
    // The same lookup by name, uncached.
    std::optional<Style> style_for(std::string_view capture_name) const;

    ~StyleTable();

  private:
    struct Entries;
    explicit StyleTable(const Entries& entries);

    struct Cache;
    const Entries& entries_;
    std::unique_ptr<Cache> cache_;
};

// Capture names that highlight queries use to mean "leave as plain text"
// ("none", "spell"): no style on purpose.
bool is_plain_capture(std::string_view capture_name);

}  // namespace orvane::preview_text::highlight
