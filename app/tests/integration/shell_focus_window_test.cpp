// Where the keyboard goes when a popup closes, in the window the program's own start-up
// brings up, over a git work tree (for the branch menu). Every menu, popover, dialog and
// secondary window of the window is opened and closed as the user does it, by mouse and
// by keys through the window system, and the keyboard must be back where it was: on the
// active panel's list, where Down moves the cursor.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/i18n/locale.hpp"
#include "support/eventually.hpp"
#include "support/git_command.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using panel::context_menu_gate::ContextMenuGate;
using test_support::eventually;
using test_support::git;

// Text for failure messages; a null widget, meaning no focus at all, gives "nothing". The three
// values go into one arg() call, so a percent sign in an object name is not taken for a
// placeholder.
QString described(const QWidget* w) {
    if (!w) return QStringLiteral("nothing");
    return QStringLiteral("%1 (%2) in %3")
        .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()),
             w->window()->objectName());
}

// Declared ahead because the functions in PopupCase take the fixture by reference, while the
// fixture is defined after them.
class FocusWindow;

// One way of opening a popup and one way of closing it; `holder` names the widget that
// must have the keyboard afterwards, itself or inside (the active panel's list when empty).
struct PopupCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // Both steps return void so that they can use ASSERT; the test asks for a fatal failure after
    // each.
    std::function<void(FocusWindow&)> open;
    std::function<void(FocusWindow&)> close;
    // A function and not a pointer, because the widget may not exist until the case has opened its
    // window. It is called after the popup has been closed.
    std::function<QWidget*(FocusWindow&)> holder;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const PopupCase& c, std::ostream* out) {
    *out << c.name;
}

// Brings up the window over a small repository, with the keyboard on row 2 of the left list. The
// helpers are public because the free functions and lambdas of the case table call them from
// outside the class.
class FocusWindow : public ::testing::Test {
  public:
    void SetUp() override {
        ::unsetenv("ORVANE_LOCALE");
        // The cases pick menu items by their English text, such as "Copy name", so the language
        // must be fixed before the window starts.
        i18n::set_locale(i18n::Locale::En);
        test_support::empty_profile();
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // Sets the name and e-mail variables for author and committer, four in all, so that git
        // can commit without any user configuration.
        for (const char* who : {"AUTHOR", "COMMITTER"}) {
            ::setenv((std::string("GIT_") + who + "_NAME").c_str(), "Fixture", 1);
            ::setenv((std::string("GIT_") + who + "_EMAIL").c_str(), "fixture@example.invalid", 1);
        }
        repo_ = home_ / "work";
        fs::create_directories(repo_);
        git(repo_, {"init", "-q", "-b", "main"});
        // Five files give the list at least rows 0 to 4. The deepest click of the cases is on row
        // 3, which leaves a row below it for the closing Down.
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt", "delta.txt", "omega.txt"})
            std::ofstream(repo_ / name) << name;
        git(repo_, {"add", "-A"});
        git(repo_, {"commit", "-q", "-m", "main"});
        // The second branch for the checkout case; the work tree itself stays on main.
        git(repo_, {"branch", "feature"});

        ASSERT_TRUE(win_.start());
        win_.window->activateWindow();
        // key() sends to the window that has the keyboard, so the tests cannot begin before the
        // window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(win_.window.get()));
        win_.navigate(repo_, false);
        // The branch button appears only some time after the navigation, so it is waited for
        // rather than looked up once.
        ASSERT_TRUE(win_.wait_until([&] { return branch_button() != nullptr; }));
        // The user clicks a row: the list has the keyboard.
        click(list(false)->viewport(), QPoint(60, 2 * 24 + 12));
        ASSERT_EQ(QApplication::focusWidget(), list(false))
            << described(QApplication::focusWidget()).toStdString();
        // Rows are 24 pixels high and counted from 0: the click at y = 2 * 24 + 12 = 60 lands in
        // the middle of row 2.
        ASSERT_EQ(cursor(false), 2u);
    }
    void TearDown() override {
        win_.close();
        ::unsetenv("ORVANE_LOCALE");
        // The locale belongs to the process, and one case switches it to Russian; without the
        // reset the following tests would look for English texts in vain.
        i18n::set_locale(i18n::Locale::En);
        test_support::empty_profile();
    }

    // ---- The window

    Orvane& root() { return *win_.root; }
    template <class W = QWidget>
    W* find(const QString& id) {
        return win_.find<W>(id);
    }
    // Throughout the fixture false means the left panel, list-0, and true the right one, list-1.
    QAbstractScrollArea* list(bool side) {
        return find<QAbstractScrollArea>(side ? QStringLiteral("list-1")
                                              : QStringLiteral("list-0"));
    }
    std::size_t cursor(bool side) {
        const auto snapshot = root().state().snapshot_cached();
        return (side ? snapshot.right : snapshot.left).cursor;
    }
    QWidget* branch_button() { return find(QStringLiteral("chrome-0-git-top:git-branch")); }
    // Null while the settings window is not open. click() asserts on a null widget, so a wrong
    // order shows as a test failure and not as a crash.
    QWidget* in_settings(const QString& id) {
        MainWindow* window = root().settings_window();
        return window ? window->findChild<QWidget*>(id) : nullptr;
    }
    // The wait between the two passes runs the real event loop for a moment, so that events from
    // the window system can arrive; the second pass handles what they set off.
    void settle() {
        win_.settle();
        QTest::qWait(1);
        win_.settle();
    }

    // ---- The user's hands, through the window system

    // A click or press at a point of the widget, delivered to its window as the window
    // system delivers it: the focus follows the click, and a popup that is open sees it.
    void click(QWidget* w, QPoint at = {}, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_TRUE(w);
        // A default QPoint is null and means the centre of the widget. The point (0, 0) is null
        // too, so it cannot be asked for; the backdrop case uses (4, 4).
        if (at.isNull()) at = w->rect().center();
        QWidget* top = w->window();
        // The point is given in the widget's coordinates and the event goes to the top window,
        // hence the mapping.
        QTest::mouseClick(top->windowHandle(), button, {}, w->mapTo(top, at));
        settle();
    }
    // A click on the main window where nothing takes the keyboard: the window's title.
    void click_outside() { click(find(QStringLiteral("title"))); }
    // A key to the window that has the keyboard; a popup that is open takes it, as it
    // holds the keyboard while it shows.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        // An open popup comes before the focus window. This is why an Escape sent while a menu
        // shows over a dialog closes the menu and leaves the dialog.
        QWidget* popup = QApplication::activePopupWidget();
        QWindow* target = popup ? popup->windowHandle() : QGuiApplication::focusWindow();
        ASSERT_TRUE(target) << "no window has the keyboard";
        QTest::keyClick(target, k, modifiers);
        settle();
    }

    // The panel menu that is open, once it shows.
    QMenu* open_menu() {
        // Asks the gate of the panel menus, whereas popup_menu() takes whatever menu is the active
        // popup. As it returns a value it can only use EXPECT; callers must assert on the result,
        // which may be null.
        QMenu* menu = ContextMenuGate::instance().open_menu();
        EXPECT_TRUE(menu);
        if (menu) {
            EXPECT_TRUE(eventually([&] { return menu->isVisible(); }));
        }
        return menu;
    }
    QMenu* popup_menu() {
        EXPECT_TRUE(
            eventually([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
        // Asked for again after the wait. The cast gives null when the active popup is not a menu,
        // and also when there is none.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Matches the whole text, the text before a tab, where Qt menus put the shortcut, or the
    // object name. "Copy name" finds "Copy name\tCtrl+X" but not "Copy name as". The first match
    // in menu order wins.
    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text || a->text().startsWith(text + "\t") || a->objectName() == text)
                return a;
        return nullptr;
    }
    // A click on the menu's item.
    void choose(QMenu* menu, const QString& text) {
        ASSERT_TRUE(menu);
        QAction* a = item(menu, text);
        ASSERT_TRUE(a) << text.toStdString();
        // A real click at the item's place rather than trigger(), so that the menu closes the way
        // it does for the user.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        settle();
    }
    // Compares the topmost dialog, so one that lies under another does not count as open.
    bool dialog_open(const char* id) {
        return win_.window->dialogs().has_dialog() &&
               win_.window->dialogs().top_id() == QLatin1String(id);
    }

    void open_settings() {
        key(Qt::Key_Comma, Qt::ControlModifier);
        // Existing is not enough: the keys that follow go to the focus window, so the settings
        // must also be the active window.
        ASSERT_TRUE(eventually([&] {
            return root().settings_window() && root().settings_window()->isActiveWindow();
        }));
        settle();
    }

    fs::path home_;
    fs::path repo_;
    test_support::TestWindow win_;
};

class FocusReturn : public FocusWindow, public ::testing::WithParamInterface<PopupCase> {};

// Runs one row of the table: open, close, then check that no popup is left and that the keyboard
// is with the expected widget and in its window.
TEST_P(FocusReturn, TheKeyboardIsBackWhereItWasWhenThePopupCloses) {
    const PopupCase& c = GetParam();
    c.open(*this);
    // An ASSERT inside a helper leaves only that helper. Without this check the test would go on
    // and close a popup that never opened.
    if (HasFatalFailure()) return;
    c.close(*this);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(QApplication::activePopupWidget()) << "a popup is still open";
    // Read after closing, so that the expected list is that of the panel which is active now.
    const bool side = root().state().active_side();
    QWidget* holder = c.holder ? c.holder(*this) : list(side);
    ASSERT_TRUE(holder);
    // Focus may come back through later events, so it is polled. The focus window is compared too,
    // because a widget can be the right one while its window has not yet got the keyboard back.
    ASSERT_TRUE(eventually([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == holder || holder->isAncestorOf(focus)) &&
               QGuiApplication::focusWindow() == holder->window()->windowHandle();
    })) << "the keyboard is at "
        << described(QApplication::focusWidget()).toStdString() << ", not at "
        << described(holder).toStdString();
    // The Down check speaks of a list's cursor, so cases that name their own holder end here.
    if (c.holder) return;
    // And it works there: Down moves the cursor.
    const std::size_t before = cursor(side);
    key(Qt::Key_Down);
    EXPECT_EQ(cursor(side), before + 1);
}

// ---- The popups

void column_menu(FocusWindow& t) {
    t.click(t.find("col-l-name"), {}, Qt::RightButton);
    QMenu* menu = t.open_menu();
    ASSERT_TRUE(menu);
    // The name is checked so that a case cannot pass with another menu that happened to open.
    ASSERT_EQ(menu->objectName(), QStringLiteral("column-header-menu"));
}
void row_menu(FocusWindow& t) {
    // The middle of row 3, y = 3 * 24 + 12 = 84, one row below the cursor set by SetUp(). The
    // choice "Copy name" later compares with entry 3.
    t.click(t.list(false)->viewport(), QPoint(60, 3 * 24 + 12), Qt::RightButton);
    QMenu* menu = t.open_menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->objectName(), QStringLiteral("row-context-menu"));
}
void tab_menu(FocusWindow& t) {
    t.click(t.find("tab-0-0"), {}, Qt::RightButton);
    QMenu* menu = t.open_menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->objectName(), QStringLiteral("tab-context-menu"));
}
void branch_menu(FocusWindow& t) {
    t.click(t.branch_button());
    QMenu* menu = t.popup_menu();
    ASSERT_TRUE(menu);
    // Matched by object name, so this does not depend on the text shown.
    ASSERT_TRUE(FocusWindow::item(menu, "top:checkout")) << "no Checkout in the branch menu";
}
void bookmarks_popover(FocusWindow& t) {
    t.key(Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return t.dialog_open("bookmarks-popover"); }));
    t.settle();
}
void tasks_popover(FocusWindow& t) {
    t.key(Qt::Key_J, Qt::ControlModifier);
    // This popover is looked up as a widget and tested for visibility, not through the dialog
    // layer as the bookmarks one is.
    ASSERT_TRUE(eventually([&] {
        QWidget* popover = t.find("tasks-popover");
        return popover && popover->isVisible();
    }));
}
void connect_dialog(FocusWindow& t) {
    t.key(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return t.dialog_open("connect"); }));
}
void add_bookmark_dialog(FocusWindow& t) {
    t.key(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(eventually([&] { return t.dialog_open("add-bookmark"); }));
}
void copy_dialog(FocusWindow& t) {
    t.key(Qt::Key_F5);
    ASSERT_TRUE(eventually([&] { return t.win_.window->dialogs().has_dialog(); }));
}
void feedback_form(FocusWindow& t) {
    t.click(t.find("feedback-button"));
    ASSERT_TRUE(eventually([&] { return t.dialog_open("feedback"); }));
}
QWidget* preview_pane(FocusWindow& t) {
    return t.find("preview-pane-1");
}
void preview_viewer_menu(FocusWindow& t) {
    // F3 shows the cursor's file in the other panel; its viewer picker opens the menu.
    t.key(Qt::Key_F3);
    QWidget* picker = nullptr;
    // The preview is built after the key press, so the picker is looked up anew at each poll until
    // it shows.
    ASSERT_TRUE(t.win_.wait_until([&] {
        picker = t.find("preview-viewer-1");
        return picker && picker->isVisible();
    }));
    t.click(picker);
    QMenu* menu = t.popup_menu();
    ASSERT_TRUE(menu);
    // The click gave the preview the keyboard; the menu gives it back there.
    QWidget* focus = QApplication::focusWidget();
    // The condition for using preview_pane as the holder: if the click had left the keyboard on
    // the list, the case would expect the wrong place.
    ASSERT_TRUE(focus && preview_pane(t)->isAncestorOf(focus)) << described(focus).toStdString();
    ASSERT_EQ(menu->objectName(), QStringLiteral("preview-viewer-menu-1"));
}
void settings_window(FocusWindow& t) {
    t.open_settings();
}
void keymap_window(FocusWindow& t) {
    t.open_settings();
    // The free function has to stop by itself when open_settings() failed, since the failed ASSERT
    // returned only from there.
    if (::testing::Test::HasFatalFailure()) return;
    t.click(t.in_settings("settings-hotkeys"));
    // The keymap window opens on top of the settings, which stay open; the keyboard is expected to
    // return to the button clicked here.
    ASSERT_TRUE(eventually(
        [&] { return t.root().keymap_window() && t.root().keymap_window()->isActiveWindow(); }));
}
void language_list(FocusWindow& t) {
    t.open_settings();
    if (::testing::Test::HasFatalFailure()) return;
    auto* combo = qobject_cast<QComboBox*>(t.in_settings("settings-language"));
    ASSERT_TRUE(combo);
    t.click(combo);
    // The drop-down counts as open when the combo box's view is visible.
    ASSERT_TRUE(eventually([&] { return combo->view()->isVisible(); }));
}

void escape(FocusWindow& t) {
    t.key(Qt::Key_Escape);
}
void outside(FocusWindow& t) {
    t.click_outside();
}
// Takes the pointer as it is now and asserts on it, so a case whose window never opened fails
// instead of crashing.
void close_window(MainWindow* window) {
    ASSERT_TRUE(window);
    // As the window manager's close button does.
    window->close();
}

QWidget* language_combo(FocusWindow& t) {
    return t.in_settings("settings-language");
}
QWidget* hotkeys_button(FocusWindow& t) {
    return t.in_settings("settings-hotkeys");
}

// Each row names an opener, a closer and a holder. An empty holder stands for the active panel's
// list and adds the Down check. Openers are shared, so a new way of closing a popup needs just
// another row.
const PopupCase kCases[] = {
    {"ColumnMenuEscape", column_menu, escape, {}},
    {"ColumnMenuChoice",
     column_menu,
     [](FocusWindow& t) {
         t.choose(t.open_menu(), "Type");
         // The column must now be in the state, which proves that the click hit the item and did
         // not merely close the menu.
         const auto shown = t.root().state().snapshot_cached().list_columns;
         ASSERT_NE(std::find(shown.begin(), shown.end(), ui_model::ListColumnId::Mime),
                   shown.end());
     },
     {}},
    {"ColumnMenuClickOutside", column_menu, outside, {}},
    // A dialog that comes up while the menu shows keeps the keyboard it took.
    {"ColumnMenuWhileADialogComesUp", column_menu,
     [](FocusWindow& t) {
         // Called directly, because a key or a click would go to the open menu. The Escape below
         // then reaches the menu, as the active popup, and the dialog has to survive it.
         t.root().open_connect_dialog();
         ASSERT_TRUE(eventually([&] { return t.dialog_open("connect"); }));
         t.key(Qt::Key_Escape);
         ASSERT_FALSE(ContextMenuGate::instance().open_menu());
         ASSERT_TRUE(t.dialog_open("connect"));
     },
     [](FocusWindow& t) { return t.find("connect-frame"); }},
    {"RowMenuEscape", row_menu, escape, {}},
    {"RowMenuChoice",
     row_menu,
     [](FocusWindow& t) {
         t.choose(t.open_menu(), "Copy name");
         // Entry 3 is the row that row_menu() right-clicked, so the clipboard must hold its name.
         const auto row = t.root().state().state()->entry_info(false, 3);
         ASSERT_TRUE(row);
         ASSERT_EQ(QGuiApplication::clipboard()->text().toStdString(), row->name);
     },
     {}},
    {"RowMenuSubmenuClickOutside",
     row_menu,
     [](FocusWindow& t) {
         QMenu* menu = t.open_menu();
         ASSERT_TRUE(menu);
         QAction* open_with = FocusWindow::item(menu, "Open with");
         ASSERT_TRUE(open_with && open_with->menu());
         // Makes the item current without the mouse; Right then opens its submenu as it does for a
         // keyboard user.
         menu->setActiveAction(open_with);
         t.key(Qt::Key_Right);
         ASSERT_TRUE(eventually([&] { return open_with->menu()->isVisible(); }));
         // One click has to close both the submenu and its parent; the test fails if any popup is
         // left.
         t.click_outside();
     },
     {}},
    {"RowMenuClickOutside", row_menu, outside, {}},
    {"TabMenuEscape", tab_menu, escape, {}},
    {"TabMenuClickOutside", tab_menu, outside, {}},
    {"TabMenuAddBookmarkThenEscape",
     tab_menu,
     [](FocusWindow& t) {
         // The menu closes and a dialog opens in its place. The keyboard must find its way to the
         // list from the dialog, not from the menu.
         t.choose(t.open_menu(), "Add bookmark");
         ASSERT_TRUE(eventually([&] { return t.dialog_open("add-bookmark"); }));
         t.key(Qt::Key_Escape);
     },
     {}},
    {"BranchMenuEscape", branch_menu, escape, {}},
    {"BranchMenuClickOutside", branch_menu, outside, {}},
    {"BranchMenuCheckout",
     branch_menu,
     [](FocusWindow& t) {
         QMenu* menu = t.popup_menu();
         ASSERT_TRUE(menu);
         QAction* checkout = FocusWindow::item(menu, "top:checkout");
         ASSERT_TRUE(checkout && checkout->menu());
         menu->setActiveAction(checkout);
         t.key(Qt::Key_Right);
         QMenu* branches = checkout->menu();
         ASSERT_TRUE(eventually([&] { return branches->isVisible(); }));
         QAction* feature = FocusWindow::item(branches, "feature");
         ASSERT_TRUE(feature);
         branches->setActiveAction(feature);
         t.key(Qt::Key_Return);
         // The checkout takes its time. The button's tool tip showing the new branch tells that it
         // is done and that the chrome has been updated, which may replace the button, so it is
         // looked up at each poll.
         ASSERT_TRUE(t.win_.wait_until([&] {
             auto* button = qobject_cast<QAbstractButton*>(t.branch_button());
             return button && button->toolTip() == QStringLiteral("feature");
         }));
     },
     {}},
    {"BookmarksPopoverEscape", bookmarks_popover, escape, {}},
    {"BookmarksPopoverClickOnTheBackdrop",
     bookmarks_popover,
     [](FocusWindow& t) { t.click(t.find("dialog-layer"), QPoint(4, 4)); },
     {}},
    {"BookmarksPopoverRowMenuThenEscape",
     bookmarks_popover,
     [](FocusWindow& t) {
         // A right click on the first bookmark, its menu closed by Escape: the keyboard is
         // back in the popover, whose Escape closes it.
         auto* rows = t.find<QAbstractItemView>("bookmarks-list");
         // The case needs a bookmark to click on, so an empty list fails here with a clear reason.
         ASSERT_TRUE(rows && rows->model()->rowCount() > 0);
         t.click(rows->viewport(), rows->visualRect(rows->model()->index(0, 0)).center(),
                 Qt::RightButton);
         QMenu* menu = t.popup_menu();
         ASSERT_TRUE(menu);
         t.key(Qt::Key_Escape);
         // The second Escape is sent only after the keyboard is back in the popover; otherwise it
         // could go elsewhere and leave the popover open.
         ASSERT_TRUE(eventually([&] {
             QWidget* focus = QApplication::focusWidget();
             return focus && t.find("bookmarks-popover")->isAncestorOf(focus);
         })) << described(QApplication::focusWidget()).toStdString();
         t.key(Qt::Key_Escape);
     },
     {}},
    {"TasksPopoverEscape", tasks_popover, escape, {}},
    {"TasksPopoverCtrlJ",
     tasks_popover,
     [](FocusWindow& t) { t.key(Qt::Key_J, Qt::ControlModifier); },
     {}},
    {"TasksPopoverClickOutside", tasks_popover, outside, {}},
    {"ConnectDialogEscape", connect_dialog, escape, {}},
    {"ConnectDialogSchemeMenuThenEscape",
     connect_dialog,
     [](FocusWindow& t) {
         // The picker's menu runs while the press lasts; Escape ends it from there.
         QTimer::singleShot(50, &t.root(), [&t] { t.key(Qt::Key_Escape); });
         t.click(t.find("scheme-picker"));
         ASSERT_FALSE(t.find("scheme-picker-menu")->isVisible());
         // The first Escape ended the menu alone; the one below is for the dialog.
         ASSERT_TRUE(t.dialog_open("connect"));
         t.key(Qt::Key_Escape);
     },
     {}},
    {"AddBookmarkDialogEscape", add_bookmark_dialog, escape, {}},
    {"AddBookmarkDialogEnter",
     add_bookmark_dialog,
     [](FocusWindow& t) { t.key(Qt::Key_Return); },
     {}},
    {"AddBookmarkGroupPickerThenEscape",
     add_bookmark_dialog,
     [](FocusWindow& t) {
         t.key(Qt::Key_Tab);
         QWidget* field = t.find("bookmark-group-pick");
         // Return opens the picker only if Tab has really reached the field, so this is checked
         // first.
         ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
         t.key(Qt::Key_Return);
         QWidget* picker = t.find("bookmark-group-pick-popup");
         ASSERT_TRUE(eventually([&] { return picker && picker->isVisible(); }));
         t.key(Qt::Key_Escape);
         // Escape has to work from the inside out: first the picker goes, with the dialog still
         // open, then the dialog.
         ASSERT_TRUE(eventually([&] { return !picker->isVisible(); }));
         ASSERT_TRUE(t.dialog_open("add-bookmark"));
         t.key(Qt::Key_Escape);
     },
     {}},
    {"CopyDialogEscape", copy_dialog, escape, {}},
    {"FeedbackFormEscape", feedback_form, escape, {}},
    {"PreviewViewerMenuEscape", preview_viewer_menu, escape, preview_pane},
    {"PreviewViewerMenuChoice", preview_viewer_menu,
     [](FocusWindow& t) {
         // Another viewer than the one shown.
         QMenu* menu = t.popup_menu();
         ASSERT_TRUE(menu);
         // Ends up as the last unchecked action of the menu. It is passed on by object name, which
         // item() accepts as well as the text.
         QAction* other = nullptr;
         for (QAction* a : menu->actions())
             if (!a->isChecked()) other = a;
         ASSERT_TRUE(other);
         t.choose(menu, other->objectName());
     },
     preview_pane},
    {"SettingsWindowClosed",
     settings_window,
     [](FocusWindow& t) { close_window(t.root().settings_window()); },
     {}},
    {"KeymapWindowClosed", keymap_window,
     [](FocusWindow& t) { close_window(t.root().keymap_window()); }, hotkeys_button},
    {"SettingsLanguageListEscape", language_list, escape, language_combo},
    {"SettingsLanguageListChoice", language_list,
     [](FocusWindow& t) {
         auto* combo = qobject_cast<QComboBox*>(language_combo(t));
         ASSERT_TRUE(combo);
         // Two steps down from index 0 lead to index 2, the Russian entry, as the checks below
         // confirm.
         t.key(Qt::Key_Down);
         t.key(Qt::Key_Down);
         t.key(Qt::Key_Return);
         ASSERT_EQ(combo->currentIndex(), 2);
         // The window in its new language.
         ASSERT_TRUE(eventually([] { return i18n::current_locale() == i18n::Locale::Ru; }));
         // Changing the language may set off more work in the window, so it is allowed to finish
         // before the focus is checked.
         t.settle();
     },
     language_combo},
};
// Takes the test names from the table, so a failure reads as the case and not as a number.
INSTANTIATE_TEST_SUITE_P(Popups, FocusReturn, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Closing the secondary windows from the keyboard: the keyboard then goes back to the
// window that opened them.

struct WindowKeys {
    const char* name;
    // False closes the settings window itself; true closes the keymap window opened from it.
    bool keymap;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
void PrintTo(const WindowKeys& c, std::ostream* out) {
    *out << c.name;
}

class SecondaryWindowKeys : public FocusWindow, public ::testing::WithParamInterface<WindowKeys> {};

// Here the window is closed by a key typed into it. The keyboard must go back one step: from the
// settings to the left list, from the keymap to the button in the settings.
TEST_P(SecondaryWindowKeys, CloseTheWindow) {
    const WindowKeys& c = GetParam();
    open_settings();
    if (HasFatalFailure()) return;
    // Turns null when the window object is destroyed. Waiting for that is stricter than waiting
    // for the window to hide, and the pointer can be tested safely afterwards.
    QPointer<MainWindow> window = root().settings_window();
    QWidget* holder = list(false);
    if (c.keymap) {
        click(in_settings("settings-hotkeys"));
        ASSERT_TRUE(eventually(
            [&] { return root().keymap_window() && root().keymap_window()->isActiveWindow(); }));
        window = root().keymap_window();
        // The settings window remains open behind the keymap, so its button is still there to take
        // the keyboard.
        holder = in_settings("settings-hotkeys");
    }
    // Pressed in the window's search field, which has the keyboard when the window opens.
    ASSERT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        << described(QApplication::focusWidget()).toStdString();
    // Goes to the focus window, which is the secondary one, with its search field holding the
    // keyboard.
    key(c.key, c.modifiers);
    ASSERT_TRUE(eventually([&] { return !window; })) << "the window is still open";
    ASSERT_TRUE(eventually([&] {
        return QApplication::focusWidget() == holder &&
               QGuiApplication::focusWindow() == holder->window()->windowHandle();
    })) << "the keyboard is at "
        << described(QApplication::focusWidget()).toStdString();
}

// Both windows with both keys. Ctrl+W and Escape are tried from a text field, which could
// otherwise keep such keys for itself.
const WindowKeys kWindowKeys[] = {
    {"SettingsEscape", false, Qt::Key_Escape, {}},
    {"SettingsCtrlW", false, Qt::Key_W, Qt::ControlModifier},
    {"KeymapEscape", true, Qt::Key_Escape, {}},
    {"KeymapCtrlW", true, Qt::Key_W, Qt::ControlModifier},
};
INSTANTIATE_TEST_SUITE_P(Windows, SecondaryWindowKeys, ::testing::ValuesIn(kWindowKeys),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::app
