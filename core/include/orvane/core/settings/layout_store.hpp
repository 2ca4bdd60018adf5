#pragma once

// layout.json: the main window's size, the splitter between the panels and the height of
// the integrated terminal. Loading always gives a usable layout; each value that is
// missing or out of range takes its default on its own. Synchronous, no state.

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

struct LayoutSize {
    float width = 1100;
    float height = 700;
    friend bool operator==(const LayoutSize&, const LayoutSize&) = default;
};

struct Layout {
    LayoutSize size;              // logical pixels; at least 400 x 300 when loaded
    float panel_splitter = 0.5f;  // fraction of the panels' width, 0.2 to 0.8 when loaded
    float terminal_height = 220;  // logical pixels, above 0 when loaded
    friend bool operator==(const Layout&, const Layout&) = default;
};

// "1100x700 splitter 0.5 terminal 220"
std::ostream& operator<<(std::ostream& os, const Layout& layout);

// The layout a text describes, or the reader's error for a text that is not a layout
// document (the whole text must be valid UTF-8).
std::expected<Layout, vfs::json::JsonError> parse_layout(std::string_view text);

// The stored layout, or the default one when there is no path, no readable file or no
// valid document. `override_path` replaces layout.json in the profile directory.
Layout load_layout(const std::optional<std::filesystem::path>& override_path = std::nullopt);

// The written form: every value as it is (not clamped), null when not finite; a size with
// a number that is not finite is null as a whole.
std::string layout_text(const Layout& layout);

// Writes the whole file atomically; success without writing when there is no path.
std::expected<void, vfs_types::IoError> save_layout(
    const Layout& layout, const std::optional<std::filesystem::path>& override_path = std::nullopt);

}  // namespace orvane::core
