/*
 * Decides what the menus of a file panel contain and where a menu sits inside its window. For a
 * row, row_menu_items picks an ordered list of RowItem values; row_item_action and row_item_label
 * then turn such a value into the action it triggers and the text it shows. The column menu works
 * the same way through column_menu_items and column_item_label. The functions keep no state
 * between calls, so a menu has to be built from a fresh row context or column list when those
 * change.
 */
#include "orvane/app/panel/context_menu_items.hpp"

#include <algorithm>

#include "orvane/i18n/messages.hpp"

namespace orvane::app::panel::context_menu {

namespace messages = i18n::messages;
using core::app::HostAccess;
using ui::ActionId;
using ui_model::ListColumnId;

// Collects three groups (open, change, paths) and joins them with separators. A plain local file
// that is browsable, modifiable and writable, with bookmarks unavailable, gives Open, OpenWith,
// Separator, Copy, CopyToPanel, Preview, Delete, Rename, Separator, CopyPath, CopyName, GetInfo,
// ShowInFinder.
std::vector<RowItem> row_menu_items(const core::app::ListRowContext& row,
                                    bool bookmarks_available) {
    // An empty result means there is no menu content at all for the parent row, not even Open.
    if (row.is_parent) return {};
    // Stricter than has_host_paths alone: a row that has host paths but NoHost access still gets
    // Copy below, yet no OpenWith, GetInfo or ShowInFinder.
    const bool host_reachable = row.has_host_paths && row.host_access != HostAccess::NoHost;

    std::vector<RowItem> open{RowItem::Open};
    if (row.is_app_bundle && row.host_access == HostAccess::Local)
        open.push_back(RowItem::BrowseContent);
    if (!row.is_dir && !row.container_openable && host_reachable) open.push_back(RowItem::OpenWith);
    if (row.is_dir) open.push_back(RowItem::OpenInNewTab);
    if (bookmarks_available) open.push_back(RowItem::AddBookmark);

    std::vector<RowItem> change;
    if (row.has_host_paths) change.push_back(RowItem::Copy);
    if (row.browsable) {
        change.push_back(RowItem::CopyToPanel);
        change.push_back(RowItem::Preview);
    }
    if (row.modifiable) change.push_back(RowItem::Delete);
    if (row.writable) change.push_back(RowItem::Rename);

    std::vector<RowItem> paths{RowItem::CopyPath, RowItem::CopyName};
    if (host_reachable) {
        paths.push_back(RowItem::GetInfo);
        paths.push_back(RowItem::ShowInFinder);
    }

    std::vector<RowItem> items = open;
    // The change group can be empty; skipping it keeps two separators from ending up side by side.
    for (const auto* group : {&change, &paths}) {
        if (group->empty()) continue;
        if (!items.empty()) items.push_back(RowItem::Separator);
        items.insert(items.end(), group->begin(), group->end());
    }
    return items;
}

// OpenWith and Separator have no single action, so a caller must handle nullopt. The switch has no
// default, which lets the compiler warn when a new RowItem is not mapped.
std::optional<ui::ActionId> row_item_action(RowItem item) {
    switch (item) {
        case RowItem::Open: return ActionId::OpenSelected;
        case RowItem::BrowseContent: return ActionId::BrowseBundleContent;
        case RowItem::OpenInNewTab: return ActionId::OpenInNewTab;
        case RowItem::AddBookmark: return ActionId::AddBookmark;
        case RowItem::Copy: return ActionId::CopyFilesToClipboard;
        case RowItem::CopyToPanel: return ActionId::ActionF5;
        case RowItem::Preview: return ActionId::ActionF3;
        case RowItem::Delete: return ActionId::ActionF8;
        case RowItem::Rename: return ActionId::ActionF2;
        case RowItem::CopyPath: return ActionId::CopyPathToClipboard;
        case RowItem::CopyName: return ActionId::CopyNameToClipboard;
        case RowItem::GetInfo: return ActionId::GetInfoFile;
        case RowItem::ShowInFinder: return ActionId::ShowInFinder;
        case RowItem::OpenWith:
        case RowItem::Separator: return std::nullopt;
    }
    return std::nullopt;
}

std::string row_item_label(RowItem item, bool side) {
    switch (item) {
        case RowItem::Open: return messages::context_open();
        case RowItem::BrowseContent: return messages::context_browse_content();
        case RowItem::OpenWith: return messages::context_open_with();
        case RowItem::OpenInNewTab: return messages::context_open_in_new_tab();
        case RowItem::AddBookmark: return messages::bookmarks_add_title();
        case RowItem::Copy: return messages::context_copy();
        // The label names the panel opposite to the menu's own: side is true for the right panel,
        // whose files go to the left.
        case RowItem::CopyToPanel:
            return messages::context_copy_to_panel(side ? messages::panel_side_name_left()
                                                        : messages::panel_side_name_right());
        case RowItem::Preview: return messages::context_preview();
        case RowItem::Delete: return messages::context_delete();
        case RowItem::Rename: return messages::context_rename();
        case RowItem::CopyPath: return messages::context_copy_path();
        case RowItem::CopyName: return messages::context_copy_name();
        case RowItem::GetInfo: return messages::context_get_info();
        case RowItem::ShowInFinder: return messages::context_show_in_finder();
        case RowItem::Separator: return {};
    }
    return {};
}

// Qt menus show the text after a tab in the shortcut column, so "Copy" with the hint "F5" becomes
// "Copy", tab, "F5". A missing or empty hint adds no tab.
std::string with_hint(std::string label, std::optional<std::string> hint) {
    if (hint && !hint->empty()) label += "\t" + *hint;
    return label;
}

// Doubles each ampersand, because Qt takes a single one in menu text as a mnemonic mark: "R&D"
// becomes "R&&D". Going byte by byte does not break UTF-8, where the ampersand's byte is not part
// of a longer sequence.
std::string menu_text(std::string_view outside) {
    std::string text;
    text.reserve(outside.size());
    for (const char c : outside) {
        text += c;
        if (c == '&') text += '&';
    }
    return text;
}

// The fixed list below sets the order, not the order of supported. With supported {Modified, Size}
// and visible {Size} the result is Size checked, then Modified unchecked. Name is not in the list,
// so it is not offered even when supported.
std::vector<ColumnItem> column_menu_items(const std::vector<ListColumnId>& supported,
                                          const std::vector<ListColumnId>& visible) {
    std::vector<ColumnItem> items;
    for (const ListColumnId column :
         {ListColumnId::Size, ListColumnId::Modified, ListColumnId::Created,
          ListColumnId::Permissions, ListColumnId::Mime, ListColumnId::Symlink}) {
        if (std::ranges::find(supported, column) == supported.end()) continue;
        items.push_back({column, std::ranges::find(visible, column) != visible.end()});
    }
    return items;
}

std::string column_item_label(ListColumnId column) {
    switch (column) {
        case ListColumnId::Size: return messages::column_size();
        case ListColumnId::Modified: return messages::column_modified();
        case ListColumnId::Created: return messages::column_created();
        case ListColumnId::Permissions: return messages::column_permissions();
        case ListColumnId::Mime: return messages::column_mime();
        case ListColumnId::Symlink: return messages::column_symlink();
        case ListColumnId::Name: return messages::column_name();
    }
    return {};
}

}  // namespace orvane::app::panel::context_menu

namespace orvane::app::panel::context_menu {

// Works on each axis separately. With a margin of 4, a window from 0 to 100 and a menu of 30, an
// anchor at 90 moves back to 66. A menu of 120 gives -24 at first and then 4, so its start stays
// visible. std::clamp would not do here, as its limits must not cross and an oversized menu
// crosses them.
std::pair<int, int> place_menu(int anchor_x, int anchor_y, int width, int height, Box window) {
    // The right and bottom limits first, then the left and top ones, so that those win.
    const auto along = [](int anchor, int size, int start, int extent) {
        int at = std::min(anchor, start + extent - kMenuMargin - size);
        return std::max(at, start + kMenuMargin);
    };
    return {along(anchor_x, width, window.x, window.width),
            along(anchor_y, height, window.y, window.height)};
}

}  // namespace orvane::app::panel::context_menu
