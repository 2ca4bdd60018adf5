// The window chrome on the real window, in a temporary home with a small folder tree: the
// title bar's history buttons, the panel buttons, their tooltips, and the F-key action bar
// with its labels, key caps, enablement, clicks and Ctrl+F1. Screenshots of the three rows
// go to screenshots/ in the build folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "orvane/app/chrome/action_bar.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "support/eventually.hpp"
#include "support/agreement.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using app::test_support::eventually;
namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
using core::transfer::TaskStatus;
using core::transfer::TransferPhase;

// Ties a button's object name to the context and action under which its label is looked up. The
// tooltip test collects its English labels in this order, so index i means the same button in both
// lists.
struct ButtonRow {
    const char* id;
    const char* context;
    const char* action;
};
constexpr ButtonRow kButtons[] = {
    {"nav-back", "FileList", "orvane::GoBackNav"},
    {"nav-forward", "FileList", "orvane::GoForwardNav"},
    {"terminal-button", "Orvane", "orvane::ShowTerminal"},
    {"settings-button", "Orvane", "orvane::OpenSettings"},
    {"bookmarks", "FileList", "orvane::OpenBookmarks"},
    {"connect", "Orvane", "orvane::OpenConnect"},
    {"hidden-files", "Orvane", "orvane::ToggleHiddenFiles"},
};

// Entry key - 1 belongs to the F key of that number: F5 is kLabels[4], "Copy". The Russian test
// uses the same table the other way round, to see that a label differs from the English one.
const char* const kLabels[] = {"Help", "Rename", "View",   "Edit",
                               "Copy", "Move",   "Folder", "Delete"};

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the text has left its buffer when the
// function returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Tells whether a file was written between two looks. A rewrite in place moves the modification
// time, and a new file renamed over the old one also changes the inode, so equal stamps need both
// to match.
struct FileStamp {
    std::int64_t mtime_ns = 0;
    ino_t inode = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Empty when stat() fails, which lets a caller assert that the file exists before comparing. The
// seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
std::optional<FileStamp> stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_ino};
}

// SetUp() prepares the folders and the environment but does not start the application. Each test
// calls start() itself, so it can change the environment first, as the Russian label test does.
class ChromeWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        home_path_ = fs::path(home_.path().toStdString());
        ::setenv("HOME", home_path_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_path_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_path_ / "config").c_str(), 1);
        ::unsetenv("ORVANE_LOCALE");
        // The locale is shared by the tests of the process and some of them change it, so it is
        // set both here and in TearDown().
        i18n::set_locale(i18n::Locale::En);
        // The tree serves several tests: a/deep gives the history two steps, .hidden gives the
        // hidden-files button something to show, and file.txt lies both in the home folder and in
        // b with different text, so that copying it there meets a conflict.
        fs::create_directories(home_path_ / "a" / "deep");
        write(home_path_ / "file.txt", "fresh");
        write(home_path_ / ".hidden", "h");
        write(home_path_ / "b" / "file.txt", "old");
    }

    // Runs before the members are destroyed, so the application has gone before its home folder is
    // removed and before the locale is switched back.
    void TearDown() override {
        shell_.reset();
        i18n::set_locale(i18n::Locale::En);
    }

    void start() {
        // The agreement gate is another test's subject; no update check reaches a server.
        ASSERT_TRUE(app::test_support::accept_agreement());
        app::startup::StartOptions options;
        options.services.update_checks = app::test_support::quiet_update_checks();
        shell_ = app::startup::start_app(*qApp, std::move(options));
        // The window must be active as well as visible: without an active window
        // QApplication::focusWidget() is null and press() has nowhere to send a key.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window.get()));
        shell_->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window.get()));
        // The panels load their folders in the background. Waiting for both here lets a test begin
        // with complete listings.
        ASSERT_TRUE(eventually([&] {
            settle();
            return !root()->state().listing_loading(false) &&
                   !root()->state().listing_loading(true);
        }));
        focus_list(false);
    }

    // Handling an event can ask for a sync pass, and a pass can post further events, so the pair
    // runs three times to let such chains play out. It does not wait for background work; for that
    // it is called again and again inside eventually().
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            root()->flush_sync();
        }
    }
    // A pass that the test asks for: after a change the window does not hear of by itself
    // (a language switch, a key map saved by another program).
    void resync() {
        root()->request_sync();
        settle();
    }

    app::Orvane* root() const { return shell_->root; }
    core::app::AppState& state() const { return *root()->state().state(); }
    // In these helpers false means the left panel and true the right one. The result is a copy, so
    // it does not change with the state and has to be fetched again in each poll.
    core::app::PanelSnapshot panel(bool side) const {
        const auto s = state().snapshot_cached();
        return side ? s.right : s.left;
    }
    // The object name and the widget class must both match. A miss is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value; the caller then holds a null
    // pointer and must check it before use.
    template <class T = QWidget>
    T* find(const char* id) const {
        T* widget = shell_->window->findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    // Cells are named after their keys, so 5 looks up "f5". The temporary string lives until
    // find() has returned, which is long enough for the pointer taken from it.
    app::chrome::ActionBarCell* cell(int key) const {
        return find<app::chrome::ActionBarCell>(("f" + std::to_string(key)).c_str());
    }
    // Asks for both halves of the dimmed look: the cell is disabled, and an active effect draws it
    // at 0.55 opacity. A disabled cell drawn at full strength does not count.
    static bool dimmed(const app::chrome::ActionBarCell* cell) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cell->graphicsEffect());
        return !cell->isEnabled() && effect && effect->isEnabled() &&
               qFuzzyCompare(effect->opacity(), 0.55);
    }

    void navigate(bool side, const fs::path& dir) {
        root()->dispatch(cmd::NavigateTo{dir.string(), side});
        wait_at(side, dir);
    }
    // The path and the loading flag are checked together, because a panel may already name the new
    // folder while its entries are still on their way. The function returns void because
    // ASSERT_TRUE requires it.
    void wait_at(bool side, const fs::path& dir) {
        ASSERT_TRUE(eventually([&] {
            settle();
            return panel(side).path == dir.string() && !root()->state().listing_loading(side);
        })) << "side "
            << side << " at " << panel(side).path << ", waiting for " << dir;
    }

    // press() goes to whatever has the focus, so a test calls this before sending a key that is
    // meant for a file list.
    void focus_list(bool side) {
        find(side ? "list-1" : "list-0")->setFocus(Qt::OtherFocusReason);
        settle();
    }
    // Walks the left panel's rows from 0 until the name matches. Past the last row entry_info()
    // comes back empty, which fails the assertion and ends the otherwise endless loop.
    void put_cursor_on(std::string_view name) {
        for (std::size_t row = 0;; ++row) {
            const auto info = state().entry_info(false, row);
            ASSERT_TRUE(info) << name << " is not listed";
            if (info->name != name) continue;
            root()->dispatch(cmd::SelectEntry{row, 0, false});
            settle();
            return;
        }
    }
    // Sends the key to the focused widget, as a keyboard would.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        // The target is looked up at each press, so the same helper reaches a list, a button or an
        // open dialog, depending on where the focus is at that moment.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        settle();
    }
    // Returns when the events at hand are handled, possibly before a new folder has loaded. Tests
    // that expect a folder change follow it with wait_at().
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton);
        settle();
    }
    // A double click as Qt hands it to a widget: press, release, the double-click press,
    // release. The listings load in between, so that a second step would not be refused
    // by a panel that is still loading.
    void double_click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton);
        wait_idle();
        QTest::mouseDClick(widget, Qt::LeftButton);
        QTest::mouseRelease(widget, Qt::LeftButton);
        wait_idle();
    }
    // Unlike wait_at(), this says nothing about which folder is shown, so a double click that went
    // one step too far passes here and is caught by the wait_at() after it.
    void wait_idle() {
        ASSERT_TRUE(eventually([&] {
            settle();
            return !root()->state().listing_loading(false) &&
                   !root()->state().listing_loading(true);
        }));
    }

    // The overlay is an optional variant: no overlay and an overlay of another kind both give
    // false.
    bool transfer_dialog_open() const {
        const auto& overlay = root()->overlay();
        return overlay && std::holds_alternative<app::TransferDialog>(*overlay);
    }
    // The phase comes from the core state and the dialog from the window, so both are required; a
    // transfer that has reached the phase without its dialog keeps the wait going. The text after
    // the assertion is evaluated only on failure.
    void wait_for_phase(TransferPhase phase) {
        ASSERT_TRUE(eventually([&] {
            settle();
            const auto modal = state().snapshot_cached().transfer;
            return transfer_dialog_open() && modal && modal->phase == phase;
        })) << "waiting for "
            << phase << ", dialog " << transfer_dialog_open() << ", phase "
            << (state().snapshot_cached().transfer
                    ? to_string(state().snapshot_cached().transfer->phase)
                    : "none");
    }

    QRgb background() const { return app::theme::current_theme().qcolor("background").rgb(); }
    // The window's pixel at the panel's outer bottom corner.
    QRgb corner_pixel(QWidget* panel, bool right) const {
        QWidget* window = shell_->window.get();
        // The whole window is grabbed, not the panel alone, so that whatever lies behind a rounded
        // corner is in the picture.
        const QImage shot = window->grab().toImage();
        // Coordinates start at 0, so the last column of a panel 500 pixels wide is 499. The point
        // is in the panel's own coordinates and mapTo() turns it into the window's.
        const QPoint corner(right ? panel->width() - 1 : 0, panel->height() - 1);
        return shot.pixel(panel->mapTo(window, corner));
    }

    fs::path settings_file() const { return *core::settings_path(); }

    // Settles first so that the picture shows the latest state. The name fills %1: "title-bar" is
    // saved as chrome-title-bar.png. mkpath() also succeeds when the folder is already there.
    void screenshot(QWidget* widget, const char* name) {
        settle();
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/chrome-%1.png").arg(name);
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    }

    // Declared before shell_, so it is destroyed after it: the folder outlives the application
    // even if TearDown() did not release the shell.
    QTemporaryDir home_;
    fs::path home_path_;
    std::unique_ptr<app::startup::Shell> shell_;
};

// ---- Title bar and panel buttons

TEST_F(ChromeWindow, HistoryButtonsStepThroughTheActivePanelsHistory) {
    start();
    auto* back = find<QToolButton>("nav-back");
    auto* forward = find<QToolButton>("nav-forward");
    ASSERT_TRUE(back && forward);
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_EQ(find("top-row")->height(), 40);
    EXPECT_EQ(find<QLabel>("title")->text(), QStringLiteral("Orvane"));
    EXPECT_EQ(find<QLabel>("title")->font().pixelSize(), 14);

    // After these two moves the history is home, a, a/deep with the last one current: two steps
    // back and none forward.
    navigate(false, home_path_ / "a");
    navigate(false, home_path_ / "a" / "deep");
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    // A disabled button takes no click.
    click(forward);
    wait_at(false, home_path_ / "a" / "deep");

    // A quick double click steps once; twice would reach the home folder.
    double_click(back);
    wait_at(false, home_path_ / "a");
    EXPECT_TRUE(back->isEnabled());
    EXPECT_TRUE(forward->isEnabled());

    // The second step back reaches the oldest entry, so the back button must go out while forward
    // still has two steps.
    click(back);
    wait_at(false, home_path_);
    EXPECT_FALSE(back->isEnabled());

    // The same rule in the other direction: two steps forward would end in a/deep, so stopping at
    // a shows that the double click counted once.
    double_click(forward);
    wait_at(false, home_path_ / "a");

    // Space on the focused button: a click without a press.
    forward->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), forward);
    press(Qt::Key_Space);
    wait_at(false, home_path_ / "a" / "deep");
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
}

TEST_F(ChromeWindow, HistoryButtonsFollowTheActivePanel) {
    start();
    auto* back = find<QToolButton>("nav-back");
    // Moves the right panel without making it the active one. The buttons go on describing the
    // left panel, whose history is still empty.
    navigate(true, home_path_ / "b");
    EXPECT_FALSE(back->isEnabled()) << "the left panel has no history yet";

    root()->dispatch(cmd::ActivatePanel{true});
    settle();
    EXPECT_TRUE(back->isEnabled());
    // The click acts on the right panel, now active; the left panel's path is checked afterwards
    // to show that it did not move too.
    click(back);
    wait_at(true, home_path_);
    EXPECT_EQ(panel(false).path, home_path_.string());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_TRUE(find<QToolButton>("nav-forward")->isEnabled());

    // The right panel has a step forward and the left has none, so forward going out shows that
    // the button switched histories with the active panel.
    root()->dispatch(cmd::ActivatePanel{false});
    settle();
    EXPECT_FALSE(find<QToolButton>("nav-forward")->isEnabled());
}

TEST_F(ChromeWindow, HiddenFilesButtonShowsAndFlipsBothPanels) {
    start();
    auto* hidden = find<QToolButton>("hidden-files");
    // A button that is not checkable reports isChecked() as false whatever happens, which would
    // make the comparisons below say little.
    ASSERT_TRUE(hidden && hidden->isCheckable());
    const auto lists_hidden = [&](bool side) {
        for (const auto& e : side ? state().right.entries : state().left.entries)
            if (e.name == ".hidden") return true;
        return false;
    };
    // Two rounds cover both directions, showing and hiding, whichever value the setting starts
    // with.
    for (int round = 0; round < 2; ++round) {
        const bool shown = state().snapshot_cached().show_hidden_files;
        EXPECT_EQ(hidden->isChecked(), shown);
        ASSERT_TRUE(eventually([&] {
            settle();
            return lists_hidden(false) == shown && lists_hidden(true) == shown;
        })) << "round "
            << round;

        click(hidden);
        // The flag must have flipped in both panels as soon as the click is settled, while the
        // entries follow with a new listing and are therefore polled.
        EXPECT_EQ(state().left.show_hidden_files, !shown);
        EXPECT_EQ(state().right.show_hidden_files, !shown);
        EXPECT_EQ(hidden->isChecked(), !shown);
        ASSERT_TRUE(eventually([&] {
            settle();
            return lists_hidden(false) == !shown && lists_hidden(true) == !shown;
        })) << "round "
            << round;
    }
}

TEST_F(ChromeWindow, TooltipsAreTheActionsLabelsInTheCurrentLanguage) {
    start();
    std::vector<QString> english;
    for (const ButtonRow& row : kButtons) {
        const QString label =
            QString::fromStdString(app::keys::action_label(row.context, row.action));
        // A label equal to the action's own name counts as missing. Without this check a tooltip
        // showing the raw name would still match below.
        EXPECT_NE(label, QString::fromLatin1(row.action)) << row.id << " has no label";
        EXPECT_EQ(find<QToolButton>(row.id)->toolTip(), label) << row.id;
        english.push_back(label);
    }

    // A key map saved meanwhile changes keystrokes, not labels.
    ASSERT_TRUE(core::save_keymap(
        {1,
         {{"FileList", {{"cmd-[", std::nullopt}, {"cmd-9", "orvane::GoBackNav"}}},
          {"Orvane", {{"cmd-h", std::nullopt}, {"cmd-8", "orvane::ToggleHiddenFiles"}}}}}));
    resync();
    for (std::size_t i = 0; i < std::size(kButtons); ++i)
        EXPECT_EQ(find<QToolButton>(kButtons[i].id)->toolTip(), english[i]) << kButtons[i].id;

    i18n::set_locale(i18n::Locale::Ru);
    resync();
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        const ButtonRow& row = kButtons[i];
        const QString label =
            QString::fromStdString(app::keys::action_label(row.context, row.action));
        // The label must differ from the English one, otherwise a missing translation that fell
        // back to English would satisfy the tooltip check.
        EXPECT_NE(label, english[i]) << row.id << " has no Russian label";
        EXPECT_EQ(find<QToolButton>(row.id)->toolTip(), label) << row.id;
    }
    // The action bar's labels were taken once, at start.
    for (int key = 1; key <= 8; ++key)
        EXPECT_EQ(cell(key)->label()->full_text(), QString::fromLatin1(kLabels[key - 1])) << key;
}

// ---- Action bar

TEST_F(ChromeWindow, ActionBarShowsLabelsAndTheCapsOfTheKeymap) {
    start();
    auto* bar = find("action-bar");
    ASSERT_TRUE(bar && bar->isVisible());
    for (int key = 1; key <= 8; ++key) {
        app::chrome::ActionBarCell* c = cell(key);
        ASSERT_TRUE(c) << key;
        EXPECT_EQ(c->label()->full_text(), QString::fromLatin1(kLabels[key - 1])) << key;
        // full_text() is the whole label and text() what is displayed, so a difference means that
        // it was shortened to fit.
        EXPECT_EQ(c->label()->text(), c->label()->full_text()) << key << " is cut short";
        EXPECT_EQ(c->cap()->text(), QStringLiteral("F%1").arg(key)) << key;
        // A cell that took the focus on a click would take the keyboard away from the file list.
        EXPECT_EQ(c->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(c->label()->font().pixelSize(), 12) << key;
        // font() gives the size that was asked for, QFontInfo the size of the font actually found;
        // a substitute font could make them differ.
        EXPECT_EQ(QFontInfo(c->label()->font()).pixelSize(), 12) << key;
    }
    // Equal widths, whatever the texts.
    EXPECT_NEAR(cell(1)->width(), cell(8)->width(), 1);
    // One pixel of difference is allowed because a width need not divide evenly: 1100 pixels over
    // eight cells would be 137.5 each.
    EXPECT_NEAR(cell(3)->width(), cell(6)->width(), 1);
    screenshot(find("top-row"), "title-bar");
    screenshot(find("panel-buttons"), "panel-buttons");
    screenshot(bar, "action-bar");
    screenshot(shell_->window.get(), "window");

    ASSERT_TRUE(core::save_keymap(
        {1, {{"FileList", {{"f5", std::nullopt}, {"cmd-5", "orvane::ActionF5"}}}}}));
    resync();
    // The cap follows the new binding, with cmd shown as Ctrl, and a key that the saved map does
    // not mention keeps its cap.
    EXPECT_EQ(cell(5)->cap()->text(), QStringLiteral("Ctrl+5"));
    EXPECT_EQ(cell(6)->cap()->text(), QStringLiteral("F6"));

    ASSERT_TRUE(core::save_keymap({1, {{"FileList", {{"f5", std::nullopt}}}}}));
    resync();
    // With f5 unbound and nothing put in its place, the cap falls back to the name of the cell's
    // own key.
    EXPECT_EQ(cell(5)->cap()->text(), QStringLiteral("F5"));
}

// The Russian labels are longer than the English ones; at the window's first size none of
// them is cut, and the cells still stand side by side inside the bar.
TEST_F(ChromeWindow, RussianLabelsShowWholeAtTheDefaultWindowSize) {
    ::setenv("ORVANE_LOCALE", "ru", 1);
    // Must run while the variable is set: the language is chosen during the start and replaces the
    // English from SetUp(). The action bar takes its labels only then, so a later switch would not
    // reach them.
    start();
    ::unsetenv("ORVANE_LOCALE");
    ASSERT_EQ(shell_->window->size(), QSize(1100, 700));
    auto* bar = find("action-bar");
    ASSERT_TRUE(bar && bar->isVisible());
    // The first column still free. QRect::right() is the last column inside a cell, hence the + 1
    // below: a cell at 0 with width 137 has right() 136, and the next may begin at 137.
    int right_edge = 0;
    for (int key = 1; key <= 8; ++key) {
        app::chrome::ActionBarCell* c = cell(key);
        ASSERT_TRUE(c) << key;
        const QString label = c->label()->full_text();
        EXPECT_NE(label, QString::fromLatin1(kLabels[key - 1])) << key << " is not Russian";
        EXPECT_EQ(c->label()->text().toStdString(), label.toStdString()) << key << " is cut short";
        // An unshortened text can still be clipped by a label that is too narrow, so its width is
        // compared with what the text needs.
        EXPECT_GE(c->label()->width(), c->label()->fontMetrics().horizontalAdvance(label))
            << label.toStdString();
        EXPECT_EQ(c->label()->font().pixelSize(), 12) << key;
        EXPECT_EQ(c->cap()->text(), QStringLiteral("F%1").arg(key)) << key;
        EXPECT_GE(c->cap()->width(), c->cap()->sizeHint().width()) << key;
        const QRect frame = c->geometry();
        EXPECT_GE(frame.left(), right_edge) << key << " overlaps the cell before";
        right_edge = frame.right() + 1;
        EXPECT_LE(frame.right(), bar->width() - 1) << key << " runs past the bar";
    }
    screenshot(bar, "action-bar-ru");

    // A window too narrow for them all cuts them, but the cells stay within the bar.
    shell_->window->resize(640, 700);
    settle();
    // A minimum width above 640 would make the window refuse the resize, and the checks below
    // would then not test a narrow bar.
    EXPECT_EQ(bar->width(), 640);
    EXPECT_LE(cell(8)->geometry().right(), bar->width() - 1);
    EXPECT_GT(cell(8)->width(), 0);
    // Which labels are shortened depends on the font, so one shortened label among the eight is
    // enough.
    bool cut = false;
    for (int key = 1; key <= 8; ++key)
        cut = cut || cell(key)->label()->text() != cell(key)->label()->full_text();
    EXPECT_TRUE(cut);
}

TEST_F(ChromeWindow, AClickOnACellDoesWhatItsKeyDoes) {
    start();
    // The two panels must show different folders, since the right one is the destination of the
    // copy that F5 starts from the left.
    navigate(true, home_path_ / "a");
    put_cursor_on("file.txt");
    focus_list(false);
    QWidget* list = find("list-0");
    ASSERT_EQ(QApplication::focusWidget(), list);
    for (int key = 1; key <= 8; ++key)
        EXPECT_FALSE(dimmed(cell(key))) << key;

    // The dialog opens after the pass; until then the list keeps the keyboard.
    QTest::mouseClick(cell(5), Qt::LeftButton);
    // The click above is sent directly because click() would settle, and the dialog could then
    // open and take the focus before this check.
    EXPECT_EQ(QApplication::focusWidget(), list) << "the click took the keyboard";
    wait_for_phase(TransferPhase::Ready);
    const auto modal = state().snapshot_cached().transfer;
    EXPECT_EQ(modal->kind, core::transfer::TransferKind::Copy);

    // With an overlay open every cell is dimmed, F1's too, and takes no click.
    for (int key = 1; key <= 8; ++key)
        EXPECT_TRUE(dimmed(cell(key))) << key;
    root()->on_transfer_cancel();
    // The dialog and the transfer in the core state end separately; both must be gone before the
    // cells are expected to light up again.
    ASSERT_TRUE(eventually([&] {
        settle();
        return !transfer_dialog_open() && !state().snapshot_cached().transfer;
    }));
    focus_list(false);
    for (int key = 1; key <= 8; ++key)
        EXPECT_FALSE(dimmed(cell(key))) << key;

    // F3 puts a preview of the file into the right panel; while it is the active tab the
    // file keys are dimmed, and a click on one does nothing.
    press(Qt::Key_F3);
    ASSERT_TRUE(eventually([&] {
        settle();
        return panel(true).is_preview;
    }));
    // The preview sits in the right panel while the left is still active. The cells follow the
    // active panel, so it has to be switched before they dim.
    root()->dispatch(cmd::ActivatePanel{true});
    settle();
    EXPECT_FALSE(dimmed(cell(1)));
    for (int key = 2; key <= 8; ++key)
        EXPECT_TRUE(dimmed(cell(key))) << key;
    click(cell(5));
    // There is no event to wait for when nothing should happen. The pause gives a dialog opened by
    // mistake time to appear before the checks.
    QTest::qWait(100);
    settle();
    EXPECT_FALSE(root()->overlay().has_value());
    EXPECT_FALSE(state().snapshot_cached().transfer.has_value());
}

TEST_F(ChromeWindow, TheDialogsStatusLineAndATaskCardUseTheSmallTextSize) {
    start();
    // b already holds a file.txt with other text, which is what later stops the copy and keeps its
    // task card on display.
    navigate(true, home_path_ / "b");
    put_cursor_on("file.txt");
    focus_list(false);
    press(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    auto* status = find<QLabel>("transfer-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(QFontInfo(status->font()).pixelSize(), 12);
    EXPECT_EQ(status->font().family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());

    // In the background the copy waits on its conflict with b/file.txt: a task card.
    press(Qt::Key_Return, Qt::ShiftModifier);
    std::uint64_t id = 0;
    ASSERT_TRUE(eventually([&] {
        settle();
        const auto rows = state().snapshot_cached().background_tasks;
        // The id is taken only when there is exactly one task and it is waiting for a decision; a
        // copy still running is polled again.
        if (rows.size() != 1 || rows[0].status != TaskStatus::AwaitingDecision) return false;
        id = rows[0].id;
        return !transfer_dialog_open();
    }));
    root()->toggle_tasks_popover();
    settle();
    // The card's name carries the task id, and the search starts at the popover, so a match
    // elsewhere in the window would not count.
    QWidget* card =
        find("tasks-popover")->findChild<QWidget*>(QStringLiteral("task-card-%1").arg(id));
    ASSERT_TRUE(card);
    const auto labels = card->findChildren<QLabel*>();
    // With no labels the loop below would pass without having checked anything.
    ASSERT_FALSE(labels.empty());
    for (QLabel* label : labels)
        EXPECT_EQ(QFontInfo(label->font()).pixelSize(), 12) << label->text().toStdString();
}

// ---- Hiding the action bar

TEST_F(ChromeWindow, CtrlF1HidesTheBarAndThePanelsRoundTheBottomCorners) {
    start();
    auto* bar = find("action-bar");
    auto* left = app::panel::panel_view(*root(), false);
    auto* right = app::panel::panel_view(*root(), true);
    ASSERT_TRUE(bar && left && right);
    // The bottom edge is expected to fall to the panels once the bar is hidden, which supposes
    // that no terminal is shown.
    EXPECT_FALSE(root()->terminal_shown());
    EXPECT_FALSE(left->rounds_bottom_corner());

    press(Qt::Key_F1, Qt::ControlModifier);
    EXPECT_FALSE(root()->show_action_bar());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(core::load_hide_action_bar());
    EXPECT_EQ(root()->bottom_edge(), app::BottomEdge::Panels);
    EXPECT_TRUE(left->rounds_bottom_corner());
    EXPECT_TRUE(right->rounds_bottom_corner());
    // Each panel rounds only its outer corner: the left panel its left one, the right panel its
    // right one.
    EXPECT_TRUE(left->styleSheet().contains(QStringLiteral("border-bottom-left-radius: 8px")));
    EXPECT_TRUE(right->styleSheet().contains(QStringLiteral("border-bottom-right-radius: 8px")));
    // The outermost pixel of a rounded corner shows the window's background.
    EXPECT_EQ(corner_pixel(left, false), background());
    EXPECT_EQ(corner_pixel(right, true), background());
    screenshot(shell_->window.get(), "window-without-action-bar");

    press(Qt::Key_F1, Qt::ControlModifier);
    EXPECT_TRUE(root()->show_action_bar());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(core::load_hide_action_bar());
    EXPECT_EQ(root()->bottom_edge(), app::BottomEdge::ActionBar);
    EXPECT_FALSE(left->rounds_bottom_corner());
    EXPECT_FALSE(right->rounds_bottom_corner());
    // With the bar back the corner is square and must differ from the background. If both had the
    // same colour, the equal pixels found earlier would prove nothing about the rounding.
    EXPECT_NE(corner_pixel(left, false), background());
}

TEST_F(ChromeWindow, TheSameHideValueTwiceWritesOnce) {
    start();
    // The file is looked at without a settle() in between: the setting is saved within the call,
    // while the bar itself follows in the next pass.
    root()->set_hide_action_bar(true);
    const auto first = stamp(settings_file());
    ASSERT_TRUE(first);
    // File times can advance in steps of a few milliseconds. The pause makes sure that a second
    // write would get a visibly later time.
    std::this_thread::sleep_for(20ms);
    root()->set_hide_action_bar(true);
    EXPECT_EQ(stamp(settings_file()), first);
    settle();
    EXPECT_FALSE(find("action-bar")->isVisible());
}

TEST_F(ChromeWindow, AFailedSaveIsReportedAndTheBarStillFollows) {
    start();
    // settings.json exists, and the bar is shown.
    root()->set_hide_action_bar(true);
    root()->set_hide_action_bar(false);
    const fs::path profile = *core::profile_dir();
    ASSERT_TRUE(fs::exists(settings_file()));
    // Permission bits do not stop root, so the folder tree is handed to an ordinary user, under
    // whom the save below can really fail.
    vfs::testing::hand_to_unprivileged(home_path_);
    // Replaces the mode with 0555: the folder can be read and entered, but nothing in it can be
    // created, renamed or removed.
    fs::permissions(profile, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        ::testing::internal::CaptureStderr();
        root()->set_hide_action_bar(true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind() with position 0 can match only at the very start, so this tests the prefix
        // without searching the rest of the message.
        EXPECT_EQ(err.rfind("hide action bar settings save failed: ", 0), 0u) << err;
        EXPECT_TRUE(err.ends_with('\n')) << err;
        // The first newline must also be the last character: in "abc\n", of size 4, it is found at
        // 3. A message of two lines would fail.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_FALSE(root()->show_action_bar());
        // The changed setting reaches the widget in a sync pass, so one is run before the bar's
        // visibility is read.
        root()->flush_sync();
        EXPECT_FALSE(find("action-bar")->isVisible());
    }));
    // Adds the owner's rights and leaves the other bits as they are, so 0555 becomes 0755 and the
    // temporary home can be removed afterwards.
    fs::permissions(profile, fs::perms::owner_all, fs::perm_options::add);
    // The parent's own state was never touched, nor the file.
    EXPECT_TRUE(root()->show_action_bar());
    EXPECT_FALSE(core::load_hide_action_bar());
}

}  // namespace
