#include "orvane/platform/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>

namespace orvane::platform {
namespace {

class MainThreadName {
  public:
    explicit MainThreadName(const char* name) {
        pthread_getname_np(pthread_self(), old_, sizeof old_);
        pthread_setname_np(pthread_self(), name);
    }
    ~MainThreadName() { pthread_setname_np(pthread_self(), old_); }

  private:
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

}  // namespace
}  // namespace orvane::platform
