/*
 * Drives the cursor, selection, anchor and scroll position of a PanelState and checks them after
 * each step, on a listing from an in-memory file system. The fixture fills one directory and opens
 * a panel on it, with or without a parent row, which shifts the files' row numbers by one.
 * Metadata is loaded by a separate job, so the last tests empty the cache and the call log, move
 * or scroll, run the job and count the stat calls it made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;

class PanelCursorTest : public ::testing::Test {
  protected:
    // n files f00.. in the directory /d (with a parent row) or at the root (without).
    PanelState panel(int n, bool at_root = false) {
        // The root uses an empty prefix, so the join below gives "/f00" and not "//f00".
        const std::string dir = at_root ? "" : "/d";
        for (int i = 0; i < n; ++i) {
            char name[16];
            // Two digits keep the name order equal to the number order up to f99, so row numbers
            // can be worked out from the file numbers for up to 100 files.
            std::snprintf(name, sizeof name, "f%02d", i);
            t.fs.add_file(dir + "/" + name, "");
        }
        PanelState p = PanelState::open(t.mount(), vp(at_root ? "/" : "/d"), {}, 0);
        p.visible_count = 10;
        return p;
    }
    int stats() {
        const auto calls = t.fs.calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
            return c.starts_with("stat_at ");
        }));
    }
    TestFs t;
};

TEST_F(PanelCursorTest, MovesClampAtBothEnds) {
    PanelState p = panel(10, true);
    p.cursor = 2;
    p.move_cursor(-5, false);
    EXPECT_EQ(p.cursor, 0u);
    p.move_cursor(100, false);
    EXPECT_EQ(p.cursor, 9u);
    p.cursor = 3;
    // From row 3 this sum does not fit in 32 bits, so the result must be clamped without wrapping
    // to a negative row.
    p.move_cursor(std::numeric_limits<std::int32_t>::max(), false);
    EXPECT_EQ(p.cursor, 9u);
    p.move_cursor(std::numeric_limits<std::int32_t>::min(), false);
    EXPECT_EQ(p.cursor, 0u);
}

TEST_F(PanelCursorTest, AnEmptyListingKeepsTheCursorAtZero) {
    PanelState p = panel(0, true);
    ASSERT_TRUE(p.entries.empty());
    // A cursor beyond the end stands for one left over from a longer listing; both kinds of move
    // must bring it back to 0.
    p.cursor = 4;
    p.move_cursor(1, true);
    EXPECT_EQ(p.cursor, 0u);
    p.cursor = 4;
    p.move_cursor_to_edge(true, true);
    EXPECT_EQ(p.cursor, 0u);
    p.select_entry(3, 2);
    p.toggle_current();
    p.select_all();
    EXPECT_TRUE(p.selection.empty());
    EXPECT_FALSE(p.find_search("f", 0, 0));
}

TEST_F(PanelCursorTest, ExtendedMovesToggleAndKeepTheAnchor) {
    PanelState p = panel(10, true);
    p.cursor = 3;
    // An extended move toggles the row it leaves and then steps on: row 3 is selected and the
    // cursor goes to 4. The step back toggles row 4 and lands on 3, which gives "3,4".
    p.move_cursor(1, true);
    EXPECT_EQ(indices(p.selection), "3");
    EXPECT_EQ(p.cursor, 4u);
    EXPECT_EQ(p.anchor, 3u);
    p.move_cursor(-1, true);
    EXPECT_EQ(indices(p.selection), "3,4");
    EXPECT_EQ(p.cursor, 3u);
    EXPECT_EQ(p.anchor, 3u);
    // On the last row the row is toggled again at every press.
    p.cursor = 9;
    p.move_cursor(1, true);
    EXPECT_EQ(indices(p.selection), "3,4,9");
    p.move_cursor(1, true);
    EXPECT_EQ(indices(p.selection), "3,4");
    EXPECT_EQ(p.anchor, 3u);  // still the anchor of the first extended move
    // A plain move ends the extension, so a later extended move can start with a new anchor.
    p.move_cursor(-1, false);
    EXPECT_FALSE(p.extending_selection);
}

TEST_F(PanelCursorTest, ExtensionToAnEdge) {
    PanelState p = panel(10, true);
    p.cursor = 3;
    // Unlike a single step, the jump takes in both ends: rows 3 to 9, the one the cursor lands on
    // included.
    p.move_cursor_to_edge(true, true);
    EXPECT_EQ(indices(p.selection), "3,4,5,6,7,8,9");
    EXPECT_EQ(p.cursor, 9u);
    EXPECT_EQ(p.anchor, 3u);
    PanelState q = panel(4);  // with the parent row: never selected
    q.cursor = 2;
    // The range runs from row 2 to row 0, but row 0 is the parent row: the cursor lands there and
    // only 1 and 2 are selected.
    q.move_cursor_to_edge(false, true);
    EXPECT_EQ(indices(q.selection), "1,2");
    EXPECT_EQ(q.cursor, 0u);
}

TEST_F(PanelCursorTest, ClickModes) {
    PanelState p = panel(10, true);
    p.selection.insert(3);
    p.cursor = 5;
    // Mode 2 toggles every row between the old cursor and the clicked one. Over rows 2 to 5, the
    // selected 3 goes off and 2, 4 and 5 go on; the anchor becomes the old cursor, 5.
    p.select_entry(2, 2);
    EXPECT_EQ(indices(p.selection), "2,4,5");
    EXPECT_EQ(p.anchor, 5u);
    EXPECT_EQ(p.cursor, 2u);
    // Mode 1 toggles the clicked row alone, keeps the rest of the selection and moves the anchor
    // along with the cursor.
    p.select_entry(7, 1);
    EXPECT_EQ(indices(p.selection), "2,4,5,7");
    EXPECT_EQ(p.cursor, 7u);
    EXPECT_EQ(p.anchor, 7u);
    // Mode 0 clears the selection, and a row past the end is clamped to the last one, 9.
    p.select_entry(99, 0);
    EXPECT_TRUE(p.selection.empty());
    EXPECT_EQ(p.cursor, 9u);
    EXPECT_EQ(p.anchor, 9u);
}

TEST_F(PanelCursorTest, TheParentRowIsNeverSelected) {
    PanelState p = panel(3);
    p.cursor = 0;
    p.toggle_current();
    EXPECT_TRUE(p.selection.empty());
    p.select_entry(0, 1);
    EXPECT_TRUE(p.selection.empty());
    p.select_all();
    EXPECT_EQ(indices(p.selection), "1,2,3");
    p.select_entry(0, 2);  // a range from row 0 to the cursor (0)
    EXPECT_EQ(indices(p.selection), "1,2,3");
    p.cursor = 2;
    p.toggle_current();
    EXPECT_EQ(indices(p.selection), "1,3");
    EXPECT_EQ(p.anchor, 2u);
}

TEST_F(PanelCursorTest, SelectAllOnAPreviewTabDoesNothing) {
    PanelState p = panel(3);
    p.tabs.push_back(TabSession{TabSession::Preview{}});
    // The listing still has its three files, so it is the active tab that makes select_all do
    // nothing.
    p.active_tab = 1;
    p.select_all();
    EXPECT_TRUE(p.selection.empty());
}

TEST_F(PanelCursorTest, ChromeStalenessFollowsTheSubscriptions) {
    PanelState p = panel(5, true);
    p.chrome_stale = false;
    p.move_cursor(1, false);
    EXPECT_FALSE(p.chrome_stale);  // nobody subscribed
    p.chrome_subscriptions[kCursorChanged] = true;
    p.cursor = 0;
    p.move_cursor(-1, false);
    EXPECT_FALSE(p.chrome_stale);  // the cursor did not move
    p.move_cursor(1, false);
    EXPECT_TRUE(p.chrome_stale);
    p.chrome_stale = false;
    p.toggle_current();
    EXPECT_FALSE(p.chrome_stale);  // a selection change
    p.chrome_subscriptions[kSelectionChanged] = true;
    p.select_all();
    EXPECT_TRUE(p.chrome_stale);
    // Only the slot at index 2 stays on, so one subscription has to be enough for an extended
    // move, which changes the cursor and the selection together.
    p.chrome_subscriptions = {false, false, true, false};
    p.chrome_stale = false;
    p.move_cursor(1, true);  // extended: cursor or selection subscription
    EXPECT_TRUE(p.chrome_stale);
}

TEST_F(PanelCursorTest, ScrollingAndTheMetadataWindow) {
    PanelState p = panel(100, true);
    p.visible_start = 0;
    p.visible_count = 20;
    // Rows that are already cached are not read again, so the cache must be emptied before the
    // stat calls can be counted.
    p.meta_cache.evict_dir(p.mount->id(), "/");
    t.fs.clear_calls();
    p.cursor = 0;
    p.move_cursor(25, false);
    // Scrolling goes just far enough to make row 25 the last of 20 visible rows: 25 - 20 + 1 = 6.
    EXPECT_EQ(p.visible_start, 6u);
    EXPECT_EQ(stats(), 0);  // the rows wait for their job
    ASSERT_TRUE(run_row_meta(p));
    // The window reaches 32 rows beyond the visible ones on both sides, cut off at the listing's
    // start: 6 - 32 gives 0, and 6 + 20 + 32 = 58 is the end, not included.
    EXPECT_EQ(stats(), 58);  // rows 0 to 57
    t.fs.clear_calls();
    p.move_cursor(-1, false);
    EXPECT_FALSE(run_row_meta(p));  // all cached
    EXPECT_EQ(stats(), 0);
    // visible_count 0 counts as 1 for scrolling and as 0 for the window.
    p.meta_cache.evict_dir(p.mount->id(), "/");
    p.visible_count = 0;
    p.visible_start = 50;
    t.fs.clear_calls();
    // The cursor is on row 24 here, so the step is 36 and ends on row 60. With one row counted as
    // visible, that row is also the new start.
    p.move_cursor(60 - static_cast<std::int32_t>(p.cursor), false);
    EXPECT_EQ(p.visible_start, 60u);
    ASSERT_TRUE(run_row_meta(p));
    // With no visible rows only the two margins remain: 60 - 32 = 28 up to, but not including, 60
    // + 32 = 92.
    EXPECT_EQ(stats(), 64);  // rows 28 to 91
}

TEST_F(PanelCursorTest, TheWindowNeverStatsTheParentRowNorRowsPastTheEnd) {
    PanelState p = panel(3);
    p.meta_cache.evict_dir(p.mount->id(), "/d");
    t.fs.clear_calls();
    p.request_meta_window();
    ASSERT_TRUE(run_row_meta(p));
    EXPECT_EQ(stats(), 3);
    p.meta_cache.evict_dir(p.mount->id(), "/d");
    // Even with the margin the window begins at row 18, past the last row, 3, so no job is made.
    p.visible_start = 50;  // the listing shrank
    t.fs.clear_calls();
    p.request_meta_window();
    EXPECT_FALSE(run_row_meta(p));
    EXPECT_EQ(stats(), 0);
}

}  // namespace
}  // namespace orvane::core::panel
