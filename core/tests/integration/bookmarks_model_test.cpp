/*
 * Runs BookmarksModel against a real bookmarks file in a test profile and compares its answers,
 * its tree in memory and the file. Most tests start from the same YAML text, load it, call one or
 * more mutations, then read the tree back from disk. That shows three separate outcomes: a change
 * that is saved, a refusal that leaves the file alone, and a change that is saved although the
 * call reports an error. Trees are compared as short text where a#3 is node a in slot 3, G[b] is a
 * shut group holding b, and G+[b] is the same group open. The last tests cover a model whose file
 * could not be used and one whose save cannot succeed.
 */
#include "orvane/core/bookmarks/bookmarks_model.hpp"

#include <gtest/gtest.h>

#include "bookmarks_env.hpp"
#include "bookmarks_fixtures.hpp"
#include "orvane/core/bookmarks/bookmarks_store.hpp"

namespace orvane::core::bookmarks_store {
namespace {

namespace fs = std::filesystem;
using namespace bookmarks_testing;
using M = BookmarkMutation;
using bookmarks_ops::BookmarkMovePosition;

// The file as the tests start it: a stays in slot 3, G holds b and a shut H with c. The
// unknown key marks a file no save has touched yet.
constexpr const char* kFile =
    "version: 1\n"
    "tree:\n"
    "- id: a\n  kind: place\n  slot: 3\n  untouched: yes\n  target:\n    path: /a\n"
    "- id: G\n  kind: group\n  children:\n"
    "  - id: b\n    kind: place\n    target:\n      path: /b\n"
    "  - id: H\n    kind: group\n    children:\n"
    "    - id: c\n      kind: place\n      target:\n        path: /c\n"
    "- id: bad\n  kind: place\n  target:\n    path: relative\n";

// Gives each test the shared starting file, plus a check that nothing has rewritten it.
class BookmarksModelTest : public testing::BookmarksProfileTest {
  protected:
    // The text has to be on disk before load() runs, since load() reads it. The check is
    // EXPECT_TRUE because gtest's fatal ASSERT macros only compile in functions returning void.
    BookmarksModel loaded() {
        write(bookmarks_file(), kFile);
        BookmarksModel model = BookmarksModel::load();
        EXPECT_TRUE(model.usable());
        return model;
    }
    // Compares bytes and not trees, so a save that wrote an equal tree would still be noticed.
    bool untouched() const { return read(bookmarks_file()) == kFile; }
    std::string tree_of(const BookmarksModel& m) const { return shape(m.bookmarks()->tree); }
};

TEST_F(BookmarksModelTest, APlaceAddedWithATakenSlotIsStillThereAfterARestart) {
    BookmarksModel model = loaded();
    // Slot 3 belongs to a. The call reports that, yet the place is still added at the top level,
    // only without a slot. A caller must not read the error as "nothing happened".
    auto ui = model.mutate_bookmarks_ui(
        M{M::AddPlace{"New", local("/new"), std::nullopt, std::uint8_t{3}, false}});
    ASSERT_FALSE(ui.result.has_value());
    EXPECT_EQ(ui.result.error(), BookmarkOpError::slot_taken("a", 3));
    EXPECT_EQ(ui.toast, "Bookmark slot 3 is already assigned");

    // A second model built from disk shows that the addition was saved and not just held in
    // memory.
    BookmarksModel restarted = BookmarksModel::load();
    ASSERT_TRUE(restarted.usable());
    const auto& tree = restarted.bookmarks()->tree;
    // Four nodes are a, G and bad from the starting file, then New at the end. The invalid place
    // bad is kept and counted.
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree.back().label, "New");
    EXPECT_EQ(tree.back().slot, std::nullopt);
    EXPECT_EQ(tree.front().slot, 3);
}

TEST_F(BookmarksModelTest, PartialRemovalsReachTheFileAndUnchangedFailuresDoNotWrite) {
    BookmarksModel model = loaded();
    // Two refusals that change nothing: a label of blanks only, and moving G into c, which is a
    // place and also lies inside G. Neither may cause a write.
    EXPECT_FALSE(model.mutate_bookmarks(M{M::Rename{"a", "  "}}).has_value());
    EXPECT_FALSE(model.mutate_bookmarks(M{M::Move{"G", "c", BookmarkMovePosition::Into}}));
    EXPECT_TRUE(untouched());

    // Ids are removed in turn. Taking out G also takes out b, H and c, so c can no longer be found
    // when its turn comes. The call fails with NotFound, but the removal of G stands and is saved.
    auto r = model.mutate_bookmarks(M{M::Remove{{"G", "c"}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), BookmarkOpError::NotFound);
    EXPECT_EQ(shape(stored_tree()), "a#3 bad");
}

TEST_F(BookmarksModelTest, SuccessfulChangesAreSavedAndSlotTenReadsAsZero) {
    BookmarksModel model = loaded();
    // Moving c to the front takes it out of H. The emptied group stays in the tree as H[].
    ASSERT_TRUE(model.mutate_bookmarks(M{M::Move{"c", "a", BookmarkMovePosition::Before}}));
    EXPECT_EQ(shape(stored_tree()), "c a#3 G[b H[]] bad");

    // Slot 10 is stored as the number 10. Only the toast text shows it as 0.
    ASSERT_TRUE(model.assign_slot("b", true, 10, false));
    EXPECT_EQ(shape(stored_tree()), "c a#3 G[b#10 H[]] bad");
    // As with a top-level addition, x is refused its slot but still lands in G.
    auto ui =
        model.mutate_bookmarks_ui(M{M::AddPlace{"x", local("/x"), "G", std::uint8_t{10}, false}});
    EXPECT_EQ(ui.toast, "Bookmark slot 0 is already assigned");
    // Unlike AddPlace, a refused assign_slot leaves the tree as it was: b keeps slot 10 and c
    // still has none in the shape checked below.
    auto taken = model.assign_slot("c", true, 10, false);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), SlotError::taken("b", 10));

    // Other failures come without a toast.
    ui = model.mutate_bookmarks_ui(M{M::AddPlace{"y", local("no/slash")}});
    // The path lacks its leading slash, so the place is refused outright, and no y appears in the
    // later shape.
    EXPECT_EQ(ui.result.error().kind(), BookmarkOpError::InvalidPath);
    EXPECT_EQ(ui.toast, std::nullopt);

    EXPECT_TRUE(model.toggle_group_expanded("H"));
    // Full node equality between file and memory, which also covers fields that the short shape
    // text leaves out.
    const auto stored = stored_tree();
    EXPECT_EQ(stored, model.bookmarks()->tree);
    // The top level is now c, a, G, bad, so index 2 is G, and x is its last child. The id of x was
    // made by the model, so it is taken from the tree to build the expected text.
    const BookmarkNode& x = stored[2].children->back();
    EXPECT_EQ(shape(stored), "c a#3 G[b#10 H+[] " + x.id + "] bad");
    EXPECT_EQ(x.label, "x");
    // A place has nothing to open, so the toggle reports false.
    EXPECT_FALSE(model.toggle_group_expanded("a"));
}

TEST_F(BookmarksModelTest, EnsureExpandedAndVisible) {
    BookmarksModel model = loaded();
    // The result tells whether something was opened. A place, an unknown id and a top-level node
    // all give false, and none of them causes a write.
    EXPECT_FALSE(model.ensure_bookmark_group_expanded("a"));
    EXPECT_FALSE(model.ensure_bookmark_group_expanded("missing"));
    EXPECT_FALSE(model.ensure_bookmark_visible_in_tree("a"));  // nothing above it
    EXPECT_FALSE(model.ensure_bookmark_visible_in_tree("missing"));
    EXPECT_TRUE(untouched());

    EXPECT_TRUE(model.ensure_bookmark_visible_in_tree("H"));  // opens G, not H itself
    EXPECT_EQ(shape(stored_tree()), "a#3 G+[b H[c]] bad");
    // G is open from the step before, so only H still has to open for c to show. Asking again
    // finds both open and returns false.
    EXPECT_TRUE(model.ensure_bookmark_visible_in_tree("c"));
    EXPECT_FALSE(model.ensure_bookmark_visible_in_tree("c"));
    EXPECT_FALSE(model.ensure_bookmark_group_expanded("H"));  // already open now
    EXPECT_EQ(shape(stored_tree()), "a#3 G+[b H+[c]] bad");
}

TEST_F(BookmarksModelTest, QueriesAndLists) {
    BookmarksModel model = loaded();
    EXPECT_EQ(model.bookmark_node_label("c"), "c");
    // No node in the starting file has a label, so these answers are fallbacks. An unknown id
    // gives no label at all.
    EXPECT_EQ(model.bookmark_node_label("G"), "Folder");
    EXPECT_EQ(model.bookmark_node_label("missing"), std::nullopt);
    EXPECT_EQ(model.bookmark_slot_occupant_id(3), "a");
    EXPECT_EQ(model.bookmark_slot_occupant_id(4), std::nullopt);
    // 0 and 11 lie just outside the slot range 1 to 10. They are answered like the empty slot 4,
    // not treated as errors.
    EXPECT_EQ(model.bookmark_slot_occupant_id(0), std::nullopt);
    EXPECT_EQ(model.bookmark_slot_occupant_id(11), std::nullopt);
    // c is a place, so a new group started from it goes into the group around it, H.
    EXPECT_EQ(model.bookmarks_new_group_parent("c"), NewGroupParent::group("H"));
    EXPECT_TRUE(model.bookmark_group_delete_needs_confirm("G"));
    EXPECT_FALSE(model.bookmark_group_delete_needs_confirm("a"));
    EXPECT_EQ(model.take_bookmarks_load_notice(), std::nullopt);
    EXPECT_EQ(model.bookmarks_unavailable_toast(), std::nullopt);

    // Both groups are shut, so the rows are a, G and bad. The last one is marked invalid because
    // its path is relative.
    ASSERT_EQ(model.bookmark_visible_rows(std::nullopt).size(), 3u);
    EXPECT_TRUE(model.bookmark_visible_rows(std::nullopt)[2].invalid);
    EXPECT_EQ(model.bookmark_visible_rows("H").size(), 2u);
    // Search reaches into shut groups and returns the groups above a match along with it.
    EXPECT_EQ(model.bookmark_visible_rows_search(std::nullopt, "c").size(), 3u);  // G, H, c
    // The rows are one for the root plus G and H. Places are not offered.
    EXPECT_EQ(model.bookmark_group_picker_visible_rows("Bookmarks").size(), 3u);
}

TEST_F(BookmarksModelTest, BestPlaceForALocation) {
    write(bookmarks_file(),
          "version: 1\n"
          "tree:\n"
          "- id: folder\n  kind: place\n  target:\n    path: /srv\n"
          "- id: entry\n  kind: place\n  target:\n    path: /srv\n    focused_entry: a.txt\n"
          "- id: empty-entry\n  kind: place\n  target:\n    path: /srv\n    focused_entry: ''\n"
          "- id: local-uri\n  kind: place\n  target:\n    mount_uri: file:///\n    path: /home\n"
          "- id: remote\n  kind: place\n  target:\n    mount_uri: sftp://h/\n    path: /srv\n"
          "- id: G\n  kind: group\n  children:\n"
          "  - id: nested\n    kind: place\n    target:\n      path: /deep\n"
          "- id: bad\n  kind: place\n  target:\n    path: /bad/../x\n");
    BookmarksModel model = BookmarksModel::load();
    ASSERT_TRUE(model.usable());
    struct Case {
        std::optional<BookmarkTarget> location;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {local("/srv"), "folder"},
        {local("/srv", "a.txt"), "entry"},
        {local("/srv", "b.txt"), "folder"},
        {BookmarkTarget{"", "/srv", "a.txt"}, "entry"},
        {BookmarkTarget{"file:///", "/srv", std::nullopt}, "folder"},
        {local("/home"), "local-uri"},
        {BookmarkTarget{"sftp://h/", "/srv", "a.txt"}, "remote"},
        {local("/srv/"), std::nullopt},  // paths compare byte for byte
        {local("/deep"), "nested"},
        {local("/bad/../x"), std::nullopt},  // unusable places never match
        {std::nullopt, std::nullopt},
    };
    // The cases have no names, so a failure prints the mount, path and entry, with a dash for what
    // is absent.
    for (const Case& c : cases) {
        EXPECT_EQ(model.bookmark_place_id_for_location(c.location), c.want)
            << (c.location ? c.location->mount_uri.value_or("-") + " " + c.location->path + " " +
                                 c.location->focused_entry.value_or("-")
                           : "no location");
    }
}

TEST_F(BookmarksModelTest, DisabledBookmarksChangeNothingAndNoticeOnce) {
    // Version 2 is not supported, which leaves the model disabled. It still has to answer calls
    // without touching the file.
    write(bookmarks_file(), "version: 2\ntree: []\n");
    BookmarksModel model = BookmarksModel::load();
    EXPECT_FALSE(model.bookmarks_available());
    EXPECT_FALSE(model.usable());
    EXPECT_EQ(model.bookmarks_unavailable_toast(), "Bookmarks are unavailable");
    // On a disabled model both calls return a value though nothing is changed, so success here
    // does not prove that an edit took place.
    EXPECT_TRUE(model.mutate_bookmarks(M{M::AddGroup{}}).has_value());
    EXPECT_TRUE(model.assign_slot("a", true, 1, true).has_value());
    EXPECT_FALSE(model.ensure_bookmark_group_expanded("a"));
    EXPECT_EQ(read(bookmarks_file()), "version: 2\ntree: []\n");

    EXPECT_EQ(model.bookmark_node_label("a"), std::nullopt);
    EXPECT_EQ(model.bookmarks_new_group_parent(std::nullopt), NewGroupParent::none());
    EXPECT_TRUE(model.bookmark_visible_rows(std::nullopt).empty());
    // The tree is empty, but the picker still gives its root row.
    EXPECT_EQ(model.bookmark_group_picker_visible_rows("Bookmarks").size(), 1u);
    EXPECT_EQ(model.bookmark_place_id_for_location(local("/")), std::nullopt);

    // Taking the notice also clears it, so the second call returns nothing.
    EXPECT_EQ(model.take_bookmarks_load_notice(), "Bookmarks disabled: unsupported version 2");
    EXPECT_EQ(model.take_bookmarks_load_notice(), std::nullopt);
}

TEST_F(BookmarksModelTest, AFailedSaveKeepsTheChangeInMemory) {
    // A regular file stands where the save needs a folder, so marks.yml cannot be created,
    // whatever user runs the test.
    write(root_ / "blocker", "x");
    BookmarksModel model(BookmarksState{{place("a", "/a")}, {}}, root_ / "blocker" / "marks.yml");
    auto r = model.mutate_bookmarks(M{M::Rename{"a", "Renamed"}});
    // The save fails, yet the mutation reports success and the new label stays in use. A caller
    // cannot learn from this result that the disk was not updated.
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(model.bookmark_node_label("a"), "Renamed");
    EXPECT_EQ(read(root_ / "blocker"), "x");
}

}  // namespace
}  // namespace orvane::core::bookmarks_store
