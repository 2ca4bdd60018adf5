// Names that are not UTF-8 in the real main window over the home folder: the rows show
// them as text with U+FFFD, so "x\xFF" and the real "x\uFFFD" look alike, and the keys
// still reach each one by its own bytes. The window is offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/window.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/qt_timer_source.hpp"
#include "support/eventually.hpp"

namespace orvane::app::navigation {
namespace {

using test_support::eventually;

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

// Checks that an entry is addressed by its raw file name, while the text in its row is a lossy
// rendering of that name. The fixture writes two files whose names render alike, assembles the
// window by hand and waits for the first listing before a test body runs. Tests find a row by
// bytes through the application state, place the cursor with a dispatched command, then send key
// events to the focused widget. Results are read back from disk by content, because the row text
// cannot tell the two files apart.
std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NavNamesWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        // These trees are deleted whole, so the three variables must point to throwaway folders
        // before the test starts.
        for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            fs::remove_all(qEnvironmentVariable(folder).toStdString());
        // This also brings back the home folder itself, removed just above. The byte FE occurs in
        // no valid UTF-8 text.
        fs::create_directories(home_ / "dir\xFE");
        std::ofstream(home_ / "dir\xFE" / "inside.txt") << "inside";
        std::ofstream(home_ / "x\xFF") << "raw ff";
        // EF BF BD is the valid UTF-8 form of U+FFFD, so the disk now holds two distinct files,
        // one with a two-byte name and one with a four-byte name.
        std::ofstream(home_ / "x\xEF\xBF\xBD") << "replacement";

        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        keys_ = std::make_unique<ui::KeySystem>();
        keymap::InstalledPairs installed;
        keys::install_key_bindings(keys_->bindings(), installed);
        timers_ = std::make_shared<ui::QtTimerSource>();
        window_ = std::make_unique<MainWindow>(keys_.get(), timers_);
        OrvaneInit init;
        init.state = std::make_unique<AppStatePort>(std::move(state));
        init.window = window_.get();
        init.keys = keys_.get();
        init.timers = timers_;
        init.services.listing_jobs = panel::make_listing_jobs(panel::qt_job_executor());
        auto hub = std::make_shared<panel::PanelListsHub>();
        init.lists = hub;
        root_ = new Orvane(std::move(init));
        window_->set_content(root_);
        panel::install_panel_views(*root_, hub.get());
        NavigationParts parts;
        parts.opener = std::make_shared<platform::RecordingOpener>();
        install_navigation(*root_, std::move(parts));
        window_->resize(1200, 760);
        window_->show();
        window_->activateWindow();
        root_->after_window_opened();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // key() depends on it. A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        list()->setFocus(Qt::OtherFocusReason);
        root_->flush_sync();
        QCoreApplication::processEvents();
        ASSERT_TRUE(eventually([&] { return row_of("x\xFF").has_value(); })) << left().path;
    }
    void TearDown() override {
        // The window was built on a raw pointer to the key system, so it has to go first.
        window_.reset();
        keys_.reset();
    }

    core::app::PanelSnapshot left() { return root_->state().snapshot_cached().left; }
    QWidget* list() { return window_->findChild<QWidget*>(QStringLiteral("list-0")); }
    // The row whose entry has exactly these bytes.
    std::optional<std::size_t> row_of(std::string_view name) {
        const core::app::AppState* state = root_->state().state();
        // Rows are asked for by index until one has no entry, so an unknown name ends in nullopt.
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    }
    // A failed ASSERT leaves this helper but not the test that called it; the failure is recorded
    // and the body runs on.
    void put_cursor_on(std::string_view name) {
        const auto row = row_of(name);
        ASSERT_TRUE(row);
        root_->dispatch(cmd::SelectEntry{*row, 0, false});
        root_->flush_sync();
    }
    void key(Qt::Key k) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, k);
        root_->flush_sync();
    }

    fs::path home_;
    std::unique_ptr<ui::KeySystem> keys_;
    std::shared_ptr<ui::QtTimerSource> timers_;
    std::unique_ptr<MainWindow> window_;
    Orvane* root_ = nullptr;
};

TEST_F(NavNamesWindow, LookAlikeRowsShowTextAndF2RenamesTheRightOne) {
    // A multiset, since two rows share one text and a set would fold them into one.
    std::multiset<std::string> shown;
    for (const auto& row : left().rows)
        if (!row.is_parent) shown.insert(row.name);
    EXPECT_EQ(shown,
              (std::multiset<std::string>{"dir\xEF\xBF\xBD", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"}));

    put_cursor_on("x\xFF");
    key(Qt::Key_F2);
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("inline-edit-input"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
    EXPECT_EQ(field->text(), QString::fromUtf8("x\xEF\xBF\xBD"));
    // Enter on the text as shown renames nothing, though it names the other file.
    key(Qt::Key_Return);
    // The edit has to be closed before the disk is read, or a rename still under way would go
    // unnoticed.
    ASSERT_TRUE(eventually([&] { return !left().inline_edit; }));
    EXPECT_EQ(content_of(home_ / "x\xFF"), "raw ff");
    EXPECT_EQ(content_of(home_ / "x\xEF\xBF\xBD"), "replacement");

    put_cursor_on("x\xFF");
    key(Qt::Key_F2);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
    // Selecting everything makes the typed text replace the whole name, whatever part F2 had
    // selected.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("renamed"));
    key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return fs::exists(home_ / "renamed"); }));
    EXPECT_EQ(content_of(home_ / "renamed"), "raw ff");
    EXPECT_FALSE(fs::exists(home_ / "x\xFF"));
    EXPECT_EQ(content_of(home_ / "x\xEF\xBF\xBD"), "replacement");
}

TEST_F(NavNamesWindow, EnterGoesIntoAFolderByItsBytes) {
    put_cursor_on("dir\xFE");
    key(Qt::Key_Return);
    // The path is compared by bytes, so a folder name put through the displayed text would not
    // match.
    ASSERT_TRUE(eventually([&] { return left().path == (home_ / "dir\xFE").string(); }))
        << left().path;
    ASSERT_TRUE(eventually([&] { return row_of("inside.txt").has_value(); }));
}

}  // namespace
}  // namespace orvane::app::navigation
