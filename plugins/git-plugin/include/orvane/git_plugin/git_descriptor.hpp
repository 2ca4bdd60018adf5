#pragma once

// GitDescriptor: one node of a git branch mounted read-only. Directories are the branch's
// tree objects, files every other entry (a symbolic link reads as its target text, a
// submodule as its commit object when that is present). Every operation resolves the
// branch anew and walks from the root tree, so a commit made after mounting shows at
// once; nothing of the tree is kept between operations. Every change fails with
// NotSupported.
//
// Thread safety: nodes are immutable values sharing one GitRepository; any thread may
// call any node. Futures are ready on their first poll and streams are decided when
// returned.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/git_plugin/repository.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::git_plugin {

using vfs_types::ByteChunk;
using vfs_types::ByteStreamPair;
using vfs_types::ChromeTitle;
using vfs_types::DescriptorFlags;
using vfs_types::DescriptorStat;
using vfs_types::DescriptorType;
using vfs_types::DirStreamPair;
using vfs_types::FsResult;
using vfs_types::FuturePtr;
using vfs_types::OpenFlags;
using vfs_types::OpenStatus;
using vfs_types::ReadDirectoryPair;
using vfs_types::StatChange;
using vfs_types::StatMask;
using vfs_types::StreamPtr;

class GitDescriptor final : public vfs_types::Descriptor {
  public:
    // branch: as in the mount URI, "HEAD" in any case for the current HEAD; path: inside
    // the tree, "" for the root; title: the mount's title, shown by the root.
    GitDescriptor(std::string branch, std::string path, std::string title,
                  std::shared_ptr<const GitRepository> repo);

    const std::string& branch() const { return branch_; }
    const std::string& path() const { return path_; }
    const std::string& title() const { return title_; }
    const std::shared_ptr<const GitRepository>& repo() const { return repo_; }

    // --- About the node --------------------------------------------------------------

    // The mount title for the root, "{last component}:{branch}" below it; the git icon.
    ChromeTitle chrome_title() const override;
    // Directory or RegularFile, from the node's stat.
    FuturePtr<FsResult<DescriptorType>> get_type() const override;
    // Read only.
    FuturePtr<FsResult<DescriptorFlags>> get_flags() const override;

    // --- This node -------------------------------------------------------------------

    // Fails with NotSupported.
    FuturePtr<FsResult<void>> remove(bool recursive, bool trash) const override;
    // Directory flag, blob size and MIME type by name; nothing else is known. The root
    // answers without touching the repository.
    FuturePtr<FsResult<DescriptorStat>> stat() const override;
    // Fails with NotSupported.
    FuturePtr<FsResult<void>> set_stat(const StatChange& change) const override;
    // Succeeds doing nothing.
    FuturePtr<FsResult<void>> sync() const override;
    // The object's bytes from offset; an offset at or past the end gives none. A directory
    // fails with Other "is a directory".
    ByteStreamPair read_stream(std::uint64_t offset) const override;
    // Drops data unpolled and fails with NotSupported.
    FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk> data,
                                           std::uint64_t offset) const override;

    // --- Nodes by path ---------------------------------------------------------------

    // Fail with NotSupported.
    FuturePtr<FsResult<void>> remove_at(std::string_view path, bool recursive,
                                        bool trash) const override;
    FuturePtr<FsResult<void>> remove_all(std::span<const std::string> names, bool recursive,
                                         bool trash) const override;
    FuturePtr<FsResult<void>> rename_at(std::string_view old_path, const Descriptor& target,
                                        std::string_view new_path) const override;
    // A node for any existing entry (files included), without FsInfo; flags and change are
    // ignored. NoEntry when nothing is there.
    StreamPtr<OpenStatus> open_at(std::string_view path, OpenFlags open_flags,
                                  DescriptorFlags flags,
                                  const std::optional<StatChange>& change) const override;
    // The stat of the node at path.
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view path) const override;
    // Fail with NotSupported.
    FuturePtr<FsResult<void>> set_stat_at(std::string_view path,
                                          const StatChange& change) const override;
    FuturePtr<FsResult<void>> create_directory_at(
        std::string_view path, bool recursive,
        const std::optional<StatChange>& change) const override;
    // Names and directory flags in the tree's stored order, without stats; the result
    // stats them lazily. NotDirectory for a file, NoEntry for nothing. mask is ignored.
    ReadDirectoryPair read_directory_at(std::string_view path, StatMask mask) const override;
    // Each path (from the tree root, not from this node) with its whole subtree in
    // pre-order, every entry with its stat; the root is named ".". Any failure gives an
    // empty stream carrying it. mask is ignored.
    DirStreamPair scan_directories_at(std::span<const std::string> paths,
                                      StatMask mask) const override;

    // The stat of a tree path (stat_tree_path), for the node's listings.
    FsResult<DescriptorStat> stat_tree_path(std::string_view tree_path) const;

  private:
    std::string branch_;
    std::string path_;
    std::string title_;
    std::shared_ptr<const GitRepository> repo_;
};

// The icon beside every git title: a single-path git logo in currentColor.
std::string_view git_icon_svg();

}  // namespace orvane::git_plugin
