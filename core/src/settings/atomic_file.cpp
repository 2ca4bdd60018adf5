#include "orvane/core/settings/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

bool write_all(int fd, std::string_view bytes) {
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

std::expected<void, IoError> write_file_atomically(const fs::path& file, std::string_view bytes) {
    auto resolved = resolve_links(file);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path target = std::move(*resolved);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A file the user made read-only stays as it is, as an overwrite in place would.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return std::unexpected(IoError::last_os_error());

    fs::path temp;
    int raw_fd = -1;
    for (int attempt = 0; raw_fd < 0; ++attempt) {
        temp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                      "-" + std::to_string(temp_counter.fetch_add(1)));
        raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (raw_fd < 0 && (errno != EEXIST || attempt == 100))
            return std::unexpected(IoError::last_os_error());
    }
    Fd fd(raw_fd);
    auto fail = [&temp](IoError error) -> std::expected<void, IoError> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(error));
    };

    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);

    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        return fail(IoError::last_os_error());
    if (!fd.close()) return fail(IoError::last_os_error());
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(IoError::last_os_error());

    // Make the rename itself durable; the new content is in place either way.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<std::string> read_store_text(const std::optional<fs::path>& file) {
    if (!file) return std::nullopt;
    auto bytes = read_file_bytes(*file);
    if (!bytes || !vfs_types::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::expected<void, IoError> write_store_file(const std::optional<fs::path>& file,
                                              std::string_view bytes) {
    if (!file) return {};
    if (auto made = create_parent_directories(*file); !made) return made;
    return write_file_atomically(*file, bytes);
}

}  // namespace orvane::core
