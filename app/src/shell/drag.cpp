/*
 * Turns pointer drags on splitters into new layout values and names the list columns. While a drag
 * runs, apply_splitter_drag works from the values held in DragState plus the pointer's total
 * offset, so repeated moves do not add up and a pointer that returns restores the start. When it
 * ends, finish_drag clears the state and tells the caller what kind of setting to save.
 */
#include "orvane/app/drag.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "orvane/i18n/messages.hpp"

namespace orvane::app {

using ui_model::ListColumnId;

std::string column_title(ListColumnId column) {
    namespace m = i18n::messages;
    switch (column) {
        case ListColumnId::Name:
            return m::column_name();
        case ListColumnId::Size:
            return m::column_size();
        case ListColumnId::Modified:
            return m::column_modified();
        case ListColumnId::Created:
            return m::column_created();
        case ListColumnId::Permissions:
            return m::column_permissions();
        case ListColumnId::Mime:
            return m::column_mime();
        case ListColumnId::Symlink:
            return m::column_symlink();
    }
    // Reached only when the value matches no case; the name title stands in.
    return m::column_name();
}

namespace drag {

namespace {

// Any nonzero side means right. The result is a reference, so writes land in the caller's columns.
panel::ColumnWidthMap& side_widths(core::ColumnWidths& columns, std::uint8_t side) {
    return side ? columns.right : columns.left;
}

}  // namespace

void set_column_width(panel::ColumnWidthMap& widths, ListColumnId column, float width) {
    widths[column] = panel::column_width(column, width);
}

void apply_splitter_drag(DragState drag, float pointer_x, float window_width, float& split_ratio,
                         core::ColumnWidths& columns) {
    const float dx = pointer_x - drag.start_position;
    const ListColumnId column{ListColumnId::Value(drag.column)};
    switch (drag.kind) {
        case DragKind::PanelSplitter:
            split_ratio = dragged_panel_splitter(drag.start_value, dx, window_width);
            return;
        case DragKind::ColumnSplitter1: {
            const panel::ColumnLimits c = panel::column_limits(column);
            const float w = drag.second_start_value;
            // The offset is clamped, not the sum: with w 100 and limits 60 to 400, dx may run from
            // -40 to 300, so -70 gives 60.
            set_column_width(side_widths(columns, drag.side), column,
                             w + std::clamp(dx, c.min - w, c.max - w));
            return;
        }
        case DragKind::ColumnSplitter0: {
            // This drag resizes two neighbours, so a missing left column is a programming error
            // and ends the process.
            if (drag.left_column == kNoColumn) {
                std::fputs("internal column splitter needs left column\n", stderr);
                std::abort();
            }
            const ListColumnId left{ListColumnId::Value(drag.left_column)};
            const panel::ColumnLimits l = panel::column_limits(left);
            const panel::ColumnLimits c = panel::column_limits(column);
            const float a = drag.start_value;
            const float w = drag.second_start_value;
            // One offset must suit both columns, since the left gains what the right loses. With a
            // 200 (50 to 300) and w 100 (60 to 150), lo is -50 and hi is 40; a dx of 70 gives 240
            // and 60, still 300 in total.
            const float lo = std::max(l.min - a, w - c.max);
            const float hi = std::min(l.max - a, w - c.min);
            // Starts outside the limits (a hand-edited file) can leave no valid move.
            if (!(lo <= hi)) return;
            const float d = std::clamp(dx, lo, hi);
            panel::ColumnWidthMap& widths = side_widths(columns, drag.side);
            set_column_width(widths, left, a + d);
            set_column_width(widths, column, w - d);
            return;
        }
        case DragKind::ListScrollbar:
        case DragKind::TerminalSplitter:
        case DragKind::None:
            return;
    }
}

DragSave finish_drag(DragState& drag) {
    const DragKind kind = drag.kind;
    // The kind is copied before this reset, so a second call returns Nothing.
    drag.kind = DragKind::None;
    switch (kind) {
        case DragKind::ColumnSplitter0:
        case DragKind::ColumnSplitter1:
            return DragSave::ListColumns;
        case DragKind::PanelSplitter:
        case DragKind::TerminalSplitter:
            return DragSave::Layout;
        case DragKind::ListScrollbar:
        case DragKind::None:
            return DragSave::Nothing;
    }
    return DragSave::Nothing;
}

}  // namespace drag
}  // namespace orvane::app
