/*
 * Gives blocking calls over a mount's root descriptor. Mostly, a path is rewritten by
 * path_for_descriptor, the root's method returns a future, and wait blocks on it and turns its
 * error code into an FsError. Three operations can skip the futures: listing and batch removal
 * call HostNativeDescriptor directly when the root is one, and lstat reads the host path itself.
 * The metadata-taking forms first convert a MetadataChange to a StatChange, then share the *_at
 * forms. The methods are const and keep no state between calls beyond what the constructor stored.
 */
#include "orvane/vfs/mount.hpp"

#include "host_fs.hpp"
#include "orvane/vfs/account_names.hpp"
#include "orvane/vfs/native_descriptor.hpp"
#include "orvane/vfs/open_at_blocking.hpp"
#include "orvane/vfs/scan.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::vfs {

using namespace vfs_types;

namespace {

constexpr std::size_t kBatch = 256;

// Takes the future by value, so it stays alive for the whole of block_on.
template <class T>
FsExpected<T> wait(FuturePtr<FsResult<T>> future) {
    return to_fs_result(block_on(*future));
}

// One of read and write has to be set even to ask for a title: HostNativeDescriptor::open_at
// answers EINVAL for a file opened with neither.
DescriptorFlags read_only() {
    DescriptorFlags f;
    f.read = true;
    return f;
}

// For a stat that followed links: a link to a folder has both is_dir and is_symlink set, since a
// symlink target being present is what marks the link.
EntryStat entry_stat_from(const DescriptorStat& s) {
    EntryStat e;
    e.size = s.size;
    e.mime = s.mime_type;
    e.owner = s.owner;
    e.group = s.group;
    e.mode = s.chmod;
    e.created = s.btime;
    e.modified = s.mtime;
    e.is_dir = s.is_dir;
    e.is_symlink = s.symlink_target.has_value();
    return e;
}

}  // namespace

// For a record of the entry itself: a link to a folder has is_symlink set and is_dir clear, unlike
// in entry_stat_from. The type comes from the name alone, so such a link named "a.png" still gets
// the type listed for "png", if there is one.
EntryStat host::entry_lstat_from(const struct statx& st, std::optional<std::string_view> name) {
    EntryStat e;
    e.is_dir = S_ISDIR(st.stx_mode);
    e.is_symlink = S_ISLNK(st.stx_mode);
    if (!e.is_dir) e.size = st.stx_size;
    if (name) e.mime = mime_from_name(*name, e.is_dir);
    e.owner = IdName{st.stx_uid, user_name_for(st.stx_uid)};
    e.group = IdName{st.stx_gid, group_name_for(st.stx_gid)};
    e.mode = st.stx_mode;
    // The kernel sets a mask bit only for a field it filled in. Without the check, a file system
    // that has no creation time would seem to report one.
    if (st.stx_mask & STATX_BTIME) e.created = host::to_timestamp(st.stx_btime);
    if (st.stx_mask & STATX_MTIME) e.modified = host::to_timestamp(st.stx_mtime);
    return e;
}

// No change and an empty change both give nullopt, which lets set_metadata return before it
// reaches the root. Times become fixed timestamps here, never "now".
std::optional<StatChange> to_stat_change(const std::optional<MetadataChange>& change) {
    if (!change || change->empty()) return std::nullopt;
    StatChange s;
    s.chmod = change->mode;
    s.uid = change->uid;
    s.gid = change->gid;
    if (change->modified) s.mtime = NewTimestamp::at(*change->modified);
    if (change->created) s.btime = NewTimestamp::at(*change->created);
    return s;
}

// root must not be null: the methods dereference it unchecked. A host_root, when given, wins over
// the root's own host path in host_path.
Mount::Mount(std::string id, std::string uri, std::shared_ptr<const Descriptor> root,
             FsInfo fs_info, std::optional<std::filesystem::path> host_root,
             std::optional<std::string> plugin_id)
    : id_(std::move(id)),
      uri_(std::move(uri)),
      root_(std::move(root)),
      fs_info_(std::move(fs_info)),
      host_root_(std::move(host_root)),
      plugin_id_(std::move(plugin_id)) {}

// "/docs/a" shows as "/docs/a" under the scheme "file", as "sftp:/docs/a" under "sftp", and as
// "mount:/docs/a" when the URI has no scheme.
std::string Mount::display_path(const VPath& path) const {
    const auto s = scheme();
    if (s && *s == "file") return path.str();
    const std::string prefix(s.value_or("mount"));
    if (path.is_root()) return prefix + ":/";
    return prefix + ":" + path.str();
}

std::optional<std::string_view> Mount::scheme() const {
    return uri_scheme(uri_);
}

std::optional<std::filesystem::path> Mount::host_path(const VPath& path) const {
    // A VPath has exactly one leading "/"; what follows it is relative.
    const std::string_view rel = path.as_str().substr(1);
    // With the host root "/srv", "/a/b" gives "/srv/a/b". The "/" had to go first: joining an
    // absolute path with std::filesystem replaces the left side, which would give "/a/b".
    if (host_root_) {
        if (path.is_root()) return *host_root_;
        return *host_root_ / rel;
    }
    auto root_host = root_->host_path();
    if (fs_info_.kind != FsKind::Local || !root_host || path.is_root()) return root_host;
    return *root_host / rel;
}

ChromeTitle Mount::title(const VPath& path) const {
    return chrome_title_at(path);
}

ChromeTitle Mount::chrome_title_at(const VPath& path) const {
    if (path.is_root()) return root_->chrome_title();
    // Opened as a folder first: a title is mostly a folder's, and asking what the node is
    // first would cost a full stat, owner names included.
    OpenFlags flags;
    flags.directory = true;
    if (auto node = open_node(path, flags, read_only(), std::nullopt))
        return (*node)->chrome_title();
    // For roots that refuse a file when the directory flag is set.
    if (auto node = open_node(path, {}, read_only(), std::nullopt))
        return (*node)->chrome_title();
    // A title never fails: a path that opens neither way, such as a missing one, shows its last
    // name without an icon.
    return {basename_from_vpath(path), std::nullopt};
}

FsExpected<DescriptorStat> Mount::stat_at(const VPath& path) const {
    return wait(root_->stat_at(path_for_descriptor(path)));
}

FsExpected<EntryStat> Mount::stat(const VPath& path) const {
    const DescriptorStat s = ORVANE_TRY(stat_at(path));
    return entry_stat_from(s);
}

// Without a host path this falls back to stat, so a link is then described as the root's stat_at
// describes it.
FsExpected<EntryStat> Mount::lstat(const VPath& path) const {
    const std::optional<std::string_view> name = path.file_name();
    const auto host = host_path(path);
    if (!host) return stat(path);
    auto st = host::statx_path(host->native(), false);
    if (!st) return std::unexpected(FsError::from_io(st.error()));
    return host::entry_lstat_from(*st, name);
}

// Only NotFound means false. Other errors, such as a refused permission, go to the caller, so an
// unreachable path is not taken for a free one.
FsExpected<bool> Mount::exists(const VPath& path) const {
    auto st = stat_at(path);
    if (st) return true;
    if (st.error().kind() == FsError::NotFound) return false;
    return std::unexpected(std::move(st).error());
}

// The folder is read to its end before the stream is returned, so a read error shows up here and
// not halfway through the entries.
FsExpected<std::unique_ptr<DirStream>> Mount::read_dir(const VPath& path) const {
    DirListing listing = ORVANE_TRY(read_dir_listing_at(path));
    return std::make_unique<OwnedDirStream>(std::move(listing.entries));
}

FsExpected<DirListing> Mount::read_dir_listing_at(const VPath& path,
                                                  vfs_types::DirNamesWatcher* watcher) const {
    // The local disk's names stay in one list that the listing and its result share.
    if (const auto* native = dynamic_cast<const HostNativeDescriptor*>(root_.get())) {
        // Only this branch tells the watcher anything; for other roots it is ignored.
        auto result = native->read_directory_names(path_for_descriptor(path), watcher);
        // The error as the descriptor interface would have handed it up.
        if (!result) return std::unexpected(to_fs_error(to_error_code(std::move(result).error())));
        // Braced initialisers run left to right, so the shared names are taken before the result
        // is moved from.
        return DirListing{OwnedDirStream::of_names((*result)->shared_names()), std::move(*result)};
    }
    ReadDirectoryPair pair = root_->read_directory_at(path_for_descriptor(path), 0);
    std::vector<DirectoryEntry> entries;
    if (const auto hint = pair.stream->size_hint()) entries.reserve(*hint);
    for (;;) {
        // The waiting form: a listing that is briefly pending is not cut short.
        auto batch = next_dir_batch_waiting(*pair.stream, kBatch);
        if (!batch) return std::unexpected(to_fs_error(std::move(batch).error()));
        if (batch->empty()) break;
        std::move(batch->begin(), batch->end(), std::back_inserter(entries));
    }
    pair.stream.reset();
    // A stream that ended may still have failed: the outcome is in the result, and on an error the
    // entries gathered so far are dropped.
    auto result = to_fs_result(block_on(*pair.result));
    if (!result) return std::unexpected(std::move(result).error());
    return DirListing{OwnedDirStream(std::move(entries)), std::move(*result)};
}

FsExpected<std::shared_ptr<const Descriptor>> Mount::open_node(
    const VPath& path, OpenFlags open_flags, DescriptorFlags flags,
    const std::optional<StatChange>& change) const {
    return open_at_blocking(*root_, path_for_descriptor(path), open_flags, flags, change);
}

FsExpected<std::shared_ptr<const Descriptor>> Mount::open_file_descriptor_at(
    const VPath& path) const {
    // The root is already open, so it is shared instead of opened again.
    if (path.is_root()) return root_;
    return open_node(path, {}, read_only(), std::nullopt);
}

FsExpected<BlockingRead> Mount::open_read(const VPath& path) const {
    return open_read_at(path);
}

// The node is released on return. HostNativeDescriptor allows this because its read_stream moves
// the open file into the reader.
FsExpected<BlockingRead> Mount::open_read_at(const VPath& path) const {
    const auto node = ORVANE_TRY(open_file_descriptor_at(path));
    return byte_stream_to_read(node->read_stream(0));
}

FsExpected<DescriptorWriter> Mount::open_write(const VPath& path,
                                               const WriteOptions& options) const {
    // The metadata is meant for the file alone: parents created below get none.
    const auto change = to_stat_change(options.metadata);
    if (options.create_parents) {
        if (const auto parent = path.parent())
            ORVANE_TRY(create_directory_at(*parent, true, std::nullopt));
    }
    return open_write_at(path, options.truncate, change);
}

FsExpected<DescriptorWriter> Mount::open_write_at(const VPath& path, bool truncate,
                                                  const std::optional<StatChange>& change) const {
    OpenFlags open_flags;
    // An existing file is opened as well as a missing one created; with truncate false its old
    // bytes stay until written over.
    open_flags.create = true;
    open_flags.truncate = truncate;
    DescriptorFlags flags;
    flags.read = true;
    flags.write = true;
    auto node = ORVANE_TRY(open_node(path, open_flags, flags, change));
    return DescriptorWriter(std::move(node));
}

FsExpected<void> Mount::create_dir(const VPath& path, bool recursive,
                                   const std::optional<MetadataChange>& metadata) const {
    return create_directory_at(path, recursive, to_stat_change(metadata));
}

// On the local disk a non-recursive call is a plain mkdir, so a folder that already exists is an
// error.
FsExpected<void> Mount::create_directory_at(const VPath& path, bool recursive,
                                            const std::optional<StatChange>& change) const {
    return wait(root_->create_directory_at(path_for_descriptor(path), recursive, change));
}

FsExpected<void> Mount::set_metadata(const VPath& path, const MetadataChange& change) const {
    const auto stat_change = to_stat_change(change);
    // An empty change succeeds at once, without checking that the path exists.
    if (!stat_change) return {};
    return wait(root_->set_stat_at(path_for_descriptor(path), *stat_change));
}

FsExpected<void> Mount::remove(const VPath& path, bool recursive) const {
    return remove_at(path, recursive, false);
}

// recursive does not matter here: HostNativeDescriptor handles trash before it looks at that flag,
// and answers NotSupported where trash is not allowed instead of deleting.
FsExpected<void> Mount::trash(const VPath& path) const {
    return remove_at(path, false, true);
}

FsExpected<void> Mount::remove_at(const VPath& path, bool recursive, bool trash) const {
    return wait(root_->remove_at(path_for_descriptor(path), recursive, trash));
}

// Stops at the first failure, with the files before it already gone. is_symlink serves as the
// recursive flag in both branches, because removing a link to a folder requires it.
FsExpected<void> Mount::remove_files(std::span<const FileToRemove> files,
                                     const RemovalFolders* folders) const {
    if (const auto* native = dynamic_cast<const HostNativeDescriptor*>(root_.get())) {
        std::vector<HostFileToRemove> host;
        // These entries hold views of the paths in files, which must stay unchanged until
        // remove_files_at returns.
        host.reserve(files.size());
        for (const FileToRemove& f : files)
            host.push_back(HostFileToRemove{descriptor_path_view(*f.path), f.is_symlink});
        // The error as the descriptor interface would have handed it up.
        auto removed = native->remove_files_at(host, folders);
        if (!removed) return std::unexpected(to_fs_error(to_error_code(std::move(removed).error())));
        return {};
    }
    for (const FileToRemove& f : files)
        ORVANE_TRY(remove(*f.path, f.is_symlink));
    return {};
}

FsExpected<void> Mount::rename(const VPath& from, const VPath& to) const {
    return rename_at(from, to);
}

// The root is both source and target, so a rename stays within this mount. On the local disk
// missing parents of the new path are created, and an existing target is refused.
FsExpected<void> Mount::rename_at(const VPath& from, const VPath& to) const {
    return wait(root_->rename_at(path_for_descriptor(from), *root_, path_for_descriptor(to)));
}

FsExpected<std::unique_ptr<TreeScan>> Mount::scan_sources(std::span<const VPath> sources,
                                                          bool follow_symlinks,
                                                          const std::atomic<bool>* stop) const {
    return scan_sources_for_mount(*this, sources, follow_symlinks, stop);
}

}  // namespace orvane::vfs
