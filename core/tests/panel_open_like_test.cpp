// A panel opened beside another on the same folder takes that panel's rows instead of
// reading the folder again; on any other folder, or with other switches, it reads its own.

#include <gtest/gtest.h>

#include "orvane/vfs/testing/memory_fs.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using testing::row_names;
using testing::TestFs;
using testing::vp;

std::vector<TabSession> tabs_at(const MountRef& mount, std::string_view path) {
    std::vector<TabSession> tabs;
    tabs.push_back(TabSession::for_mount_with_history(mount, vp(path), 0, 30));
    return tabs;
}

TEST(PanelOpenLike, TheSameFolderIsReadOnceAndItsStatPassStillRuns) {
    TestFs t;
    t.fs.add_file("/d/b.txt", "bb");
    t.fs.add_file("/d/a.txt", "a");
    t.fs.add_dir("/d/sub");
    t.fs.add_file("/e/x", "");
    const MountRef mount = t.mount();
    const PanelState left = PanelState::open(mount, vp("/d"), {}, 0);
    // Added after the first read: only a panel that reads again can show it.
    t.fs.add_file("/d/c.txt", "");

    PanelState right = PanelState::from_tabs_like(tabs_at(mount, "/d"), 0, {}, false, left);
    EXPECT_EQ(row_names(right.entries), row_names(left.entries));
    EXPECT_EQ(right.listing_summary, left.listing_summary);
    EXPECT_EQ(right.supported_columns, left.supported_columns);
    ASSERT_TRUE(testing::run_stat_pass(right));
    EXPECT_EQ(right.listing_summary.total_bytes, 3u);
    EXPECT_TRUE(left.stat_pending);  // the left panel's own pass is still to run

    const PanelState other = PanelState::from_tabs_like(tabs_at(mount, "/e"), 0, {}, false, left);
    EXPECT_EQ(row_names(other.entries), ".. x");
    const PanelState hidden = PanelState::from_tabs_like(tabs_at(mount, "/d"), 0, {}, true, left);
    EXPECT_EQ(row_names(hidden.entries), ".. sub/ a.txt b.txt c.txt");
}

}  // namespace
}  // namespace orvane::core::panel
