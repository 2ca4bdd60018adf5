/*
 * Runs a test body in a forked child and brings its failures back as text over a pipe. The child
 * does its set-up, runs the body, writes what it collected and leaves with status 0 (clean), 1
 * (failures) or 2 (set-up failed). The parent reads the pipe to its end, then reaps the child and
 * joins status and text into one assertion result.
 */
#include "child.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

namespace orvane::vfs::testing {
namespace {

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

// Goes on after a short write or an interrupted one; any other error ends it, and the rest of the
// text is dropped.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void run_child(int out, const std::function<std::string()>& prepare,
                            const std::function<void()>& body) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string failure = prepare();
    if (!failure.empty()) {
        write_all(out, failure + '\n');
        ::_exit(2);
    }
    // Appended after the fork, so the parent's listener list stays as it was.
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

::testing::AssertionResult run_in_child(const std::function<std::string()>& prepare,
                                        const std::function<void()>& body,
                                        const std::string& what) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe failed";
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        run_child(fds[1], prepare, body);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // Reading comes before waitpid: a child with more text than the pipe holds blocks in write
    // until someone reads. End of file arrives because the parent has closed its own write end.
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
    // The exit status decides, not the text: a child killed by a signal fails even when it wrote
    // nothing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << what << ": ";
    if (WIFSIGNALED(status)) failure << "killed by signal " << WTERMSIG(status) << "\n";
    else failure << "exit " << WEXITSTATUS(status) << "\n";
    return failure << text;
}

}  // namespace orvane::vfs::testing
