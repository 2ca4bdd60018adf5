#pragma once

// The splitter drags of the root view as plain functions over its drag record: one pointer
// step of a panel or list-column splitter, and what the release of the button saves. The
// localised column titles live here as well, shared by the header and the column menus.
// Plain values, no Qt; UI thread only (they work on fields of the root view).

#include <cstdint>
#include <string>

#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/view_state.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/ui_model/list_column.hpp"

namespace orvane::app {

// The column's title in the interface language: "Name", "Size", "Modified", "Created",
// "Permissions", "Type", "Link"; an id outside the columns gives the Name title.
std::string column_title(ui_model::ListColumnId column);

namespace drag {

// The width setter of a side's columns: the width, kept within the column's limits.
void set_column_width(panel::ColumnWidthMap& widths, ui_model::ListColumnId column, float width);

// One pointer step at `pointer_x` (window pixels) of the drag the record describes:
// - panel splitter: the ratio moves by dx over the window width less 24 (at least 200),
//   within 0.2 to 0.8;
// - the outer edge of one column: its width follows dx within the column's limits;
// - an inner splitter: the boundary moves by dx as far as both columns stay within their
//   limits, their sum unchanged. When the start widths lie outside the limits so that no
//   move keeps both inside, the step leaves both widths as they are.
// Other kinds change nothing. An inner splitter without a left column is a programming
// error and stops the program.
void apply_splitter_drag(DragState drag, float pointer_x, float window_width, float& split_ratio,
                         core::ColumnWidths& columns);

// What the release of a drag writes: the list columns (column splitters), the layout file
// (panel and terminal splitters) or nothing.
enum class DragSave : std::uint8_t { Nothing, ListColumns, Layout };

// Ends the drag (kind back to none) and says what the release writes.
DragSave finish_drag(DragState& drag);

}  // namespace drag
}  // namespace orvane::app
