#pragma once

// Runs a program as a child in a temporary home with the given environment changes and
// arguments (a bare name is looked up on PATH), its standard output and error kept, and
// waits for it with a bound.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::app::testing {

struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // none: unset
};

class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<EnvChange>& env,
                 const std::vector<std::string>& args = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (const EnvChange& change : env) {
                if (change.value) ::setenv(change.name.c_str(), change.value->c_str(), 1);
                else ::unsetenv(change.name.c_str());
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execvp(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    pid_t pid() const { return pid_; }

    // Reads the output until the line appears; false after the time-out or at its end.
    bool wait_for_line(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (out_text_.find(line + "\n") != std::string::npos) return true;
            if (!pump(100)) return out_text_.find(line + "\n") != std::string::npos;
        }
        return false;
    }

    // Reads until the error output holds the text; false after the time-out or at its end.
    bool wait_for_error(const std::string& text,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (err_text_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || !pump(100))
                return err_text_.find(text) != std::string::npos;
        }
        return true;
    }

    // The rest of the first output line that starts with the prefix; none after the
    // time-out or at the output's end without one.
    std::optional<std::string> wait_for_line_starting(
        const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (bool open = true;; open = pump(100)) {
            for (std::size_t at = 0; at < out_text_.size();) {
                const std::size_t newline = out_text_.find('\n', at);
                if (newline == std::string::npos) break;
                if (out_text_.compare(at, prefix.size(), prefix) == 0)
                    return out_text_.substr(at + prefix.size(), newline - at - prefix.size());
                at = newline + 1;
            }
            if (!open || std::chrono::steady_clock::now() >= end) return std::nullopt;
        }
    }

    // The wait status, or none after the time-out (the child is then killed).
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            else pump(20);
        }
        while (pump(0)) {
        }
        return status_;
    }

    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

  private:
    // Reads what is there within the wait; false once both streams have ended.
    bool pump(int wait_ms) {
        int* fds_of[2] = {&out_, &err_};
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        if (::poll(fds, 2, wait_ms) <= 0) return true;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_text_ : err_text_).append(buffer, std::size_t(n));
            } else {
                ::close(*fds_of[i]);
                *fds_of[i] = -1;
            }
        }
        return out_ >= 0 || err_ >= 0;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
    std::string out_text_;
    std::string err_text_;
};

}  // namespace orvane::app::testing
