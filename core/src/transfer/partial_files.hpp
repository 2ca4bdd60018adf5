#pragma once

// Partial files: the hidden names copies are written under until they are complete, and
// the clean-up of those whose run died (a killed copy keeps its partial file, and with it
// the space a large copy takes ahead).
//
// A writer holds an exclusive flock on its partial file from its creation until it has
// its final name or is removed. Whoever can take that lock knows that the writer is gone.
// The lock belongs to the open file description: a process forked before its exec holds
// it too (the file then stays a moment longer, which is safe), and another run of this
// same process conflicts with it as another process would. Where locks are emulated per
// process (NFS), the runs alive in this process are known by their tokens instead.
//
// Threads: any; the tokens of the live runs are kept under their own mutex.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/vfs/error.hpp"

namespace orvane::core::transfer {

inline constexpr std::string_view kPartialPrefix = ".orvane-partial-";

// A run's own part of its partial names (12 random hex digits), known as alive in this
// process until it is destroyed.
class PartialRunToken {
  public:
    PartialRunToken();
    PartialRunToken(const PartialRunToken&) = delete;
    PartialRunToken& operator=(const PartialRunToken&) = delete;
    ~PartialRunToken();

    // A name no other partial file of the run has had: the prefix, the token, a number.
    std::string next_name() const;

  private:
    std::string token_;
    mutable std::atomic<std::uint64_t> count_ = 0;
};

// The lock on one partial file; releasing it leaves the file where it is.
class PartialLock {
  public:
    PartialLock() = default;
    explicit PartialLock(int fd) : fd_(fd) {}
    PartialLock(int fd, const struct stat& made) : fd_(fd), made_(made), has_made_(true) {}
    PartialLock(PartialLock&& o) noexcept;
    PartialLock& operator=(PartialLock&& o) noexcept;
    ~PartialLock();

    // The partial file, open for writing; -1 when none is held.
    int fd() const { return fd_; }
    // Gives up the descriptor, and with it the lock, to the caller, unclosed.
    int release() { return std::exchange(fd_, -1); }
    // The file's stat as it was made (owner, group, mode); null when not known.
    const struct stat* made() const { return has_made_ ? &made_ : nullptr; }

  private:
    int fd_ = -1;
    struct stat made_ {};
    bool has_made_ = false;
};

// Makes the file at path, which must not exist, with mode (less the umask), open for
// writing, and takes its lock. AlreadyExists when something is there; NotFound also when
// the file was removed before its lock could be taken (by a clean-up that found it
// unlocked): both call for another name.
vfs::FsExpected<PartialLock> create_locked_partial(const std::filesystem::path& path, mode_t mode);

// Makes an unnamed file in the host folder dir (O_TMPFILE) with mode (less the umask),
// open for writing: nothing of it stays should the writer die. NotSupported where the
// file system or the system cannot make one, or cannot give it a name later.
vfs::FsExpected<PartialLock> create_unnamed_partial(const std::filesystem::path& dir, mode_t mode);

// The same in the folder open as dir_fd (O_PATH will do).
vfs::FsExpected<PartialLock> create_unnamed_partial_at(int dir_fd, mode_t mode);

// Gives the unnamed file held by lock the name path; something already there is never
// replaced (AlreadyExists).
vfs::FsExpected<void> name_unnamed_partial(const PartialLock& lock,
                                           const std::filesystem::path& path);

// The same with the name in the folder open as dir_fd.
vfs::FsExpected<void> name_unnamed_partial_at(const PartialLock& lock, int dir_fd,
                                              const char* name);

// Removes the partial files in dir whose writers are gone: regular files under the
// prefix, of no run alive in this process, whose lock can be taken, still under their
// name then. Best effort; the count removed.
std::size_t remove_dead_partials(const std::filesystem::path& dir);

}  // namespace orvane::core::transfer
