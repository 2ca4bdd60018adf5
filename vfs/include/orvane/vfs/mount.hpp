#pragma once

// Mount: one mounted file system, the blocking face of the virtual file system. Every
// operation takes VPaths, turns them into paths relative to the root descriptor, starts
// the descriptor operation and blocks the calling thread until the answer is there; a
// descriptor's ErrorCode comes back as an FsError.
//
// Thread safety: immutable after construction and shared between threads (registry,
// panels, tabs, transfers, jobs). Every operation except display_path, scheme and
// host_path blocks, so long work calls them on worker threads. Waits may nest.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/listing.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/write_adapt.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs {

class TreeScan;

// The mount-level stat record.
struct EntryStat {
    std::optional<std::uint64_t> size;  // absent for directories
    std::optional<std::string> mime;
    std::optional<vfs_types::IdName> owner;
    std::optional<vfs_types::IdName> group;
    std::optional<std::uint32_t> mode;
    std::optional<vfs_types::Timestamp> created;
    std::optional<vfs_types::Timestamp> modified;
    bool is_dir = false;
    bool is_symlink = false;
    friend bool operator==(const EntryStat&, const EntryStat&) = default;
};

// Attributes to apply; empty when all five are absent.
struct MetadataChange {
    std::optional<std::uint32_t> mode = {};
    std::optional<std::uint32_t> uid = {};
    std::optional<std::uint32_t> gid = {};
    std::optional<vfs_types::Timestamp> modified = {};
    std::optional<vfs_types::Timestamp> created = {};
    bool empty() const { return !mode && !uid && !gid && !modified && !created; }
};

// None for an absent or empty change; otherwise chmod, uid and gid copied, mtime and btime
// set from modified and created, atime and ctime left unchanged.
std::optional<vfs_types::StatChange> to_stat_change(const std::optional<MetadataChange>& change);

class RemovalFolders;

// One file or link for Mount::remove_files.
struct FileToRemove {
    const VPath* path = nullptr;
    bool is_symlink = false;
};

struct WriteOptions {
    std::optional<MetadataChange> metadata;
    bool truncate = false;
    bool create_parents = false;
};

// A listing and the directory result through which its entries are statted later.
struct DirListing {
    OwnedDirStream entries;
    std::shared_ptr<const vfs_types::ReadDirectoryResult> result;
};

class Mount {
  public:
    Mount(std::string id, std::string uri, std::shared_ptr<const vfs_types::Descriptor> root,
          vfs_types::FsInfo fs_info, std::optional<std::filesystem::path> host_root = std::nullopt,
          std::optional<std::string> plugin_id = std::nullopt);

    // --- What the mount is ------------------------------------------------------------

    // "file-0" for the local disk, otherwise the id the registry assigned.
    const std::string& id() const { return id_; }
    // "file:///" for the local disk, otherwise the connected or container URI.
    const std::string& uri() const { return uri_; }
    const std::shared_ptr<const vfs_types::Descriptor>& root() const { return root_; }
    // What the file system reported when opened; the mount's operations never consult it.
    const vfs_types::FsInfo& fs_info() const { return fs_info_; }
    const std::optional<std::filesystem::path>& host_root() const { return host_root_; }
    const std::optional<std::string>& plugin_id() const { return plugin_id_; }

    // --- Names, at once ---------------------------------------------------------------

    // The path itself on a "file" mount; otherwise "{scheme}:{path}" ("{scheme}:/" for the
    // root), "mount" standing in for a missing scheme.
    std::string display_path(const VPath& path) const;
    // The scheme of the mount URI.
    std::optional<std::string_view> scheme() const;
    // The host file-system path of the node, when the mount is backed by host files.
    std::optional<std::filesystem::path> host_path(const VPath& path) const;

    // --- Probing and lookup -----------------------------------------------------------

    // The node's title and icon; never fails: a node that cannot be opened is titled by
    // its last segment.
    vfs_types::ChromeTitle title(const VPath& path) const;
    vfs_types::ChromeTitle chrome_title_at(const VPath& path) const;
    // Links followed.
    FsExpected<EntryStat> stat(const VPath& path) const;
    // A final symbolic link not followed where the mount is backed by host files.
    FsExpected<EntryStat> lstat(const VPath& path) const;
    FsExpected<vfs_types::DescriptorStat> stat_at(const VPath& path) const;
    // False only for NotFound; every other failure is returned.
    FsExpected<bool> exists(const VPath& path) const;

    // --- Directory listing ------------------------------------------------------------

    FsExpected<std::unique_ptr<DirStream>> read_dir(const VPath& path) const;
    // All entries (names and is_dir) and the directory result, or an error, never a part.
    // watcher, when given, may hear of the names while they are read (the local disk
    // tells it; other file systems hand everything over at the end).
    FsExpected<DirListing> read_dir_listing_at(const VPath& path,
                                               vfs_types::DirNamesWatcher* watcher = nullptr) const;

    // --- Reading and writing ----------------------------------------------------------

    FsExpected<std::shared_ptr<const vfs_types::Descriptor>> open_file_descriptor_at(
        const VPath& path) const;
    // A reader over the node's content from offset 0 (opened for reading only).
    FsExpected<vfs_types::BlockingRead> open_read(const VPath& path) const;
    FsExpected<vfs_types::BlockingRead> open_read_at(const VPath& path) const;
    // Creates the file (and, with create_parents, its parent folders) and returns a writer
    // from offset 0; truncates when asked.
    FsExpected<DescriptorWriter> open_write(const VPath& path, const WriteOptions& options) const;
    FsExpected<DescriptorWriter> open_write_at(
        const VPath& path, bool truncate, const std::optional<vfs_types::StatChange>& change) const;

    // --- Making changes ---------------------------------------------------------------

    FsExpected<void> create_dir(const VPath& path, bool recursive,
                                const std::optional<MetadataChange>& metadata) const;
    FsExpected<void> create_directory_at(const VPath& path, bool recursive,
                                         const std::optional<vfs_types::StatChange>& change) const;
    // An empty change succeeds without touching the file system.
    FsExpected<void> set_metadata(const VPath& path, const MetadataChange& change) const;
    FsExpected<void> remove(const VPath& path, bool recursive) const;
    // Moves the node to the Trash; a failure is reported, never turned into a deletion.
    FsExpected<void> trash(const VPath& path) const;
    FsExpected<void> remove_at(const VPath& path, bool recursive, bool trash) const;
    // Removes files and links, each as itself (a link is never followed), in order, and
    // stops at the first failure; those before it stay removed. Each file goes as by
    // remove(path, is_symlink). On the local disk a folder is opened once for the files
    // that follow each other in it, and they are unlinked relative to it; with folders,
    // each folder opened is kept for its later files, in this call and those after it,
    // while it stands at its path (RemovalFolders).
    FsExpected<void> remove_files(std::span<const FileToRemove> files,
                                  const RemovalFolders* folders = nullptr) const;
    // Within this mount; an existing destination is never replaced.
    FsExpected<void> rename(const VPath& from, const VPath& to) const;
    FsExpected<void> rename_at(const VPath& from, const VPath& to) const;

    // The recursive scan of the sources, for transfers; a set stop flag ends the walk
    // early with what it has gathered (see collect_scan_sources).
    FsExpected<std::unique_ptr<TreeScan>> scan_sources(
        std::span<const VPath> sources, bool follow_symlinks,
        const std::atomic<bool>* stop = nullptr) const;

  private:
    FsExpected<std::shared_ptr<const vfs_types::Descriptor>> open_node(
        const VPath& path, vfs_types::OpenFlags open_flags, vfs_types::DescriptorFlags flags,
        const std::optional<vfs_types::StatChange>& change) const;

    std::string id_;
    std::string uri_;
    std::shared_ptr<const vfs_types::Descriptor> root_;
    vfs_types::FsInfo fs_info_;
    std::optional<std::filesystem::path> host_root_;
    std::optional<std::string> plugin_id_;
};

}  // namespace orvane::vfs
