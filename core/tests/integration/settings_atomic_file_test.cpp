// Whole-file replacement on a real disk: a failed step keeps the old content and leaves no
// temporary file; links, modes, owners and unwritable folders follow the rules of the
// header.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "temp_dir.hpp"

namespace orvane::core::testing {
namespace {

namespace fs = std::filesystem;
using vfs::testing::hand_to_unprivileged;
using vfs::testing::run_unprivileged;

// Gives an empty string when the file cannot be opened.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Overwrites an existing file in place, so its inode and links stay. It does not go through the
// function under test and cannot use up an armed fault.
void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Sorted, because a directory iterator promises no order. Names that begin with a dot are listed
// too, so a forgotten temporary file shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat stat_of(const fs::path& file) {
    // Zeroed first, so a failed lstat gives zeros and not stray memory. lstat describes a link
    // itself and not its target.
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st;
}

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = make_temp_dir("orvane-atomic"); }
    void TearDown() override {
        // Disarms a fault that a test set but never reached, which would otherwise hit the first
        // write of a later test.
        fail_next_atomic_write(std::nullopt, 0);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(AtomicFile, AFailedStepKeepsTheOldContentAndLeavesNoTemporary) {
    const struct {
        WriteFault step;
        int error;
    } faults[] = {{WriteFault::Write, ENOSPC}, {WriteFault::Fsync, EIO}, {WriteFault::Rename, EIO}};
    // Each round begins with the old content again and arms one fault. For Fsync with EIO, the
    // first call must report EIO with notes.txt unchanged and alone in the folder; the second
    // call, with no fault armed, replaces the content.
    for (const auto& fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault.step));
        const fs::path file = dir_ / "notes.txt";
        write(file, "old content\n");
        // Armed right before the call it is meant for, as the next atomic write uses it up.
        fail_next_atomic_write(fault.step, fault.error);
        const auto written = write_file_atomically(file, "new content\n");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().raw_os_error(), fault.error);
        EXPECT_EQ(read(file), "old content\n");
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"notes.txt"});
        // The fault was used up: the retry goes through.
        ASSERT_TRUE(write_file_atomically(file, "new content\n"));
        EXPECT_EQ(read(file), "new content\n");
    }
}

TEST_F(AtomicFile, KeepsModeOwnerAndGroupAndReplacesTheInode) {
    const fs::path file = dir_ / "script.sh";
    write(file, "echo old\n");
    // New files usually start as 0644 or 0600, so finding 0740 afterwards shows that the mode was
    // carried over.
    ASSERT_EQ(::chmod(file.c_str(), 0740), 0);
    const bool root = ::geteuid() == 0;
    // Only root can give a file to another user. Then the owner differs from the writer, and the
    // comparison below proves that it was restored; without root it is the writer's own anyway.
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), vfs::testing::unprivileged_uid(), 0), 0);
    }
    const struct stat before = stat_of(file);
    ASSERT_TRUE(write_file_atomically(file, "echo new\n"));
    const struct stat after = stat_of(file);
    EXPECT_EQ(read(file), "echo new\n");
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0740u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The temporary file exists beside the old one until the rename, so the two cannot share a
    // number.
    EXPECT_NE(after.st_ino, before.st_ino) << "a rename gives a new inode";
}

TEST_F(AtomicFile, ASymlinkStaysAndItsTargetIsReplaced) {
    fs::create_directory(dir_ / "real");
    write(dir_ / "real" / "file.txt", "old");
    // The target is relative and counts from the folder of the link, not from the working
    // directory. A rename onto link.txt itself would turn the link into a file and leave the old
    // text in real.
    fs::create_symlink("real/file.txt", dir_ / "link.txt");
    ASSERT_TRUE(write_file_atomically(dir_ / "link.txt", "new"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link.txt"), "real/file.txt");
    EXPECT_EQ(read(dir_ / "real" / "file.txt"), "new");
    EXPECT_EQ(names_in(dir_ / "real"), std::vector<std::string>{"file.txt"});
}

TEST_F(AtomicFile, HardLinksAllSeeTheNewContent) {
    // Longer than the new text on purpose: writing in place without cutting the file would leave
    // "new content that is longer".
    write(dir_ / "a.txt", "old content that is longer");
    fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt");
    const ino_t inode = stat_of(dir_ / "a.txt").st_ino;
    // A rename would give a.txt a new inode and leave b.txt with the old text. WhenNeeded allows
    // writing into the shared inode, which the checks below confirm.
    ASSERT_TRUE(write_file_atomically(dir_ / "a.txt", "new", InPlace::WhenNeeded));
    EXPECT_EQ(read(dir_ / "a.txt"), "new");
    EXPECT_EQ(read(dir_ / "b.txt"), "new");
    EXPECT_EQ(stat_of(dir_ / "a.txt").st_ino, inode);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(AtomicFile, AFailureInPlaceIsReported) {
    write(dir_ / "a.txt", "old");
    fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt");
    fail_next_atomic_write(WriteFault::Write, ENOSPC);
    const auto written = write_file_atomically(dir_ / "a.txt", "new", InPlace::WhenNeeded);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().raw_os_error(), ENOSPC);
    // There is no temporary file to fall back on here, yet the failed write must not leave the
    // file empty or cut.
    EXPECT_EQ(read(dir_ / "a.txt"), "old");
}

TEST_F(AtomicFile, PermissionsBindAnUnprivilegedWriter) {
    // A read-only file is refused; a writable file in a read-only folder is overwritten in
    // place; a file whose group the writer cannot give a new file is overwritten in place.
    fs::create_directory(dir_ / "locked");
    write(dir_ / "locked" / "open.txt", "old open");
    write(dir_ / "read-only.txt", "old read-only");
    write(dir_ / "foreign-group.txt", "old group");
    // Comes before the modes and the group are set, so that those have the last word.
    hand_to_unprivileged(dir_);
    ASSERT_EQ(::chmod((dir_ / "read-only.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir_ / "locked" / "open.txt").c_str(), 0644), 0);
    // Without write permission on the folder, no temporary file can be created or renamed there,
    // which leaves writing in place as the only way.
    ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0555), 0);
    const bool root = ::geteuid() == 0;
    // Group 0 stands for a group the writer does not belong to. Setting it up takes root, so this
    // case is left out otherwise.
    if (root) {
        ASSERT_EQ(::chown((dir_ / "foreign-group.txt").c_str(), vfs::testing::unprivileged_uid(), 0),
                  0);
    }
    // A copy for the lambda to capture by value; naming dir_ inside it would capture the fixture's
    // pointer instead.
    const fs::path dir = dir_;
    EXPECT_TRUE(run_unprivileged([dir, root] {
        // The folder is writable, so a rename could replace the file despite its mode. The refusal
        // is a rule of its own, and WhenNeeded does not lift it.
        const auto refused = write_file_atomically(dir / "read-only.txt", "new", InPlace::WhenNeeded);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().raw_os_error(), EACCES);
        EXPECT_EQ(read(dir / "read-only.txt"), "old read-only");

        const ino_t inode = stat_of(dir / "locked" / "open.txt").st_ino;
        // The program's own stores fail there; a user's file is overwritten in place.
        EXPECT_FALSE(write_file_atomically(dir / "locked" / "open.txt", "new"));
        ASSERT_TRUE(write_file_atomically(dir / "locked" / "open.txt", "new", InPlace::WhenNeeded));
        EXPECT_EQ(read(dir / "locked" / "open.txt"), "new");
        // The same inode shows that the file was overwritten and not replaced.
        EXPECT_EQ(stat_of(dir / "locked" / "open.txt").st_ino, inode);

        if (root) {
            ASSERT_TRUE(write_file_atomically(dir / "foreign-group.txt", "new group",
                                              InPlace::WhenNeeded));
            EXPECT_EQ(read(dir / "foreign-group.txt"), "new group");
            // A new file would carry the writer's own group, so group 0 means that the old inode
            // was kept.
            EXPECT_EQ(stat_of(dir / "foreign-group.txt").st_gid, 0u);
        }
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"foreign-group.txt", "locked",
                                                           "read-only.txt"}));
    }));
}

}  // namespace
}  // namespace orvane::core::testing
