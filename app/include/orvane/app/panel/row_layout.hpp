#pragma once

// The geometry and highlight rules of the file list's rows: column widths with their
// clamps, the content width of a row, and the byte ranges of a name that a quick-search
// match paints. Plain values, no widgets.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/settings/settings_types.hpp"
#include "orvane/ui_model/list_column.hpp"

namespace orvane::app::panel {

inline constexpr int kRowHeight = 24;
inline constexpr int kStripHeight = 32;
inline constexpr int kHeaderHeight = 24;
inline constexpr int kColumnGap = 5;

using ColumnWidthMap = std::map<ui_model::ListColumnId, float>;

// The width a column has when none is stored, and the range every width is kept in.
struct ColumnLimits {
    float fallback, min, max;
};
ColumnLimits column_limits(ui_model::ListColumnId column);

// The stored width (or the column's default when none is stored) clamped to the column's
// range: Name 160 in [120, 480], Size 100 in [60, 280], the dates 150 and Permissions 110
// and Mime 140 in [60, 320], Symlink 56 in [60, 80] (so 60 by default).
float column_width(ui_model::ListColumnId column, std::optional<float> stored);
float column_width(ui_model::ListColumnId column, const ColumnWidthMap& widths);

// The sum of the visible columns' widths, 5 px between them, 13 px more when there is more
// than the Name column, and 12 px (glyph column on the left) or 24 px.
float content_width(std::span<const ui_model::ListColumnId> columns, const ColumnWidthMap& widths,
                    core::GlyphIconDisplay glyph);

// [begin, end) byte ranges of the matched characters (character indices as the matchers
// count them, an invalid byte one character); ranges that touch are merged.
using ByteRange = std::pair<std::size_t, std::size_t>;
std::vector<ByteRange> highlight_byte_ranges(std::string_view name,
                                             std::span<const std::size_t> char_indices);

// The click mode of a row click: 0 from the keyboard, else 2 with Shift, else 1 with the
// command modifier (Ctrl), else 0.
std::uint8_t click_mode(bool from_keyboard, bool shift, bool command);

// Whether a row's name is dimmed: hidden files are shown, it is not the parent row and the
// name begins with ".".
bool hidden_dimmed(bool show_hidden_files, bool is_parent_row, std::string_view name);

}  // namespace orvane::app::panel
