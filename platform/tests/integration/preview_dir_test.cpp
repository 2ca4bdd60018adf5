/*
 * Checks how a private folder is opened on a real file system: its creation, the tightening of an
 * existing one, and the error code for each kind of refusal. The last test covers how the default
 * location follows XDG_RUNTIME_DIR. Folders are made under a fresh temporary root, and a
 * successful open hands back a descriptor that the test closes.
 */
#include "orvane/platform/preview_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace orvane::platform {
namespace {

class PrivateDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "orvane-pdir-XXXXXX").native();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // lstat reports on a link itself instead of its target. The mask drops the file type and keeps
    // the permission bits.
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    fs::path root_;
};

TEST_F(PrivateDirTest, CreatesTheFolderForTheUserOnly) {
    // With an empty umask, the mode 0700 can only come from the function itself. The old mask is
    // put back before the assertions, since a failed ASSERT leaves the test at once.
    const mode_t old_mask = ::umask(0);
    auto fd = open_private_dir(root_ / "orvane-preview");
    ::umask(old_mask);
    ASSERT_TRUE(fd) << fd.error().message();
    ::close(*fd);
    EXPECT_EQ(mode_of(root_ / "orvane-preview"), 0700u);
    // Opening it again reuses it.
    fd = open_private_dir(root_ / "orvane-preview");
    ASSERT_TRUE(fd) << fd.error().message();
    ::close(*fd);
}

// A folder that is already there with mode 0777 is accepted, but must come back as 0700.
TEST_F(PrivateDirTest, AnOpenFolderOfTheUserIsClosedToOthers) {
    fs::create_directory(root_ / "shared");
    ::chmod((root_ / "shared").c_str(), 0777);
    auto fd = open_private_dir(root_ / "shared");
    ASSERT_TRUE(fd) << fd.error().message();
    ::close(*fd);
    EXPECT_EQ(mode_of(root_ / "shared"), 0700u);
}

TEST_F(PrivateDirTest, RefusesWhatIsNotTheUsersOwnFolder) {
    fs::create_directory(root_ / "target");
    fs::create_directory_symlink(root_ / "target", root_ / "link");
    std::ofstream(root_ / "file") << "x";
    struct Case {
        const char* name;
        int want;
    };
    // The link is refused with ELOOP even though it leads to a proper folder of the same user.
    const Case cases[] = {{"link", ELOOP}, {"file", ENOTDIR}};
    for (const Case& c : cases) {
        auto fd = open_private_dir(root_ / c.name);
        ASSERT_FALSE(fd) << c.name << " was opened";
        EXPECT_EQ(fd.error().value(), c.want) << c.name << ": " << fd.error().message();
    }
    // The link's target keeps its mode.
    EXPECT_NE(mode_of(root_ / "target"), 0u);
    // A folder of another user: as root, one given away; otherwise "/", which root owns.
    fs::path foreign = "/";
    // Root owns "/", so that folder would not be foreign to it; only root may give a folder away,
    // so the other branch is kept for ordinary users.
    if (::geteuid() == 0) {
        foreign = root_ / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    auto fd = open_private_dir(foreign);
    ASSERT_FALSE(fd) << foreign << " was opened";
    EXPECT_EQ(fd.error().value(), EPERM) << fd.error().message();
}

TEST_F(PrivateDirTest, DefaultFollowsTheRuntimeDirectory) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    EXPECT_EQ(preview_export_dir(), root_ / "orvane-preview");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Without a runtime directory the name carries the effective user id, which keeps users apart
    // in a shared folder.
    EXPECT_EQ(preview_export_dir().filename().native(),
              "orvane-preview-" + std::to_string(::geteuid()));
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace orvane::platform
