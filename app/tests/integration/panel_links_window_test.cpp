// Symbolic links in the real window over a real application state on a temporary home
// folder: the Link column marks links to a file, to a folder and one that reaches nothing,
// and the other columns show what each link points to. Screenshots go to screenshots/ in
// the build folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "orvane/app/panel/cells.hpp"
#include "orvane/app/state_port.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::panel {
namespace {

using test_support::eventually;
using ui_model::ListColumnId;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

class LinksWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        fs::create_directories(home_ / "folder");
        std::ofstream(home_ / "plain.txt") << "12345";
        fs::create_symlink("plain.txt", home_ / "to-file");
        fs::create_directory_symlink(home_ / "folder", home_ / "to-folder");
        fs::create_symlink("nowhere", home_ / "dangling");
        fs::create_symlink("to-file", home_ / "to-link");
    }
    void TearDown() override { win_.close(); }

    void settle() {
        QCoreApplication::processEvents();
        win_.root->flush_sync();
    }
    // The text the list paints in a cell of the left panel's row of that name.
    std::optional<std::string> cell(std::string_view name, ListColumnId column) {
        const core::app::PanelSnapshot left = win_.root->state().snapshot_cached().left;
        for (const core::panel::ListingRow& row : left.rows) {
            if (row.name == name)
                return columns::column_cell_text(column, &row, row.is_dir, row.is_parent);
        }
        return std::nullopt;
    }

    fs::path home_;
    test_support::TestWindow win_;
};

TEST_F(LinksWindow, TheLinkColumnMarksEveryLink) {
    auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
    win_.build(std::make_unique<AppStatePort>(std::move(state)));
    ASSERT_TRUE(win_.show(1200, 760));
    win_.root->dispatch(cmd::ToggleListColumn{ListColumnId::Symlink, true});
    settle();
    ASSERT_TRUE(eventually([&] {
        settle();
        auto* header = win_.window->findChild<QWidget*>(QStringLiteral("col-l-symlink"));
        return header && header->isVisible();
    })) << "the Link column is shown";

    const char* const names[] = {"plain.txt", "folder",   "to-file",
                                 "to-folder", "dangling", "to-link"};
    // Until the stat pass has been applied the cells show "…".
    (void)eventually([&] {
        settle();
        for (const char* name : names) {
            const auto link = cell(name, ListColumnId::Symlink);
            if (!link || *link == columns::kLoading) return false;
        }
        return true;
    });
    struct Want {
        const char* name;
        const char* link;
        const char* size;
    };
    const Want wants[] = {
        {"plain.txt", "", "5 B"},
        {"folder", "", ""},
        {"to-file", columns::kSymlink, "5 B"},
        {"to-folder", columns::kSymlink, ""},
        {"dangling", columns::kSymlink, "7 B"},  // the link itself: its text is 7 bytes
        {"to-link", columns::kSymlink, "5 B"},
    };
    for (const Want& want : wants) {
        EXPECT_EQ(cell(want.name, ListColumnId::Symlink), want.link) << want.name;
        EXPECT_EQ(cell(want.name, ListColumnId::Size), want.size) << want.name;
    }
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/panel-links.png"));
}

}  // namespace
}  // namespace orvane::app::panel
