// Preview tabs of a target panel (right) following the cursor of a source panel (left),
// over a mount without host paths and text files, so nothing is exported.

#include "orvane/core/preview/preview_tabs.hpp"

#include <gtest/gtest.h>

#include "preview_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace preview::testing;
using preview::session::PreviewSession;
using ui_model::preview::builtin_previewer_specs;

// Joins the row names with spaces, the parent row included, so a whole listing compares as one
// string.
std::string row_names(const std::vector<EntryLite>& rows) {
    std::string out;
    for (const EntryLite& r : rows)
        out += (out.empty() ? "" : " ") + r.name;
    return out;
}

// The left panel is the source whose cursor is followed, the right one the target that holds the
// preview tabs. Both are optional because they can be opened only after SetUp has made the mount.
class PreviewTabsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        p.fs.add_file("/src/a.txt", "alpha");
        p.fs.add_file("/src/b.txt", "bravo");
        p.fs.add_file("/src/c.txt", "charlie");
        p.fs.add_dir("/src/empty");
        p.fs.add_file("/dst/one.txt", "1");
        mount = p.mount();
        left.emplace(panel_at(mount, "/src", "a.txt"));
        right.emplace(panel_at(mount, "/dst", "one.txt"));
        // With the second listing tab active, a return index of 1 can be told from a default of 0,
        // and the first preview tab lands at index 2.
        right->new_tab();  // two listing tabs, the second active
    }

    // The explicit preview key, which opens or updates a tab on request. sync() stands for the
    // automatic following of the cursor and does nothing while the followed entry stays the same.
    void f3() { open_or_update_preview_tab(*right, PanelId::Left, *left, catalog); }
    void sync() { sync_preview_from(*right, PanelId::Left, *left, catalog); }
    // A failed ASSERT_TRUE leaves only this helper; the test goes on with the cursor where it was.
    void move_left_to(std::string_view name) { ASSERT_TRUE(put_cursor(*left, name)) << name; }

    // The reference points into right->tabs, so fetch it again after a call that may open or close
    // tabs.
    TabSession::Preview& preview_at(std::size_t i) {
        TabSession::Preview* pv = right->tabs.at(i).preview();
        EXPECT_NE(pv, nullptr) << "tab " << i << " is a listing tab";
        return *pv;
    }
    // "L" per listing tab, the title per preview tab, "*" after the active one.
    std::string strip() const {
        // Example: "L L a.txt(m) b.txt*" is two listing tabs, a modified preview of a.txt and an
        // active preview of b.txt.
        std::string out;
        for (std::size_t i = 0; i < right->tabs.size(); ++i) {
            if (!out.empty()) out += ' ';
            const TabSession& t = right->tabs[i];
            out += t.is_listing() ? std::string("L") : t.title() + (t.modified() ? "(m)" : "");
            if (i == right->active_tab) out += '*';
        }
        return out;
    }

    PluginFs p;
    MountRef mount;
    std::optional<PanelState> left;
    std::optional<PanelState> right;
    std::vector<PreviewerSpec> catalog = builtin_previewer_specs(1'000'000);
};

TEST_F(PreviewTabsTest, OpensANewTabAtTheEnd) {
    // Both values are set to the opposite of what is expected, so the checks below show that
    // opening a tab changes them.
    right->status_message = "old";
    right->chrome_stale = false;
    f3();
    ASSERT_EQ(strip(), "L L a.txt*");
    TabSession::Preview& pv = preview_at(2);
    // The location is made of the mount id, a slash, the path and the source side. The path brings
    // its own leading slash, hence the double one.
    EXPECT_EQ(pv.location, "preview://mem-1//src/a.txt?from=left");
    EXPECT_EQ(pv.return_index, 1u);
    EXPECT_EQ(pv.source_side, PanelId::Left);
    EXPECT_FALSE(pv.modified);
    EXPECT_FALSE(pv.icon);
    EXPECT_EQ(pv.id, 3u);
    EXPECT_EQ(right->next_tab_id, 4u);
    EXPECT_EQ(right->title, "a.txt");
    // A preview tab in front leaves the panel without rows; the listing comes back when a listing
    // tab is activated.
    EXPECT_TRUE(right->entries.empty());
    EXPECT_FALSE(right->status_message);
    EXPECT_TRUE(right->chrome_stale);
    const PreviewSession* s = preview_session(pv);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->content().to_string(), "Ready(a.txt, descriptor 1, text)");
    EXPECT_EQ(s->side, PanelId::Left);
    EXPECT_TRUE(is_preview_open_for_source(*right, PanelId::Left));
    EXPECT_FALSE(is_preview_open_for_source(*right, PanelId::Right));
}

TEST_F(PreviewTabsTest, NothingOpensWithoutAnEntry) {
    move_left_to("..");
    f3();
    EXPECT_EQ(strip(), "L L*") << "parent row";
    left.emplace(panel_at(mount, "/src/empty"));
    // Beyond the rows of the empty directory, so there is no entry under the cursor.
    left->cursor = 5;
    f3();
    EXPECT_EQ(strip(), "L L*") << "empty directory";
}

// The tab keeps its id and its session: "descriptor 2" is the second generation of the same
// session, where a new one would start at 1.
TEST_F(PreviewTabsTest, ReusesTheUnmodifiedPreviewTab) {
    f3();
    const std::uint64_t id = preview_at(2).id;
    move_left_to("b.txt");
    f3();
    ASSERT_EQ(strip(), "L L b.txt*");
    EXPECT_EQ(preview_at(2).id, id);
    EXPECT_EQ(preview_at(2).location, "preview://mem-1//src/b.txt?from=left");
    EXPECT_EQ(right->title, "b.txt");
    EXPECT_EQ(preview_session(preview_at(2))->content().to_string(),
              "Ready(b.txt, descriptor 2, text)");
}

TEST_F(PreviewTabsTest, ModifiedTabIsNeverReused) {
    f3();
    right->set_tab_modified(preview_at(2).id, true);
    move_left_to("b.txt");
    // With the only preview tab modified, following the cursor has to open another one, and a.txt
    // stays loaded in the first.
    sync();
    ASSERT_EQ(strip(), "L L a.txt(m) b.txt*");
    EXPECT_EQ(preview_session(preview_at(2))->content().to_string(),
              "Ready(a.txt, descriptor 1, text)")
        << "the modified tab keeps its file";
    // The modified preview at index 2 was active when this tab was opened, so closing it leads
    // back there and not to a listing.
    EXPECT_EQ(preview_at(3).return_index, 2u);
    // Back on a.txt: the modified tab already shows it and comes to the front.
    move_left_to("a.txt");
    right->select_tab(0);
    // An unmodified preview tab takes precedence over a modified one that already shows the entry,
    // so the tab that held b.txt is turned to a.txt.
    f3();
    EXPECT_EQ(strip(), "L L a.txt(m) a.txt*") << "the unmodified tab is rebound";
}

// With no unmodified tab to rebind, the modified one already showing the entry is activated, and
// no second tab for the same file is opened.
TEST_F(PreviewTabsTest, ModifiedTabShowingTheEntryIsBroughtToTheFront) {
    f3();
    right->set_tab_modified(preview_at(2).id, true);
    right->select_tab(0);
    f3();
    EXPECT_EQ(strip(), "L L a.txt(m)*");
}

TEST_F(PreviewTabsTest, RebindBringsThePreviewToTheFront) {
    f3();
    right->select_tab(0);
    right->chrome_stale = false;
    move_left_to("c.txt");
    sync();
    ASSERT_EQ(strip(), "L L c.txt*");
    EXPECT_EQ(preview_at(2).location, "preview://mem-1//src/c.txt?from=left");
    EXPECT_EQ(right->title, "c.txt");
    EXPECT_TRUE(right->chrome_stale);
    // The key remembers the entry followed last. The next sync() finds it unchanged and returns
    // without taking the front from the listing tab chosen by the user.
    EXPECT_EQ(right->preview_sync_key->name, "c.txt");
    // The same entry again changes nothing, even with a listing tab in front.
    right->select_tab(1);
    sync();
    EXPECT_EQ(strip(), "L L* c.txt");
}

TEST_F(PreviewTabsTest, ClosingReturnsToTheTabItCameFrom) {
    right->select_tab(0);
    f3();
    ASSERT_EQ(strip(), "L L a.txt*");
    EXPECT_EQ(preview_at(2).return_index, 0u);
    // A shared copy keeps the session alive after its tab is gone, so its cleared state can be
    // looked at.
    auto session = preview_at(2).session;
    f3();  // the same entry: the tab stays
    close_preview_tab(*right);
    EXPECT_EQ(strip(), "L* L");
    EXPECT_FALSE(static_cast<const PreviewSession&>(*session).source) << "session cleared";
    EXPECT_EQ(row_names(right->entries), ".. one.txt") << "the listing is read again";

    // A return index beyond the shortened list activates the last tab.
    f3();
    // Closing leaves two tabs, so index 7 is out of range and the last one, index 1, is activated.
    preview_at(2).return_index = 7;
    close_preview_tab(*right);
    EXPECT_EQ(strip(), "L L*");
    close_preview_tab(*right);
    EXPECT_EQ(strip(), "L L*") << "a listing tab is not closed";
}

// Closing the preview does not reset the remembered entry: it is still b.txt, where the cursor
// stands, so following has nothing to do. Moving to c.txt changes the key and opens a tab again.
TEST_F(PreviewTabsTest, ClosedPreviewIsNotReopenedUntilTheCursorMoves) {
    f3();
    right->set_tab_modified(preview_at(2).id, true);
    move_left_to("b.txt");
    sync();
    ASSERT_EQ(strip(), "L L a.txt(m) b.txt*");
    close_preview_tab(*right);
    ASSERT_EQ(strip(), "L L a.txt(m)*");
    // Called twice to show that the first call leaves nothing behind that would make the second
    // one reopen the tab.
    sync();
    sync();
    EXPECT_EQ(strip(), "L L a.txt(m)*") << "reopened without a cursor move";
    move_left_to("c.txt");
    sync();
    EXPECT_EQ(strip(), "L L a.txt(m) c.txt*");
}

TEST_F(PreviewTabsTest, OnlyTheFirstPreviewTabCounts) {
    f3();
    right->set_tab_modified(preview_at(2).id, true);
    move_left_to("b.txt");
    sync();
    // Clearing the flag gives two unmodified preview tabs, a state in which the first and the
    // active one differ.
    right->set_tab_modified(preview_at(2).id, false);
    ASSERT_EQ(strip(), "L L a.txt b.txt*");
    EXPECT_FALSE(is_preview_open_for_source(*right, PanelId::Left)) << "the second is active";
    // So the preview key updates the active preview tab instead of closing.
    move_left_to("c.txt");
    f3();
    EXPECT_EQ(strip(), "L L a.txt c.txt*");
    // The first preview tab is now the active one, which is what the question asks for; the source
    // side has to match as well.
    right->select_tab(2);
    EXPECT_TRUE(is_preview_open_for_source(*right, PanelId::Left));
    EXPECT_FALSE(is_preview_open_for_source(*right, PanelId::Right));
}

// Closing by id acts on preview tabs only: a listing tab's id or an unknown one changes nothing.
TEST_F(PreviewTabsTest, CloseById) {
    f3();
    const std::string before = strip();
    close_preview_by_id(*right, right->tabs[0].id());
    EXPECT_EQ(strip(), before) << "a listing tab's id";
    close_preview_by_id(*right, 999);
    EXPECT_EQ(strip(), before) << "an unknown id";

    // An inactive preview tab goes through the general closing, which clears its session.
    auto session = preview_at(2).session;
    // With a listing tab in front, closing the preview must leave that tab active and still clear
    // the session.
    right->select_tab(1);
    close_preview_by_id(*right, preview_at(2).id);
    EXPECT_EQ(strip(), "L L*");
    EXPECT_FALSE(static_cast<const PreviewSession&>(*session).source);
    // The active one returns to where it came from.
    f3();
    close_preview_by_id(*right, preview_at(2).id);
    EXPECT_EQ(strip(), "L L*");
}

// The side in the result is the one passed in, not derived from the panel. A directory does give a
// source, with the last field true; the parent row and a cursor past the rows give none.
TEST_F(PreviewTabsTest, CursorPreviewSource) {
    move_left_to("b.txt");
    EXPECT_EQ(cursor_preview_source(*left, PanelId::Right),
              (PreviewSource{"mem-1", "/src/b.txt", "b.txt", PanelId::Right, false}));
    move_left_to("empty");
    EXPECT_EQ(cursor_preview_source(*left, PanelId::Left),
              (PreviewSource{"mem-1", "/src/empty", "empty", PanelId::Left, true}));
    move_left_to("..");
    EXPECT_EQ(cursor_preview_source(*left, PanelId::Left), std::nullopt);
    left->cursor = left->entries.size();
    EXPECT_EQ(cursor_preview_source(*left, PanelId::Left), std::nullopt);
}

TEST_F(PreviewTabsTest, ActivatingAListingTabReadsItAgain) {
    f3();
    // Added after the listing was read, so two.txt can show up only if activation reads the
    // directory again.
    p.fs.add_file("/dst/two.txt", "2");
    activate_tab_index(*right, 0);
    EXPECT_EQ(strip(), "L* L a.txt");
    EXPECT_EQ(row_names(right->entries), ".. one.txt two.txt");
    activate_tab_index(*right, 2);
    EXPECT_TRUE(right->entries.empty());
}

}  // namespace
}  // namespace orvane::core::panel
