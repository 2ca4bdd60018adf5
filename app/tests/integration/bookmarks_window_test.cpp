// The bookmarks popover on the real window, over a real state whose bookmarks.yml holds
// nested groups, places and slots: browsing by keys, the "bookmarks" button, edit mode with
// renames, new groups and drags, the row menu and its slots, the delete-group alert, the
// slot-replace confirmation and the slot jumps. Every change is read back from bookmarks.yml.
// Screenshots of browsing, of edit mode with a drop indicator and of the delete-group alert
// go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/vfs/registry.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

using bookmarks::BookmarksListHost;
using test_support::eventually;
namespace fs = std::filesystem;

// Reads the file afresh on each call, so a test sees what is on disk at that moment. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test writes bookmarks.yml, calls start(), opens the popover, acts through real widget events
// and then polls with eventually(), since many effects arrive later. Helpers holding an ASSERT
// return only from themselves on failure, so the tests wrap them in ASSERT_NO_FATAL_FAILURE to
// stop as well.
class BookmarksWindow : public ::testing::Test {
  protected:
    // HOME is read only after empty_profile() has run, and the bookmarked folders are made under
    // it, so every path that write_tree() names exists on disk.
    void SetUp() override {
        test_support::empty_profile();
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        for (const char* dir : {"docs", "deep", "old"})
            fs::create_directories(home_ / "files" / dir);
        ASSERT_TRUE(core::accept_agreement("eula-eap1"));
        yml_ = *core::bookmarks_path();
        // An ofstream creates a file but not its folders, so the parent must exist before
        // write_bookmarks() runs.
        fs::create_directories(yml_.parent_path());
    }
    void TearDown() override { win_.close(); }

    // Replaces the whole file. The temporary stream is destroyed at the end of the statement, so
    // the text is flushed and closed before the next line of a test runs.
    void write_bookmarks(const std::string& text) { std::ofstream(yml_) << text; }
    // Only Work is expanded, so an unfiltered popover starts with six rows: work 0, docs 1, inner
    // 2, home 3, archive 4, empty 5. Deep and Old stay hidden in collapsed groups. Slots 1, 2 and
    // 3 belong to Docs, Home and Archive, and slot 4 and up are free. The tests count on all of
    // this.
    void write_tree() {
        const std::string files = (home_ / "files").string();
        write_bookmarks("version: 1\n"
                        "tree:\n"
                        "- id: work\n  kind: group\n  label: Work\n  expanded: true\n  children:\n"
                        "  - id: docs\n    kind: place\n    label: Docs\n    slot: 1\n"
                        "    target:\n      path: " + files + "/docs\n"
                        "  - id: inner\n    kind: group\n    label: Inner\n    children:\n"
                        "    - id: deep\n      kind: place\n      label: Deep\n"
                        "      target:\n        path: " + files + "/deep\n"
                        "- id: home\n  kind: place\n  label: Home\n  slot: 2\n"
                        "  target:\n    path: " + home_.string() + "\n"
                        "- id: archive\n  kind: group\n  label: Archive\n  slot: 3\n  children:\n"
                        "  - id: old\n    kind: place\n    label: Old\n"
                        "    target:\n      path: " + files + "/old\n"
                        "- id: empty\n  kind: group\n  label: Empty\n  children: []\n");
    }
    // The tests write their bookmarks before calling this. The window gets 1200 by 760 so that
    // positions do not depend on a default size, and the file list gets focus because the
    // shortcuts are typed into it.
    void start() {
        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        win_.build(std::make_unique<AppStatePort>(std::move(state)));
        navigation::install_navigation(*win_.root);
        ASSERT_TRUE(win_.show(1200, 760));
        list()->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
    }

    QAbstractScrollArea* list() {
        return win_.window->findChild<QAbstractScrollArea*>(QStringLiteral("list-0"));
    }
    // Can be null while there is no popover, which popover_shown() checks for. view() and rows()
    // use it unchecked, so call them only once the popover has been opened.
    BookmarksListHost* host() { return win_.root->existing_bookmarks_list_host(); }
    bookmarks::BookmarkListView* view() { return host()->tree().list(); }
    const bookmarks::BookmarksListDelegate& rows() { return host()->tree().delegate(); }
    // Looks at the widgets alone, while overlay_is_popover() looks at the root's overlay value.
    // The two can change at different moments, so tests that need both wait for both.
    bool popover_shown() {
        QWidget* frame = win_.window->findChild<QWidget*>(QStringLiteral("bookmarks-popover-frame"));
        return frame && frame->isVisible() && host() && host()->isVisible();
    }
    bool overlay_is_popover() {
        const auto& overlay = win_.root->overlay();
        return overlay && std::holds_alternative<BookmarksPopover>(*overlay);
    }
    std::string yml() { return read_file(yml_); }
    // Gives an empty string when nothing is selected. A test that must prove there is no selection
    // reads rows().selected() itself.
    std::string selected() { return rows().selected_id().value_or(""); }
    // Lists the rows now shown, top to bottom. Children of a collapsed group are absent, so the
    // size of this list tells whether a group is folded.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& row : rows().rows())
            out.push_back(row.id);
        return out;
    }
    // The id must be among the rows shown now, because the optional is dereferenced without a
    // check. An id inside a collapsed group has no index.
    std::size_t index(const std::string& id) { return *rows().index_of(id); }
    // An unknown part marks the test failed but still returns an empty rectangle, so the calling
    // expression can finish.
    QRect part(const QString& id) {
        const auto rect = view()->part_rect(id);
        EXPECT_TRUE(rect) << id.toStdString();
        return rect.value_or(QRect());
    }
    // Parts are named by row number, not by bookmark id, and the numbers shift when rows fold,
    // move or go away. The index is therefore looked up anew on every call and must not be kept
    // across a change.
    QRect row_rect(const std::string& id) {
        return part(QStringLiteral("bookmark-row-%1").arg(index(id)));
    }
    // Sends the key to the given widget whether or not it has focus, then flushes the root so that
    // tests can check the selection right after it without polling.
    void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(target, Qt::Key(k), mods);
        win_.root->flush_sync();
    }
    QWidget* focus() { return QApplication::focusWidget(); }

    void open_by_keys() {
        list()->setFocus(Qt::OtherFocusReason);
        key(list(), Qt::Key_B, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return popover_shown() && overlay_is_popover(); }));
        // Focus may reach the popover after it is shown, and later steps send keys to whatever has
        // the focus, so this is waited for too.
        ASSERT_TRUE(eventually([&] { return host()->isAncestorOf(focus()); }));
    }
    void click_row(const std::string& id) {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, row_rect(id).center());
    }
    void enter_edit_mode() {
        QTest::mouseClick(host()->tree().edit_toggle(), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return host()->edit_mode(); }));
    }
    // A bookmark drag from this process over row `id`, `y` px below the row's top.
    QPoint drag_over(const std::string& dragged, const std::string& id, int y) {
        // Qt's drag events hold only a bare pointer to the mime data. The fixture owns it so that
        // it outlives this call and is still there for the drop.
        drag_data_ = bookmarks::bookmark_drag_data(dragged);
        const QPoint pos(row_rect(id).left() + 120, row_rect(id).top() + y);
        QDragEnterEvent enter(pos, Qt::MoveAction, drag_data_.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view()->viewport(), &enter);
        QDragMoveEvent move(pos, Qt::MoveAction, drag_data_.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view()->viewport(), &move);
        return pos;
    }
    // Needs a drag_over() before it, which sets drag_data_. In drop_at(drag_over(...)) the
    // argument is evaluated first, so the order holds.
    void drop_at(QPoint pos) {
        QDropEvent drop(QPointF(pos), Qt::MoveAction, drag_data_.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view()->viewport(), &drop);
    }
    // The menu is looked up as soon as sendEvent() returns, so the row menu has to open without
    // blocking. It is named by row number like the other parts. The result may be null after a
    // failed check, so callers assert it before use.
    QMenu* row_menu(const std::string& id) {
        const QPoint pos = row_rect(id).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view()->viewport(), &event);
        auto* menu = view()->findChild<QMenu*>(QStringLiteral("context-menu-%1").arg(index(id)));
        EXPECT_TRUE(menu);
        return menu;
    }
    QAction* menu_item(QMenu* menu, const char* id) {
        auto* action = menu->findChild<QAction*>(QString::fromLatin1(id));
        EXPECT_TRUE(action) << id;
        return action;
    }
    void screenshot(const char* name) {
        // QPixmap::save() does not create folders, so the target folder is made first. The macro
        // must be a string literal, since it is joined to another literal on the next line.
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name));
    }
    QStringList toasts() { return win_.window->notifications().messages(); }

    fs::path home_;
    fs::path yml_;
    test_support::TestWindow win_;
    std::unique_ptr<QMimeData> drag_data_;
};

// ---- Browsing

TEST_F(BookmarksWindow, CtrlBSelectsTheActivePlaceAndTypingFilters) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    // The selection starts on Home, whose path is the profile's home folder, and not on the first
    // row.
    EXPECT_EQ(selected(), "home");
    QLineEdit* search = host()->tree().search_input();
    EXPECT_EQ(focus(), search);
    // Deep and Old are missing because Inner and Archive are collapsed.
    EXPECT_EQ(ids(), (std::vector<std::string>{"work", "docs", "inner", "home", "archive", "empty"}));
    EXPECT_TRUE(view()->part_rect("bookmark-row-0"));
    EXPECT_FALSE(view()->part_rect("bookmark-delete-0"));  // browsing: no delete buttons
    screenshot("bookmarks-browsing.png");

    // Trimmed, case-insensitive, and a match inside a collapsed group shows with its group.
    QTest::keyClicks(search, QStringLiteral("  OL"));
    // The filter comes down to "ol", which of all the labels only Old contains. Archive does not
    // match itself and is listed only as the parent.
    ASSERT_TRUE(eventually([&] { return ids() == std::vector<std::string>{"archive", "old"}; }));
    search->clear();
    // Back to six rows means Old is hidden again: filtering showed the inside of Archive without
    // leaving it expanded.
    ASSERT_TRUE(eventually([&] { return ids().size() == 6; }));

    // Up and Down from the first row; Enter opens the place and closes the popover.
    EXPECT_EQ(selected(), "work");
    key(search, Qt::Key_Up);
    // Up on the first row stays there and does not wrap round to Empty.
    EXPECT_EQ(selected(), "work");
    key(search, Qt::Key_Down);
    EXPECT_EQ(selected(), "docs");
    key(search, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !popover_shown() && !win_.root->overlay(); }));
    ASSERT_TRUE(eventually([&] {
        return win_.root->state().snapshot_cached().left.path == (home_ / "files" / "docs").string();
    }));
}

TEST_F(BookmarksWindow, EnterOnAGroupFoldsItAndLeavesNoRowSelected) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    QLineEdit* search = host()->tree().search_input();
    // The selection starts on Home, row 3, so three presses go through Inner and Docs to Work, row
    // 0.
    key(search, Qt::Key_Up);
    key(search, Qt::Key_Up);
    key(search, Qt::Key_Up);
    ASSERT_EQ(selected(), "work");
    key(search, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return ids().size() == 4; }));
    // Folding Work hides Docs and Inner, which takes six rows down to four.
    EXPECT_EQ(ids(), (std::vector<std::string>{"work", "home", "archive", "empty"}));
    EXPECT_EQ(rows().selected(), std::nullopt);
    EXPECT_TRUE(popover_shown());
    // Work was the only group with this flag, so its absence from the whole file proves that the
    // fold was saved.
    EXPECT_EQ(yml().find("expanded: true"), std::string::npos) << yml();
    // The chevron opens it again.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, part("bookmark-chevron-0").center());
    ASSERT_TRUE(eventually([&] { return ids().size() == 6; }));
}

TEST_F(BookmarksWindow, TheButtonTogglesAndDoesNothingUnderAConfirmation) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    auto* button = win_.window->findChild<QToolButton*>(QStringLiteral("bookmarks"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return popover_shown(); }));
    EXPECT_TRUE(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !popover_shown() && !win_.root->overlay(); }));
    EXPECT_FALSE(button->isChecked());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return popover_shown(); }));
    // Docs holds slot 1, so giving it to Home raises the confirmation. The call goes to the root
    // directly because the row menu disables slots that others hold.
    win_.root->assign_slot_to_bookmark("home", 1);
    ASSERT_TRUE(eventually([&] { return win_.window->dialogs().top_id() == "slot-confirm"; }));
    QTest::mouseClick(button, Qt::LeftButton);
    // Nothing is expected to change, so there is no condition to poll for. The flush lets any
    // effect of the click show before the checks.
    win_.root->flush_sync();
    EXPECT_EQ(win_.window->dialogs().top_id(), QStringLiteral("slot-confirm"));
    // The button stays checked although the overlay is now the dialog and not the popover.
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(std::holds_alternative<ModalDialog>(*win_.root->overlay()));
}

TEST_F(BookmarksWindow, UnloadableBookmarksShowTheUnavailableToast) {
    // The bracket is never closed, so this is not valid YAML and the file cannot be parsed.
    write_bookmarks("version: 1\ntree: [\n");
    ASSERT_NO_FATAL_FAILURE(start());
    key(list(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return toasts().contains(QStringLiteral("Bookmarks are unavailable")); }));
    EXPECT_FALSE(win_.root->overlay());
    EXPECT_FALSE(win_.window->dialogs().has_dialog());
}

// ---- Edit mode

TEST_F(BookmarksWindow, TheFooterAddsANamedGroupUnderTheSelectedGroup) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    ASSERT_NO_FATAL_FAILURE(enter_edit_mode());
    // Edit mode moves the focus from the search field to the list itself.
    EXPECT_EQ(focus(), view());
    click_row("work");
    auto* footer = host()->findChild<QWidget*>(QStringLiteral("bookmarks-new-group-footer"));
    ASSERT_TRUE(footer && footer->isVisible());
    // The press alone is enough to add the group; no release is sent.
    QTest::mousePress(footer, Qt::LeftButton);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(eventually([&] {
        editor = host()->findChild<QLineEdit*>(QStringLiteral("bookmark-rename"));
        return editor && editor->isVisible() && editor->hasFocus();
    }));
    EXPECT_EQ(editor->text(), QStringLiteral("New group"));
    // The id is made for the new group and is known here only while its rename is open, so it is
    // taken before Enter ends that.
    const std::string id = *host()->renaming_id();
    // Under Work, after its children.
    EXPECT_EQ(rows().rows()[index(id)].depth, 1u);
    // The typed text has to replace "New group" entirely: the later search for "label: Projects"
    // would miss a label that still began with the old text.
    QTest::keyClicks(editor, QStringLiteral("Projects"));
    key(editor, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return yml().find("label: Projects") != std::string::npos; }));
    // The two spaces before the dash place the entry one level down, among the children of Work.
    EXPECT_NE(yml().find("  - id: " + id + "\n    kind: group\n    label: Projects"), std::string::npos)
        << yml();
    EXPECT_FALSE(host()->renaming_id());
}

TEST_F(BookmarksWindow, ASecondClickRenamesAndABlankRenameKeepsTheLabel) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    ASSERT_NO_FATAL_FAILURE(enter_edit_mode());
    click_row("home");
    // The first click only selects. The short wait gives an editor that opens late the time to
    // appear before its absence is checked.
    QTest::qWait(20);
    EXPECT_EQ(host()->findChild<QLineEdit*>(QStringLiteral("bookmark-rename")), nullptr);
    click_row("home");
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(eventually([&] {
        editor = host()->findChild<QLineEdit*>(QStringLiteral("bookmark-rename"));
        return editor && editor->hasFocus();
    }));
    editor->setText("Base");
    key(editor, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return yml().find("label: Base") != std::string::npos; }));

    // The first of these clicks moves the selection to Docs and the second one, on the selected
    // row, opens the editor.
    click_row("docs");
    click_row("docs");
    ASSERT_TRUE(eventually([&] {
        editor = host()->findChild<QLineEdit*>(QStringLiteral("bookmark-rename"));
        return editor && editor->hasFocus();
    }));
    editor->clear();
    key(editor, Qt::Key_Return);  // a blank Enter keeps it open
    EXPECT_TRUE(host()->renaming_id());
    // Taking the focus away ends the rename even with a blank field, and the old label stays.
    view()->setFocus(Qt::MouseFocusReason);  // a click elsewhere
    ASSERT_TRUE(eventually([&] { return !host()->renaming_id(); }));
    EXPECT_NE(yml().find("label: Docs"), std::string::npos);
}

TEST_F(BookmarksWindow, DragsMoveAsTheIndicatorShows) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    ASSERT_NO_FATAL_FAILURE(enter_edit_mode());
    const std::string before = yml();

    // Onto itself: nothing changes.
    drop_at(drag_over("home", "home", 16));
    // The file must stay the same, so there is no change to wait for; a fixed pause gives a wrong
    // write time to reach the disk.
    QTest::qWait(30);
    EXPECT_EQ(yml(), before);

    // The lower half of Docs draws a line above Inner (the same depth), and the drop lands there.
    drag_over("home", "docs", 20);
    // The target is stored as "after Docs" but drawn as a line above Inner, the next row, so the
    // delegate's drop value and the row that shows it differ.
    EXPECT_EQ(rows().drop(), (bookmarks::DropPair{index("docs"), bookmarks::DropPosition::After}));
    EXPECT_TRUE(bookmarks::drop_indicator(rows().rows(), index("inner"), rows().drop()).line_above);
    screenshot("bookmarks-edit-drop.png");
    drop_at(drag_over("home", "docs", 20));
    ASSERT_TRUE(eventually([&] { return yml() != before; }));
    EXPECT_NE(yml().find("  - id: docs\n"), std::string::npos);
    // The indented form matches only entries inside a group. Home began at the top level, so
    // finding it between Docs and Inner proves that it moved into Work.
    EXPECT_LT(yml().find("  - id: docs\n"), yml().find("  - id: home\n"));
    EXPECT_LT(yml().find("  - id: home\n"), yml().find("  - id: inner\n"));

    // The middle of the empty group: into it.
    drop_at(drag_over("home", "empty", 16));
    ASSERT_TRUE(eventually([&] {
        return yml().find("label: Empty\n  children:\n  - id: home") != std::string::npos;
    })) << yml();

    // Hovering a collapsed group's middle opens it.
    ASSERT_EQ(ids().size(), 6u);
    drag_over("docs", "archive", 16);
    ASSERT_TRUE(eventually([&] { return rows().index_of("old").has_value(); }));
    EXPECT_NE(yml().find("label: Archive\n  slot: 3\n  children:\n  - id: old"), std::string::npos);
    // The flag is saved after a group's children, so the one just before the entry of Empty is
    // Archive's.
    EXPECT_NE(yml().find("expanded: true\n- id: empty"), std::string::npos) << yml();
    drop_at(drag_over("docs", "archive", 16));
    // Docs stood in Work, ahead of Old, until now. The order turns round only once Docs has landed
    // behind Old in Archive.
    ASSERT_TRUE(eventually([&] { return yml().find("  - id: old\n") < yml().find("  - id: docs\n"); }));
    // A finished drop must leave neither a drag source nor a drop target behind, or the rows would
    // go on showing the drag.
    EXPECT_FALSE(rows().drag_source_id());
    EXPECT_EQ(rows().drop().position, bookmarks::DropPosition::None);
}

// ---- The row menu and slots

TEST_F(BookmarksWindow, TheMenuGivesAFreeSlotClearsTheCheckedOneAndGreysTheTaken) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    QMenu* menu = row_menu("home");
    ASSERT_TRUE(menu);
    // Home holds slot 2, Docs holds slot 1 and nobody holds slot 4, which gives one example each
    // of own, taken and free.
    QAction* own = menu_item(menu, "bookmark-menu-slot-2");
    QAction* taken = menu_item(menu, "bookmark-menu-slot-1");
    QAction* free = menu_item(menu, "bookmark-menu-slot-4");
    EXPECT_TRUE(own->isChecked() && own->isEnabled());
    EXPECT_FALSE(taken->isEnabled());
    EXPECT_TRUE(free->isEnabled() && !free->isChecked());
    // Qt menus show the text after a tab as the shortcut column.
    EXPECT_EQ(free->text(), QStringLiteral("Slot 4\tCtrl+4"));
    // U+2318 is the Mac Command sign, which must not appear in the shortcut hint here.
    EXPECT_FALSE(menu_item(menu, "bookmark-menu-slot-10")->text().contains(QChar(0x2318)));
    free->trigger();
    // trigger() runs the action but does not close the menu as a real click would, so it is closed
    // by hand.
    menu->close();
    ASSERT_TRUE(eventually([&] { return yml().find("label: Home\n  slot: 4") != std::string::npos; }));

    menu = row_menu("home");
    ASSERT_TRUE(menu);
    QAction* four = menu_item(menu, "bookmark-menu-slot-4");
    EXPECT_TRUE(four->isChecked());
    // Choosing the slot that is already checked takes it away from the bookmark.
    four->trigger();
    menu->close();
    // The slot line is written between label and target, so the two standing next to each other
    // shows that Home has no slot.
    ASSERT_TRUE(eventually([&] { return yml().find("label: Home\n  target") != std::string::npos; }));
}

TEST_F(BookmarksWindow, DeletingAGroupWithChildrenAsksFirstAndAPlaceGoesAtOnce) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    ASSERT_NO_FATAL_FAILURE(enter_edit_mode());
    const auto alert_shown = [&] {
        return win_.window->dialogs().top_id() == QStringLiteral("bookmark-delete-group");
    };
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                      part(QStringLiteral("bookmark-delete-%1").arg(index("work"))).center());
    ASSERT_TRUE(eventually(alert_shown));
    EXPECT_TRUE(win_.root->delete_group_dialog_open());
    auto* title = win_.window->findChild<QLabel*>(QStringLiteral("bookmark-delete-group-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Delete \"Work\"?"));
    screenshot("bookmarks-delete-group.png");
    // The key goes to whatever has the focus, so this also relies on the alert having taken it
    // from the popover.
    key(focus(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !alert_shown() && popover_shown(); }));
    EXPECT_FALSE(win_.root->delete_group_dialog_open());
    EXPECT_NE(yml().find("id: work"), std::string::npos);

    // Asked again; Delete removes it with its children.
    QMenu* menu = row_menu("work");
    ASSERT_TRUE(menu);
    menu_item(menu, "bookmark-menu-delete")->trigger();
    menu->close();
    ASSERT_TRUE(eventually(alert_shown));
    QTest::mouseClick(win_.window->findChild<QPushButton*>(QStringLiteral("bookmark-delete-group-confirm")),
                      Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return yml().find("id: work") == std::string::npos; }));
    // Deep sits two levels down, in Inner inside Work, so the delete has to reach nested groups as
    // well.
    EXPECT_EQ(yml().find("id: deep"), std::string::npos);
    EXPECT_FALSE(win_.root->delete_group_dialog_open());
    ASSERT_TRUE(eventually([&] { return popover_shown(); }));

    // A place goes without a question.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                      part(QStringLiteral("bookmark-delete-%1").arg(index("home"))).center());
    ASSERT_TRUE(eventually([&] { return yml().find("id: home") == std::string::npos; }));
    EXPECT_FALSE(alert_shown());
}

TEST_F(BookmarksWindow, ASlotHeldByAnotherAsksAndEveryAnswerLeadsBackToThePopover) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    const auto confirm_shown = [&] { return win_.window->dialogs().top_id() == QStringLiteral("slot-confirm"); };
    const auto back = [&] {
        return !confirm_shown() && popover_shown() && overlay_is_popover() &&
               host()->isAncestorOf(focus());
    };
    // OK comes last because it moves slot 1 to Home; after that Docs no longer holds it and the
    // question would not come up again.
    for (const char* answer : {"slot-confirm-no", "slot-confirm-cancel", "slot-confirm-ok"}) {
        win_.root->assign_slot_to_bookmark("home", 1);
        ASSERT_TRUE(eventually(confirm_shown)) << answer;
        auto* message = win_.window->findChild<QLabel*>(QStringLiteral("slot-confirm-message"));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text(), QStringLiteral("Slot 1 is assigned to «Docs». Replace it?"));
        // The popover is hidden while the question is up, and back() checks that it returns with
        // the focus inside it.
        EXPECT_FALSE(popover_shown());
        QTest::mouseClick(win_.window->findChild<QPushButton*>(QString::fromLatin1(answer)),
                          Qt::LeftButton);
        ASSERT_TRUE(eventually(back)) << answer;
        if (std::string(answer) != "slot-confirm-ok") {
            EXPECT_NE(yml().find("label: Docs\n    slot: 1"), std::string::npos) << answer;
        }
    }
    ASSERT_TRUE(eventually([&] { return yml().find("label: Home\n  slot: 1") != std::string::npos; }));
    EXPECT_EQ(yml().find("label: Docs\n    slot: 1"), std::string::npos);
    // The rows on screen must carry the new slot too, not just the file.
    EXPECT_EQ(rows().rows()[index("home")].slot, std::uint8_t(1));

    // Escape is Cancel.
    win_.root->assign_slot_to_bookmark("docs", 3);
    ASSERT_TRUE(eventually(confirm_shown));
    key(focus(), Qt::Key_Escape);
    ASSERT_TRUE(eventually(back));
    EXPECT_FALSE(win_.root->modal_dialog());
}

TEST_F(BookmarksWindow, SlotJumpsOpenAPlaceAScopedPopoverOrAToast) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    key(list(), Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] {
        return win_.root->state().snapshot_cached().left.path == (home_ / "files" / "docs").string();
    }));
    EXPECT_FALSE(win_.root->overlay());
    // The listing loads under an interaction lock, which holds jumps back.
    ASSERT_TRUE(eventually([&] {
        // The flush is part of the poll, so each try reads the state after pending changes have
        // been applied.
        win_.root->flush_sync();
        return !win_.root->state().snapshot_cached().left.interaction_locked &&
               !win_.root->state().listing_loading(false);
    }));

    list()->setFocus(Qt::OtherFocusReason);
    key(list(), Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return popover_shown(); }));
    // Slot 3 holds a group, so the popover shows only Archive and its child, opened out although
    // the group is saved as collapsed.
    EXPECT_EQ(ids(), (std::vector<std::string>{"archive", "old"}));
    EXPECT_TRUE(host()->scoped());
    QTest::mouseClick(host()->tree().edit_toggle(), Qt::LeftButton);
    QTest::qWait(30);
    // A scoped popover ignores the edit button, and the next check finds no chevron, so its group
    // cannot be folded from there.
    EXPECT_FALSE(host()->edit_mode());
    EXPECT_FALSE(view()->part_rect("bookmark-chevron-0"));
    key(focus(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !popover_shown(); }));
    // Closing has to clear the scope from the state as well as hide the popover.
    EXPECT_FALSE(win_.root->state().snapshot_cached().bookmarks_view_root);

    list()->setFocus(Qt::OtherFocusReason);
    key(list(), Qt::Key_5, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return toasts().contains(QStringLiteral("Bookmark slot 5 is empty")); }));
    EXPECT_FALSE(win_.root->overlay());
}

TEST_F(BookmarksWindow, ABackdropPressClosesThePopover) {
    write_tree();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    // A point near the corner of the dialog layer lies outside the popover, so the press lands on
    // the backdrop.
    QTest::mouseClick(&win_.window->dialogs(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(eventually([&] { return !popover_shown() && !win_.root->overlay(); }));
}

}  // namespace
}  // namespace orvane::app
