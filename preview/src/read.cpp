#include "orvane/preview/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "orvane/i18n/messages.hpp"
#include "orvane/vfs_types/io_error.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::preview::read {

namespace {

constexpr std::size_t kChunk = 65536;

std::unexpected<std::string> failure(std::string_view detail) {
    return std::unexpected(i18n::messages::preview_export_failed(detail));
}

std::unexpected<std::string> os_failure() {
    return failure(vfs_types::IoError::last_os_error().to_string());
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// One read(2) into the chunk, retried on EINTR; -1 with errno set on failure.
ssize_t read_chunk(int fd, std::vector<char>& chunk) {
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_failure();
    // An over-size file is refused without being opened.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failure("file too large");

    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_failure();

    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> chunk(kChunk, 0);
    for (;;) {
        const ssize_t n = read_chunk(fd.get(), chunk);
        if (n < 0) return os_failure();
        if (n == 0) break;
        // At the cap one more read was made: any byte beyond it means the file
        // grew past the cap, and showing the first part as the whole would lose
        // the rest on a save.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return failure("file too large");
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }

    if (std::memchr(text.data(), '\0', text.size()) != nullptr) return failure("binary content");
    if (!vfs_types::is_valid_utf8(text)) return failure("invalid UTF-8");
    return text;
}

}  // namespace orvane::preview::read
