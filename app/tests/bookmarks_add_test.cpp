// The bookmark forms' parts without a window: the label a new bookmark gets from its place,
// the add-bookmark request (from a real state, on the local disk and on a plug-in's mount),
// and the group picker field's popup and parent over a recording
// owner.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "orvane/app/bookmarks/group_pick.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "support/eventually.hpp"

namespace {

using namespace orvane::app::bookmarks;
using orvane::app::test_support::eventually;
using orvane::core::bookmarks_store::BookmarkKind;
using orvane::core::bookmarks_store::BookmarkTarget;

// The rows form a flat list in which depth alone gives the nesting. Each one is marked expanded
// and with children, whether or not deeper rows follow.
Row group(std::string id, std::uint64_t depth, std::string label) {
    Row r;
    r.id = std::move(id);
    r.label = std::move(label);
    r.depth = depth;
    r.kind = BookmarkKind::group;
    r.expanded = true;
    r.has_children = true;
    return r;
}

// The tests select by index: 0 is the top level, 1 "Work", 2 "Inner" inside "Work", and 3
// "Archive". Choosing row 0 means no parent, so its id is not expected back from
// selected_parent_id().
std::vector<Row> picker_rows() {
    return {group("__bookmark_picker_root__", 0, "Bookmarks"), group("work", 1, "Work"),
            group("inner", 2, "Inner"), group("archive", 1, "Archive")};
}

// An owner that ignores every request and finds nothing, so the field and the dialog can run
// without a bookmark store. As search_rows returns no rows, the matches the picker shows after a
// search do not come from here.
class Quiet final : public BookmarksOwner {
  public:
    std::vector<Row> search_rows(std::string_view) override { return {}; }
    QImage row_icon(const Row&) override { return {}; }
    std::optional<std::string> slot_occupant(std::uint8_t) override { return std::nullopt; }
    void open_bookmark(const std::string&) override {}
    void toggle_group(const std::string&) override {}
    void begin_rename(const std::string&, const std::string&) override {}
    void rename(const std::string&, const std::string&) override {}
    void delete_node(const std::string&) override {}
    void create_group() override {}
    void assign_slot(const std::string&, std::uint8_t) override {}
    void clear_slot(const std::string&) override {}
    void move(const MoveRequest&) override {}
    void expand_group(const std::string&) override {}
};

// Trailing slashes are dropped before the last part is taken, so "/home/user/docs//" gives "docs".
// A path made only of slashes is kept whole, a bare name is its own label, and an empty path gives
// an empty label.
TEST(BookmarkLabel, TheDirectorysOwnName) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/home/user/docs", "docs"}, {"/home/user/docs/", "docs"}, {"/home/user/docs//", "docs"},
        {"/", "/"},                  {"//", "//"},                 {"docs", "docs"},
        {"/a", "a"},                 {"", ""},                     {"/a b/c d", "c d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_from_path(c.path), c.want) << c.path;
}

// The same target is asked twice: without an entry the label is the folder's "docs", and with one
// it is "notes.txt", although the path has not changed.
TEST(BookmarkLabel, TheCursorEntryComesFirstAndTheSlotIsKept) {
    BookmarkTarget target{std::nullopt, "/home/user/docs", std::nullopt};
    AddBookmarkRequest plain = add_bookmark_request(target, std::nullopt);
    EXPECT_EQ(plain.label, "docs");
    EXPECT_EQ(plain.target, target);
    EXPECT_FALSE(plain.slot);

    target.focused_entry = "notes.txt";
    target.mount_uri = "mem://box";
    AddBookmarkRequest entry = add_bookmark_request(target, std::uint8_t{3});
    EXPECT_EQ(entry.label, "notes.txt");
    EXPECT_EQ(entry.target.mount_uri, std::optional<std::string>("mem://box"));
    EXPECT_EQ(entry.slot, std::optional<std::uint8_t>(3));
}

// The request from the state's active listing: the cursor entry or the folder's own name,
// and a mount URI only for a mount that is not the local disk.
TEST(BookmarkLabel, TheRequestOfTheActiveListing) {
    namespace cmd = orvane::core::app::cmd;
    namespace fs = std::filesystem;
    // The folder's name contains a space, so the label check also shows that the name is neither
    // split nor escaped on its way through the state.
    const fs::path dir = fs::path(qEnvironmentVariable("HOME").toStdString()) / "request rule" / "a b";
    fs::create_directories(dir);
    auto memfs = orvane::vfs::testing::FakeFactory::with_protocols("memfs", {{"memfs", {"memfs"}, {}, true}});
    orvane::vfs::MountRegistry registry = *orvane::vfs::MountRegistry::make();
    ASSERT_TRUE(registry.register_factory(memfs));
    auto state = orvane::core::app::AppState::with_registries(std::move(registry), {}, {});

    // Only the parent row: the folder's name, no entry, no mount URI.
    state->apply(cmd::NavigateTo{dir.string(), false});
    auto local = state->active_list_bookmark_location();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->path, dir.string());
    EXPECT_EQ(local->mount_uri, std::nullopt);
    EXPECT_EQ(local->focused_entry, std::nullopt);
    EXPECT_EQ(add_bookmark_request(*local, std::nullopt).label, "a b");

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // reload. The listing was read earlier and shows the file only after that reload.
    std::ofstream(dir / "notes.txt") << "x";
    state->apply(cmd::ReloadPanel{false});
    const auto& entries = state->left.entries;
    // SelectEntry takes a row index, so the file is looked up by name and its distance from the
    // start is used. A fixed index would depend on which other rows the listing holds.
    const auto notes = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "notes.txt"; });
    ASSERT_NE(notes, entries.end());
    state->apply(cmd::SelectEntry{static_cast<std::uint64_t>(notes - entries.begin()), 0, false});
    auto entry = state->active_list_bookmark_location();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->focused_entry, std::optional<std::string>("notes.txt"));
    EXPECT_EQ(add_bookmark_request(*entry, std::nullopt).label, "notes.txt");

    // A plug-in's mount keeps its URI; its root is named "/".
    state->apply(cmd::ConnectMountUri{"memfs:///", "/", false, 0, 0});
    // One probe shows that the connection reached the fake plug-in, so the location read next is
    // that of the mount.
    ASSERT_EQ(memfs->proto("memfs")->probe_calls().size(), 1u);
    auto mounted = state->active_list_bookmark_location();
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->mount_uri, std::optional<std::string>("memfs:///"));
    EXPECT_EQ(mounted->path, "/");
    EXPECT_EQ(add_bookmark_request(*mounted, std::nullopt).label, "/");
}

// Puts the picker field and a plain line edit into a real window, because the popup rules depend
// on which widget has the focus. Both are children of window_ and are deleted with it. The owner
// is a member declared before the window, so it outlives the field that refers to it.
class GroupPick : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        field_ = new BookmarkGroupPickField(owner_, window_.get());
        other_ = new QLineEdit(window_.get());
        other_->move(0, 60);
        window_->resize(300, 120);
        field_->resize(280, 32);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Each test thus starts from a closed field with the four picker rows and the top level
        // selected.
        field_->reset_to_root(picker_rows());
    }
    void TearDown() override { window_.reset(); }
    // A widget has the focus only in an active window, and the window system may grant that later,
    // so the helper waits for it. A failed assertion here ends only the helper, not the test that
    // called it.
    void focus_field() {
        window_->activateWindow();
        field_->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(eventually([&] { return field_->hasFocus(); }));
    }
    BookmarksListDelegate& rows() { return field_->tree().delegate(); }

    Quiet owner_;
    std::unique_ptr<QWidget> window_;
    BookmarkGroupPickField* field_ = nullptr;
    QLineEdit* other_ = nullptr;
};

// The second half disturbs everything a reset has to restore: the label, the search text, the
// filtered rows and the selection.
TEST_F(GroupPick, ResetShowsTheTopLevelClosedWithItsRowSelected) {
    EXPECT_EQ(field_->label(), "Bookmarks");
    EXPECT_FALSE(field_->is_open());
    EXPECT_EQ(rows().rows().size(), 4u);
    EXPECT_EQ(rows().selected(), 0u);
    EXPECT_EQ(field_->selected_parent_id(), std::nullopt);

    rows().select_row(2);
    field_->take_pick("Inner");
    EXPECT_EQ(field_->label(), "Inner");
    // A search left in place would keep the list filtered, so both the empty text and the full
    // count of four rows are checked afterwards.
    field_->tree().search_input()->setText("arch");
    field_->tree().run_search();
    field_->reset_to_root(picker_rows());
    EXPECT_EQ(field_->label(), "Bookmarks");
    EXPECT_TRUE(field_->tree().search_input()->text().isEmpty());
    EXPECT_EQ(rows().rows().size(), 4u);
    EXPECT_EQ(field_->selected_parent_id(), std::nullopt);
}

// The return value tells whether the field took the request: false while another widget has the
// focus, true when the popup opens or closes.
TEST_F(GroupPick, ToggleOpensOnlyTheFocusedFieldAndClosesWithThePick) {
    // Without the focus the request is not the field's.
    window_->activateWindow();
    other_->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(eventually([&] { return other_->hasFocus(); }));
    EXPECT_FALSE(field_->toggle_popup());
    EXPECT_FALSE(field_->is_open());

    focus_field();
    EXPECT_TRUE(field_->toggle_popup());
    EXPECT_TRUE(field_->is_open());
    EXPECT_TRUE(field_->popup()->isVisible());
    EXPECT_LE(field_->popup()->height(), BookmarkGroupPickField::kPopupMaxHeight);

    // The second toggle closes the popup and takes the row selected at that moment: index 1, so
    // the label is "Work" and the parent "work".
    rows().select_row(1);
    EXPECT_TRUE(field_->toggle_popup());
    EXPECT_FALSE(field_->is_open());
    EXPECT_EQ(field_->label(), "Work");
    EXPECT_EQ(field_->selected_parent_id(), std::optional<std::string>("work"));
    // The focus has to come back to the field after the popup closes, or the next toggle would be
    // refused.
    EXPECT_TRUE(eventually([&] { return field_->hasFocus(); }));
}

TEST_F(GroupPick, TakePickShowsTheLabelAndTheNextEnterIsTheForms) {
    focus_field();
    ASSERT_TRUE(field_->toggle_popup());
    rows().select_row(3);
    field_->take_pick("Archive");
    EXPECT_FALSE(field_->is_open());
    EXPECT_EQ(field_->label(), "Archive");
    EXPECT_EQ(field_->selected_parent_id(), std::optional<std::string>("archive"));
    // The wait matters for the next check: toggle_popup() also returns false without the focus, so
    // only with it does a false show that the pick used up this Enter.
    ASSERT_TRUE(eventually([&] { return field_->hasFocus(); }));
    // Enter after the pick confirms the form; the one after that opens the popup again.
    EXPECT_FALSE(field_->toggle_popup());
    EXPECT_FALSE(field_->is_open());
    EXPECT_TRUE(field_->toggle_popup());
    EXPECT_TRUE(field_->is_open());
    field_->close_popup();
}

// A click opens the popup even though the focus was given to the other widget, unlike
// toggle_popup(), which needs the field to have it.
TEST_F(GroupPick, ClosePopupPicksTheSelectedRowAndClickOpensWithoutTheFocus) {
    other_->setFocus(Qt::OtherFocusReason);
    field_->click_trigger();
    EXPECT_TRUE(field_->is_open());
    rows().select_row(2);
    field_->close_popup();
    EXPECT_FALSE(field_->is_open());
    EXPECT_EQ(field_->label(), "Inner");
    EXPECT_EQ(field_->selected_parent_id(), std::optional<std::string>("inner"));

    // A closed popup's close still names the list's selection.
    rows().select_row(0);
    field_->close_popup();
    EXPECT_EQ(field_->label(), "Bookmarks");
    EXPECT_EQ(field_->selected_parent_id(), std::nullopt);
}

// The parent is looked up in the rows currently listed, so the same index can name a different
// group after a search, or none.
TEST_F(GroupPick, ASelectionBeyondTheRowsAfterASearchIsNoParent) {
    rows().select_row(3);
    EXPECT_EQ(field_->selected_parent_id(), std::optional<std::string>("archive"));
    field_->tree().search_input()->setText("inn");
    field_->tree().run_search();
    // Two rows are left, so index 3, which named "Archive" before the search, is now past the end
    // and gives no parent. Index 1 is now "Inner", which had index 2 in the full list.
    ASSERT_EQ(rows().rows().size(), 2u);
    rows().select_row(3);
    EXPECT_EQ(field_->selected_parent_id(), std::nullopt);
    rows().select_row(std::nullopt);
    EXPECT_EQ(field_->selected_parent_id(), std::nullopt);
    rows().select_row(1);
    EXPECT_EQ(field_->selected_parent_id(), std::optional<std::string>("inner"));
}

// The name field starts with the request's label. OK depends on the name without its outer spaces:
// three spaces give "" and disable it, while "  Docs  " gives "Docs" and enables it again.
TEST(AddBookmarkDialog, OkFollowsTheTrimmedName) {
    Quiet owner;
    AddBookmarkDialogHost host(owner, nullptr);
    host.set_request(add_bookmark_request({std::nullopt, "/home/user/docs", std::nullopt}, std::nullopt),
                     picker_rows());
    EXPECT_EQ(host.name_input()->text(), "docs");
    EXPECT_TRUE(host.ok_button()->isEnabled());
    host.name_input()->setText("   ");
    EXPECT_FALSE(host.ok_button()->isEnabled());
    EXPECT_EQ(host.name(), "");
    host.name_input()->setText("  Docs  ");
    EXPECT_TRUE(host.ok_button()->isEnabled());
    EXPECT_EQ(host.name(), "Docs");
    // Editing the name leaves the group field at the top level, where set_request put it.
    EXPECT_EQ(host.group_field().label(), "Bookmarks");
}

}  // namespace
