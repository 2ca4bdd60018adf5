#pragma once

// A shell on a pseudo-terminal: the master side, its writer and the child process.
//
// Dropping a Pty hangs the terminal up: the master is closed, the shell's process group and
// the foreground group get SIGHUP, and the child is reaped in the background (SIGKILL after a
// grace period). Whoever reads the master must have stopped before. Owner thread only.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::terminal {

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

struct PtySize {
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint16_t pixel_width = 0;
    uint16_t pixel_height = 0;
};

class Pty {
  public:
    virtual ~Pty() = default;

    // The master's descriptor; -1 where there is none.
    virtual int raw_fd() const = 0;
    virtual pid_t child_pid() const = 0;

    // Writes every byte; the error text when the shell side is gone.
    virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
    // Errors are ignored.
    virtual void resize(const PtySize& size) = 0;
    // A second descriptor on the master for a reader thread.
    virtual std::expected<UniqueFd, std::string> clone_reader() const = 0;
};

struct SpawnRequest {
    std::string program;
    std::string cwd;
    PtySize size;
    // Added to (or replacing in) this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
};

// Starts program with argv {program} on the slave of a new pseudo-terminal. Fails with a text
// when the terminal cannot be opened, the directory cannot be entered or the program cannot be
// executed.
std::expected<std::unique_ptr<Pty>, std::string> spawn_pty(const SpawnRequest& request);

}  // namespace orvane::terminal
