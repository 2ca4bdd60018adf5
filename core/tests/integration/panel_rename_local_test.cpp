/*
 * Renames a listed file of a real temporary folder to the name of a hidden file and expects a
 * refusal. The row count comes first and shows that the hidden name is not among the panel's rows,
 * so the clash exists only on disk. Both files are then checked on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/local_fs.hpp"

namespace orvane::core::panel {
namespace {

namespace fs = std::filesystem;

TEST(PanelRenameLocalTest, RenamingOntoAHiddenFileIsRefused) {
    const fs::path dir =
        fs::temp_directory_path() / ("orvane-panel-rename-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / ".secret") << "keep me";
    std::ofstream(dir / "visible.txt") << "v";
    auto mount = vfs::mount_local_file("file-0");
    ASSERT_TRUE(mount);
    // The path is resolved only once the folder exists, since canonical throws on a missing path.
    PanelState p = PanelState::open(*mount, *vfs::VPath::from_host_path(fs::canonical(dir)), {}, 0);
    ASSERT_EQ(p.entries.size(), 2u);  // the parent row and visible.txt
    p.place_cursor_on_name("visible.txt");
    p.begin_rename();
    ASSERT_TRUE(p.inline_edit);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.commit_inline_edit(".secret"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.status_message, "Already exists");
    // A refusal leaves the edit open.
    EXPECT_TRUE(p.inline_edit);
    std::ifstream in(dir / ".secret");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "keep me");
    EXPECT_TRUE(fs::exists(dir / "visible.txt"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::core::panel
