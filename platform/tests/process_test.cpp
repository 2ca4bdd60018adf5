/*
 * Checks the process services against live processes: the test itself for names, a pipe for the
 * terminal query, and a forked child for working directory and signals. The child is killed and
 * reaped before its test ends.
 */
#include "orvane/platform/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <climits>
#include <filesystem>
#include <string>

namespace orvane::platform {
namespace {

// Renames the calling thread for one scope and restores the old name afterwards. On the main
// thread this is the name that /proc shows for the process.
class MainThreadName {
  public:
    explicit MainThreadName(const char* name) {
        pthread_getname_np(pthread_self(), old_, sizeof old_);
        pthread_setname_np(pthread_self(), name);
    }
    ~MainThreadName() { pthread_setname_np(pthread_self(), old_); }

  private:
    // Linux limits a thread name to 16 bytes including the final null.
    char old_[16] = {};
};

TEST(ProcessServices, NameIsTheTrimmedFirstLineOfComm) {
    auto services = system_process_services();
    {
        MainThreadName name("  proc name\t ");
        EXPECT_EQ(services->process_name(::getpid()), "proc name");
    }
    {
        MainThreadName name("   ");
        // A name of blanks alone trims to nothing and counts as unknown.
        EXPECT_EQ(services->process_name(::getpid()), std::nullopt);
    }
    EXPECT_EQ(services->process_name(0), std::nullopt);
    EXPECT_EQ(services->process_name(-1), std::nullopt);
    EXPECT_EQ(services->process_name(INT_MAX), std::nullopt);
}

TEST(ProcessServices, NoForegroundGroupWithoutATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(system_process_services()->foreground_process_group(fds[0]), std::nullopt);
    EXPECT_EQ(system_process_services()->foreground_process_group(-1), std::nullopt);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A child that waits in a directory named with a space and " (deleted)": its cwd reads as
// the name while the directory exists and as unknown once it is gone.
TEST(ProcessServices, WorkingDirectoryFollowsTheProcessAndItsRemoval) {
    char base_template[] = "/tmp/orvane-cwd-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base_template));
    // Linux adds " (deleted)" to the cwd link of a removed directory, so a real name with that
    // ending must still be told apart from a removed one.
    const std::filesystem::path dir = std::filesystem::path(base_template) / "a b (deleted)";
    std::filesystem::create_directory(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Parent and child both call setpgid, so the group exists whichever of them runs first.
    if (child == 0) {
        ::setpgid(0, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(1);
        for (;;)
            ::pause();
    }
    ::setpgid(child, child);
    auto services = system_process_services();
    std::optional<std::string> seen;
    // The child may not have changed directory yet, so it is polled up to 500 times, 2 ms apart.
    for (int i = 0; i < 500 && seen != dir.string(); ++i) {
        seen = services->working_directory(child);
        ::usleep(2000);
    }
    EXPECT_EQ(seen, dir.string());
    std::filesystem::remove(dir);
    EXPECT_EQ(services->working_directory(child), std::nullopt);
    EXPECT_EQ(services->working_directory(0), std::nullopt);

    // Signal 0 delivers nothing and only tests that the group can be signalled, so the child must
    // still be alive here.
    EXPECT_TRUE(services->signal_process_group(child, 0));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // To kill, group 0 means the caller's own group, so without this refusal SIGTERM would hit the
    // test itself.
    EXPECT_FALSE(services->signal_process_group(0, SIGTERM));
    std::filesystem::remove_all(base_template);
}

}  // namespace
}  // namespace orvane::platform
