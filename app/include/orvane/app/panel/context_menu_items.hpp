#pragma once

// What the row menu of a file list offers for a row, and what the column header's menu
// lists: plain values built from the row's context, no Qt, so the rules are testable alone.
// Every opening builds them anew from the state; nothing is kept between openings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/app/queries.hpp"
#include "orvane/ui/action.hpp"
#include "orvane/ui_model/list_column.hpp"

namespace orvane::app::panel::context_menu {

enum class RowItem : std::uint8_t {
    Separator,
    // Group 1
    Open,
    BrowseContent,
    OpenWith,  // a submenu
    OpenInNewTab,
    AddBookmark,
    // Group 2
    Copy,
    CopyToPanel,
    Preview,
    Delete,
    Rename,
    // Group 3
    CopyPath,
    CopyName,
    GetInfo,
    ShowInFinder,
};

// The items for the row, in menu order, separators between non-empty groups only. Empty
// for the parent row.
std::vector<RowItem> row_menu_items(const core::app::ListRowContext& row, bool bookmarks_available);

// The action whose key the item shows as its hint; none for the submenu and separators.
std::optional<ui::ActionId> row_item_action(RowItem item);

// The item's text; the copy item names the other panel.
std::string row_item_label(RowItem item, bool side);

// The keystroke display text of an action in "FileList", or none while it has no key.
using HintText = std::function<std::optional<std::string>(ui::ActionId)>;

// The label with the hint after a tab ("Copy path\tCtrl+Shift+C"), so hints never bind.
std::string with_hint(std::string label, std::optional<std::string> hint);

// "&" doubled, so a name from outside shows as it is and makes no mnemonic.
std::string menu_text(std::string_view outside);

// One item of the column header's menu.
struct ColumnItem {
    ui_model::ListColumnId column;
    bool checked = false;
    friend bool operator==(const ColumnItem&, const ColumnItem&) = default;
};

// Size to Link in id order when supported, checked when visible; Name is never listed.
std::vector<ColumnItem> column_menu_items(const std::vector<ui_model::ListColumnId>& supported,
                                          const std::vector<ui_model::ListColumnId>& visible);

// The column's title in the menu ("Size", "Modified", "Created", "Permissions", "Type",
// "Link").
std::string column_item_label(ui_model::ListColumnId column);

}  // namespace orvane::app::panel::context_menu

namespace orvane::app::panel::context_menu {

// A rectangle in global pixels.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
inline constexpr int kMenuMargin = 8;

// The top-left of a menu of this size opened at the anchor, moved back to stay 8 px inside
// the window; a menu larger than the window keeps its top and left edges inside.
std::pair<int, int> place_menu(int anchor_x, int anchor_y, int width, int height, Box window);

}  // namespace orvane::app::panel::context_menu
