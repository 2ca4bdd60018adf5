// The bookmark forms on the real window, over a real state whose bookmarks.yml holds groups
// and slots and whose registry holds fake file-system plug-ins under two schemes beside one
// that calls itself "file". The add-bookmark dialog: Ctrl+Shift+B with the name field, the
// Folder field's picker by keys and by click, a preset slot another bookmark holds, the row
// and tab menus' item, preview tabs and a pending agreement. The connect dialog: Ctrl+K with
// its schemes, its reset at each opening, the connect through the fake plug-in, the bookmark
// saved with it, the picker's Enter, no schemes, a refused connection and unavailable
// bookmarks. Every add is read back from bookmarks.yml. Screenshots of the add-bookmark
// dialog with its open picker, of its slot confirmation and of the connect dialog with its
// bookmark form go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "orvane/app/bookmarks/group_pick.hpp"
#include "orvane/app/dialogs/connect_dialog.hpp"
#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/context_menu.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

using bookmarks::AddBookmarkDialogHost;
using dialogs::connect::ConnectDialogHost;
using vfs::testing::FakeFactory;
using panel::context_menu_gate::ContextMenuGate;
using test_support::eventually;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

// Drives the add-bookmark and connect dialogs with real key and mouse events and checks the
// outcome from outside. SetUp() writes a profile with a seeded bookmarks.yml, and start() then
// builds registry, state and window on top of it. Input goes through helpers that flush the root
// view's pending sync, and whatever settles later is polled with eventually(). Results are read
// from the overlay and dialog layer, the state snapshot, the URIs the fake plug-ins recorded and
// the YAML text, whose indentation shows how deep a bookmark was placed.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How a test's window starts: the agreement accepted, the fake plug-ins registered.
struct Start {
    bool accepted = true;
    bool plugins = true;
};

// SetUp() prepares the disk and leaves the window to start(), which a test calls itself. That gap
// lets a test pick other options or replace bookmarks.yml before the state reads it.
class AddBookmarkWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The profile is emptied before HOME and the bookmarks path are looked up, so both paths
        // below belong to the fresh profile.
        test_support::empty_profile();
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        fs::create_directories(home_ / "files" / "docs");
        std::ofstream(home_ / "files" / "notes.txt") << "notes";
        yml_ = *core::bookmarks_path();
        fs::create_directories(yml_.parent_path());
        const std::string files = (home_ / "files").string();
        // Slot 1 belongs to "docs" inside "work", slot 3 to the empty group "archive", and slot 5
        // is free; the slot test relies on all three. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement.
        std::ofstream(yml_) << ("version: 1\n"
                                "tree:\n"
                                "- id: work\n  kind: group\n  label: Work\n  expanded: true\n  children:\n"
                                "  - id: docs\n    kind: place\n    label: Docs\n    slot: 1\n"
                                "    target:\n      path: " + files + "/docs\n"
                                "- id: archive\n  kind: group\n  label: Archive\n  slot: 3\n  children: []\n");
    }
    void TearDown() override {
        // The gate is a shared instance outside the fixture, so a menu left open by a failed test
        // is closed here, ahead of the window it was opened over.
        if (QMenu* menu = ContextMenuGate::instance().open_menu()) menu->close();
        win_.close();
    }

    // A fatal assertion leaves just the function it stands in, so callers wrap this and the open
    // helpers in ASSERT_NO_FATAL_FAILURE; without that a test would go on with a window that was
    // not built.
    void start(Start how = {}) {
        const bool accepted = how.accepted;
        if (accepted) {
            // Accepted before the state is built, and matched by agreement_pending below, so the
            // stored answer and the window's option agree.
            ASSERT_TRUE(core::accept_agreement("eula-eap1"));
        }
        vfs::MountRegistry registry = *vfs::MountRegistry::make();
        if (how.plugins) {
            // The registration order is the order in which the connect dialog lists the schemes:
            // "memfs" before "remote".
            for (const auto& factory : {local_, memfs_, remote_})
                ASSERT_TRUE(registry.register_factory(factory));
        }
        // The registry moves into the state, but the fixture keeps its shared pointers to the
        // factories. That is how a test can still make a plug-in refuse or read its calls.
        auto state = core::app::AppState::with_registries(std::move(registry), {}, {});
        test_support::TestWindow::Options options;
        options.agreement_pending = !accepted;
        win_.build(std::make_unique<AppStatePort>(std::move(state)), options);
        navigation::install_navigation(*win_.root);
        ASSERT_TRUE(win_.show(1200, 760));
        // Shortcuts are sent to the list, so the left panel's list gets the focus first.
        list()->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
    }

    // False is the left panel's list, true the right one's.
    QAbstractScrollArea* list(bool side = false) {
        return win_.window->findChild<QAbstractScrollArea*>(side ? QStringLiteral("list-1")
                                                                 : QStringLiteral("list-0"));
    }
    AddBookmarkDialogHost* dialog() { return win_.root->add_bookmark_dialog_host(); }
    bookmarks::BookmarkGroupPickField& field() { return dialog()->group_field(); }
    // The dialog has to be the top one: while the slot confirmation lies over it this is false.
    // has_dialog() is asked first, so top_id() is read only when there is a dialog.
    bool dialog_shown() {
        return win_.window->dialogs().has_dialog() &&
               win_.window->dialogs().top_id() == QStringLiteral("add-bookmark") && dialog()->isVisible();
    }
    // The window's dialog layer and the root view's overlay are separate records, and a dialog
    // counts as gone when both are empty.
    bool no_dialog() { return !win_.window->dialogs().has_dialog() && !win_.root->overlay(); }
    QWidget* focus() { return QApplication::focusWidget(); }
    // The flush brings the root view up to date with the key, so a check right after it does not
    // see the earlier state.
    void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(target, Qt::Key(k), mods);
        win_.root->flush_sync();
    }
    // Key_B opens the dialog without a slot, and a digit presets one: Ctrl+Shift+3 asks for slot
    // 3. Being visible is not enough to go on, since keys typed before the name field has the
    // focus could go elsewhere.
    void open_by_keys(int k = Qt::Key_B) {
        list()->setFocus(Qt::OtherFocusReason);
        key(list(), k, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
        ASSERT_TRUE(eventually([&] { return focus() == dialog()->name_input(); }));
    }
    void name(const QString& text) {
        // Selecting first makes the typed text replace the name already in the field.
        dialog()->name_input()->selectAll();
        QTest::keyClicks(dialog()->name_input(), text);
    }
    std::string yml() { return read_file(yml_); }
    // The ids of the rows as the picker lists them now, so a search narrows this result too.
    std::vector<std::string> picker_ids() {
        std::vector<std::string> out;
        for (const auto& row : field().tree().delegate().rows())
            out.push_back(row.id);
        return out;
    }
    void screenshot(const char* name, QWidget* popup = nullptr) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        QImage image = win_.window->grab().toImage();
        if (popup) {
            // The popup is a window of its own: drawn over the main window where it sits.
            QPainter painter(&image);
            painter.drawPixmap(win_.window->mapFromGlobal(popup->pos()), popup->grab());
        }
        EXPECT_TRUE(image.save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name));
    }

    // ---- The connect dialog
    ConnectDialogHost* connect() { return win_.root->connect_dialog_host(); }
    bool connect_shown() {
        return win_.window->dialogs().has_dialog() &&
               win_.window->dialogs().top_id() == QStringLiteral("connect") && connect()->isVisible();
    }
    // Waits for the dialog and then for the focus in the URI field, for the same reason as
    // open_by_keys().
    void open_connect() {
        list()->setFocus(Qt::OtherFocusReason);
        key(list(), Qt::Key_K, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return connect_shown(); }));
        ASSERT_TRUE(eventually([&] { return focus() == connect()->uri_input(); }));
    }
    // Looked up by object name at each call, so no pointer is kept from one opening to the next.
    // The result is null when there is no such button.
    QPushButton* connect_ok() {
        return win_.window->findChild<QPushButton*>(QStringLiteral("connect-ok"));
    }
    QStringList scheme_menu() {
        QStringList out;
        // A picker without a menu gives an empty list.
        if (QMenu* menu = connect()->scheme_picker()->menu())
            for (QAction* action : menu->actions())
                out << action->text();
        return out;
    }
    // The URIs the plug-in was probed with, oldest first. An empty result shows that no connection
    // was tried through that protocol.
    std::vector<std::string> uris_asked(const std::shared_ptr<FakeFactory>& factory, const char* proto) {
        std::vector<std::string> out;
        for (const auto& call : factory->proto(proto)->probe_calls())
            out.push_back(call.uri);
        return out;
    }
    std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    fs::path home_;
    fs::path yml_;
    test_support::TestWindow win_;
    // Registered in this order; the one named "file" is never offered.
    std::shared_ptr<FakeFactory> local_ =
        FakeFactory::with_protocols("file", {{"local", {"local"}, {}, true}});
    std::shared_ptr<FakeFactory> memfs_ =
        FakeFactory::with_protocols("memfs", {{"memfs", {"memfs"}, {}, true}});
    std::shared_ptr<FakeFactory> remote_ =
        FakeFactory::with_protocols("remote", {{"remote", {"remote"}, {}, true}});
};

TEST_F(AddBookmarkWindow, CtrlShiftBAddsTheListingAtTheTopLevel) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    EXPECT_EQ(field().label(), QStringLiteral("Bookmarks"));
    // The root view's own record must name the dialog, besides the dialog layer showing it.
    EXPECT_TRUE(std::holds_alternative<AddBookmarkDialog>(*win_.root->overlay()));

    // Three spaces are a name without content, so OK has to be off although the field is not
    // empty.
    name(QStringLiteral("   "));
    EXPECT_FALSE(win_.window->findChild<QPushButton*>(QStringLiteral("add-bookmark-ok"))->isEnabled());
    // Enter with a blank name keeps the dialog.
    key(dialog()->name_input(), Qt::Key_Return);
    EXPECT_TRUE(dialog_shown());

    name(QStringLiteral("Mine"));
    EXPECT_TRUE(win_.window->findChild<QPushButton*>(QStringLiteral("add-bookmark-ok"))->isEnabled());
    key(dialog()->name_input(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    const std::string text = yml();
    // Two spaces before "label" are the indentation of a top-level node; inside a group it would
    // be four.
    EXPECT_NE(text.find("\n  label: Mine\n"), std::string::npos) << text;
    // No navigation came before, so the listing that gets bookmarked is the home folder.
    EXPECT_NE(text.find("path: " + home_.string() + "\n"), std::string::npos) << text;
}

TEST_F(AddBookmarkWindow, TheFolderFieldPicksAGroupByKeys) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    name(QStringLiteral("Picked"));
    key(dialog()->name_input(), Qt::Key_Tab);
    ASSERT_TRUE(eventually([&] { return focus() == &field(); }));
    // On the closed field Enter opens the picker and does not confirm the dialog.
    key(&field(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return field().is_open() && field().popup()->isVisible(); }));
    EXPECT_LE(field().popup()->height(), bookmarks::BookmarkGroupPickField::kPopupMaxHeight);
    // The root row comes first and stands for the top level. The groups follow, while "docs", a
    // place inside "work", is not offered.
    EXPECT_EQ(picker_ids(), (std::vector<std::string>{"__bookmark_picker_root__", "work", "archive"}));
    screenshot("add-bookmark-picker.png", field().popup());

    QLineEdit* search = field().tree().search_input();
    ASSERT_TRUE(eventually([&] { return focus() == search; }));
    QTest::keyClicks(search, QStringLiteral("arch"));
    // The search keeps the root row beside the matches, which is why "archive" is at index 1 and
    // one Down reaches it.
    ASSERT_TRUE(eventually(
        [&] { return picker_ids() == std::vector<std::string>{"__bookmark_picker_root__", "archive"}; }));
    key(search, Qt::Key_Down);
    EXPECT_EQ(field().tree().delegate().selected(), 1u);
    key(search, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !field().is_open(); }));
    EXPECT_EQ(field().label(), QStringLiteral("Archive"));
    // The Enter that picked the group must end in the picker; had it gone on to the dialog, the
    // bookmark would be added already.
    EXPECT_TRUE(dialog_shown());
    ASSERT_TRUE(eventually([&] { return focus() == &field(); }));

    // With a group just picked and the focus back on the field, Enter now confirms the dialog
    // instead of opening the picker again.
    key(&field(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    const std::string text = yml();
    // Inside the archive group: one level deeper than the top.
    EXPECT_NE(text.find("children:\n  - id: "), std::string::npos) << text;
    // Four spaces put the new node one level down, inside a group.
    EXPECT_NE(text.find("\n    label: Picked\n"), std::string::npos) << text;
}

TEST_F(AddBookmarkWindow, AClickOpensThePickerAndReopeningStartsAtTheTop) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    QTest::mouseClick(field().click_area(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(eventually([&] { return field().is_open(); }));
    // Row 0 is the root row, so row 1 is "work". Closing the popup without Enter keeps the
    // selected row as the choice.
    field().tree().delegate().select_row(1);
    field().close_popup();
    EXPECT_EQ(field().label(), QStringLiteral("Work"));

    QTest::mouseClick(win_.window->findChild<QPushButton*>(QStringLiteral("add-bookmark-cancel")),
                      Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    EXPECT_EQ(yml().find("Picked"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(open_by_keys());
    EXPECT_EQ(field().label(), QStringLiteral("Bookmarks"));
    // No parent id means the top level: the "Work" chosen before the cancel must not carry over.
    EXPECT_EQ(field().selected_parent_id(), std::nullopt);
    key(dialog()->name_input(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
}

TEST_F(AddBookmarkWindow, APresetSlotAnotherHoldsAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Polled with eventually(), because the confirmation takes the place of the dialog after the
    // key has been handled.
    const auto confirm_shown = [&] {
        return win_.window->dialogs().has_dialog() &&
               win_.window->dialogs().top_id() == QStringLiteral("slot-confirm");
    };
    const auto answer = [&](const char* id) {
        QTest::mouseClick(win_.window->findChild<QPushButton*>(QString::fromLatin1(id)), Qt::LeftButton);
        win_.root->flush_sync();
    };

    // Cancel: back to the dialog as it was.
    ASSERT_NO_FATAL_FAILURE(open_by_keys(Qt::Key_3));
    name(QStringLiteral("Kept"));
    key(dialog()->name_input(), Qt::Key_Return);
    ASSERT_TRUE(eventually(confirm_shown));
    auto* message = win_.window->findChild<QLabel*>(QStringLiteral("slot-confirm-message"));
    ASSERT_TRUE(message);
    // The message has to name the present holder of slot 3, which is the seeded "archive" group.
    EXPECT_TRUE(message->text().contains(QStringLiteral("Archive"))) << message->text().toStdString();
    screenshot("add-bookmark-slot-confirm.png");
    answer("slot-confirm-cancel");
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
    // Cancel returns to the same input, so the typed name is still there and nothing was written.
    EXPECT_EQ(dialog()->name_input()->text(), QStringLiteral("Kept"));
    EXPECT_TRUE(std::holds_alternative<AddBookmarkDialog>(*win_.root->overlay()));
    EXPECT_EQ(yml().find("Kept"), std::string::npos);

    // No: added without the slot, no dialog left.
    key(dialog()->name_input(), Qt::Key_Return);
    ASSERT_TRUE(eventually(confirm_shown));
    answer("slot-confirm-no");
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    core::app::AppState* state = win_.root->state().state();
    EXPECT_NE(yml().find("label: Kept"), std::string::npos);
    // Answering No adds the bookmark but leaves the slot with its holder.
    EXPECT_EQ(state->bookmark_slot_occupant_id(3), std::optional<std::string>("archive"));

    // Replace: the slot moves to the new bookmark.
    ASSERT_NO_FATAL_FAILURE(open_by_keys(Qt::Key_3));
    name(QStringLiteral("Moved"));
    key(dialog()->name_input(), Qt::Key_Return);
    ASSERT_TRUE(eventually(confirm_shown));
    answer("slot-confirm-ok");
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    const auto holder = state->bookmark_slot_occupant_id(3);
    // The holder is dereferenced next, so an empty slot has to stop the test here.
    ASSERT_TRUE(holder);
    EXPECT_EQ(state->bookmark_node_label(*holder), std::optional<std::string>("Moved"));
    EXPECT_NE(yml().find("label: Moved"), std::string::npos);

    // With the popover open the slot goes to its selected row.
    list()->setFocus(Qt::OtherFocusReason);
    // Ctrl+B without Shift opens the bookmarks popover, not the dialog.
    key(list(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] {
        return win_.root->overlay() && std::holds_alternative<BookmarksPopover>(*win_.root->overlay());
    }));
    bookmarks::BookmarksListHost* popover = win_.root->existing_bookmarks_list_host();
    popover->select_row_by_id("docs");
    // Slot 5 is free, so no confirmation comes up and "docs" gives up slot 1 for it.
    win_.root->assign_bookmark_slot(5);
    win_.root->flush_sync();
    EXPECT_EQ(state->bookmark_slot_occupant_id(5), std::optional<std::string>("docs"));
    EXPECT_FALSE(dialog()->isVisible());
    // Slot 3 is held: the popover's own confirmation asks, and the row takes it.
    popover->select_row_by_id("docs");
    win_.root->assign_bookmark_slot(3);
    win_.root->flush_sync();
    ASSERT_TRUE(eventually(confirm_shown));
    EXPECT_FALSE(dialog()->isVisible());
    answer("slot-confirm-ok");
    ASSERT_TRUE(eventually([&] { return !confirm_shown(); }));
    EXPECT_EQ(state->bookmark_slot_occupant_id(3), std::optional<std::string>("docs"));
    // By now "Moved" held slot 3, and the file must show it under "Docs" in place of the 1 that
    // was seeded.
    EXPECT_NE(yml().find("label: Docs\n    slot: 3\n"), std::string::npos)
        << yml();
}

TEST_F(AddBookmarkWindow, TheRowAndTabMenusOpenIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Returns nothing, so the fatal assertions can be used inside; the calls are wrapped like
    // start(). The menu comes from the gate and is null if none was opened.
    const auto trigger_add = [&](QMenu* menu) {
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QStringLiteral("Add bookmark"))) {
                action->trigger();
                // trigger() runs the action without closing the menu, so it is closed by hand
                // before the dialog is checked.
                menu->close();
                return;
            }
        FAIL() << "no Add bookmark item";
    };
    const QPoint at = list()->mapToGlobal(QPoint(40, 40));
    const core::app::AppState* state = win_.root->state().state();
    // Walks the left listing until entry_info() has no more rows. It yields an index and not a
    // pointer, as the menu below takes the row by number, and nothing while the folder is still
    // loading.
    const auto row_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    };
    ASSERT_TRUE(eventually([&] { return row_of("files").has_value(); }));
    panel::context_menu::open_row_context_menu(*win_.root, false, *row_of("files"), at);
    ASSERT_NO_FATAL_FAILURE(trigger_add(ContextMenuGate::instance().open_menu()));
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
    // Closed again, so that the tab menu below has to open the dialog by itself.
    key(dialog()->name_input(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));

    panel::context_menu::open_tab_context_menu(*win_.root, false, true, at);
    ASSERT_NO_FATAL_FAILURE(trigger_add(ContextMenuGate::instance().open_menu()));
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
    key(dialog()->name_input(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));

}

TEST_F(AddBookmarkWindow, APreviewTabOpensNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const core::app::AppState* state = win_.root->state().state();
    const auto row_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    };
    // Goes into "files" first, as that is where the one plain file to preview lies.
    win_.root->dispatch(cmd::NavigateTo{(home_ / "files").string(), false});
    ASSERT_TRUE(eventually([&] { return row_of("notes.txt").has_value(); }));
    const std::size_t notes = *row_of("notes.txt");
    // The row can be listed while the panel is still locked, so the selection waits for the lock
    // to go.
    ASSERT_TRUE(eventually([&] { return !win_.root->state().snapshot_cached().left.interaction_locked; }));
    win_.root->dispatch(cmd::SelectEntry{notes, 0, false});
    win_.root->flush_sync();
    // F3 previews the entry under the cursor, so the cursor must have arrived on the file before
    // the key is sent.
    ASSERT_TRUE(eventually([&] { return win_.root->state().snapshot_cached().left.cursor == notes; }));
    list()->setFocus(Qt::OtherFocusReason);
    key(list(), Qt::Key_F3);
    ASSERT_TRUE(eventually([&] { return win_.root->state().snapshot_cached().right.is_preview; }));
    // The preview sits in the right panel. That panel is made active and its list focused, so the
    // shortcut meets the preview tab and not the folder on the left.
    win_.root->dispatch(cmd::ActivatePanel{true});
    list(true)->setFocus(Qt::OtherFocusReason);
    win_.root->flush_sync();
    key(list(true), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    // There is no event to wait for when nothing should happen, so a short fixed wait gives a late
    // dialog the time to appear.
    QTest::qWait(50);
    EXPECT_TRUE(no_dialog());
}

TEST_F(AddBookmarkWindow, APendingAgreementOpensNeitherDialog) {
    ASSERT_NO_FATAL_FAILURE(start({.accepted = false}));
    key(list(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    // The direct calls come after the keys, so the refusal has to hold in the open functions too
    // and not just in the shortcuts.
    win_.root->open_add_bookmark_dialog();
    key(list(), Qt::Key_K, Qt::ControlModifier);
    win_.root->open_connect_dialog();
    QTest::qWait(50);
    // Another dialog may be up while the agreement is pending, so the ids are compared instead of
    // asking for no dialog at all.
    for (const char* id : {"add-bookmark", "connect"})
        EXPECT_FALSE(win_.window->dialogs().has_dialog() &&
                     win_.window->dialogs().top_id() == QString::fromLatin1(id))
            << id;
    EXPECT_FALSE(win_.root->overlay() && (std::holds_alternative<AddBookmarkDialog>(*win_.root->overlay()) ||
                                          std::holds_alternative<ConnectDialog>(*win_.root->overlay())));
}

// ---- The connect dialog

TEST_F(AddBookmarkWindow, CtrlKOffersThePlugInSchemesAndConnectsTheActivePanel) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connect());
    EXPECT_TRUE(std::holds_alternative<ConnectDialog>(*win_.root->overlay()));
    // The content's parent is the dialog frame, which carries the fixed width.
    EXPECT_EQ(win_.window->dialogs().top_content()->parentWidget()->width(), ConnectDialogHost::kWidth);
    // The first scheme offered is preselected. "file" was registered ahead of "memfs" and must not
    // turn up here or in the menu.
    EXPECT_EQ(connect()->scheme_picker()->text(), QStringLiteral("memfs"));
    EXPECT_TRUE(connect()->scheme_picker()->isEnabled());
    EXPECT_EQ(scheme_menu(), (QStringList{"memfs", "remote"}));
    EXPECT_TRUE(connect()->uri_input()->text().isEmpty());
    EXPECT_FALSE(connect()->save_box()->isChecked());
    EXPECT_FALSE(connect_ok()->isEnabled());

    // Blank text is no URI: OK stays off and Enter connects nothing.
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("   "));
    EXPECT_FALSE(connect_ok()->isEnabled());
    key(connect()->uri_input(), Qt::Key_Return);
    EXPECT_TRUE(connect_shown());
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("box"));
    EXPECT_TRUE(connect_ok()->isEnabled());
    // A check box reacts on its indicator and label, so the click goes near its corner; the middle
    // of a wide box may lie beyond the label.
    QTest::mouseClick(connect()->save_box(), Qt::LeftButton, {}, QPoint(6, 6));
    ASSERT_TRUE(connect()->save_bookmark());

    // A second opening starts afresh.
    ASSERT_EQ(focus(), connect()->save_box());
    key(focus(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    ASSERT_NO_FATAL_FAILURE(open_connect());
    EXPECT_TRUE(connect()->uri_input()->text().isEmpty());
    EXPECT_FALSE(connect()->save_box()->isChecked());
    // The form was made at the first opening and still exists, but it must be hidden again along
    // with the cleared box.
    EXPECT_FALSE(connect()->form()->isVisible());
    EXPECT_EQ(connect()->scheme_picker()->text(), QStringLiteral("memfs"));

    // The menu picks the other scheme; the typed path is made absolute under it.
    QMenu* menu = connect()->scheme_picker()->menu();
    // Index 1 is "remote", by the order checked above.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(connect()->scheme_picker()->text(), QStringLiteral("remote"));
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("srv/data"));
    key(connect()->uri_input(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    EXPECT_EQ(uris_asked(remote_, "remote"), (std::vector<std::string>{"remote:///srv/data"}));
    EXPECT_TRUE(uris_asked(memfs_, "memfs").empty());
    ASSERT_TRUE(eventually([&] { return win_.root->state().snapshot_cached().left.uri == "remote:///srv/data"; }));
    // The box was ticked in the first opening and not in this one, so no bookmark may be written
    // for the connection.
    EXPECT_EQ(yml().find("remote:"), std::string::npos);
}

TEST_F(AddBookmarkWindow, SaveToBookmarksAddsThePlaceWithItsMountUri) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connect());
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("box"));
    QTest::mouseClick(connect()->save_box(), Qt::LeftButton, {}, QPoint(6, 6));
    ASSERT_TRUE(eventually([&] { return connect()->form()->isVisible(); }));
    // The name starts as the scheme; a later scheme change leaves it.
    EXPECT_EQ(connect()->form()->label_input()->text(), QStringLiteral("memfs"));
    // Switches to "remote" and back to "memfs", so the connection further down still goes through
    // the first plug-in.
    connect()->scheme_picker()->menu()->actions().at(1)->trigger();
    connect()->scheme_picker()->menu()->actions().at(0)->trigger();
    EXPECT_EQ(connect()->form()->label_input()->text(), QStringLiteral("memfs"));
    EXPECT_EQ(connect()->form()->group_field().label(), QStringLiteral("Bookmarks"));
    // The frame grew with the form.
    QWidget* frame = win_.window->dialogs().top_content()->parentWidget();
    // The frame is laid out again after the form appears, so its height is polled until it has
    // room for what it holds.
    ASSERT_TRUE(eventually([&] { return frame->height() >= frame->sizeHint().height(); }));
    QTest::mouseClick(connect()->form()->label_input(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return focus() == connect()->form()->label_input(); }));
    connect()->form()->label_input()->selectAll();
    QTest::keyClicks(focus(), QStringLiteral("Box"));
    screenshot("connect-bookmark-form.png");
    // Enter in the form's name field confirms the whole dialog, as it does in the URI field.
    key(focus(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    EXPECT_EQ(uris_asked(memfs_, "memfs"), (std::vector<std::string>{"memfs:///box"}));
    std::string text = yml();
    EXPECT_NE(text.find("\n  label: Box\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mount_uri: memfs:///box\n"), std::string::npos) << text;

    // The name emptied: the panel connects and no bookmark is added.
    ASSERT_NO_FATAL_FAILURE(open_connect());
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("/other"));
    QTest::mouseClick(connect()->save_box(), Qt::LeftButton, {}, QPoint(6, 6));
    // Two spaces count as no name. The box stays ticked, so it is the blank name that prevents the
    // bookmark.
    connect()->form()->label_input()->setText(QStringLiteral("  "));
    QTest::mouseClick(connect_ok(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    // "/other" is absolute already and gets no second slash. The list holds both connections,
    // since the fake keeps its calls for the whole test.
    EXPECT_EQ(uris_asked(memfs_, "memfs"), (std::vector<std::string>{"memfs:///box", "memfs:///other"}));
    // The file must be the same to the last byte, which also rules out a rewrite with other
    // content.
    EXPECT_EQ(yml(), text);
}

TEST_F(AddBookmarkWindow, EnterInTheConnectPickerPicksAndConnectsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connect());
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("box"));
    QTest::mouseClick(connect()->save_box(), Qt::LeftButton, {}, QPoint(6, 6));
    bookmarks::BookmarkGroupPickField& group = connect()->form()->group_field();
    group.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return focus() == &group; }));
    key(&group, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return group.is_open(); }));
    // The popup's activation comes in later on this platform; it must not land after the pick.
    ASSERT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == group.popup()->windowHandle(); }));
    QLineEdit* search = group.tree().search_input();
    ASSERT_TRUE(eventually([&] { return focus() == search; }));
    // One Down goes from the root row to "work", as no search has narrowed the rows.
    key(search, Qt::Key_Down);
    key(search, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !group.is_open(); }));
    EXPECT_EQ(group.label(), QStringLiteral("Work"));
    // Picking with Enter must leave the connect dialog open and the plug-in unasked; had the key
    // reached the dialog, "box" would have been connected.
    EXPECT_TRUE(connect_shown());
    EXPECT_TRUE(uris_asked(memfs_, "memfs").empty());

    // The next Enter confirms: the bookmark goes into the picked group.
    ASSERT_TRUE(eventually([&] { return focus() == &group; }));
    key(&group, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    EXPECT_EQ(uris_asked(memfs_, "memfs"), (std::vector<std::string>{"memfs:///box"}));
    const std::string text = yml();
    // The name was left as it started, the scheme, and four spaces place the node inside a group.
    EXPECT_NE(text.find("\n    label: memfs\n"), std::string::npos) << text;
}

TEST_F(AddBookmarkWindow, ARefusedConnectionShowsInTheStatusLine) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Set before the dialog opens, so the very first probe is refused.
    memfs_->proto("memfs")->refuse_probes(vfs_types::ErrorCode::Access);
    ASSERT_NO_FATAL_FAILURE(open_connect());
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("locked"));
    key(connect()->uri_input(), Qt::Key_Return);
    // The dialog closes although the connection fails; the error goes to the left panel's status
    // and not into the dialog.
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    ASSERT_TRUE(eventually([&] {
        const auto status = win_.root->state().snapshot_cached().left.status;
        // The status may be absent until the failure arrives, so it is tested before its text is
        // read. Just the prefix is compared, as the rest depends on the error.
        return status && status->starts_with("Connection error: ");
    }));
}

TEST_F(AddBookmarkWindow, WithoutPlugInSchemesThePickerIsOff) {
    ASSERT_NO_FATAL_FAILURE(start({.plugins = false}));
    ASSERT_NO_FATAL_FAILURE(open_connect());
    // An ellipsis stands in for the missing scheme name.
    EXPECT_EQ(connect()->scheme_picker()->text(), QStringLiteral("\u2026"));
    EXPECT_FALSE(connect()->scheme_picker()->isEnabled());
    QTest::keyClicks(connect()->uri_input(), QStringLiteral("box"));
    // A typed path alone is not enough: without a scheme there is nothing to build a URI from, so
    // OK stays off and Enter leaves the dialog open.
    EXPECT_FALSE(connect_ok()->isEnabled());
    key(connect()->uri_input(), Qt::Key_Return);
    EXPECT_TRUE(connect_shown());
    key(connect()->uri_input(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return no_dialog(); }));
}

TEST_F(AddBookmarkWindow, BookmarksUnavailableAtTheFirstOpeningKeepTheBoxOff) {
    // Replaces the seeded file with YAML that does not parse. It has to happen before start(),
    // where the state is built.
    std::ofstream(yml_) << "version: [broken";
    ASSERT_NO_FATAL_FAILURE(start());
    // Makes sure the bookmarks really are unavailable; otherwise the checks below would be testing
    // the wrong situation.
    ASSERT_FALSE(win_.root->state().snapshot_cached().bookmarks_available);
    // The second round shows that the reset at reopening does not switch the box on.
    for (int opening = 0; opening < 2; ++opening) {
        ASSERT_NO_FATAL_FAILURE(open_connect());
        EXPECT_FALSE(connect()->save_box()->isEnabled());
        // With the bookmarks unavailable the form is not even created, so code that reaches for it
        // has to expect null.
        EXPECT_EQ(connect()->form(), nullptr);
        // A disabled box ignores the click, so save_bookmark() stays false.
        QTest::mouseClick(connect()->save_box(), Qt::LeftButton, {}, QPoint(6, 6));
        EXPECT_FALSE(connect()->save_bookmark());
        key(connect()->uri_input(), Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return no_dialog(); }));
    }
}

}  // namespace
}  // namespace orvane::app
