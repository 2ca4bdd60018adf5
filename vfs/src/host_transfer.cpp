#include "orvane/vfs/host_transfer.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "host_fs.hpp"
#include "orvane/vfs/native_descriptor.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::vfs {

namespace {

bool refuses_range_copy(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// How a copy moves its bytes, from the cheapest: the kernel copies the range within the
// file system (or shares its blocks); the kernel moves the source's cached pages to the
// target through a pipe (sendfile's, or for a large file the thread's own; to another
// file system), one copy of each byte instead of a read's and a write's; or the bytes are
// read and written here (a file that is made as it is read, or a kernel that splices
// neither file).
enum class CopyWay : std::uint8_t { Range, Splice, ReadWrite };

bool refuses_splice(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// Where neither kernel way serves, a slice is read and written in pieces of this size:
// calls cost little beside their bytes, and a piece stays in the processor's cache between
// its read and its write.
constexpr std::size_t kPiece = std::size_t{256} << 10;

// Sources up to this size are read and written where the target's file system copies a
// range by splicing pages through a pipe (see HostCopyTarget::splices_ranges): for a small
// file the splice's set-up costs more than its bytes.
constexpr off_t kReadWriteUpTo = off_t{16} << 10;

// The thread's buffer for those pieces, made on its first such copy. On a cache line: the
// kernel's copies into a buffer that starts just past one (where the heap puts a large
// block) were seen to take half again as long.
std::span<std::uint8_t> piece_buffer() {
    struct Aligned {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    thread_local std::unique_ptr<std::uint8_t[], Aligned> buffer;
    if (!buffer) {
        buffer.reset(static_cast<std::uint8_t*>(::operator new[](kPiece, std::align_val_t{64})));
    }
    return {buffer.get(), kPiece};
}

// Up to want bytes read from in and written to out, piece by piece, reading on where a
// read gives less than asked (files made as they are read hand out a page at a time);
// fewer only at the source's end.
FsExpected<std::size_t> read_write_slice(int in, int out, std::size_t want) {
    const std::span<std::uint8_t> buffer = piece_buffer();
    std::size_t moved = 0;
    while (moved < want) {
        const ssize_t n = ::read(in, buffer.data(), std::min(buffer.size(), want - moved));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FsError::last_os_error());
        }
        if (n == 0) break;
        if (auto w = host::write_all_fd(out, buffer.first(static_cast<std::size_t>(n))); !w)
            return std::unexpected(FsError::io(w.error()));
        moved += static_cast<std::size_t>(n);
    }
    return moved;
}

// Whether the file system gives its files real sizes. Those of the kernel's own (proc,
// sysfs and their kind) make a file's content when it is read and report 0 or a page.
bool reports_sizes(int fd) {
    constexpr long kConfigfsMagic = 0x62656570;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case kConfigfsMagic:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

// Sources of at least this size go to another file system through a pipe of the thread's
// own (SplicePipe) rather than sendfile's: the kernel's pipe holds 64 KiB, and each fill and
// drain of it costs a few percent of a large copy's time. Smaller ones take sendfile, which
// does in one call what the pipe takes two for.
constexpr off_t kOwnPipeFrom = off_t{4} << 20;

// The thread's pipe for splicing, made on its first use as large as the kernel grants up
// to kSize. Whatever a failed copy left in it goes with it (reset), so the next copy starts
// with an empty one.
class SplicePipe {
  public:
    static constexpr std::size_t kSize = std::size_t{1} << 20;
    static SplicePipe* of_thread() {
        thread_local SplicePipe pipe;
        if (!pipe.read_ && !pipe.open()) return nullptr;
        return &pipe;
    }
    int read_end() const { return read_.get(); }
    int write_end() const { return write_.get(); }
    std::size_t size() const { return size_; }
    void reset() {
        read_ = host::UniqueFd();
        write_ = host::UniqueFd();
    }

  private:
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_ = host::UniqueFd(fds[0]);
        write_ = host::UniqueFd(fds[1]);
        // Refused beyond the system's bound for a user: the size it has then serves.
        const int granted = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kSize));
        const int size = granted > 0 ? granted : ::fcntl(fds[1], F_GETPIPE_SZ);
        size_ = size > 0 ? static_cast<std::size_t>(size) : 0;
        if (size_ == 0) reset();
        return size_ > 0;
    }
    host::UniqueFd read_;
    host::UniqueFd write_;
    std::size_t size_ = 0;
};

// Up to want bytes of in from offset from spliced into out through pipe: the count moved
// (0 at the source's end), or -1 with errno. The source is read at explicit offsets, so its
// own position stays where a read and write of the same slice would start. A failure
// leaves the pipe emptied.
ssize_t splice_through(SplicePipe& pipe, int in, off_t from, int out, std::size_t want) {
    std::size_t moved = 0;
    while (moved < want) {
        loff_t at = from + static_cast<off_t>(moved);
        // Never waiting for room: the pipe is empty here, and one that is not must fail the
        // copy rather than hold it.
        const ssize_t pulled = ::splice(in, &at, pipe.write_end(), nullptr,
                                        std::min(want - moved, pipe.size()), SPLICE_F_NONBLOCK);
        if (pulled < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pipe.reset();
                errno = EIO;
                return -1;
            }
            return moved > 0 ? static_cast<ssize_t>(moved) : -1;
        }
        if (pulled == 0) break;
        std::size_t left = static_cast<std::size_t>(pulled);
        while (left > 0) {
            const ssize_t pushed = ::splice(pipe.read_end(), nullptr, out, nullptr, left, 0);
            if (pushed <= 0) {
                if (pushed < 0 && errno == EINTR) continue;
                // Once bytes have reached the target, a refusal is no longer one that a
                // read and write of the same slice could take over.
                int err = pushed < 0 ? errno : EIO;
                if ((moved > 0 || left < static_cast<std::size_t>(pulled)) && refuses_splice(err))
                    err = EIO;
                pipe.reset();
                errno = err;
                return -1;
            }
            left -= static_cast<std::size_t>(pushed);
        }
        moved += static_cast<std::size_t>(pulled);
    }
    return static_cast<ssize_t>(moved);
}

// Copies of at least this size take the blocks of their rest ahead (take_blocks_ahead).
constexpr off_t kBlocksAheadFrom = off_t{8} << 20;
// Sources larger than this are read ahead more than the default.
constexpr off_t kSequentialFrom = off_t{1} << 20;

// On ext4 each block written to a file reserves its space on its own, about a tenth of a
// large copy's time; the blocks of the rest of the copy are taken in one step instead,
// past the end, so that the file's size still grows as it is written. Elsewhere the kernel
// may share the source's blocks or copy on a server, where taking space first only costs.
// Best effort: a refusal leaves the copy as it would have been.
void take_blocks_ahead(int fd, off_t from, off_t to) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0 || static_cast<long>(fs.f_type) != EXT4_SUPER_MAGIC) return;
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from);
}

host::IoResult<host::UniqueFd> open_at(int dir, const char* name, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
        if (fd >= 0) return host::UniqueFd(fd);
        if (errno != EINTR) return std::unexpected(vfs_types::IoError::last_os_error());
    }
}

// What the copy writes its target through: a descriptor of its own, closed at the end with
// the close's outcome, or the caller's, left open.
class TargetHold {
  public:
    explicit TargetHold(host::UniqueFd own) : own_(std::move(own)), fd_(own_.get()) {}
    explicit TargetHold(int borrowed) : fd_(borrowed) {}
    int get() const { return fd_; }
    host::IoResult<void> close() { return own_ ? own_.close() : host::IoResult<void>{}; }

  private:
    host::UniqueFd own_;
    int fd_ = -1;
};

// The copy's hold on its target: the caller's open one (itself, or a duplicate, see
// HostCopyTarget), else the file at to, made or emptied.
host::IoResult<TargetHold> target_fd(int to_dir, const char* to, const HostCopyTarget& target,
                                     mode_t create_mode) {
    if (target.fd < 0) {
        auto made =
            open_at(to_dir, to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY, create_mode);
        if (!made) return std::unexpected(made.error());
        return TargetHold(std::move(*made));
    }
    if (target.quiet_close) return TargetHold(target.fd);
    const int fd = ::fcntl(target.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(vfs_types::IoError::from_errno(errno));
    return TargetHold(host::UniqueFd(fd));
}

}  // namespace

std::optional<std::filesystem::path> node_host_path(const Mount& mount, const VPath& path) {
    // Elsewhere a mount may answer its root's host path for every node.
    if (!mount.host_root() && mount.fs_info().kind != vfs_types::FsKind::Local) return std::nullopt;
    return mount.host_path(path);
}

std::optional<HostNodeId> host_node_id(const Mount& mount, const VPath& path) {
    const auto host = node_host_path(mount, path);
    if (!host) return std::nullopt;
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return std::nullopt;
    return HostNodeId{st.st_dev, st.st_ino};
}

FsExpected<std::string> read_symlink(const Mount& mount, const VPath& path) {
    if (const auto host = node_host_path(mount, path)) {
        std::vector<char> buffer(256);
        for (;;) {
            const ssize_t n = ::readlink(host->c_str(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINVAL) {
                    return std::unexpected(FsError::invalid_argument("not a symbolic link"));
                }
                return std::unexpected(FsError::last_os_error());
            }
            // A full buffer may mean a cut text: read again with room to spare.
            if (static_cast<std::size_t>(n) < buffer.size()) {
                return std::string(buffer.data(), static_cast<std::size_t>(n));
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    const vfs_types::DescriptorStat st = ORVANE_TRY(mount.stat_at(path));
    if (st.symlink_target) return *st.symlink_target;
    return std::unexpected(FsError::invalid_argument("not a symbolic link"));
}

FsExpected<void> create_symlink(const Mount& mount, const VPath& path, std::string_view target) {
    const auto host = node_host_path(mount, path);
    if (!host) return std::unexpected(FsError::NotSupported);
    if (target.find('\0') != std::string_view::npos) {
        return std::unexpected(FsError::invalid_argument("link target contains NUL"));
    }
    if (::symlink(std::string(target).c_str(), host->c_str()) != 0) {
        return std::unexpected(FsError::last_os_error());
    }
    return {};
}

HostTargetFs host_target_fs(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return {};
    constexpr long kF2fsMagic = 0xF2F52010;
    HostTargetFs out;
    switch (static_cast<long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case TMPFS_MAGIC:
            out.closes_quietly = true;
            out.splices_ranges = true;
            break;
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
            out.closes_quietly = true;
            break;
        case kF2fsMagic:
            out.splices_ranges = true;
            break;
        default:
            break;
    }
    return out;
}

FsExpected<HostCopyEnd> copy_host_file_range(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             const HostCopyHooks& hooks,
                                             const std::optional<vfs_types::StatChange>& change,
                                             const HostCopyTarget& target) {
    return copy_host_file_range_at(
        AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), [&] { return to.native(); }, hooks, change,
        target);
}

FsExpected<HostCopyEnd> copy_host_file_range_at(int from_dir, const char* from, int to_dir,
                                                const char* to,
                                                const std::function<std::string()>& shown_to,
                                                const HostCopyHooks& hooks,
                                                const std::optional<vfs_types::StatChange>& change,
                                                const HostCopyTarget& target,
                                                const HostSourceState* known) {
    if (known && known->size == 0) known = nullptr;
    auto in = open_at(from_dir, from, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (!in) return std::unexpected(FsError::from_io(in.error()));
    struct stat st {};
    if (known) {
        // Taken for the state it was opened in; its state at the end says whether it was.
        st.st_mode = S_IFREG;
        st.st_dev = static_cast<dev_t>(known->device);
        st.st_ino = static_cast<ino_t>(known->inode);
        st.st_size = static_cast<off_t>(known->size);
        st.st_ctim = {static_cast<time_t>(known->changed.seconds),
                      static_cast<long>(known->changed.nanoseconds)};
    } else {
        if (::fstat(in->get(), &st) != 0) return std::unexpected(FsError::last_os_error());
        if (!S_ISREG(st.st_mode)) {
            return std::unexpected(FsError::invalid_argument("not a regular file"));
        }
    }
    // Whether the open source is another file than the one known (replaced, say by a
    // folder, whose read then fails): the copy is then to be made again, looking first.
    const auto not_as_known = [&] {
        struct stat now;
        return known && (::fstat(in->get(), &now) != 0 || now.st_ino != st.st_ino ||
                         now.st_dev != st.st_dev || !S_ISREG(now.st_mode));
    };
    // Read ahead generously: the whole file is read once, front to back.
    if (st.st_size > kSequentialFrom) (void)::posix_fadvise(in->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A copy that gets its mode at the end starts private, so that nobody else can read a
    // private file while it is written.
    const mode_t create_mode = change && change->chmod ? 0600 : 0666;
    auto out = target_fd(to_dir, to, target, create_mode);
    if (!out) return std::unexpected(FsError::from_io(out.error()));
    // A file that says it is empty may still hold something (a /proc file): only a read
    // tells. Elsewhere the kernel copies the range, unless it refuses the first slice
    // (another file system: the kernel then splices, unless it refuses that too) or moves
    // nothing of a file that has a size (one made as it is read).
    CopyWay way = st.st_size > 0 ? CopyWay::Range : CopyWay::ReadWrite;
    const bool small = st.st_size > 0 && st.st_size <= kReadWriteUpTo;
    if (small && target.splices_ranges) way = CopyWay::ReadWrite;
    // The thread's own pipe, for a large source that goes through one: taken at the first
    // slice that splices, and kept for the rest, whose offsets are then the copy's own.
    std::optional<SplicePipe*> own_pipe;
    bool first = true;
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t slice = hooks.before_slice ? hooks.before_slice() : kDefaultHostSlice;
        if (slice == 0) {
            if (auto c = out->close(); !c) return std::unexpected(FsError::io(c.error()));
            return HostCopyEnd::Stopped;
        }
        std::size_t n = 0;
        // Each kernel way is tried on the first slice; refused or moving nothing of a
        // source that has a size, the next way takes the same slice.
        if (way == CopyWay::Range) {
            const ssize_t k = ::copy_file_range(in->get(), nullptr, out->get(), nullptr, slice, 0);
            if (k < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                if (!(first && refuses_range_copy(err))) {
                    if (not_as_known()) return HostCopyEnd::NotAsKnown;
                    return std::unexpected(FsError::io(vfs_types::IoError::from_errno(err)));
                }
            }
            n = k < 0 ? 0 : static_cast<std::size_t>(k);
            if (first && k < 0) way = CopyWay::Splice;
            if (first && k == 0) way = CopyWay::ReadWrite;
        }
        if (way == CopyWay::Splice) {
            if (!own_pipe)
                own_pipe = st.st_size >= kOwnPipeFrom ? SplicePipe::of_thread() : nullptr;
            SplicePipe* pipe = *own_pipe;
            const ssize_t k =
                pipe ? splice_through(*pipe, in->get(), static_cast<off_t>(copied), out->get(),
                                      slice)
                     : ::sendfile(out->get(), in->get(), nullptr, slice);
            if (k < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                if (!(first && refuses_splice(err))) {
                    if (not_as_known()) return HostCopyEnd::NotAsKnown;
                    return std::unexpected(FsError::io(vfs_types::IoError::from_errno(err)));
                }
            }
            n = k < 0 ? 0 : static_cast<std::size_t>(k);
            if (first && k <= 0) way = CopyWay::ReadWrite;
        }
        if (way == CopyWay::ReadWrite) {
            // A small file is asked for what it holds, so that no read looks for its end:
            // the look at its state below tells whether more came.
            const std::size_t want =
                small ? std::min<std::uint64_t>(slice,
                                                static_cast<std::uint64_t>(st.st_size) -
                                                    std::min<std::uint64_t>(copied, st.st_size))
                      : slice;
            auto moved = read_write_slice(in->get(), out->get(), std::max<std::size_t>(want, 1));
            if (!moved) {
                if (not_as_known()) return HostCopyEnd::NotAsKnown;
                return std::unexpected(std::move(moved).error());
            }
            n = *moved;
        }
        // Once the first slice is in and more is to come: a copy that fails at once takes
        // nothing ahead.
        if (first && n > 0 && st.st_size >= kBlocksAheadFrom &&
            n < static_cast<std::uint64_t>(st.st_size))
            take_blocks_ahead(out->get(), static_cast<off_t>(n), st.st_size);
        first = false;
        if (n == 0) break;
        copied += n;
        if (hooks.after_slice && !hooks.after_slice(n)) {
            if (auto c = out->close(); !c) return std::unexpected(FsError::io(c.error()));
            return HostCopyEnd::Stopped;
        }
        // Everything the source held when opened is here: the look at its state below
        // tells whether more came, so the call that would find its end is spared.
        if (copied == static_cast<std::uint64_t>(st.st_size)) break;
    }
    // A source written to while it was read gives a copy that matches no state it had. Its
    // size and change time tell; so does the count read, where the size is a real one.
    struct stat end_st;
    if (::fstat(in->get(), &end_st) != 0) return std::unexpected(FsError::last_os_error());
    bool changed = end_st.st_size != st.st_size || end_st.st_ctim.tv_sec != st.st_ctim.tv_sec ||
                   end_st.st_ctim.tv_nsec != st.st_ctim.tv_nsec;
    // Taken for its state when opened, a source found in another now may have been in it
    // already then: nothing tells which, so the copy is made again.
    if (known && (changed || end_st.st_ino != st.st_ino || end_st.st_dev != st.st_dev ||
                  !S_ISREG(end_st.st_mode))) {
        if (auto c = out->close(); !c) return std::unexpected(FsError::io(c.error()));
        return HostCopyEnd::NotAsKnown;
    }
    if (!changed && copied != static_cast<std::uint64_t>(st.st_size))
        changed = reports_sizes(in->get());
    if (changed) {
        if (auto c = out->close(); !c) return std::unexpected(FsError::io(c.error()));
        return HostCopyEnd::SourceChanged;
    }
    if (change && change->changes_something()) {
        // The new file's owner and mode may already be the ones asked for (a copy of one's
        // own files): such a change would only cost a journal write per file.
        vfs_types::StatChange needed = *change;
        struct stat looked;
        const struct stat* made = target.made;
        if (!made && ::fstat(out->get(), &looked) == 0) made = &looked;
        if (made) {
            if (needed.uid == made->st_uid) needed.uid.reset();
            if (needed.gid == made->st_gid) needed.gid.reset();
            if (needed.chmod && (*needed.chmod & 07777) == (made->st_mode & 07777))
                needed.chmod.reset();
        }
        if (auto r = apply_stat_change_fd(out->get(), shown_to, needed); !r) {
            (void)out->close();
            return std::unexpected(std::move(r).error());
        }
    }
    if (auto c = out->close(); !c) return std::unexpected(FsError::io(c.error()));
    return HostCopyEnd::Done;
}

bool make_fresh_host_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0) return false;
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) != 0) return false;
    // File systems whose names are exact bytes unless a folder asks for case folding.
    constexpr long kF2fsMagic = 0xF2F52010;
    const auto type = static_cast<long>(fs.f_type);
    if (type == BTRFS_SUPER_MAGIC) return true;
    if (type != EXT4_SUPER_MAGIC && type != TMPFS_MAGIC && type != kF2fsMagic) return false;
    auto fd = host::open_path(dir.native(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) return false;
    int flags = 0;
    if (::ioctl(fd->get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & FS_CASEFOLD_FL) == 0;
}

FsExpected<void> rename_host_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(FsError::last_os_error());
    // The file system refuses the flag: check first, then a plain rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(FsError::AlreadyExists);
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(FsError::last_os_error());
    return {};
}

}  // namespace orvane::vfs
