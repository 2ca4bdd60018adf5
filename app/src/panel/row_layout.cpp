/*
 * Does the layout arithmetic of the panel's list: column widths from stored values, the total
 * content width, byte ranges for highlighted characters, and small rules for clicks and hidden
 * names. The total goes through column_width(), so it adds up the same clamped widths that single
 * columns get. The functions keep no state between calls.
 */
#include "orvane/app/panel/row_layout.hpp"

#include <algorithm>

#include "orvane/core/text.hpp"

namespace orvane::app::panel {

using ui_model::ListColumnId;

ColumnLimits column_limits(ListColumnId column) {
    switch (column) {
        case ListColumnId::Name:
            return {160, 120, 480};
        case ListColumnId::Size:
            return {100, 60, 280};
        case ListColumnId::Modified:
        case ListColumnId::Created:
            return {150, 60, 320};
        case ListColumnId::Permissions:
            return {110, 60, 320};
        case ListColumnId::Mime:
            return {140, 60, 320};
        case ListColumnId::Symlink:
            return {56, 60, 80};
    }
    return {100, 60, 320};
}

// A Name width stored as 600 comes back as 480, one stored as 50 as 120, and with nothing stored
// the result is 160.
float column_width(ListColumnId column, std::optional<float> stored) {
    const ColumnLimits r = column_limits(column);
    return std::clamp(stored.value_or(r.fallback), r.min, r.max);
}

float column_width(ListColumnId column, const ColumnWidthMap& widths) {
    const auto it = widths.find(column);
    return column_width(column, it == widths.end() ? std::nullopt : std::optional(it->second));
}

float content_width(std::span<const ListColumnId> columns, const ColumnWidthMap& widths,
                    core::GlyphIconDisplay glyph) {
    float w = 0;
    for (ListColumnId c : columns)
        w += column_width(c, widths);
    // Gaps lie between columns, so three columns have two and a single one has none.
    if (columns.size() > 1) w += float(kColumnGap) * float(columns.size() - 1) + 13;
    w += glyph == core::GlyphIconDisplay::Left ? 12 : 24;
    return w;
}

// For "aéb" the starts are 0, 1 and 3; indices 1 and 2 give (1,3) and (3,4), which merge into
// (1,4). Merging relies on ascending indices, and an index past the last character is skipped.
std::vector<ByteRange> highlight_byte_ranges(std::string_view name,
                                             std::span<const std::size_t> char_indices) {
    // Byte starts of every character, then one range per index.
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < name.size();) {
        starts.push_back(pos);
        core::text::next_char(name, pos);
    }
    std::vector<ByteRange> out;
    for (std::size_t k : char_indices) {
        if (k >= starts.size()) continue;
        const std::size_t begin = starts[k];
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : name.size();
        if (!out.empty() && out.back().second == begin)
            out.back().second = end;
        else
            out.emplace_back(begin, end);
    }
    return out;
}

std::uint8_t click_mode(bool from_keyboard, bool shift, bool command) {
    if (from_keyboard) return 0;
    // Shift wins when both modifiers are held.
    if (shift) return 2;
    if (command) return 1;
    return 0;
}

bool hidden_dimmed(bool show_hidden_files, bool is_parent_row, std::string_view name) {
    // The empty check must come before front(), which has no defined result on an empty name.
    return show_hidden_files && !is_parent_row && !name.empty() && name.front() == '.';
}

}  // namespace orvane::app::panel
