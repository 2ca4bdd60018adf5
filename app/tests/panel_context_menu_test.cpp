// The rules of the panel menus: which row items show for a row's context and in what order,
// their hints, the column menu's items, and where a menu lands inside the window.

#include <gtest/gtest.h>

#include "orvane/app/panel/context_menu_items.hpp"

namespace orvane::app::panel::context_menu {
namespace {

using core::app::HostAccess;
using core::app::ListRowContext;
using ui_model::ListColumnId;
using enum RowItem;

// Starting point for the row cases: a local file with browsing, writing, modifying and host paths
// all enabled. Each case then changes only the fields it is about, so a new field with an effect
// on the menu should get its usual value here. A true side puts the row in the right panel.
ListRowContext plain_file(bool side = false) {
    ListRowContext row;
    row.scheme = "file";
    row.name = "notes.txt";
    row.side = side;
    row.browsable = true;
    row.writable = true;
    row.modifiable = true;
    row.has_host_paths = true;
    row.host_access = HostAccess::Local;
    return row;
}

// The bookmarks flag goes to row_menu_items beside the row, since it is not part of the row's
// context. The items are compared as a whole vector, so their order counts as much as their
// presence.
struct RowCase {
    const char* what;
    ListRowContext row;
    bool bookmarks;
    std::vector<RowItem> items;
};

std::vector<RowCase> row_cases() {
    std::vector<RowCase> cases;
    cases.push_back({"plain file, bookmarks", plain_file(), true,
                     {Open, OpenWith, AddBookmark, Separator, Copy, CopyToPanel, Preview, Delete,
                      Rename, Separator, CopyPath, CopyName, GetInfo, ShowInFinder}});
    cases.push_back({"plain file on the right, no bookmarks", plain_file(true), false,
                     {Open, OpenWith, Separator, Copy, CopyToPanel, Preview, Delete, Rename,
                      Separator, CopyPath, CopyName, GetInfo, ShowInFinder}});
    {
        // A bundle is a directory as well, so OpenWith gives way to OpenInNewTab, and
        // BrowseContent comes in next to Open.
        auto row = plain_file();
        row.is_dir = true;
        row.is_app_bundle = true;
        row.name = "Tools.app";
        cases.push_back({"bundle on a file mount", row, false,
                         {Open, BrowseContent, OpenInNewTab, Separator, Copy, CopyToPanel,
                          Preview, Delete, Rename, Separator, CopyPath, CopyName, GetInfo,
                          ShowInFinder}});
        // The case above holds its own copy of the row, so changing the row further does not touch
        // it. Host paths stay on, which is why Copy, GetInfo and ShowInFinder remain while
        // BrowseContent goes.
        row.host_access = HostAccess::SomeHost;
        row.scheme = "mem";
        cases.push_back({"bundle on another mount", row, false,
                         {Open, OpenInNewTab, Separator, Copy, CopyToPanel, Preview, Delete,
                          Rename, Separator, CopyPath, CopyName, GetInfo, ShowInFinder}});
    }
    {
        auto row = plain_file();
        // Being openable as a container removes OpenWith even though the file is still local.
        row.container_openable = true;
        cases.push_back({"container file", row, false,
                         {Open, Separator, Copy, CopyToPanel, Preview, Delete, Rename, Separator,
                          CopyPath, CopyName, GetInfo, ShowInFinder}});
    }
    {
        auto row = plain_file();
        row.scheme = "mem";
        // Without host paths Copy, GetInfo and ShowInFinder go, but CopyToPanel and Preview remain
        // because the row is still browsable.
        row.has_host_paths = false;
        row.host_access = HostAccess::NoHost;
        row.writable = false;
        row.modifiable = false;
        cases.push_back({"read-only mount without host paths", row, true,
                         {Open, AddBookmark, Separator, CopyToPanel, Preview, Separator, CopyPath,
                          CopyName}});
    }
    {
        auto row = plain_file();
        // Only writable is off here: Rename disappears while Delete stays, so the two do not hang
        // on the same flag. Delete goes once modifiable is off too, as in the read-only case.
        row.writable = false;
        cases.push_back({"cannot rename", row, false,
                         {Open, OpenWith, Separator, Copy, CopyToPanel, Preview, Delete,
                          Separator, CopyPath, CopyName, GetInfo, ShowInFinder}});
        row.modifiable = false;
        // With browsable off as well, CopyToPanel and Preview go and nothing is left between the
        // two separators. They must collapse into one, giving Open, Separator, CopyPath, CopyName.
        row.browsable = false;
        row.has_host_paths = false;
        cases.push_back({"group 2 empty: one separator", row, false,
                         {Open, Separator, CopyPath, CopyName}});
    }
    {
        auto row = plain_file();
        // The parent row gets no menu at all, even with bookmarks on and each capability flag set.
        row.is_parent = true;
        cases.push_back({"parent row", row, true, {}});
    }
    return cases;
}

TEST(RowMenu, ItemsFollowTheRowContext) {
    for (const RowCase& c : row_cases()) {
        const auto items = row_menu_items(c.row, c.bookmarks);
        EXPECT_EQ(items, c.items) << c.what;
        // Never two separators in a row, never one at either end.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] != Separator) continue;
            // The bounds checks come first so that items[i + 1] is read only when it exists. An
            // empty menu skips the loop.
            EXPECT_TRUE(i > 0 && i + 1 < items.size() && items[i + 1] != Separator) << c.what;
        }
    }
}

TEST(RowMenu, LabelsAndHints) {
    // The flag is the side of the row, and the label names the opposite panel: false, the left,
    // copies to the right.
    EXPECT_EQ(row_item_label(CopyToPanel, false), "Copy to Right");
    EXPECT_EQ(row_item_label(CopyToPanel, true), "Copy to Left");
    EXPECT_EQ(row_item_label(ShowInFinder, false), "Show in File Manager");
    EXPECT_EQ(row_item_label(AddBookmark, false), "Add bookmark");
    // A tab separates label and hint, which Qt menus show as a shortcut column. Without a hint no
    // tab is added.
    EXPECT_EQ(with_hint("Copy path", "Ctrl+Shift+C"), "Copy path\tCtrl+Shift+C");
    EXPECT_EQ(with_hint("Copy name", std::nullopt), "Copy name");
    EXPECT_EQ(row_item_action(CopyPath), ui::ActionId::CopyPathToClipboard);
    EXPECT_EQ(row_item_action(Delete), ui::ActionId::ActionF8);
    EXPECT_EQ(row_item_action(OpenWith), std::nullopt);
    // Qt takes a single ampersand in menu text as a mnemonic mark, so each one is doubled: one
    // becomes two, and two become four.
    EXPECT_EQ(menu_text("R&D && more"), "R&&D &&&& more");
}

TEST(ColumnMenu, SupportedColumnsCheckedWhenVisible) {
    // The first list holds the supported columns, the second the visible ones. The result follows
    // neither order: Size, Modified, Permissions is the fixed column order, and Name is left out.
    EXPECT_EQ(column_menu_items({ListColumnId::Name, ListColumnId::Permissions,
                                 ListColumnId::Size, ListColumnId::Modified},
                                {ListColumnId::Modified, ListColumnId::Size}),
              (std::vector<ColumnItem>{{ListColumnId::Size, true},
                                       {ListColumnId::Modified, true},
                                       {ListColumnId::Permissions, false}}));
    EXPECT_TRUE(column_menu_items({ListColumnId::Name}, {ListColumnId::Name}).empty());
    EXPECT_EQ(column_item_label(ListColumnId::Symlink), "Link");
    EXPECT_EQ(column_item_label(ListColumnId::Mime), "Type");
}

TEST(MenuPlacement, StaysEightPixelsInsideTheWindow) {
    // With the margin of 8 the menu's corner may not go below 108, 58, nor its far edges beyond
    // 892, 642.
    const Box window{100, 50, 800, 600};  // right edge 900, bottom 650
    struct Case {
        const char* what;
        int x, y, w, h;
        std::pair<int, int> at;
    };
    // For the bottom-right corner, 900 - 8 - 150 gives 742 and 650 - 8 - 200 gives 442. The
    // oversized menu would get 900 - 8 - 1000 = -108, so the near limit has to win over the far
    // one and the menu starts at 108, 58.
    for (const Case& c : {
             Case{"inside", 300, 200, 150, 200, {300, 200}},
             Case{"past the right", 850, 200, 150, 200, {900 - 8 - 150, 200}},
             Case{"past the bottom", 300, 600, 150, 200, {300, 650 - 8 - 200}},
             Case{"bottom-right corner", 899, 649, 150, 200, {742, 442}},
             Case{"left of the window", 20, 200, 150, 200, {108, 200}},
             Case{"above the window", 300, 10, 150, 200, {300, 58}},
             Case{"larger than the window", 500, 400, 1000, 900, {108, 58}},
         })
        EXPECT_EQ(place_menu(c.x, c.y, c.w, c.h, window), c.at) << c.what;
}

}  // namespace
}  // namespace orvane::app::panel::context_menu
