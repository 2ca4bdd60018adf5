#include "orvane/vfs/testing/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

namespace orvane::vfs::testing {
namespace {

constexpr uid_t kFallbackNobody = 65534;

bool running_as_root() { return ::geteuid() == 0; }

// Collects the failures the child records from the moment it is installed.
class FailureCollector : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        if (result.file_name() != nullptr) {
            text_ += result.file_name();
            text_ += ':';
            text_ += std::to_string(result.line_number());
            text_ += ": ";
        }
        text_ += result.message();
        text_ += '\n';
    }
    std::string& text() { return text_; }

private:
    std::string text_;
};

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string drop_privileges() {
    if (!running_as_root()) return {};
    if (::setgroups(0, nullptr) != 0) return "setgroups failed: " + std::string(std::strerror(errno));
    if (::setgid(unprivileged_gid()) != 0) return "setgid failed: " + std::string(std::strerror(errno));
    if (::setuid(unprivileged_uid()) != 0) return "setuid failed: " + std::string(std::strerror(errno));
    if (::geteuid() == 0 || ::setuid(0) == 0) return "the child kept root";
    return {};
}

[[noreturn]] void run_child(int out, const std::function<void()>& body) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string failure = drop_privileges();
    if (!failure.empty()) {
        write_all(out, failure + '\n');
        ::_exit(2);
    }
    auto* collector = new FailureCollector;  // owned by gtest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(collector);
    try {
        body();
    } catch (const std::exception& e) {
        collector->text() += std::string("exception: ") + e.what() + '\n';
    } catch (...) {
        collector->text() += "exception of an unknown type\n";
    }
    write_all(out, collector->text());
    std::fflush(nullptr);
    // _exit: the child must not run the parent's atexit work or its leak check.
    ::_exit(collector->text().empty() ? 0 : 1);
}

}  // namespace

uid_t unprivileged_uid() {
    if (!running_as_root()) return ::geteuid();
    if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_uid;
    return kFallbackNobody;
}

gid_t unprivileged_gid() {
    if (!running_as_root()) return ::getegid();
    if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_gid;
    return kFallbackNobody;
}

void hand_to_unprivileged(const std::filesystem::path& root) {
    if (!running_as_root()) return;
    auto give = [](const std::filesystem::path& p) {
        if (::lchown(p.c_str(), unprivileged_uid(), unprivileged_gid()) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + p.string());
    };
    give(root);
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(root))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        give(it->path());
    }
    if (ec) throw std::system_error(ec, "walk " + root.string());
}

::testing::AssertionResult run_unprivileged(const std::function<void()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe failed";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        run_child(fds[1], body);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "in the child running as uid " << unprivileged_uid() << ": ";
    if (WIFSIGNALED(status)) failure << "killed by signal " << WTERMSIG(status) << "\n";
    else failure << "exit " << WEXITSTATUS(status) << "\n";
    return failure << text;
}

}  // namespace orvane::vfs::testing
