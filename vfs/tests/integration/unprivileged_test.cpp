/*
 * Checks the helper that runs a callback in a child process under a user whom permission bits
 * bind, and brings the outcome back as a test result. The first test looks at the child's rights,
 * the second at the ways a child can end: a failed check, an exception, a signal and plain
 * success.
 */
#include "orvane/vfs/testing/unprivileged.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "local_fixture.hpp"

namespace orvane::vfs::testing {
namespace {

TEST(RunUnprivileged, TheChildIsBoundByPermissionBits) {
    auto dir = make_temp_dir("orvane-unprivileged");
    hand_to_unprivileged(dir);
    // A folder the child's user may not write into: root's own as root, mode 0 otherwise.
    auto locked = dir / "locked";
    // Created after the hand-over, so under root this folder stays root's own, and mode 0700 shuts
    // the child out.
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    if (::geteuid() != 0) {
        // Without root the child has the same user as the test, who owns the folder. Dropping the
        // write bit is then what blocks the new file.
        ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    }

    EXPECT_TRUE(run_unprivileged([&] {
        EXPECT_NE(::geteuid(), 0u);
        EXPECT_EQ(::geteuid(), unprivileged_uid());
        // Cleared first, so that EACCES below can only stem from this open.
        errno = 0;
        int fd = ::open((locked / "f").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EACCES);
        // The handed-over fixture is the child's own.
        int ok = ::open((dir / "mine").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(ok, 0);
        if (ok >= 0) ::close(ok);
    }));
    ::chmod(locked.c_str(), 0700);
    std::filesystem::remove_all(dir);
}

TEST(RunUnprivileged, FailuresExceptionsAndCrashesOfTheChildComeBack) {
    auto failed = run_unprivileged([] { ADD_FAILURE() << "the marker text"; });
    EXPECT_FALSE(failed);
    EXPECT_NE(std::string(failed.message()).find("the marker text"), std::string::npos)
        << failed.message();

    auto thrown = run_unprivileged([] { throw std::runtime_error("thrown marker"); });
    EXPECT_FALSE(thrown);
    EXPECT_NE(std::string(thrown.message()).find("thrown marker"), std::string::npos);

    // SIGKILL cannot be caught, so the child has no chance to report anything itself. The parent
    // has to learn the signal, number 9, from how the child ended.
    auto crashed = run_unprivileged([] { ::raise(SIGKILL); });
    EXPECT_FALSE(crashed);
    EXPECT_NE(std::string(crashed.message()).find("signal 9"), std::string::npos);

    EXPECT_TRUE(run_unprivileged([] { EXPECT_EQ(1 + 1, 2); }));
}

}  // namespace
}  // namespace orvane::vfs::testing
