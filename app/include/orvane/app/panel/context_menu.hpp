#pragma once

// The context menus of the file panels: the row menu, the tab menu and the column header's
// menu. Each is a QMenu built anew on every opening from the state as it is then, opened
// with popup() through the context-menu gate and placed 8 px inside the window. The row and
// column menus empty the gate when they close; so does the tab menu.
//
// UI thread only.

#include <QMenu>
#include <QPoint>
#include <cstddef>
#include <vector>

#include "orvane/ui_model/list_column.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::panel::context_menu {

// Fills a new menu "row-context-menu" for the row; empty without a row context and for the
// parent row.
QMenu* build_row_context_menu(Orvane& root, bool side, std::size_t row, QWidget* parent);
// Builds the row menu and opens it at the global position; nothing opens when it is empty.
void open_row_context_menu(Orvane& root, bool side, std::size_t row, QPoint global_position);

// The tab menu "tab-context-menu": Add bookmark on a listing tab while bookmarks are
// available; empty, and not opened, on a preview tab.
void open_tab_context_menu(Orvane& root, bool side, bool listing_tab, QPoint global_position);

// The column menu "column-header-menu": a checkable item per supported column but Name.
void open_column_header_menu(Orvane& root, const std::vector<ui_model::ListColumnId>& supported,
                             const std::vector<ui_model::ListColumnId>& visible,
                             QPoint global_position);

// Opens the menu through the gate at the anchor, moved to stay 8 px inside the root view's
// window.
void open_placed(Orvane& root, QMenu* menu, QPoint anchor);
// The same for a menu of any widget's window (the busy-terminal menu).
void open_placed_in(QWidget* window, QMenu* menu, QPoint anchor);

}  // namespace orvane::app::panel::context_menu
