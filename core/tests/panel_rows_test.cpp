/*
 * Checks what a panel hands out for display and for file operations: its visible rows, one entry's
 * details, and the paths a transfer or a drag would take. The tests open a panel on the same small
 * folder, then write straight into its public state, such as the metadata cache, directory totals,
 * cursor or selection. visible_rows builds the rows from that state, so the state has to be set
 * before the call. Outside the container-root test, the expected row numbers rest on the listing
 * order: parent, sub, a.txt, b, c.
 */
#include <gtest/gtest.h>

#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using State = MetaValue<std::uint64_t>::State;

// Joins the paths with single spaces in the order given, so one string comparison checks both
// content and order; an empty list gives "".
std::string paths(const std::vector<vfs::VPath>& ps) {
    std::string out;
    for (const vfs::VPath& p : ps)
        out += (out.empty() ? "" : " ") + p.str();
    return out;
}

class PanelRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.fs.add_dir("/d/sub");
        t.fs.add_file("/d/a.txt", "abc");
        t.fs.add_file("/d/b", "12");
        t.fs.add_file("/d/c", "1");
        mount = t.mount();
    }
    PanelState panel() { return PanelState::open(mount, vp("/d"), {}, 0); }
    // Declared before mount, so the mount taken from it is destroyed first.
    TestFs t;
    MountRef mount;
};

// A field is Absent when the entry is cached without it and NotLoaded when the entry is not cached
// at all. The four rows below the parent get different cache contents to tell these apart.
TEST_F(PanelRowsTest, NotLoadedAbsentAndValuePerField) {
    PanelState p = panel();
    ASSERT_EQ(row_names(p.entries), ".. sub/ a.txt b c");
    // Leaves the cache holding just what is inserted below; c gets nothing and so stands for the
    // row that is not loaded.
    p.meta_cache.evict_dir(mount->id(), "/d");
    meta::EntryMeta b_meta;
    b_meta.size = 2;
    b_meta.mime = MimeText::intern("x/cached");
    p.meta_cache.insert_parts(mount->id(), "/d", "b", b_meta);
    meta::EntryMeta a_meta;
    a_meta.mime = MimeText::intern("x/cached");
    p.meta_cache.insert_parts(mount->id(), "/d", "a.txt", a_meta);
    p.meta_cache.insert_parts(mount->id(), "/d", "sub", meta::EntryMeta{});
    const std::vector<ListingRow> rows = p.visible_rows();
    ASSERT_EQ(rows.size(), 5u);

    const ListingRow& parent = rows[0];
    EXPECT_EQ(parent.size.state, State::Absent);
    EXPECT_EQ(parent.mime, MetaValue<std::string>::absent());
    EXPECT_EQ(parent.symlink, MetaValue<bool>::of(false));
    // The parent row of /d carries the location it leads to, the root, and not the folder being
    // listed.
    EXPECT_EQ(parent.host.display_path, mount->display_path(vp("/")));
    EXPECT_FALSE(parent.host.host_path);  // not a "file" mount

    EXPECT_EQ(rows[1].size.state, State::Absent);                       // a directory with metadata
    EXPECT_EQ(rows[2].size.state, State::Absent);                       // cached without a size
    EXPECT_EQ(rows[2].mime, MetaValue<std::string>::of("text/plain"));  // the row's own first
    EXPECT_EQ(rows[3].size, MetaValue<std::uint64_t>::of(2));
    // The name b gives the row no type of its own, so the cached one shows through.
    EXPECT_EQ(rows[3].mime, MetaValue<std::string>::of("x/cached"));
    EXPECT_EQ(rows[3].permissions.state, MetaValue<std::uint32_t>::State::Absent);
    EXPECT_EQ(rows[4].size.state, State::NotLoaded);  // nothing cached
    EXPECT_EQ(rows[4].mime.state, MetaValue<std::string>::State::NotLoaded);
    EXPECT_EQ(rows[4].symlink.state, MetaValue<bool>::State::NotLoaded);
    EXPECT_EQ(rows[4].host.display_path, mount->display_path(vp("/d/c")));
}

// Selection is kept by row index, tones by entry name and totals by mount and path; all have to
// meet in the right row.
TEST_F(PanelRowsTest, SelectionSizeQueueAndTones) {
    PanelState p = panel();
    p.selection.insert(2);
    p.dir_sizes.set(mount->id(), "/d/sub", 77);
    p.dir_sizes.set("other-1", "/d/a.txt", 5);
    // b waits in the request list while c is the scan in flight, so queued and scanning must show
    // on different rows.
    p.dir_size_requests.push_back({vp("/d/b"), "b", mount, 0});
    p.dir_size_in_flight = true;
    p.dir_size_current = "c";
    p.entry_decorations["a.txt"] = ui_model::EntryTone::Modified;
    const std::vector<ListingRow> rows = p.visible_rows();
    EXPECT_EQ(rows[1].dir_size, 77u);
    EXPECT_FALSE(rows[2].dir_size);
    EXPECT_TRUE(rows[2].selected);
    EXPECT_EQ(rows[2].tone, ui_model::EntryTone::Modified);
    EXPECT_TRUE(rows[3].size_queued);
    EXPECT_FALSE(rows[3].size_scanning);
    EXPECT_TRUE(rows[4].size_scanning);
    // Another mount's total for the same path does not show.
    p.dir_sizes = {};
    p.dir_sizes.set("other-1", "/d/sub", 5);
    EXPECT_FALSE(p.visible_rows()[1].dir_size);
}

// There are five rows, so a window of 10 from row 3 is cut to rows 3 and 4, and one that starts at
// 9, past the end, is empty.
TEST_F(PanelRowsTest, TheVisiblePartOnly) {
    PanelState p = panel();
    p.visible_start = 3;
    p.visible_count = 10;
    EXPECT_EQ(p.visible_rows().size(), 2u);
    p.visible_start = 9;
    EXPECT_TRUE(p.visible_rows().empty());
}

// At the root of a container the parent row points into the outer mount. That one is a "file"
// mount, so host_path is filled as well, and visible_rows and entry_info must agree on the
// location.
TEST_F(PanelRowsTest, TheParentRowAtAContainerRootLeadsOut) {
    const MountRef outer = t.mount("file-0", "file:///");
    PanelState p = panel();
    p.path = vp("/");
    p.container_parent = NavLocation::make(*outer, vp("/home/me"), 0);
    p.container_parent_mount = outer;
    p.reload();
    ASSERT_TRUE(p.entries.at(0).is_parent);
    const ListingRow row = p.visible_rows().at(0);
    EXPECT_EQ(row.host.display_path, "/home/me");
    EXPECT_EQ(row.host.host_path, "/home/me");
    const std::optional<EntryInfo> info = p.entry_info(0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->host.display_path, "/home/me");
    EXPECT_TRUE(info->is_parent);
    EXPECT_FALSE(p.entry_info(9));
}

// Without a selection the row under the cursor is taken, and the parent row yields nothing.
// Dragging a selected row takes the whole selection; dragging another row takes that row alone, as
// with b at row 3.
TEST_F(PanelRowsTest, OperationPaths) {
    PanelState p = panel();
    p.cursor = 3;
    EXPECT_EQ(paths(p.transfer_paths()), "/d/b");
    p.cursor = 0;
    EXPECT_EQ(paths(p.transfer_paths()), "");
    // Made bottom-up, given top-down.
    p.select_entry(4, 1);
    p.select_entry(2, 1);
    p.select_entry(1, 1);
    EXPECT_EQ(paths(p.transfer_paths()), "/d/sub /d/a.txt /d/c");
    EXPECT_EQ(paths(p.drag_paths(2)), "/d/sub /d/a.txt /d/c");
    EXPECT_EQ(paths(p.drag_paths(3)), "/d/b");
    EXPECT_EQ(paths(p.drag_paths(0)), "");
    EXPECT_EQ(paths(p.drag_paths(42)), "");
    const std::optional<EntryInfo> info = p.entry_info(2);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->selected);
    EXPECT_EQ(info->host.name, "a.txt");
    EXPECT_EQ(info->host.mime, "text/plain");
    // With a preview tab active there is nothing to transfer, although the selection made above
    // was not cleared.
    p.tabs.push_back(TabSession{TabSession::Preview{}});
    p.active_tab = 1;
    EXPECT_TRUE(p.transfer_paths().empty());
}

}  // namespace
}  // namespace orvane::core::panel
