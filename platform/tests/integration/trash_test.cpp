/*
 * Moves real files to a Trash folder in a scratch directory and checks what arrives there. The
 * scratch directory is made and XDG_DATA_HOME set during static initialisation, ahead of the first
 * test. Items are cleared after each test, but the Trash is shared by the whole process, so tests
 * use different item names.
 */
#include "orvane/platform/trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace orvane::platform {
namespace {

// GLib reads XDG_DATA_HOME once per process, so the home Trash is pointed into a fresh
// temporary folder (on the same file system as the test items) before anything runs.
// Removed again when the test process ends.
struct ScratchDir {
    fs::path path;
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& scratch() {
    static const ScratchDir dir = [] {
        std::string templ = (fs::temp_directory_path() / "orvane-trash-XXXXXX").native();
        const char* made = mkdtemp(templ.data());
        if (!made) std::abort();
        const fs::path d = made;
        fs::create_directories(d / "data");
        setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
        // The object is built directly in the static, with no temporary whose destructor would
        // delete the folder early.
        return ScratchDir{d};
    }();
    return dir.path;
}
// Its initialiser calls scratch() before main, and so before a test can make GLib read the
// environment.
const bool kScratchReady = !scratch().empty();

class TrashTest : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch() / "items", ec);
    }
    fs::path items() {
        fs::create_directories(scratch() / "items");
        return scratch() / "items";
    }
    fs::path trash() { return scratch() / "data" / "Trash"; }
};

TEST_F(TrashTest, MovesAFileIntoTheHomeTrashWithItsInfo) {
    const fs::path f = items() / "note one.txt";
    std::ofstream(f) << "hello";
    ASSERT_TRUE(move_to_trash(f));
    EXPECT_FALSE(fs::exists(f));
    EXPECT_TRUE(fs::exists(trash() / "files" / "note one.txt"));
    EXPECT_TRUE(fs::exists(trash() / "info" / "note one.txt.trashinfo"));
}

TEST_F(TrashTest, ALinkGoesToTheTrashItselfAndItsTargetStays) {
    const fs::path target = items() / "target.txt";
    std::ofstream(target) << "keep";
    const fs::path link = items() / "link-to-target";
    fs::create_symlink(target, link);
    // Reached through a symlinked parent folder, which is resolved.
    fs::create_directory_symlink(items(), scratch() / "items-alias");
    // The alias must be resolved while the final name, itself a link, is kept.
    ASSERT_TRUE(move_to_trash(scratch() / "items-alias" / "link-to-target"));
    // The alias lies outside the items folder, so TearDown would not remove it.
    fs::remove(scratch() / "items-alias");
    // exists() would follow the link and report on its target, so the link itself is tested.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(trash() / "files" / "link-to-target"));
}

TEST_F(TrashTest, AMissingItemIsReported) {
    auto r = move_to_trash(items() / "no-such-file");
    ASSERT_FALSE(r);
    // This text comes from the GIO module, so only its presence is checked; the missing parent
    // below fails earlier, in realpath, with a text that is known exactly.
    EXPECT_FALSE(r.error().empty());
    auto parent = move_to_trash(items() / "missing-dir" / "x");
    ASSERT_FALSE(parent);
    EXPECT_EQ(parent.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::platform
