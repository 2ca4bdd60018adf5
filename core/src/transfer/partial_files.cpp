#include "partial_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "orvane/core/uuid.hpp"

namespace orvane::core::transfer {

namespace {

constexpr std::size_t kTokenLength = 12;

std::mutex& live_mutex() {
    static std::mutex m;
    return m;
}

std::unordered_multiset<std::string>& live_tokens() {
    static std::unordered_multiset<std::string> tokens;
    return tokens;
}

bool is_live(std::string_view token) {
    std::lock_guard lock(live_mutex());
    return live_tokens().contains(std::string(token));
}

bool same_node(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock without waiting; EINTR is retried.
bool try_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

PartialRunToken::PartialRunToken() {
    for (const char c : new_uuid_v4()) {
        if (c != '-') token_.push_back(c);
        if (token_.size() == kTokenLength) break;
    }
    std::lock_guard lock(live_mutex());
    live_tokens().insert(token_);
}

PartialRunToken::~PartialRunToken() {
    std::lock_guard lock(live_mutex());
    const auto it = live_tokens().find(token_);
    if (it != live_tokens().end()) live_tokens().erase(it);
}

std::string PartialRunToken::next_name() const {
    const std::uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::string name(kPartialPrefix);
    name += token_;
    name += '-';
    name += std::to_string(n);
    return name;
}

PartialLock::PartialLock(PartialLock&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), made_(o.made_), has_made_(std::exchange(o.has_made_, false)) {}

PartialLock& PartialLock::operator=(PartialLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        made_ = o.made_;
        has_made_ = std::exchange(o.has_made_, false);
    }
    return *this;
}

PartialLock::~PartialLock() {
    if (fd_ >= 0) ::close(fd_);
}

vfs::FsExpected<PartialLock> create_locked_partial(const std::filesystem::path& path, mode_t mode) {
    // Close on exec: a program started from this process must not keep the lock.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(vfs::FsError::last_os_error());
    PartialLock held(fd);
    // Between its creation and its lock, a clean-up may find the file unlocked, hold it for
    // a moment and remove it; it never holds it for longer than that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!try_lock(fd)) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
            // Someone else keeps it locked: the name is given up, the file is ours.
            (void)::unlink(path.c_str());
            return std::unexpected(vfs::FsError::NotFound);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Names are never given twice, so a file that lost its name lost it to a clean-up.
    struct stat opened;
    if (::fstat(fd, &opened) != 0) return std::unexpected(vfs::FsError::last_os_error());
    if (opened.st_nlink == 0) return std::unexpected(vfs::FsError::NotFound);
    return PartialLock(held.release(), opened);
}

namespace {

vfs::FsExpected<PartialLock> open_unnamed(int dir_fd, const char* dir, mode_t mode) {
    // Where linkat from an empty path needs a privilege, the name is given through /proc.
    static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
    if (!can_name) return std::unexpected(vfs::FsError::NotSupported);
    const int fd = ::openat(dir_fd, dir, O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) return PartialLock(fd);
    const int err = errno;
    // File systems without unnamed files refuse the flag in one of these ways.
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT)
        return std::unexpected(vfs::FsError::NotSupported);
    return std::unexpected(vfs::FsError::last_os_error());
}

// Cleared once a kernel refuses linkat from an empty path without the privilege.
std::atomic<bool> empty_path_links{true};

vfs::FsExpected<void> link_unnamed(const PartialLock& lock, int dir_fd, const char* name) {
    if (empty_path_links.load(std::memory_order_relaxed)) {
        if (::linkat(lock.fd(), "", dir_fd, name, AT_EMPTY_PATH) == 0) return {};
        // Refused for want of the privilege (ENOENT from kernels before 6.10), or for a
        // reason the link through /proc below meets as well.
        if (errno != ENOENT && errno != EPERM)
            return std::unexpected(vfs::FsError::last_os_error());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(lock.fd());
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) != 0)
        return std::unexpected(vfs::FsError::last_os_error());
    empty_path_links.store(false, std::memory_order_relaxed);
    return {};
}

}  // namespace

vfs::FsExpected<PartialLock> create_unnamed_partial(const std::filesystem::path& dir, mode_t mode) {
    return open_unnamed(AT_FDCWD, dir.c_str(), mode);
}

vfs::FsExpected<PartialLock> create_unnamed_partial_at(int dir_fd, mode_t mode) {
    return open_unnamed(dir_fd, ".", mode);
}

vfs::FsExpected<void> name_unnamed_partial(const PartialLock& lock,
                                           const std::filesystem::path& path) {
    return link_unnamed(lock, AT_FDCWD, path.c_str());
}

vfs::FsExpected<void> name_unnamed_partial_at(const PartialLock& lock, int dir_fd,
                                              const char* name) {
    return link_unnamed(lock, dir_fd, name);
}

std::size_t remove_dead_partials(const std::filesystem::path& dir) {
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* stream = ::fdopendir(dir_fd);
    if (!stream) {
        ::close(dir_fd);
        return 0;
    }
    std::size_t removed = 0;
    while (const struct dirent* e = ::readdir(stream)) {
        const std::string_view name(e->d_name);
        if (!name.starts_with(kPartialPrefix)) continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        if (is_live(name.substr(kPartialPrefix.size(), kTokenLength))) continue;
        const int fd =
            ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        struct stat named;
        // Still the file that was locked: a name is never given to another file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && try_lock(fd) &&
            ::fstatat(dir_fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_node(opened, named) && ::unlinkat(dir_fd, e->d_name, 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(stream);
    return removed;
}

}  // namespace orvane::core::transfer
