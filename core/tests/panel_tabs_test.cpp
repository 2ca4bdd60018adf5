/*
 * Builds panels over an in-memory mount, drives their tab operations and checks the outcome. A
 * PanelState keeps the active tab's path, cursor, sort and history in live fields of its own;
 * select_tab stores them in the tab being left and then loads the next one, so the tests look at
 * both the live fields and p.tabs. Tabs come from listing() and preview() and go through
 * PanelState::from_tabs, which gives an id to those that arrive with 0. Where a test checks
 * chrome_stale after an operation on a finished panel, it clears the flag first, so a leftover
 * value can't decide the result.
 */
#include <gtest/gtest.h>

#include <limits>

#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using tabs::TabSession;

// The highest possible id, used to check what the id counter does when it can't go up any further.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Counts clear() calls. A test keeps its own shared_ptr to the session, so the count can still be
// read after the tab that held it is gone.
struct FakeSession final : tabs::PreviewSessionSlot {
    int clears = 0;
    void clear() override { ++clears; }
};

class PanelTabsTest : public ::testing::Test {
  protected:
    // The rows of /a are ".." at 0, one.txt at 1 and two.txt at 2; those of /b are ".." at 0 and
    // sub at 1. The cursor and selection indices in the tests rely on this layout.
    void SetUp() override {
        t.fs.add_file("/a/one.txt", "1");
        t.fs.add_file("/a/two.txt", "22");
        t.fs.add_dir("/b/sub");
        mount = t.mount();
    }
    // An id of 0 stands for "none yet" and is replaced by from_tabs; any other id is kept.
    TabSession listing(std::string_view dir, std::uint64_t id = 0) {
        TabSession tab = TabSession::for_mount_with_history(mount, vp(dir), 0, 30);
        tab.set_id(id);
        return tab;
    }
    TabSession preview(std::uint64_t id, std::shared_ptr<FakeSession> s = nullptr) {
        TabSession::Preview pv;
        pv.id = id;
        pv.title = "preview " + std::to_string(id);
        pv.session = std::move(s);
        return TabSession{std::move(pv)};
    }
    std::string ids(const PanelState& p) {
        std::string out;
        for (const TabSession& tab : p.tabs)
            out += (out.empty() ? "" : " ") + std::to_string(tab.id());
        return out;
    }

    TestFs t;
    MountRef mount;
};

TEST_F(PanelTabsTest, FromTabsAssignsIdsAndClampsTheActiveIndex) {
    struct Case {
        std::vector<std::uint64_t> given;
        std::size_t active;
        std::string want_ids;
        std::uint64_t want_next;
        std::size_t want_active;
    };
    // Ids are given in one pass from left to right, with the counter held above each id seen so
    // far. For {0, 5, 0} the first tab gets 1, the 5 moves the counter to 6, the last tab gets 6
    // and the next id is 7; active index 9 is cut to 2, the last tab. In {3, 0, 2} the later 2
    // doesn't pull the counter back from 5. After kMax the counter stays there instead of wrapping
    // to 0, so the second tab gets kMax as well.
    const Case cases[] = {
        {{0, 5, 0}, 9, "1 5 6", 7, 2},
        {{3, 0, 2}, 1, "3 4 2", 5, 1},
        {{kMax, 0}, 0, std::to_string(kMax) + " " + std::to_string(kMax), kMax, 0},
        {{0}, 0, "1", 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<TabSession> tabs;
        for (const std::uint64_t id : c.given)
            tabs.push_back(listing("/a", id));
        PanelState p = PanelState::from_tabs(std::move(tabs), c.active, {}, false);
        EXPECT_EQ(ids(p), c.want_ids) << "given " << c.given.size() << " tabs";
        EXPECT_EQ(p.next_tab_id, c.want_next) << c.want_ids;
        EXPECT_EQ(p.active_tab, c.want_active) << c.want_ids;
    }
}

// The rows are there when open returns, with no background load run in between. The first tab
// takes id 1, which leaves 2 as the next id.
TEST_F(PanelTabsTest, OpenReadsTheDirectoryAtOnce) {
    PanelState p = PanelState::open(mount, vp("/a"), {}, 0);
    EXPECT_EQ(row_names(p.entries), ".. one.txt two.txt");
    EXPECT_EQ(p.tabs.size(), 1u);
    EXPECT_EQ(p.tabs[0].id(), 1u);
    EXPECT_EQ(p.next_tab_id, 2u);
    EXPECT_TRUE(p.chrome_stale);
    EXPECT_EQ(p.title, "a");
}

TEST_F(PanelTabsTest, TheOnlyTabAndTheLastListingTabAreNeverClosed) {
    PanelState only = PanelState::open(mount, vp("/a"), {}, 0);
    only.chrome_stale = false;
    only.close_tab(0);
    EXPECT_EQ(only.tabs.size(), 1u);
    EXPECT_FALSE(only.chrome_stale);

    auto session = std::make_shared<FakeSession>();
    std::vector<TabSession> tabs;
    tabs.push_back(listing("/a"));
    tabs.push_back(preview(0, session));
    PanelState p = PanelState::from_tabs(std::move(tabs), 0, {}, false);
    // Two tabs are open, but tab 0 is the only listing, so the call is refused; a preview alone
    // can't keep the panel going.
    p.close_tab(0);
    EXPECT_EQ(p.tabs.size(), 2u);
    // An index past the end is ignored, not clamped: clamping 7 to 1 would have closed the
    // preview.
    p.close_tab(7);
    EXPECT_EQ(p.tabs.size(), 2u);
    // The preview may go because a listing remains, and its session is cleared exactly once on the
    // way out.
    p.close_tab(1);
    EXPECT_EQ(p.tabs.size(), 1u);
    EXPECT_EQ(session->clears, 1);
}

TEST_F(PanelTabsTest, ClosingBeforeAtAndAfterTheActiveTab) {
    struct Case {
        std::size_t active, close;
        std::string want_ids;
        std::size_t want_active;
        std::string want_path;
    };
    // Tabs 1 /a, 2 /b, 3 /b/sub.
    const Case cases[] = {
        {1, 0, "2 3", 0, "/b"},  // before: the same tab stays active
        {1, 1, "1 3", 0, "/a"},  // at: the tab before becomes active
        {0, 0, "2 3", 0, "/b"},  // at the first: the one that followed
        {1, 2, "1 2", 1, "/b"},  // after: nothing moves
        {2, 2, "1 2", 1, "/b"},  // the last active
    };
    for (const Case& c : cases) {
        std::vector<TabSession> tabs;
        tabs.push_back(listing("/a"));
        tabs.push_back(listing("/b"));
        tabs.push_back(listing("/b/sub"));
        PanelState p = PanelState::from_tabs(std::move(tabs), c.active, {}, false);
        p.chrome_stale = false;
        p.close_tab(c.close);
        EXPECT_EQ(ids(p), c.want_ids) << "active " << c.active << " close " << c.close;
        EXPECT_EQ(p.active_tab, c.want_active) << "active " << c.active << " close " << c.close;
        // The path is a live field, so this shows that the tab which became active was really
        // loaded and not just that the index moved.
        EXPECT_EQ(p.path.str(), c.want_path) << "active " << c.active << " close " << c.close;
        // This holds even for {1, 2}, where neither the active index nor the path changes: the row
        // of tabs itself is different.
        EXPECT_TRUE(p.chrome_stale);
    }
}

TEST_F(PanelTabsTest, NewTabWhilePreviewIsActiveCopiesTheFirstListingTab) {
    std::vector<TabSession> tabs;
    tabs.push_back(listing("/b"));
    tabs.push_back(preview(0));
    PanelState p = PanelState::from_tabs(std::move(tabs), 0, {}, false);
    // These are live fields of tab 0. They reach the stored tab only when select_tab(1) leaves it,
    // and new_tab must then find them there, since the active preview has no listing to copy.
    p.sort_column = ui_model::ListColumnId::Size;
    p.sort_descending = true;
    p.visible_count = 12;
    p.selection.insert(1);
    p.nav_back.push_back(NavLocation::make(*mount, vp("/a"), 0));
    p.select_tab(1);
    ASSERT_FALSE(p.active_tab_is_listing());
    // The new tab goes to the end and becomes active. It takes over the path, sort order and
    // visible count of tab 0, but starts with empty history and selection. Its id is 3 because
    // from_tabs used 1 and 2.
    p.new_tab();
    ASSERT_EQ(p.tabs.size(), 3u);
    EXPECT_EQ(p.active_tab, 2u);
    const TabSession::Listing& made = *p.tabs[2].listing();
    EXPECT_EQ(made.path.str(), "/b");
    EXPECT_EQ(made.id, 3u);
    EXPECT_TRUE(made.nav_back.empty());
    EXPECT_TRUE(made.selection.empty());
    EXPECT_EQ(made.sort_column, ui_model::ListColumnId::Size);
    EXPECT_TRUE(made.sort_descending);
    EXPECT_EQ(made.visible_count, 12u);
    // The live rows are those of /b, so the new tab's directory has already been read.
    EXPECT_EQ(row_names(p.entries), ".. sub/");
    EXPECT_TRUE(p.nav_back.empty());
}

TEST_F(PanelTabsTest, SelectingTheActiveTabChangesNothing) {
    std::vector<TabSession> tabs;
    tabs.push_back(listing("/a"));
    tabs.push_back(listing("/b"));
    PanelState p = PanelState::from_tabs(std::move(tabs), 1, {}, false);
    p.chrome_stale = false;
    p.cursor = 1;
    p.select_tab(5);  // clamped to 1, the active one
    EXPECT_FALSE(p.chrome_stale);
    EXPECT_EQ(p.cursor, 1u);
}

// Leaves tab 0 with changed live fields, checks that tab 1 shows its own defaults and none of
// those changes, then returns and expects the stored values back.
TEST_F(PanelTabsTest, SyncAndLoadRoundTrip) {
    std::vector<TabSession> tabs;
    tabs.push_back(listing("/a"));
    tabs.push_back(listing("/b"));
    PanelState p = PanelState::from_tabs(std::move(tabs), 0, {}, false);
    p.cursor = 2;
    p.selection.insert(1);
    p.sort_descending = true;
    p.nav_forward.push_back(NavLocation::make(*mount, vp("/b"), 0));
    p.select_tab(1);
    EXPECT_EQ(p.path.str(), "/b");
    EXPECT_TRUE(p.nav_forward.empty());
    EXPECT_FALSE(p.sort_descending);
    p.select_tab(0);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(p.cursor, 2u);
    // The test never sets the anchor; on return it matches the restored cursor.
    EXPECT_EQ(p.anchor, 2u);
    EXPECT_TRUE(p.sort_descending);
    EXPECT_EQ(p.nav_forward.size(), 1u);
    // The listing was read again, which resets the selection.
    EXPECT_TRUE(p.selection.empty());
}

TEST_F(PanelTabsTest, SettersChangeOnlyWhatDiffers) {
    std::vector<TabSession> tabs;
    tabs.push_back(listing("/a"));
    tabs.push_back(preview(0));
    PanelState p = PanelState::from_tabs(std::move(tabs), 0, {}, false);
    // The tab setters find their tab by id, not by index, so the ids are read back from the tabs
    // here.
    const std::uint64_t active = p.tabs[0].id();
    const std::uint64_t other = p.tabs[1].id();

    p.set_tab_title(other, "renamed");
    EXPECT_EQ(p.tabs[1].title(), "renamed");
    // Renaming an inactive tab must leave the live title alone, since that belongs to the active
    // tab.
    EXPECT_EQ(p.title, "a");
    p.set_tab_title(active, "A");
    EXPECT_EQ(p.tabs[0].title(), "A");
    EXPECT_EQ(p.title, "A");
    p.title = "live";  // the live copy differs: the setter brings both in line
    // The stored title is already "A", so a setter that compared only the stored copy would stop
    // early and leave "live" in place.
    p.set_tab_title(active, "A");
    EXPECT_EQ(p.title, "A");
    // No tab has id 99, so the call does nothing.
    p.set_tab_title(99, "nobody");
    EXPECT_EQ(p.title, "A");

    p.set_tab_icon(active, std::nullopt);
    EXPECT_FALSE(p.icon);
    p.set_tab_icon(active, "<svg/>");
    EXPECT_EQ(p.icon, "<svg/>");
    EXPECT_EQ(p.tabs[0].icon(), "<svg/>");

    p.set_tab_modified(other, true);
    EXPECT_TRUE(p.tabs[1].modified());
    EXPECT_FALSE(p.tabs[0].modified());
}

TEST_F(PanelTabsTest, SetStatusWritesOneLineAndKeepsTheText) {
    PanelState p = PanelState::open(mount, vp("/a"), {}, 0);
    ::testing::internal::CaptureStderr();
    p.set_status("disk gone");
    // The whole captured output is compared, so a second line or a missing line break would fail
    // too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "orvane [panel status]: disk gone\n");
    EXPECT_EQ(p.status_message, "disk gone");
}

TEST_F(PanelTabsTest, ClampKeepsCursorAndSelectionInsideTheRows) {
    PanelState p = PanelState::open(mount, vp("/a"), {}, 0);
    // With three rows the last index is 2, so cursor 9 and anchor 7 both come down to 2.
    p.cursor = 9;
    p.anchor = 7;
    p.selection.insert(0);
    p.selection.insert(1);
    p.selection.insert(8);
    p.clamp_cursor_and_selection();
    EXPECT_EQ(p.cursor, 2u);
    EXPECT_EQ(p.anchor, 2u);
    // Index 8 goes because it is past the end, and 0 goes although it is in range, because the
    // ".." row can't stay selected. Selected indices are dropped, not moved to the nearest row.
    EXPECT_EQ(indices(p.selection), "1");
}

}  // namespace
}  // namespace orvane::core::panel
