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
#include "support/test_window.hpp"

namespace orvane::app::navigation {
namespace {

using test_support::eventually;

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NavNamesWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        fs::create_directories(home_ / "dir\xFE");
        std::ofstream(home_ / "dir\xFE" / "inside.txt") << "inside";
        std::ofstream(home_ / "x\xFF") << "raw ff";
        std::ofstream(home_ / "x\xEF\xBF\xBD") << "replacement";

        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        win_.build(std::make_unique<AppStatePort>(std::move(state)));
        NavigationParts parts;
        parts.opener = std::make_shared<platform::RecordingOpener>();
        install_navigation(*win_.root, std::move(parts));
        ASSERT_TRUE(win_.show(1200, 760));
        list()->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
        QCoreApplication::processEvents();
        ASSERT_TRUE(eventually([&] { return row_of("x\xFF").has_value(); })) << left().path;
    }
    void TearDown() override {
        win_.close();
    }

    core::app::PanelSnapshot left() { return win_.root->state().snapshot_cached().left; }
    QWidget* list() { return win_.window->findChild<QWidget*>(QStringLiteral("list-0")); }
    // The row whose entry has exactly these bytes.
    std::optional<std::size_t> row_of(std::string_view name) {
        const core::app::AppState* state = win_.root->state().state();
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    }
    void put_cursor_on(std::string_view name) {
        const auto row = row_of(name);
        ASSERT_TRUE(row);
        win_.root->dispatch(cmd::SelectEntry{*row, 0, false});
        win_.root->flush_sync();
    }
    void key(Qt::Key k) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, k);
        win_.root->flush_sync();
    }

    fs::path home_;
    test_support::TestWindow win_;
};

TEST_F(NavNamesWindow, LookAlikeRowsShowTextAndF2RenamesTheRightOne) {
    std::multiset<std::string> shown;
    for (const auto& row : left().rows)
        if (!row.is_parent) shown.insert(row.name);
    EXPECT_EQ(shown,
              (std::multiset<std::string>{"dir\xEF\xBF\xBD", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"}));

    put_cursor_on("x\xFF");
    key(Qt::Key_F2);
    auto* field = win_.window->findChild<QLineEdit*>(QStringLiteral("inline-edit-input"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
    EXPECT_EQ(field->text(), QString::fromUtf8("x\xEF\xBF\xBD"));
    // Enter on the text as shown renames nothing, though it names the other file.
    key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !left().inline_edit; }));
    EXPECT_EQ(content_of(home_ / "x\xFF"), "raw ff");
    EXPECT_EQ(content_of(home_ / "x\xEF\xBF\xBD"), "replacement");

    put_cursor_on("x\xFF");
    key(Qt::Key_F2);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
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
    ASSERT_TRUE(eventually([&] { return left().path == (home_ / "dir\xFE").string(); }))
        << left().path;
    ASSERT_TRUE(eventually([&] { return row_of("inside.txt").has_value(); }));
}

}  // namespace
}  // namespace orvane::app::navigation
