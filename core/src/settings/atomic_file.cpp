#include "orvane/core/settings/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <string>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

// Symbolic links a target may pass through before it counts as a loop, as the kernel counts.
constexpr int kMaxLinkHops = 40;

IoError from_error_code(const std::error_code& ec) {
    return IoError::from_errno(ec.value());
}

// Follows the target's own links (not those of its folders), so the rename replaces the
// file a link points at and leaves the link in place.
std::expected<fs::path, IoError> resolve_links(fs::path path) {
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (ec || !fs::is_symlink(status)) return path;
        if (hops == kMaxLinkHops) return std::unexpected(IoError::from_errno(ELOOP));
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(from_error_code(ec));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the error of close counts, since it may report a failed write-back.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The test seam: the next write fails at one step with a chosen error number.
std::atomic<int> fault_step{-1};
std::atomic<int> fault_errno{0};

bool inject_fault(testing::WriteFault step) {
    int wanted = static_cast<int>(step);
    if (!fault_step.compare_exchange_strong(wanted, -1)) return false;
    errno = fault_errno.load();
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    if (inject_fault(testing::WriteFault::Write)) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sync_file(int fd) {
    if (inject_fault(testing::WriteFault::Fsync)) return false;
    return ::fsync(fd) == 0;
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::expected<std::string, IoError> read_file_bytes(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, IoError> create_directory_tree(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);  // mkdir with 0777, the umask applies
    if (ec) return std::unexpected(from_error_code(ec));
    return {};
}

std::expected<void, IoError> create_parent_directories(const fs::path& file) {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    return create_directory_tree(parent);
}

namespace {

// How the finished temporary file takes the target's name.
enum class Replace { Existing, Never };

// ".<name>.tmp-<pid>-<n>": the temporary files of `name`, so a later save can tell whose
// they were.
std::string temp_prefix(const fs::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

// The pid of a temporary file name of the target's, or none for any other name.
std::optional<pid_t> temp_owner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
    auto all_digits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid_text = name.substr(0, dash);
    if (!all_digits(pid_text) || !all_digits(name.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

// Saves cut short by a crash or a kill leave their temporary file behind. Those of this
// target whose process is no longer running (as a process of this user) and that have
// not changed for a minute go; a save in progress elsewhere keeps its own.
void remove_stale_temporaries(const fs::path& dir, const fs::path& target) {
    constexpr time_t kStaleSeconds = 60;
    const std::string prefix = temp_prefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const int dfd = ::dirfd(d);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(d)) {
        const auto pid = temp_owner(entry->d_name, prefix);
        if (!pid) continue;
        struct stat st {};
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (now - st.st_mtime <= kStaleSeconds) continue;
        if (::kill(*pid, 0) == 0) continue;
        ::unlinkat(dfd, entry->d_name, 0);
    }
    ::closedir(d);
}

// Gives the finished temporary file the target's name. Never: fails with AlreadyExists
// when the name is taken (a file system without an atomic no-replace rename gets a hard
// link instead, which cannot replace either).
bool move_into_place(const fs::path& temp, const fs::path& target, Replace replace) {
    if (inject_fault(testing::WriteFault::Rename)) return false;
    if (replace == Replace::Existing) return ::rename(temp.c_str(), target.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temp.c_str(), target.c_str()) != 0) return false;
    ::unlink(temp.c_str());
    return true;
}

// Overwrites the file's own inode: for a file whose other hard links must see the new
// content, whose owner a new file could not take, or in a folder we may not write. A
// failure part way leaves a mixed file, so every failure is reported.
std::expected<void, IoError> write_in_place(const fs::path& target, std::string_view bytes) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
    if (!write_all(fd.get(), bytes) ||
        ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || !sync_file(fd.get()) ||
        !fd.close())
        return std::unexpected(IoError::last_os_error());
    return {};
}

std::expected<void, IoError> write_through_temporary(const fs::path& file, std::string_view bytes,
                                                     Replace replace, InPlace in_place) {
    const bool may_write_in_place = in_place == InPlace::WhenNeeded;
    // A new file's name is taken by a link as by anything else; an existing file is
    // replaced where its links lead.
    fs::path target = file;
    struct stat existing {};
    bool exists = false;
    if (replace == Replace::Existing) {
        auto resolved = resolve_links(file);
        if (!resolved) return std::unexpected(resolved.error());
        target = std::move(*resolved);
        // A file the user made read-only stays as it is, as an overwrite in place would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            return std::unexpected(IoError::last_os_error());
        exists = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A rename would split the file from its other links.
    if (may_write_in_place && exists && existing.st_nlink > 1) return write_in_place(target, bytes);
    // A folder we may not write takes no temporary file; the file itself may still be ours.
    if (may_write_in_place && exists &&
        ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return write_in_place(target, bytes);
    remove_stale_temporaries(dir, target);

    fs::path temp;
    int raw_fd = -1;
    for (int attempt = 0; raw_fd < 0; ++attempt) {
        temp = dir / (temp_prefix(target) + std::to_string(::getpid()) + "-" +
                      std::to_string(temp_counter.fetch_add(1)));
        raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (raw_fd < 0 && (errno != EEXIST || attempt == 100))
            return std::unexpected(IoError::last_os_error());
    }
    Fd fd(raw_fd);
    auto fail = [&temp](IoError error) -> std::expected<void, IoError> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(error));
    };

    if (exists) {
        // The replacement takes the file's owner and group, or the file is overwritten in
        // place, which keeps them.
        struct stat made {};
        if (::fstat(fd.get(), &made) != 0) return fail(IoError::last_os_error());
        if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
            ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0 && may_write_in_place) {
            fd.close();
            ::unlink(temp.c_str());
            return write_in_place(target, bytes);
        }
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd.get(), existing.st_mode & 07777) != 0)
            return fail(IoError::last_os_error());
    }

    if (!write_all(fd.get(), bytes) || !sync_file(fd.get())) return fail(IoError::last_os_error());
    if (!fd.close()) return fail(IoError::last_os_error());
    if (!move_into_place(temp, target, replace)) return fail(IoError::last_os_error());

    // Make the rename itself durable; the new content is in place either way.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const fs::path& file, std::string_view bytes,
                                                   InPlace in_place) {
    return write_through_temporary(file, bytes, Replace::Existing, in_place);
}

std::expected<void, IoError> write_new_file_atomically(const fs::path& file,
                                                       std::string_view bytes) {
    return write_through_temporary(file, bytes, Replace::Never, InPlace::Never);
}

namespace testing {

void fail_next_atomic_write(std::optional<WriteFault> step, int error) {
    fault_errno = error;
    fault_step = step ? static_cast<int>(*step) : -1;
}

}  // namespace testing

std::optional<std::string> read_store_text(const std::optional<fs::path>& file) {
    if (!file) return std::nullopt;
    auto bytes = read_file_bytes(*file);
    if (!bytes || !vfs_types::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

IoError not_utf8_error(std::string_view what) {
    std::string message(what);
    message += " is not valid UTF-8";
    return IoError(vfs_types::IoErrorKind::InvalidData, std::move(message));
}

std::expected<void, IoError> write_store_file(const std::optional<fs::path>& file,
                                              std::string_view bytes) {
    if (!file) return {};
    if (auto made = create_parent_directories(*file); !made) return made;
    return write_file_atomically(*file, bytes);
}

}  // namespace orvane::core
