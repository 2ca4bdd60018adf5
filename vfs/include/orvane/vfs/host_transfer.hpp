#pragma once

// What transfers need beyond the mount operations where mounts are backed by host files:
// the node's own host path, symbolic links read and made as links, and file content
// copied between open files, inside the kernel (copy_file_range) where it can, read and
// written where it cannot. The caller keeps its progress steps through the copy's hooks:
// a pause point, cancel test and the slice's length before each slice, the byte count and
// cancel test after each.
//
// Thread safety: stateless; every call blocks the calling thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs {

// The host path of the node at path, on the local disk and on mounts rooted in a host
// folder; none elsewhere.
std::optional<std::filesystem::path> node_host_path(const Mount& mount, const VPath& path);

// The device and inode of a node on the host.
struct HostNodeId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const HostNodeId&, const HostNodeId&) = default;
};

// The identity of the node at path, its final link not followed, where the node has a host
// path; none elsewhere and when nothing can be statted there. Two paths with the same
// identity are one file, reached through a link on the way or a hard link.
std::optional<HostNodeId> host_node_id(const Mount& mount, const VPath& path);

// --- Links ----------------------------------------------------------------------------

// The text the link at path holds: read from the host where the node has a host path,
// else the link target of the node's stat record. Fails with InvalidArgument "not a
// symbolic link" for any other node.
FsExpected<std::string> read_symlink(const Mount& mount, const VPath& path);

// Makes a link at path holding target where the node has a host path; NotSupported
// elsewhere. Something already at path gives AlreadyExists; missing parents are not made.
FsExpected<void> create_symlink(const Mount& mount, const VPath& path, std::string_view target);

// --- Content ----------------------------------------------------------------------------

enum class HostCopyEnd : std::uint8_t {
    Done,     // every byte copied and the target closed
    Stopped,  // a hook asked to stop; the target holds what was copied
    // The source's size or change time moved while it was copied, or fewer or more bytes
    // came than its size said when opened (on a file system whose sizes are real ones);
    // the target holds what was copied.
    SourceChanged,
    // The source was not in the state the caller gave for it (HostSourceState): it changed
    // or was replaced since; the target holds something, to be removed, and the copy is
    // the caller's to make again without that state.
    NotAsKnown,
};

// The state of a regular source file as the caller saw it just before (a scan's statx):
// given, the copy takes it for the state the source is opened in and looks at the source
// only once, at its end, instead of also when it opens it.
struct HostSourceState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    vfs_types::Timestamp changed;
};

// The length of each slice when the caller does not choose it.
inline constexpr std::size_t kDefaultHostSlice = std::size_t{8} << 20;

struct HostCopyHooks {
    // Before each slice: the bytes to ask of it; 0 stops the copy. Absent: slices of
    // kDefaultHostSlice.
    std::function<std::size_t()> before_slice;
    // After each slice, with its length; false stops the copy.
    std::function<bool(std::uint64_t)> after_slice;
};

// What a copy's target file system is known to do, by its type.
struct HostTargetFs {
    // Closing a file there never reports a failure: the file systems of a local disk and
    // of memory (ext2 to ext4, XFS, Btrfs, tmpfs) report a failed write back at fsync,
    // never at close.
    bool closes_quietly = false;
    // Its kernel copies a range by splicing pages through a pipe, as a read and a write
    // would (ext2 to ext4, tmpfs, F2FS), rather than by sharing blocks or on a server.
    bool splices_ranges = false;
};

// The file system of fd (a file or a folder there, O_PATH will do); nothing known where
// its type is none of the above or cannot be told.
HostTargetFs host_target_fs(int fd);

// An empty file that the caller made at the copy's target and keeps open (with a lock, or
// unnamed, to be named once complete), for the copy to write.
struct HostCopyTarget {
    int fd = -1;
    // Its stat as it was made, so that its owner and mode need not be looked at; null when
    // the caller does not have it.
    const struct stat* made = nullptr;
    // Its file system closes quietly (HostTargetFs): the copy writes through fd itself and
    // leaves it open. Otherwise it writes through a duplicate and closes only that, so
    // that a write that fails when the file is closed (NFS writes back then) is heard while
    // the caller's descriptor, and its lock, stay.
    bool quiet_close = false;
    // Its file system splices ranges (HostTargetFs): a small file is read and written.
    bool splices_ranges = false;
};

// Copies the regular file at from into to (created, or emptied when it exists), one
// slice per call, to the source's end: the kernel copies each slice where it takes the
// first one; to another file system it sends the source's pages through a pipe (sendfile,
// or the thread's own pipe for a file of 4 MiB or more); else each
// slice is read and written in pieces through the one open target (a file that says it is
// empty, or one the kernel copies nothing of, as the files of /proc and sysfs, whose sizes
// are not what they hold; a kernel that splices neither file). Neither path's final
// link is followed. Once every byte is there and the
// source is found unchanged, the change (when given) is applied to the open target as
// apply_stat_change would. Anything but a regular source fails with InvalidArgument "not a
// regular file", a failed close of the target is an error, and a target left by a stop, a
// changed source or a failure is the caller's to remove (on ext4 a large one may hold
// blocks taken ahead past its end). target, when given (its fd not -1), is the file the
// caller made at to and keeps open: whatever the caller holds on it (a lock) stays.
FsExpected<HostCopyEnd> copy_host_file_range(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             const HostCopyHooks& hooks,
                                             const std::optional<vfs_types::StatChange>& change,
                                             const HostCopyTarget& target = {});

// The same copy between names in open host folders (from_dir and to_dir, descriptors of
// the folders, O_PATH ones too, or AT_FDCWD), so that a copy of many files walks no
// folder's path again for each; shown_to gives the target's host path for error texts,
// asked only when one is written.
// known, when given, is the source's state as the caller saw it (an empty file's is not
// taken: only a read tells what such a file holds).
FsExpected<HostCopyEnd> copy_host_file_range_at(int from_dir, const char* from, int to_dir,
                                                const char* to,
                                                const std::function<std::string()>& shown_to,
                                                const HostCopyHooks& hooks,
                                                const std::optional<vfs_types::StatChange>& change,
                                                const HostCopyTarget& target = {},
                                                const HostSourceState* known = nullptr);

// --- Folders ----------------------------------------------------------------------------

// Makes the directory at a host path as the local mount does (mode 0777 less the umask,
// parent present). True when this call made it and its file system compares names in it
// byte for byte (no case folding), so that a name in it is taken only by whoever writes
// into it; false when it was not made here (it may exist, or the parent may be missing:
// the caller goes the mount's way) or its names may fold.
bool make_fresh_host_dir(const std::filesystem::path& dir);

// Gives the host file at from the name to in one step; something already at to is never
// replaced (AlreadyExists). Both are on one file system; missing parents are not made.
FsExpected<void> rename_host_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

}  // namespace orvane::vfs
