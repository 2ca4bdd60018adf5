/*
 * Picks a per-user folder for preview exports and opens it as a directory descriptor. The path
 * comes from the environment and the effective user id; open_private_dir creates the folder when
 * absent, then checks owner and mode on the descriptor. On success the caller owns that descriptor
 * and must close it.
 */
#include "orvane/platform/preview_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvane::platform {

namespace {

std::unexpected<std::error_code> errno_failure(int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
}

}  // namespace

std::filesystem::path preview_export_dir_for(std::optional<std::string_view> runtime_dir,
                                             const std::filesystem::path& temp_dir, uid_t uid) {
    if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/')
        return std::filesystem::path(*runtime_dir) / kPreviewDirName;
    // The temporary folder is shared between users, so the user id keeps their names apart: user
    // 1000 gets a name ending in "-1000".
    return temp_dir / (std::string(kPreviewDirName) + "-" + std::to_string(uid));
}

std::filesystem::path preview_export_dir() {
    std::optional<std::string_view> runtime;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return preview_export_dir_for(runtime, temp, ::geteuid());
}

std::expected<int, std::error_code> open_private_dir(const std::filesystem::path& dir) {
    // An existing entry is accepted here because the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_failure(errno);
    // O_NOFOLLOW refuses a link in the last place; the checks run on what was opened, so
    // a swap between the checks and the use changes nothing.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since lstat may overwrite errno. A link is reported as ELOOP whatever code
        // open gave.
        const int err = errno;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return errno_failure(ELOOP);
        return errno_failure(err);
    }
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
    } else if (st.st_uid != ::geteuid()) {
        err = EPERM;
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        return errno_failure(err);
    }
    return fd;
}

}  // namespace orvane::platform
