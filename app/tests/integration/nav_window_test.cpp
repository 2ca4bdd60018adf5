// Keyboard navigation in the real main window over a real application state on the home
// folder, with the default key bindings, the listing jobs on the Qt executor and a
// recording desktop opener. The window is offscreen; screenshots go to screenshots/ in the
// build folder.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/navigation/search_strip.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/window.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/qt_timer_source.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::navigation {
namespace {

using test_support::eventually;

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

// Drives the file lists with synthetic keys and clicks and checks the outcome in three places: the
// state snapshot, the widgets and the disk. The fixture lays out a small home folder, builds the
// state on it, installs navigation before the window is shown and returns once the left list is
// loaded. Keys go to whichever widget has the focus, so a test must wait for a focus change before
// it types again. Disk work and listings finish later than the key that starts them, which is why
// those results are polled with eventually(), while purely in-window effects are checked right
// after the sync.
class NavWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        // A fresh profile: no tabs or settings of the test before.
        test_support::empty_profile();
        fs::create_directories(home_ / "sub");
        std::ofstream(home_ / "sub" / "inner.txt") << "i";
        // Each file holds its own name as content.
        for (const char* name : {"alpha.txt", "beta.txt", "notes.txt"})
            std::ofstream(home_ / name) << name;

        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        win_.build(std::make_unique<AppStatePort>(std::move(state)));
        NavigationParts parts;
        // The fixture keeps its own reference to the opener, so a test can read what navigation
        // handed to it.
        parts.opener = opener_;
        install_navigation(*win_.root, std::move(parts));
        ASSERT_TRUE(win_.show(1200, 760));
        list(false)->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
        QCoreApplication::processEvents();
        // The listing arrives from a job; without this wait a test could look up rows in an empty
        // list.
        ASSERT_TRUE(eventually([&] { return row_of("notes.txt").has_value(); })) << left().path;
    }
    void TearDown() override {
        win_.close();
    }

    core::app::PanelSnapshot left() { return win_.root->state().snapshot_cached().left; }
    // A side is a bool throughout: false is the left panel, true the right one.
    QWidget* list(bool side) {
        return win_.window->findChild<QWidget*>(side ? QStringLiteral("list-1")
                                                 : QStringLiteral("list-0"));
    }
    // Gives null both when no child has the name and when the child is not a W.
    template <class W = QWidget>
    W* find(const QString& name) {
        return win_.window->findChild<W*>(name);
    }
    std::optional<std::size_t> row_of(std::string_view name) {
        const core::app::AppState* state = win_.root->state().state();
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    }
    // An empty name stands for no entry under the cursor, so a poll made during a reload compares
    // unequal instead of reading a missing value.
    std::string cursor_name() {
        const auto info = win_.root->state().state()->entry_info(false, left().cursor);
        return info ? info->name : "";
    }
    void put_cursor_on(std::string_view name) {
        const auto row = row_of(name);
        ASSERT_TRUE(row) << name;
        // The middle value 0 is a plain selection without modifiers, which places the cursor on
        // the row.
        win_.root->dispatch(cmd::SelectEntry{*row, 0, false});
        win_.root->flush_sync();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, k, mods);
        win_.root->flush_sync();
    }
    // Sends one key event per character to the widget focused at the start, then syncs once after
    // the last one.
    void type(const char* text) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClicks(target, QString::fromUtf8(text));
        win_.root->flush_sync();
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    fs::path home_;
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    test_support::TestWindow win_;
};

TEST_F(NavWindow, EnterAndBackspaceGoIntoASubfolderAndBack) {
    put_cursor_on("sub");
    key(Qt::Key_Return);
    // Path and rows are awaited separately, since the panel can name the new folder before its
    // listing is in.
    ASSERT_TRUE(eventually([&] { return left().path == (home_ / "sub").string(); }))
        << "left().path";
    ASSERT_TRUE(eventually([&] { return row_of("inner.txt").has_value(); }));
    key(Qt::Key_Backspace);
    ASSERT_TRUE(eventually([&] { return left().path == home_.string(); })) << "left().path";
    // Back on the folder it came out of.
    ASSERT_TRUE(eventually([&] { return cursor_name() == "sub"; })) << "cursor_name()";
    EXPECT_EQ(QApplication::focusWidget(), list(false));
}

TEST_F(NavWindow, TypingStartsTheQuickSearchAndEscapeEndsIt) {
    // Starting on the parent row proves that the search moved the cursor: of the names here only
    // beta.txt begins with "bet".
    put_cursor_on("..");
    type("bet");
    auto* strip = find<SearchStrip>(QStringLiteral("panel-search-0"));
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->text(), QStringLiteral("Search: bet"));
    EXPECT_EQ(cursor_name(), "beta.txt");
    EXPECT_EQ(win_.root->quick_search().query, "bet");
    EXPECT_FALSE(find(QStringLiteral("panel-search-1"))->isVisible());
    screenshot("nav-quick-search.png");

    key(Qt::Key_Backspace);
    EXPECT_EQ(strip->text(), QStringLiteral("Search: be"));
    // Backspace outside a search goes to the parent folder; the unchanged path shows that it
    // shortened the query instead.
    EXPECT_EQ(left().path, home_.string());
    key(Qt::Key_Escape);
    EXPECT_FALSE(win_.root->quick_search().active);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), list(false));
    // With Ctrl held a letter does not type.
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(win_.root->quick_search().active);
}

TEST_F(NavWindow, F7MakesAFolderAndF2Renames) {
    key(Qt::Key_F7);
    auto* field = find<QLineEdit>(QStringLiteral("inline-edit-input"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(left().inline_edit);
    // Until the input has the focus, key events would go to the list, where letters start the
    // quick search.
    ASSERT_TRUE(eventually([&] {
        return QApplication::focusWidget() == static_cast<QWidget*>(field);
    })) << "QApplication::focusWidget()";
    EXPECT_TRUE(field->isVisible());
    type("made");
    key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(home_ / "made"); }));
    // The reload that shows it holds the panel until it is in.
    ASSERT_TRUE(eventually([&] { return row_of("made") && !left().interaction_locked; }));
    EXPECT_FALSE(left().inline_edit);
    EXPECT_FALSE(field->isVisible());
    // F2 below is sent to the focused widget, so the list must have the keyboard back first.
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == list(false); }))
        << "QApplication::focusWidget()";

    put_cursor_on("notes.txt");
    key(Qt::Key_F2);
    ASSERT_TRUE(eventually([&] {
        return QApplication::focusWidget() == static_cast<QWidget*>(field);
    })) << "QApplication::focusWidget()";
    EXPECT_EQ(field->text(), QStringLiteral("notes.txt"));
    // Only the stem is selected, so typing "memo" turns "notes.txt" into "memo.txt" and keeps the
    // extension.
    EXPECT_EQ(field->selectedText(), QStringLiteral("notes"));
    screenshot("nav-inline-rename.png");
    type("memo");
    key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return fs::exists(home_ / "memo.txt"); }));
    // The new row alone is not enough: the next rename needs a panel that accepts commands again.
    ASSERT_TRUE(eventually([&] { return row_of("memo.txt") && !left().interaction_locked; }));
    EXPECT_FALSE(fs::exists(home_ / "notes.txt"));

    // Escape cancels a rename.
    put_cursor_on("alpha.txt");
    key(Qt::Key_F2);
    ASSERT_TRUE(eventually([&] {
        return QApplication::focusWidget() == static_cast<QWidget*>(field);
    })) << "QApplication::focusWidget()";
    key(Qt::Key_Escape);
    EXPECT_FALSE(left().inline_edit);
    EXPECT_TRUE(fs::exists(home_ / "alpha.txt"));
}

TEST_F(NavWindow, LeavingTheRenameInputCancelsIt) {
    put_cursor_on("notes.txt");
    key(Qt::Key_F2);
    auto* field = find<QLineEdit>(QStringLiteral("inline-edit-input"));
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
    // This replaces the selected stem, so an edit committed on leaving would create gone.txt,
    // which is checked for at the end.
    type("gone");
    auto* other = qobject_cast<QAbstractScrollArea*>(list(true));
    // A scroll area receives its mouse events through the viewport. With 24-pixel rows, y 12 is
    // the middle of the first row when the list is not scrolled.
    QTest::mouseClick(other->viewport(), Qt::LeftButton, {}, QPoint(40, 12));
    ASSERT_TRUE(eventually([&] { return !left().inline_edit; }));
    EXPECT_TRUE(fs::exists(home_ / "notes.txt"));
    EXPECT_FALSE(fs::exists(home_ / "gone.txt"));
}

TEST_F(NavWindow, TabMovesTheKeyboardToTheOtherList) {
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list(true));
    EXPECT_TRUE(win_.root->state().active_side());
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list(false));
    EXPECT_FALSE(win_.root->state().active_side());
}

TEST_F(NavWindow, ADoubleClickOpensTheRow) {
    // The local variable hides the member function of the same name, hence the this-> in the call.
    auto* list = qobject_cast<QAbstractScrollArea*>(this->list(false));
    ASSERT_TRUE(list);
    const auto row = row_of("sub");
    ASSERT_TRUE(row);
    // Rows are 24 pixels high, so row 1 has its centre at 1 * 24 + 12 = 36, less the distance the
    // list is scrolled.
    const QPoint centre(40, int(*row) * 24 + 12 - list->verticalScrollBar()->value());
    // As the window system delivers it: a press, then the second press as a double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(eventually([&] { return left().path == (home_ / "sub").string(); }));
}

TEST_F(NavWindow, EnterOnATextFileHandsItToTheDesktop) {
    put_cursor_on("alpha.txt");
    key(Qt::Key_Return);
    // The disk says whether it runs off the window's thread; the answer comes back later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener_->opened.empty(); }, 30000));
    // One Enter must give exactly one request to the desktop, and the panel must stay in its
    // folder.
    ASSERT_EQ(opener_->opened.size(), 1u);
    EXPECT_EQ(opener_->opened[0], home_ / "alpha.txt");
    EXPECT_EQ(left().path, home_.string());
}

}  // namespace
}  // namespace orvane::app::navigation
