/*
 * Wraps POSIX and statx calls so that failures come back as IoResult values built from errno. Stat
 * data flows in two steps: a statx call fetches a record, then fill_descriptor_stat turns it into
 * a DescriptorStat limited to the wanted fields. The directory helpers create or remove whole
 * trees by recursion, and the path helpers work on text alone without touching the disk.
 */
#include "host_fs.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "mime_lookup.hpp"
#include "orvane/vfs/account_names.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::vfs::host {

using vfs_types::DescriptorStat;
using vfs_types::IdName;
using vfs_types::StatMask;
namespace stat_mask = vfs_types::stat_mask;

IoResult<void> UniqueFd::close() {
    if (fd_ < 0) return {};
    // The descriptor is gone after close even when it fails; never retry.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
        return std::unexpected(IoError::last_os_error());
    }
    return {};
}

// Adds O_CLOEXEC to every open so the descriptor doesn't leak into executed programs, and starts
// over when a signal interrupts the call. The mode matters only when flags ask for a file to be
// created.
IoResult<UniqueFd> open_path(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
}

namespace {
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;
}

IoResult<struct statx> statx_path(const std::string& path, bool follow_links) {
    return statx_at(AT_FDCWD, path.c_str(), follow_links);
}

IoResult<struct statx> statx_at(int dirfd, const char* name, bool follow_links) {
    return statx_at(dirfd, name, follow_links, kStatxMask);
}

IoResult<struct statx> statx_at(int dirfd, const char* name, bool follow_links, unsigned mask) {
    struct statx st;
    const int flags = AT_STATX_SYNC_AS_STAT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
    // Type and mode are requested whatever the mask says, because callers test them to tell
    // directories and links apart.
    if (::statx(dirfd, name, flags, mask | STATX_TYPE | STATX_MODE, &st) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return st;
}

namespace {

// The link's text, whole however long it is; a failure (the link went away meanwhile)
// leaves it empty.
void read_link_at(int dirfd, const char* name, std::uint64_t size_hint, std::string& out) {
    // One byte more than the hinted length lets a single read prove the text is whole: a hint of
    // 300 gives 301 bytes, and a result of 300 is below that. A hint of 0 still gives 256 bytes,
    // and the upper bound keeps a huge hint from forcing a huge first allocation.
    out.resize(std::size_t(std::clamp<std::uint64_t>(size_hint, 255, 65535)) + 1);
    for (;;) {
        const ssize_t n = ::readlinkat(dirfd, name, out.data(), out.size());
        if (n < 0) {
            out.clear();
            return;
        }
        // A full buffer may mean a cut text: read again with room to spare.
        if (std::size_t(n) < out.size()) {
            out.resize(std::size_t(n));
            return;
        }
        out.resize(out.size() * 2);
    }
}

}  // namespace

IoResult<bool> statx_through_link(int dirfd, const char* name, unsigned mask, struct statx& st,
                                  std::string* target) {
    mask |= STATX_TYPE | STATX_MODE;
    if (::statx(dirfd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &st) != 0)
        return std::unexpected(IoError::last_os_error());
    // For anything but a link st is already final and target is left untouched, so callers must
    // look at the answer before using target.
    if (!S_ISLNK(st.stx_mode)) return false;
    follow_statted_link(dirfd, name, mask, st, target);
    return true;
}

void follow_statted_link(int dirfd, const char* name, unsigned mask, struct statx& st,
                         std::string* target) {
    // Must come before st is replaced, since stx_size is the length of the link's text only while
    // st describes the link itself.
    if (target) read_link_at(dirfd, name, st.stx_size, *target);
    // Statted into a separate record so that a failure leaves the link's own record in st intact.
    struct statx followed;
    if (::statx(dirfd, name, AT_STATX_SYNC_AS_STAT, mask | STATX_TYPE | STATX_MODE, &followed) == 0)
        st = followed;
}

// Owner and group need only the numeric ids from statx, and the MIME type needs nothing beyond the
// type bits, which are in the mask from the start.
unsigned statx_mask_for(StatMask wanted) {
    unsigned mask = STATX_TYPE | STATX_MODE;
    if (wanted & stat_mask::size) mask |= STATX_SIZE;
    if (wanted & stat_mask::times) mask |= STATX_MTIME | STATX_BTIME;
    if (wanted & stat_mask::owner) mask |= STATX_UID;
    if (wanted & stat_mask::group) mask |= STATX_GID;
    return mask;
}

vfs_types::Timestamp to_timestamp(const struct statx_timestamp& t) {
    return {t.tv_sec, t.tv_nsec};
}

DescriptorStat descriptor_stat_from(const struct statx& st, std::optional<std::string_view> name,
                                    StatMask wanted, std::optional<std::string_view> link_target) {
    DescriptorStat s;
    MimeLookup mimes;
    // Size, times and mode are filled whatever the caller wanted, so st must have been fetched
    // with those fields.
    fill_descriptor_stat(st, name, wanted | stat_mask::size | stat_mask::times | stat_mask::mode, s,
                         mimes, link_target);
    return s;
}

// Every optional field is either set or reset, because out may still hold the previous entry's
// values. Size, mode and ids are taken without a look at stx_mask, so st must come from a statx
// call whose mask covers wanted, as statx_mask_for builds it.
void fill_descriptor_stat(const struct statx& st, std::optional<std::string_view> name,
                          StatMask wanted, DescriptorStat& out, MimeLookup& mimes,
                          std::optional<std::string_view> link_target) {
    const bool dir = S_ISDIR(st.stx_mode);
    out.is_dir = dir;
    // Directories report no size, even when one is wanted.
    if ((wanted & stat_mask::size) && !dir) {
        out.size = st.stx_size;
    } else {
        out.size.reset();
    }
    out.atime.reset();
    out.ctime.reset();
    out.mtime.reset();
    out.btime.reset();
    if (wanted & stat_mask::times) {
        // The kernel sets these bits only for times it really supplied; a file system without
        // birth times leaves btime empty instead of showing zero.
        if (st.stx_mask & STATX_MTIME) out.mtime = to_timestamp(st.stx_mtime);
        if (st.stx_mask & STATX_BTIME) out.btime = to_timestamp(st.stx_btime);
    }
    if (wanted & stat_mask::mode) {
        out.chmod = st.stx_mode;
    } else {
        out.chmod.reset();
    }
    if (wanted & stat_mask::owner) {
        out.owner = IdName{st.stx_uid, user_name_for(st.stx_uid)};
    } else {
        out.owner.reset();
    }
    if (wanted & stat_mask::group) {
        out.group = IdName{st.stx_gid, group_name_for(st.stx_gid)};
    } else {
        out.group.reset();
    }
    std::optional<std::string_view> mime;
    if ((wanted & stat_mask::mime) && name) mime = mimes(*name, dir);
    if (!mime) {
        out.mime_type.reset();
    } else if (out.mime_type) {
        out.mime_type->assign(*mime);  // keeps the buffer of the last entry's type
    } else {
        out.mime_type.emplace(*mime);
    }
    if (!link_target || !(wanted & stat_mask::symlink_target)) {
        out.symlink_target.reset();
    } else if (vfs_types::is_valid_utf8(*link_target)) {
        if (out.symlink_target) {
            out.symlink_target->assign(*link_target);
        } else {
            out.symlink_target.emplace(*link_target);
        }
    } else {
        // Link texts are arbitrary bytes, so one that isn't valid UTF-8 is stored in a lossy form
        // and can't be used to reach the target again.
        out.symlink_target = vfs_types::utf8_lossy(*link_target);
    }
}

namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult<void> make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    return std::unexpected(IoError::last_os_error());
}

// Takes ownership of dirfd and closes it on every path: directly when fdopendir fails, otherwise
// through closedir. It stops at the first failure, and entries removed by then stay removed. Each
// level of nesting holds one descriptor open while its children are processed.
IoResult<void> remove_contents(int dirfd) {
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
        // Captured before the close, which could overwrite errno.
        const IoError e = IoError::last_os_error();
        ::close(dirfd);
        return std::unexpected(e);
    }
    const int fd = ::dirfd(dir);
    IoResult<void> result;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (!ent) {
            if (errno != 0) result = std::unexpected(IoError::last_os_error());
            break;
        }
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = ent->d_type == DT_DIR;
        // Some file systems don't report the type in the entry, so it has to be statted, without
        // following links, to choose between descending and unlinking.
        if (ent->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                result = std::unexpected(IoError::last_os_error());
                break;
            }
            is_dir = S_ISDIR(st.st_mode);
        }
        if (is_dir) {
            // O_NOFOLLOW makes the open fail if the directory was swapped for a link since it was
            // listed, so the recursion can't wander outside the tree.
            const int child =
                ::openat(fd, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result = std::unexpected(IoError::last_os_error());
                break;
            }
            if (auto r = remove_contents(child); !r) {
                result = r;
                break;
            }
        }
        // A directory can only be removed once empty, hence after the recursion. A link gets here
        // with is_dir false and loses just its own name.
        if (::unlinkat(fd, ent->d_name, is_dir ? AT_REMOVEDIR : 0) != 0) {
            result = std::unexpected(IoError::last_os_error());
            break;
        }
    }
    ::closedir(dir);
    return result;
}

}  // namespace

// Tries the full path first and climbs only when a parent is missing. For "a/b/c" with only "a"
// present, the first mkdir fails with NotFound, the recursion makes "a/b", and the second mkdir
// makes "a/b/c". The empty path succeeds at once, which ends the climb for relative paths.
IoResult<void> create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    auto first = make_dir(path);
    if (first) return {};
    if (first.error().kind() != vfs_types::IoErrorKind::NotFound) {
        // Checked by stat, which follows links, so a link to a directory also counts as existing.
        if (is_directory(path)) return {};
        return first;
    }
    const auto parent = parent_of(path);
    if (!parent) return first;
    if (auto r = create_dir_all(*parent); !r) return r;
    auto second = make_dir(path);
    // Another process may have created the directory between the two attempts, which is as good as
    // having made it here.
    if (!second && is_directory(path)) return {};
    return second;
}

IoResult<void> remove_dir_all(const std::string& path) {
    struct stat st;
    // lstat keeps a link from being mistaken for the directory it points to.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
        return {};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    if (auto r = remove_contents(fd); !r) return r;
    if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
}

// write may take fewer bytes than offered: if 4 of 10 are accepted, the loop goes on with the
// remaining 6. On failure an unknown part may already be written. An empty span succeeds without a
// call.
IoResult<void> write_all_fd(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        // Zero progress would otherwise loop forever.
        if (n == 0) {
            return std::unexpected(
                IoError(vfs_types::IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// May fill less than the whole buffer; 0 for a non-empty buffer means the end of the file.
IoResult<std::size_t> FileReader::read(std::span<std::uint8_t> buf) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
}

// Works on the text alone and ignores trailing and repeated slashes: "a//b/" gives "a", "/a" gives
// "/", and "a" gives the empty string, which create_dir_all accepts as already present.
std::optional<std::string> parent_of(const std::string& path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return std::nullopt;  // "/" or ""
    const std::size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return std::string();  // a bare name: the empty parent
    // Skips the whole run of slashes before the last component; if nothing precedes the run, the
    // parent is the root.
    const std::size_t keep = path.find_last_not_of('/', slash);
    if (keep == std::string::npos) return std::string("/");
    return path.substr(0, keep + 1);
}

// The result is a view into the caller's text and must not outlive it. Trailing slashes are
// dropped first, so "/a/b/" gives "b", while "/", "." and ".." have no name.
std::optional<std::string_view> utf8_file_name(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return std::nullopt;
    path = path.substr(0, end + 1);
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    if (!vfs_types::is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace orvane::vfs::host
