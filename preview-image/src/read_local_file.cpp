/*
 * Reads a file from the host file system by handing read_capped a callback over a descriptor,
 * which a guard closes on every way out once the open has succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "capped_read.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::preview_image::decode {

namespace {

class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() { ::close(fd_); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string os_error_text(int errnum) {
    return vfs_types::IoError::from_errno(errnum).to_string();
}

}  // namespace

Result<Bytes> read_local_file(const std::string& host_path) {
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(export_failed(os_error_text(errno)));
    FdGuard guard(fd);
    // The size is only a hint: it becomes 0 when fstat fails or reports nothing, as for many files
    // under /proc, and the reading goes ahead anyway.
    struct stat st {};
    const std::size_t size_hint =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    const auto read_some = [&](std::uint8_t* buffer,
                               std::size_t capacity) -> std::expected<std::size_t, std::string> {
        // A read interrupted by a signal is repeated. A count of 0 is passed on as success and
        // marks the end of the file.
        for (;;) {
            const ssize_t n = ::read(guard.get(), buffer, capacity);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(os_error_text(errno));
        }
    };
    return read_capped(read_some, size_hint);
}

}  // namespace orvane::preview_image::decode
