#pragma once

// HostNativeDescriptor: a node of the host (POSIX) file system, addressed by a host path.
// The local disk's mount has one on "/" as its root.
//
// Path-taking operations read their path from the mount root, not from the descriptor
// they are given to: "" and "." name the descriptor's own node, any other text the node
// at that path below the root. Every operation does its work on the calling thread, the
// first time its future is polled (streams: before they are returned), and keeps no host
// handle open afterwards.
//
// Thread safety: immutable; any number of threads may use one descriptor at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::vfs {

// What a descriptor and all the children opened through it share.
struct HostNativeFields {
    // The host folder onto which mount paths are joined when paths_are_host_paths is clear.
    std::string root;
    // The title when the host path has no usable final name.
    std::string label;
    std::optional<std::string> icon;
    // Carried to every child; not consulted by the operations.
    vfs_types::FsCapabilities capabilities;
    // Set: a mount path is the host path itself. Clear: it is joined under root.
    bool paths_are_host_paths = false;
    // Set: a removal that asks for the Trash uses the desktop Trash. Clear: NotSupported.
    bool allow_trash = false;
};

// One file or link for HostNativeDescriptor::remove_files_at: a descriptor path, borrowed
// for the call.
struct HostFileToRemove {
    std::string_view path;
    bool is_symlink = false;
};

// The folders a run of removals has opened, each kept open for the files of it that come
// later, in whatever order they come: files removed in the order of their inodes change
// folder at nearly every file, and each would walk its whole path again. The first
// kKeptRemovalFolders opened are kept, fewer when the kept folders of all the process's
// deletes would pass a quarter of its soft descriptor limit; for the removals of one
// mount. Each call looks once whether a kept folder it uses still stands at its path (the
// same device and inode there now) and drops one that does not, so that a folder moved
// away or replaced while a delete runs keeps its files at its new place.
// Threads: any; lookups take its own lock.
class RemovalFolders {
  public:
    RemovalFolders();
    ~RemovalFolders();
    RemovalFolders(const RemovalFolders&) = delete;
    RemovalFolders& operator=(const RemovalFolders&) = delete;

    // The folders opened so far by the calls given these folders, kept or not.
    std::size_t opened() const;

    struct Kept;
    Kept& kept() const { return *kept_; }

  private:
    std::unique_ptr<Kept> kept_;
};

inline constexpr std::size_t kKeptRemovalFolders = 256;

class HostNativeDescriptor final : public vfs_types::Descriptor {
  public:
    HostNativeDescriptor(std::shared_ptr<const HostNativeFields> fields, std::string host_path);

    // The host path a descriptor path names. Fails with InvalidPath for ".." or NUL.
    FsExpected<std::string> resolve_path(std::string_view path) const;

    const HostNativeFields& fields() const { return *fields_; }

    // Removes each file as remove_at(path, is_symlink, false) would, in order, stopping at
    // the first failure. The folder of a run of files that follow each other in it is
    // resolved and opened once and each name is unlinked relative to it, without a stat or
    // a path of its own. A name that turns out to be a directory, and every file of a folder
    // that does not open as a folder of its own (a link, say), go the way of remove_at.
    // With folders, a folder once opened serves its later files in this call and in later
    // calls given the same folders, while it stands at its path.
    FsExpected<void> remove_files_at(std::span<const HostFileToRemove> files,
                                     const RemovalFolders* folders = nullptr) const;

    // The final component of the host path when it is UTF-8, else the label.
    vfs_types::ChromeTitle chrome_title() const override;
    // Always present.
    std::optional<std::filesystem::path> host_path() const override;
    // Directory for a directory (links followed), RegularFile for anything else.
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorType>> get_type() const override;
    // read and write, for every node.
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorFlags>> get_flags()
        const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> remove(bool recursive,
                                                           bool trash) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorStat>> stat() const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> set_stat(
        const vfs_types::StatChange& change) const override;
    // Does nothing and succeeds.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> sync() const override;
    vfs_types::ByteStreamPair read_stream(std::uint64_t offset) const override;
    // Pulls each chunk with the idle waker: a data stream that is pending fails with Other
    // "write stream pending". Bytes beyond the last one written stay; a failed close is
    // an error.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> write_stream(
        vfs_types::StreamPtr<vfs_types::ByteChunk> data, std::uint64_t offset) const override;
    // Trash: the desktop Trash (NotSupported when allow_trash is clear), the recursive
    // flag playing no part. Otherwise a directory is removed (with its contents when
    // recursive; links inside are removed, never followed) and anything else unlinked. A
    // link to a directory without recursive gives NotDirectory; a dangling link is removed.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> remove_at(std::string_view path, bool recursive,
                                                              bool trash) const override;
    // Each path removed as by remove_at, in order, stopping at the first failure.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> remove_all(std::span<const std::string> names,
                                                               bool recursive,
                                                               bool trash) const override;
    // Moves old_path to new_path under target's host path (NotSupported when target has
    // none), creating missing parents. Never replaces: an existing destination gives
    // AlreadyExists; a bad new path gives InvalidPath.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> rename_at(
        std::string_view old_path, const vfs_types::Descriptor& target,
        std::string_view new_path) const override;
    // create: missing parents are made and the file created (exclusive: AlreadyExists when
    // something is there). An existing directory opens without applying flags or change.
    // The file is opened to check access and closed at once.
    vfs_types::StreamPtr<vfs_types::OpenStatus> open_at(
        std::string_view path, vfs_types::OpenFlags open_flags, vfs_types::DescriptorFlags flags,
        const std::optional<vfs_types::StatChange>& change) const override;
    // Links followed; the MIME type from the path's last segment.
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorStat>> stat_at(
        std::string_view path) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> set_stat_at(
        std::string_view path, const vfs_types::StatChange& change) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> create_directory_at(
        std::string_view path, bool recursive,
        const std::optional<vfs_types::StatChange>& change) const override;
    // Names and is_dir (links to directories count as directories) in the host's order;
    // mask is not used: entries carry no stat, the directory result stats them lazily.
    vfs_types::ReadDirectoryPair read_directory_at(std::string_view path,
                                                   vfs_types::StatMask mask) const override;
    // The listing of read_directory_at as its directory result alone: the names, kept
    // once, and the lazy stats. watcher, when given, hears of the names as they are read.
    FsExpected<std::shared_ptr<const vfs_types::DirNamesReadDirectoryResult>>
    read_directory_names(std::string_view path,
                         vfs_types::DirNamesWatcher* watcher = nullptr) const;
    // The direct entries of each listed directory; paths that are not directories are
    // skipped.
    vfs_types::DirStreamPair scan_directories_at(std::span<const std::string> paths,
                                                 vfs_types::StatMask mask) const override;

  private:
    std::shared_ptr<const HostNativeFields> fields_;
    std::string host_path_;
};

// Applies a vfs_types::StatChange to a host path: owner and group first (a refusal with
// EPERM or EINVAL keeps the old owner, as `cp -a` does), then chmod, then atime and mtime
// (both set to mtime), then the creation time (a no-op here). A failed step fails with Io
// "{step} on `{path}`: {error}".
FsExpected<void> apply_stat_change(const std::string& host_path,
                                   const vfs_types::StatChange& change);
// The same on a file open for writing; shown gives its host path for an error's text, and
// is asked only when there is one.
FsExpected<void> apply_stat_change_fd(int fd, const std::function<std::string()>& shown,
                                      const vfs_types::StatChange& change);

}  // namespace orvane::vfs
