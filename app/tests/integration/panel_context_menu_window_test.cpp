// The row menu of the file lists in the real main window, over a real state on a folder of
// files, with the default key bindings, the navigation and a recording desktop. The window
// is offscreen; the screenshot of the open menu goes to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/context_menu.hpp"
#include "orvane/app/panel/desktop_bridge.hpp"
#include "orvane/app/panel/entry_ops.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/desktop_services.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "support/eventually.hpp"
#include "support/private_bus.hpp"
#include "support/test_window.hpp"

namespace orvane::app::panel {
namespace {

using context_menu_gate::ContextMenuGate;
using test_support::eventually;

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

// Opens the menus of rows, tabs and column headers with synthetic right clicks and checks both
// their items and what choosing one does. The fixture builds the window over a small home folder
// with recorders in place of the desktop, and two virtual hooks let derived fixtures alter the
// profile or the state before the window exists. The common path is row_of() to find a row,
// right_click() to get the menu from the gate, then choose() to trigger an item. Effects are read
// from the snapshot, the clipboard, the dialogs or the recorders. Lists, application entries and
// launches arrive later, so tests poll for them.
class ContextMenuWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        fs::create_directories(home_ / "sub");
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt", "notes.txt"})
            std::ofstream(home_ / name) << name;

        // The order matters: the profile is already emptied, so files written by this hook
        // survive, and the state made on the next line can still read them.
        before_state();
        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        // Last chance to change the state directly, as the next line moves it into the window's
        // port.
        prepare(*state);
        win_.build(std::make_unique<AppStatePort>(std::move(state)));
        navigation::NavigationParts parts;
        parts.opener = opener_;
        navigation::install_navigation(*win_.root, std::move(parts));
        // The ampersand in the first name is there for the test of how menu texts are escaped.
        desktop_->apps = {{"Text & Notes", "/usr/share/applications/notes.desktop", ""},
                          {"Viewer", "/usr/share/applications/viewer.desktop", ""}};
        entry_ops::set_desktop(*win_.root, desktop_);
        ASSERT_TRUE(win_.show(1200, 760));
        list(false)->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
        ASSERT_TRUE(eventually([&] { return row_of(false, "notes.txt").has_value(); }));
        // Both sides must be loaded, since tests click in either one. A derived fixture that
        // replaces the right panel needs a notes.txt there too, or this wait fails.
        ASSERT_TRUE(eventually([&] { return row_of(true, "notes.txt").has_value(); }));
    }
    // What a fixture changes in the profile before the state reads it, and in the state
    // before the window shows it.
    virtual void before_state() {}
    virtual void prepare(core::app::AppState&) {}
    void TearDown() override {
        // The gate is one instance for the whole process, so a menu left open would still be
        // registered with it when the next test starts.
        if (QMenu* menu = ContextMenuGate::instance().open_menu()) menu->close();
        win_.close();
    }

    core::app::PanelSnapshot panel(bool side) {
        const auto snapshot = win_.root->state().snapshot_cached();
        return side ? snapshot.right : snapshot.left;
    }
    // Typed as a scroll area because clicks go to its viewport and row positions depend on its
    // scroll bar.
    QAbstractScrollArea* list(bool side) {
        return win_.window->findChild<QAbstractScrollArea*>(side ? QStringLiteral("list-1")
                                                                 : QStringLiteral("list-0"));
    }
    // Gives the first row of that side whose entry name is equal to the argument, or nullopt once
    // the index runs past the last entry. Many callers dereference the result directly, so they
    // must ask for names known to be listed.
    std::optional<std::size_t> row_of(bool side, std::string_view name) {
        const core::app::AppState* state = win_.root->state().state();
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(side, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    }
    std::string name_at(bool side, std::size_t row) {
        const auto info = win_.root->state().state()->entry_info(side, row);
        return info ? info->name : "";
    }
    // Rows are 24 pixels high: row 3 of an unscrolled list gives y = 3 * 24 + 12 = 84. A row
    // scrolled out of view gives a point outside the viewport.
    QPoint row_centre(bool side, std::size_t row) {
        return QPoint(60, int(row) * 24 + 12 - list(side)->verticalScrollBar()->value());
    }
    // A right click on the row, as the window system delivers it; the menu that opened.
    QMenu* right_click(bool side, std::size_t row) {
        QTest::mouseClick(list(side)->viewport(), Qt::RightButton, {}, row_centre(side, row));
        win_.root->flush_sync();
        // Null means that the click opened no menu, which some tests expect, so the caller has to
        // check it.
        QMenu* menu = ContextMenuGate::instance().open_menu();
        if (menu) {
            // An ASSERT cannot be used here, as it needs a function that returns void.
            EXPECT_TRUE(eventually([&] { return menu->isVisible(); }));
        }
        return menu;
    }
    // Separators become "---", so that one list comparison covers items, order and grouping. A
    // shortcut is part of the text, after a tab.
    static QStringList texts(const QMenu* menu) {
        QStringList out;
        for (const QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return out;
    }
    // Matching by prefix lets callers leave out the shortcut behind the tab. The first match wins,
    // so "Open" finds "Open\tEnter" and not "Open with", which comes after it.
    static QAction* item(const QMenu* menu, const QString& prefix) {
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->text().startsWith(prefix)) return action;
        return nullptr;
    }
    void choose(QMenu* menu, const QString& prefix) {
        QAction* action = item(menu, prefix);
        ASSERT_TRUE(action) << prefix.toStdString() << " in " << texts(menu).join('|').toStdString();
        // Triggers the action directly instead of clicking it, so the menu does not close by
        // itself and is closed on the next line. QAction ignores a trigger while it is disabled.
        action->trigger();
        menu->close();
        win_.root->flush_sync();
    }
    void screenshot(const char* name, const std::vector<QMenu*>& menus) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        // Grabbing the main window does not include its menus, so the picture is composed in an
        // image.
        QImage image = win_.window->grab().toImage();
        QPainter painter(&image);
        // Menus are windows of their own: drawn over the main window where they sit.
        for (QMenu* menu : menus)
            painter.drawPixmap(win_.window->mapFromGlobal(menu->pos()), menu->grab());
        // The painter must let go of the image before it is saved.
        painter.end();
        EXPECT_TRUE(image.save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name));
    }

    fs::path home_;
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    // Shared with the root widget, so tests can read what was requested. Its mutex guards the
    // recorded lists, and tests take it where a request may still be arriving.
    std::shared_ptr<platform::RecordingDesktop> desktop_ =
        std::make_shared<platform::RecordingDesktop>();
    test_support::TestWindow win_;
};

TEST_F(ContextMenuWindow, ARightClickMovesTheCursorAndOpensTheRowsMenu) {
    // Row 0 is the parent row; row 3 is an ordinary file in this folder.
    QMenu* menu = right_click(false, 3);
    ASSERT_TRUE(menu);
    EXPECT_EQ(panel(false).cursor, 3u);
    EXPECT_EQ(menu->objectName(), QStringLiteral("row-context-menu"));
    // A plain file on the writable local disk, with bookmarks available.
    EXPECT_EQ(texts(menu),
              (QStringList{"Open\tEnter", "Open with", "Add bookmark\tCtrl+Shift+B", "---",
                           "Copy\tCtrl+C", "Copy to Right\tF5", "Preview\tF3", "Delete\tF8",
                           "Rename\tF2", "---", "Copy path\tCtrl+Shift+C", "Copy name",
                           "Properties\tCtrl+I", "Show in File Manager"}))
        << texts(menu).join('|').toStdString();

    // Open with lists the desktop's applications, then a separator and a disabled "Other…".
    QAction* open_with = item(menu, QStringLiteral("Open with"));
    ASSERT_TRUE(open_with && open_with->menu());
    QMenu* apps = open_with->menu();
    // The submenu fills after the row menu opens. Four actions are two applications, the separator
    // and the closing item.
    ASSERT_TRUE(eventually([&] { return apps->actions().size() == 4; }))
        << texts(apps).join('|').toStdString();
    // Qt reads a single ampersand in a menu text as a mnemonic mark, so "Text & Notes" has to
    // appear as "Text && Notes" to show one.
    EXPECT_EQ(texts(apps), (QStringList{"Text && Notes", "Viewer", "---", "Other…"}));
    EXPECT_FALSE(apps->actions().back()->isEnabled());
    menu->setActiveAction(open_with);
    // The submenu is popped up by hand at the right edge of its item, where it would open in use,
    // so that the screenshot contains it.
    open_with->menu()->popup(menu->mapToGlobal(menu->actionGeometry(open_with).topRight()));
    ASSERT_TRUE(eventually([&] { return apps->isVisible(); }));
    screenshot("context-menu-row.png", {menu, apps});

    // The parent row has no menu.
    menu->close();
    EXPECT_FALSE(right_click(false, 0));
    EXPECT_EQ(ContextMenuGate::instance().open_menu(), nullptr);
}

TEST_F(ContextMenuWindow, ARightClickOnASelectedRowKeepsTheSelection) {
    const auto alpha = row_of(false, "alpha.txt");
    const auto gamma = row_of(false, "gamma.txt");
    ASSERT_TRUE(alpha && gamma);
    // Ctrl-clicks on both; the cursor ends on gamma.
    win_.root->dispatch(cmd::SelectEntry{*alpha, 1, false});
    win_.root->dispatch(cmd::SelectEntry{*gamma, 1, false});
    win_.root->flush_sync();
    // Guards the premise: if alpha were not selected, the right click would be an ordinary one on
    // an unselected row.
    ASSERT_TRUE(win_.root->state().state()->entry_info(false, *alpha)->selected);
    QMenu* menu = right_click(false, *alpha);
    ASSERT_TRUE(menu);
    // The cursor moves from gamma to the clicked alpha, while gamma stays selected.
    EXPECT_EQ(panel(false).cursor, *alpha);
    EXPECT_TRUE(win_.root->state().state()->entry_info(false, *gamma)->selected);
    // Copy name acts on the whole selection.
    choose(menu, QStringLiteral("Copy name"));
    // Names come in row order with a line feed between them and none at the end.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("alpha.txt\ngamma.txt"));
}

TEST_F(ContextMenuWindow, DeleteOnTheInactivePanelActivatesItAndOpensTheDialog) {
    // The left side has to be the active one, or the change of side below would prove nothing.
    ASSERT_FALSE(win_.root->state().active_side());
    const auto notes = row_of(true, "notes.txt");
    ASSERT_TRUE(notes);
    QMenu* menu = right_click(true, *notes);
    ASSERT_TRUE(menu);
    // The label names the opposite panel, so a menu on the right side says Left.
    EXPECT_TRUE(item(menu, QStringLiteral("Copy to Left")));
    choose(menu, QStringLiteral("Delete"));
    EXPECT_TRUE(win_.root->state().active_side());
    // Both conditions are needed: the snapshot shows that a delete was prepared, the dialog host
    // that the user is being asked.
    ASSERT_TRUE(eventually([&] {
        const auto transfer = win_.root->state().snapshot_cached().transfer;
        return transfer && transfer->kind == core::transfer::TransferKind::Delete &&
               win_.window->dialogs().has_dialog();
    }));
    // Nothing has been confirmed yet, so the file must still exist.
    EXPECT_TRUE(fs::exists(home_ / "notes.txt"));
}

TEST_F(ContextMenuWindow, CopyToRightOpensTheCopyDialog) {
    // A copy needs another folder on the right.
    win_.root->dispatch(cmd::NavigateTo{(home_ / "sub").string(), true});
    // The path may change before the listing is done, so the wait also requires that loading has
    // ended.
    ASSERT_TRUE(eventually([&] {
        return panel(true).path == (home_ / "sub").string() &&
               !win_.root->state().listing_loading(true);
    }));
    QMenu* menu = right_click(false, *row_of(false, "beta.txt"));
    ASSERT_TRUE(menu);
    choose(menu, QStringLiteral("Copy to Right"));
    ASSERT_TRUE(eventually([&] {
        const auto transfer = win_.root->state().snapshot().transfer;
        return transfer && transfer->kind == core::transfer::TransferKind::Copy &&
               win_.window->dialogs().has_dialog();
    })) << "transfer " << win_.root->state().snapshot().transfer.has_value() << " dialog "
        << win_.window->dialogs().has_dialog();
}

TEST_F(ContextMenuWindow, RenameEndsTheQuickSearchAndOpensTheInlineEdit) {
    QTest::keyClicks(list(false), QStringLiteral("gam"));
    win_.root->flush_sync();
    // Confirms that a search is running, so that its end further down can be put down to the menu.
    ASSERT_TRUE(win_.root->quick_search().active);
    QMenu* menu = right_click(false, *row_of(false, "notes.txt"));
    ASSERT_TRUE(menu);
    choose(menu, QStringLiteral("Rename"));
    EXPECT_FALSE(win_.root->quick_search().active);
    ASSERT_TRUE(panel(false).inline_edit);
    auto* field = win_.window->findChild<QLineEdit*>(QStringLiteral("inline-edit-input"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("notes.txt"));
    // The selection covers the stem without ".txt", the same as when F2 starts the rename.
    EXPECT_EQ(field->selectedText(), QStringLiteral("notes"));
}

TEST_F(ContextMenuWindow, AnApplicationOfOpenWithLaunchesTheFileWithoutActivatingTheSide) {
    QMenu* menu = right_click(true, *row_of(true, "beta.txt"));
    ASSERT_TRUE(menu);
    // The right press made the right side active; move back to the left before choosing.
    win_.root->dispatch(cmd::ActivatePanel{false});
    QMenu* apps = item(menu, QStringLiteral("Open with"))->menu();
    // Application entries arrive later than the menu, so the item is awaited before choose() looks
    // for it.
    ASSERT_TRUE(eventually([&] { return item(apps, QStringLiteral("Viewer")) != nullptr; }));
    choose(apps, QStringLiteral("Viewer"));
    // choose() closed the submenu it was given; the row menu above it is closed separately.
    menu->close();
    ASSERT_TRUE(eventually([&] {
        // The lock is taken anew on each poll and released between polls, so the recorder can
        // write its entry in the meantime.
        std::lock_guard lock(desktop_->mutex);
        return desktop_->launched.size() == 1;
    }));
    EXPECT_EQ(desktop_->launched[0].file, home_ / "beta.txt");
    EXPECT_EQ(desktop_->launched[0].app, "/usr/share/applications/viewer.desktop");
    // The launch used the file of the right panel although the left one was active, and left the
    // active side as it was.
    EXPECT_FALSE(win_.root->state().active_side());
}

TEST_F(ContextMenuWindow, PropertiesAndShowInFileManagerReachTheDesktopWithTheFirstEntry) {
    QMenu* menu = right_click(false, *row_of(false, "gamma.txt"));
    ASSERT_TRUE(menu);
    choose(menu, QStringLiteral("Properties"));
    // With several entries selected, only the first of them.
    win_.root->dispatch(cmd::SelectEntry{*row_of(false, "beta.txt"), 1, false});
    win_.root->dispatch(cmd::SelectEntry{*row_of(false, "gamma.txt"), 1, false});
    // Gamma is already selected, so this click keeps both entries selected and puts the cursor on
    // gamma. The request still goes to beta, the first in row order.
    menu = right_click(false, *row_of(false, "gamma.txt"));
    ASSERT_TRUE(menu);
    choose(menu, QStringLiteral("Show in File Manager"));
    std::lock_guard lock(desktop_->mutex);
    // The lists are compared whole: one request each, gamma from the first menu and beta from the
    // second.
    EXPECT_EQ(desktop_->properties, std::vector<fs::path>{home_ / "gamma.txt"});
    EXPECT_EQ(desktop_->revealed, std::vector<fs::path>{home_ / "beta.txt"});
}

// A desktop without a file manager: Ctrl+I's request goes out without waiting, nobody
// answers it, and the panel's status line says so instead of nothing happening.
TEST_F(ContextMenuWindow, CtrlIWithoutAFileManagerSaysSoInTheStatusLine) {
    // A message bus of the test's own, so that a file manager on the developer's desktop cannot
    // answer the request.
    test_support::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // Replaces the recorder with the bridge used for a desktop, talking over a connection to the
    // private bus.
    entry_ops::set_desktop(*win_.root,
                           desktop_bridge(bus.connect("orvane-no-file-manager"), opener_));
    win_.root->dispatch(cmd::SelectEntry{*row_of(false, "gamma.txt"), 0, false});
    win_.root->flush_sync();
    list(false)->setFocus(Qt::OtherFocusReason);

    QTest::keyClick(list(false), Qt::Key_I, Qt::ControlModifier);
    // Checked directly after the key press and before anything is settled: a call that blocked
    // until the bus answered would already have set the status.
    EXPECT_FALSE(panel(false).status) << "the request does not wait for the bus";
    const std::string said = i18n::messages::error_no_file_manager_properties();
    ASSERT_TRUE(eventually([&] {
        // Settling inside the poll gives the reply a chance to be handled before each look at the
        // status.
        win_.settle();
        return panel(false).status == said;
    })) << panel(false).status.value_or("no status");
    auto* strip = win_.window->findChild<QWidget*>(QStringLiteral("status-strip-0"));
    ASSERT_TRUE(strip);
    const auto labels = strip->findChildren<QLabel*>();
    // The snapshot holding the message is not enough; a visible label of the left strip must carry
    // exactly that text.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
        return label->isVisible() && label->text() == QString::fromStdString(said);
    })) << "the status line shows it";
    EXPECT_FALSE(panel(true).status);
    // The bus is a local object and ends with this body, before TearDown closes the window, so the
    // recorder goes back in while the bus still exists.
    entry_ops::set_desktop(*win_.root, desktop_);
}

TEST_F(ContextMenuWindow, AMenuNearTheBottomRightCornerStaysEightPixelsInside) {
    QMenu* menu = right_click(false, 3);
    ASSERT_TRUE(menu);
    menu->close();
    // Two pixels in from the corner, so a menu opened there without any adjustment would run over
    // both edges.
    const QPoint corner = win_.window->mapToGlobal(QPoint(win_.window->width() - 2,
                                                           win_.window->height() - 2));
    auto* placed = new QMenu(win_.root);
    // The menu deletes itself when closed, so the pointer must not be used after the close() at
    // the end.
    placed->setAttribute(Qt::WA_DeleteOnClose);
    for (const char* text : {"One", "Two", "Three"}) placed->addAction(QString::fromLatin1(text));
    context_menu::open_placed(*win_.root, placed, corner);
    ASSERT_TRUE(eventually([&] { return placed->isVisible(); }));
    const QRect frame(win_.window->mapToGlobal(QPoint(0, 0)), win_.window->size());
    // QRect::right() is left + width - 1, hence the + 1 on both sides. For a window 1200 wide at x
    // = 0 the limit is 1199 + 1 - 8 = 1192.
    EXPECT_LE(placed->geometry().right() + 1, frame.right() + 1 - 8);
    EXPECT_LE(placed->geometry().bottom() + 1, frame.bottom() + 1 - 8);
    placed->close();
}

}  // namespace
}  // namespace orvane::app::panel

namespace orvane::app::panel {
namespace {

TEST_F(ContextMenuWindow, TheClipboardKeysActOnTheSelection) {
    // A plain selection on the parent row first, then one Ctrl-click per file, so the selection is
    // exactly the three files and leaves out gamma.txt.
    win_.root->dispatch(cmd::SelectEntry{0, 0, false});
    for (const char* name : {"alpha.txt", "beta.txt", "notes.txt"})
        win_.root->dispatch(cmd::SelectEntry{*row_of(false, name), 1, false});
    win_.root->flush_sync();
    list(false)->setFocus(Qt::OtherFocusReason);
    QClipboard* clipboard = QGuiApplication::clipboard();

    QTest::keyClick(list(false), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = clipboard->mimeData();
    ASSERT_TRUE(data);
    const QString uri = QString::fromStdString(*platform::file_uri_for_path(home_));
    // In the text/uri-list format each line ends in CR LF, the last one included. With a single
    // arg() call, QString replaces all three %1 marks.
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/uri-list"))),
              QStringLiteral("%1/alpha.txt\r\n%1/beta.txt\r\n%1/notes.txt\r\n").arg(uri));
    // This second format is what GNOME file managers read: the word "copy" on the first line, then
    // the addresses with plain line feeds and none at the end.
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("x-special/gnome-copied-files"))),
              QStringLiteral("copy\n%1/alpha.txt\n%1/beta.txt\n%1/notes.txt").arg(uri));

    // With Shift added the clipboard gets plain paths instead of file addresses, one per line.
    QTest::keyClick(list(false), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString home = QString::fromStdString(home_.string());
    EXPECT_EQ(clipboard->text(),
              QStringLiteral("%1/alpha.txt\n%1/beta.txt\n%1/notes.txt").arg(home));
    // The clicked row belongs to the selection, so the selection holds and all three names are
    // copied.
    QMenu* menu = right_click(false, *row_of(false, "notes.txt"));
    ASSERT_TRUE(menu);
    choose(menu, QStringLiteral("Copy name"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("alpha.txt\nbeta.txt\nnotes.txt"));
    // The list gets the keyboard back after the menu, before the next shortcut is sent to it.
    list(false)->setFocus(Qt::OtherFocusReason);

    // Ctrl+I reaches the desktop with the first entry only.
    QTest::keyClick(list(false), Qt::Key_I, Qt::ControlModifier);
    {
        // The block ends the lock before more keys are sent and before the mutex is taken again at
        // the end of the test.
        std::lock_guard lock(desktop_->mutex);
        EXPECT_EQ(desktop_->properties, std::vector<fs::path>{home_ / "alpha.txt"});
    }

    // On a preview tab the keys do nothing.
    clipboard->setText(QStringLiteral("before"));
    win_.root->dispatch(cmd::SelectEntry{*row_of(false, "gamma.txt"), 0, false});
    // F3 on the left opens the preview in the right panel, which is then made active and focused
    // for the keys below.
    QTest::keyClick(list(false), Qt::Key_F3);
    win_.root->flush_sync();
    ASSERT_TRUE(eventually([&] { return panel(true).is_preview; }));
    win_.root->dispatch(cmd::ActivatePanel{true});
    list(true)->setFocus(Qt::OtherFocusReason);
    win_.root->flush_sync();
    QTest::keyClick(list(true), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(list(true), Qt::Key_I, Qt::ControlModifier);
    // The marker text set earlier is still there, so neither shortcut wrote to the clipboard.
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    std::lock_guard lock(desktop_->mutex);
    EXPECT_EQ(desktop_->properties.size(), 1u);
}

}  // namespace
}  // namespace orvane::app::panel

namespace orvane::app::panel {
namespace {

TEST_F(ContextMenuWindow, TheHeaderMenuShowsAndHidesColumns) {
    auto* header = win_.window->findChild<QWidget*>(QStringLiteral("list-header-0"));
    ASSERT_TRUE(header);
    // Remembered so that the test can tell a press on the header from one that reached the rows
    // below.
    const std::size_t cursor = panel(false).cursor;
    QTest::mouseClick(header, Qt::RightButton, {}, QPoint(header->width() / 2, 10));
    QMenu* menu = ContextMenuGate::instance().open_menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), QStringLiteral("column-header-menu"));
    EXPECT_EQ(panel(false).cursor, cursor);  // the rows never saw the press
    // The menu has no entry for Name, so that column cannot be hidden from here.
    EXPECT_FALSE(texts(menu).contains(QStringLiteral("Name")));
    QAction* size = item(menu, QStringLiteral("Size"));
    ASSERT_TRUE(size);
    // Size must start out shown, because choosing a checkable item flips it.
    ASSERT_TRUE(size->isChecked());
    choose(menu, QStringLiteral("Size"));
    const auto columns = win_.root->state().snapshot_cached().list_columns;
    EXPECT_EQ(std::count(columns.begin(), columns.end(), ui_model::ListColumnId::Size), 0);
    ASSERT_TRUE(eventually([&] { return ContextMenuGate::instance().open_menu() == nullptr; }));
    // The choice is also saved to the settings file, which may be written later than the state
    // changes, so the file is read afresh on every poll.
    ASSERT_TRUE(eventually([&] {
        std::ifstream file(fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) /
                           "Orvane" / "profiles" / "default" / "settings.json");
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        // A file that is missing or still empty reads as empty text, which lacks "size" as well;
        // the first condition keeps that from passing as success.
        return !text.empty() && text.find("\"size\"") == std::string::npos;
    }));
}

TEST_F(ContextMenuWindow, TheTabMenuOffersAddBookmarkAndOneMenuIsOpenAtATime) {
    // Tab widgets are named by side and index: the first tab of the left panel.
    auto* tab = win_.window->findChild<QWidget*>(QStringLiteral("tab-0-0"));
    ASSERT_TRUE(tab);
    QTest::mouseClick(tab, Qt::RightButton, {}, QPoint(10, 10));
    QMenu* tab_menu = ContextMenuGate::instance().open_menu();
    ASSERT_TRUE(tab_menu);
    EXPECT_EQ(tab_menu->objectName(), QStringLiteral("tab-context-menu"));
    EXPECT_EQ(texts(tab_menu), QStringList{QStringLiteral("Add bookmark\tCtrl+Shift+B")});
    // A QPointer turns null when its object is deleted, so the replaced menu can be asked about
    // whether it was deleted or merely hidden.
    QPointer<QMenu> watched(tab_menu);

    // A row menu replaces it; dismissing that one empties the gate.
    QMenu* row_menu = right_click(false, 3);
    ASSERT_TRUE(row_menu);
    ASSERT_TRUE(eventually([&] { return !watched || !watched->isVisible(); }));
    row_menu->close();
    ASSERT_TRUE(eventually([&] { return ContextMenuGate::instance().open_menu() == nullptr; }));
}

}  // namespace
}  // namespace orvane::app::panel

namespace orvane::app::panel {
namespace {

// The right panel on an in-memory file system under a plug-in scheme: no entry has a path
// on the host.
class MemoryMountMenu : public ContextMenuWindow {
  protected:
    // Swaps the whole right panel for one with a single tab at the root of the in-memory mount.
    // The file there is called notes.txt because SetUp waits for that name on both sides.
    void prepare(core::app::AppState& state) override {
        memory_.add_file("/notes.txt", "in memory");
        std::vector<core::panel::TabSession> tabs;
        tabs.push_back(core::panel::TabSession::for_mount_with_history(
            memory_.mount("memfs-1", "memfs://notes", std::nullopt, "memfs"),
            *vfs::VPath::make("/"), 0, 30));
        state.right = core::panel::PanelState::from_tabs(std::move(tabs), 0, {}, true);
    }
    // TearDown runs before the fixture's members are destroyed, so the window is closed while this
    // file system still exists.
    vfs::testing::MemoryFs memory_;
};

TEST_F(MemoryMountMenu, WithoutHostPathsTheMenuKeepsToThePanelsOwnItems) {
    QMenu* menu = right_click(true, *row_of(true, "notes.txt"));
    ASSERT_TRUE(menu);
    // Compared with the menu of a local file, Open with, Copy, Properties and Show in File Manager
    // are gone, while the panel's own Copy to Left stays.
    EXPECT_EQ(texts(menu), (QStringList{"Open\tEnter", "Add bookmark\tCtrl+Shift+B", "---",
                                        "Copy to Left\tF5", "Preview\tF3", "Delete\tF8",
                                        "Rename\tF2", "---", "Copy path\tCtrl+Shift+C",
                                        "Copy name"}))
        << texts(menu).join('|').toStdString();

    // Copy path gives the path as the panel shows it.
    choose(menu, QStringLiteral("Copy path"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The text is the scheme followed by the path inside the mount, not a path on the host.
    EXPECT_EQ(clipboard->text(), QStringLiteral("memfs:/notes.txt"));

    // Ctrl+C has no files to hand over and leaves the clipboard alone.
    clipboard->setText(QStringLiteral("before"));
    // The right click made this side active; the shortcut below would otherwise act on the left
    // panel, whose files do have host paths.
    ASSERT_TRUE(win_.root->state().active_side());
    list(true)->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list(true), Qt::Key_C, Qt::ControlModifier);
    win_.root->flush_sync();
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    ASSERT_TRUE(clipboard->mimeData());
    // The text check alone would miss a clipboard that had gained a file list beside its text.
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("text/uri-list")));
}

// A bookmarks file that cannot be read turns bookmarks off for the session.
class BrokenBookmarksMenu : public ContextMenuWindow {
  protected:
    // Runs after the profile was emptied and before the state is made, so the folder must be
    // created again and the file is in place when bookmarks are loaded.
    void before_state() override {
        const fs::path profile = fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) /
                                 "Orvane" / "profiles" / "default";
        fs::create_directories(profile);
        // The bracket opens a YAML list that is not closed, so parsing fails.
        std::ofstream(profile / "bookmarks.yml") << "version: [broken";
    }
};

TEST_F(BrokenBookmarksMenu, NoMenuOffersAddBookmark) {
    // Confirms that the damaged file had its effect before the menus are judged by it.
    ASSERT_FALSE(win_.root->state().snapshot_cached().bookmarks_available);
    auto* tab = win_.window->findChild<QWidget*>(QStringLiteral("tab-0-0"));
    ASSERT_TRUE(tab);
    QTest::mouseClick(tab, Qt::RightButton, {}, QPoint(10, 10));
    QMenu* tab_menu = ContextMenuGate::instance().open_menu();
    ASSERT_TRUE(tab_menu);
    EXPECT_EQ(tab_menu->objectName(), QStringLiteral("tab-context-menu"));
    // The tab menu does open, but Add bookmark was its one item, so nothing is left in it.
    EXPECT_TRUE(tab_menu->actions().isEmpty()) << texts(tab_menu).join('|').toStdString();
    tab_menu->close();

    QMenu* menu = right_click(false, *row_of(false, "notes.txt"));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(item(menu, QStringLiteral("Add bookmark"))) << texts(menu).join('|').toStdString();
    // The row menu loses that one item and still offers the others.
    EXPECT_TRUE(item(menu, QStringLiteral("Open")));
}

TEST_F(ContextMenuWindow, APreviewTabsMenuIsEmpty) {
    win_.root->dispatch(cmd::SelectEntry{*row_of(false, "gamma.txt"), 0, false});
    QTest::keyClick(list(false), Qt::Key_F3);
    win_.root->flush_sync();
    ASSERT_TRUE(eventually([&] { return panel(true).is_preview; }));
    // The index of the preview tab is needed for the widget name: index 1 on the right side gives
    // "tab-1-1".
    const std::size_t active = panel(true).active_tab;
    QWidget* tab = nullptr;
    // The tab widget is looked up again on each poll, after a sync, as it may not exist or be
    // visible yet; the last result stays in the outer variable for the click.
    ASSERT_TRUE(eventually([&] {
        win_.root->flush_sync();
        tab = win_.window->findChild<QWidget*>(QStringLiteral("tab-1-%1").arg(active));
        return tab != nullptr && tab->isVisible();
    }));
    QTest::mouseClick(tab, Qt::RightButton, {}, QPoint(10, 10));
    win_.root->flush_sync();
    // Here no menu is open after the click, unlike a folder tab without bookmarks, where an empty
    // one is.
    EXPECT_EQ(ContextMenuGate::instance().open_menu(), nullptr);
}

}  // namespace
}  // namespace orvane::app::panel
