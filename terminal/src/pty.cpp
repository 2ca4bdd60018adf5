/*
 * Starts a program on a new pseudo-terminal and wraps the master side. spawn_pty() prepares
 * arguments and environment, forks, and learns through a close-on-exec pipe whether the child
 * reached its program: end of file means yes, a ChildFailure means no. The resulting RealPty owns
 * the master; on destruction it hangs the shell up and hands the pid to ChildReaper, so closing
 * does not wait for the child to exit.
 */
#include "orvane/terminal/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reaper.hpp"

extern char** environ;

namespace orvane::terminal {
namespace {

std::string os_error(int err) {
    return std::strerror(err);
}

// What the child reports through the error pipe when it cannot reach exec.
struct ChildFailure {
    int stage;  // 1 chdir, 2 exec
    int err;
};

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const SpawnRequest& request, char* const* argv, char* const* envp,
                             int error_fd) {
    // Ignored signals and the signal mask survive exec, so both are reset for the shell. The calls
    // for SIGKILL and SIGSTOP fail, which changes nothing.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Keep the error pipe on 3 (still close-on-exec) and close everything above it.
    if (error_fd != 3) {
        ::dup3(error_fd, 3, O_CLOEXEC);
        error_fd = 3;
    }
    // Closing one by one is the fallback for when close_range fails, as on a kernel that lacks it.
    // The cap keeps a huge or unlimited limit from making the loop very long.
    if (::close_range(4, ~0U, 0) != 0) {
        struct rlimit limit {};
        rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        if (top > 65536) top = 65536;
        for (rlim_t fd = 4; fd < top; ++fd)
            ::close(static_cast<int>(fd));
    }

    ChildFailure failure{};
    if (::chdir(request.cwd.c_str()) != 0) {
        failure = {1, errno};
    } else {
        ::execve(request.program.c_str(), argv, envp);
        failure = {2, errno};
    }
    // Reached only after a failure, since a successful execve does not return. _exit skips the
    // exit handlers and stdio buffers copied from the parent.
    ssize_t ignored = ::write(error_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

class RealPty final : public Pty {
  public:
    RealPty(UniqueFd master, pid_t child) : master_(std::move(master)), child_(child) {}

    ~RealPty() override {
        // Asked before the master is closed, as the query needs the descriptor. A job started from
        // the shell can have its own process group, which a signal to the shell's group would not
        // reach.
        pid_t foreground = ::tcgetpgrp(master_.get());
        master_ = UniqueFd();
        // forkpty makes the child a session leader, so its pid is also its group id.
        std::vector<pid_t> groups{child_};
        if (foreground > 0 && foreground != child_) groups.push_back(foreground);
        for (pid_t group : groups)
            ::killpg(group, SIGHUP);
        ChildReaper::instance().adopt(child_, std::move(groups));
    }

    int raw_fd() const override { return master_.get(); }
    pid_t child_pid() const override { return child_; }

    // A write may take only part of the bytes, so the rest is offered again. When an error is
    // returned, some bytes may already have gone out.
    std::expected<void, std::string> write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    void resize(const PtySize& size) override {
        struct winsize ws {};
        ws.ws_row = size.rows;
        ws.ws_col = size.columns;
        ws.ws_xpixel = size.pixel_width;
        ws.ws_ypixel = size.pixel_height;
        ::ioctl(master_.get(), TIOCSWINSZ, &ws);
    }

    // The copy refers to the same open master, so the terminal hangs up only after both
    // descriptors are closed.
    std::expected<UniqueFd, std::string> clone_reader() const override {
        int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected("clone pty reader: " + os_error(errno));
        return UniqueFd(fd);
    }

  private:
    UniqueFd master_;
    pid_t child_;
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<Pty>, std::string> spawn_pty(const SpawnRequest& request) {
    // Everything the child needs is built here: after fork it may not allocate.
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : request.env)
            replaced = replaced || name == key;
        // With TERM in the request, an inherited TERM entry is left out here and the requested one
        // is added below, so the shell does not see two values.
        if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [key, value] : request.env)
        env_text.push_back(key + "=" + value);
    // envp points into the strings of env_text, which must not change from here on.
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = request.program;
    char* argv[] = {program.data(), nullptr};

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return std::unexpected("pipe: " + os_error(errno));
    UniqueFd error_read(error_pipe[0]);
    UniqueFd error_write(error_pipe[1]);

    struct winsize ws {};
    ws.ws_row = request.size.rows;
    ws.ws_col = request.size.columns;
    ws.ws_xpixel = request.size.pixel_width;
    ws.ws_ypixel = request.size.pixel_height;
    int master_fd = -1;
    pid_t pid = ::forkpty(&master_fd, nullptr, nullptr, &ws);
    if (pid < 0) return std::unexpected("open pty: " + os_error(errno));
    if (pid == 0) exec_child(request, argv, envp.data(), error_write.get());

    UniqueFd master(master_fd);
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    // The parent's write end must be closed before the read below, or end of file would never
    // come.
    error_write = UniqueFd();

    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(error_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::make_unique<RealPty>(std::move(master), pid);

    int status = 0;
    // Reaps the failed child here, since no RealPty exists that would pass it to the reaper.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure.stage == 1) {
        return std::unexpected("cannot enter " + request.cwd + ": " + os_error(failure.err));
    }
    return std::unexpected("cannot run " + request.program + ": " + os_error(failure.err));
}

}  // namespace orvane::terminal
