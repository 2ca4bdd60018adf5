#pragma once

// The branch tree as one operation sees it: a borrowed repository object and the root
// tree the branch resolves to, with the lookups that operation makes on it. Lives for one
// operation on one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_handles.hpp"
#include "orvane/git_plugin/repository.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::git_plugin {

using vfs_types::DescriptorStat;
using vfs_types::DirNameList;
using vfs_types::FsResult;

// A tree entry's mode and object id, copied out of its tree.
struct TreeEntryRef {
    std::uint32_t mode = 0;
    git_oid id{};
    // Type bits of a tree (040000).
    bool is_dir() const { return (mode & 0170000) == 0040000; }
    // Type bits of a submodule's commit (0160000).
    bool is_gitlink() const { return (mode & 0170000) == 0160000; }

    static TreeEntryRef of(const git_tree_entry* entry) {
        return {static_cast<std::uint32_t>(git_tree_entry_filemode_raw(entry)),
                *git_tree_entry_id(entry)};
    }
};

// An entry's name, its exact bytes: a lossy form would name no entry of the tree, and two
// names that differ only in invalid bytes would meet. Whoever shows it makes it text.
std::string entry_name_text(const git_tree_entry* entry);

// The stat of the tree root: a directory, nothing else known.
DescriptorStat root_stat();

class BranchTree {
  public:
    // resolve_branch_tree: "HEAD" in any case is the current HEAD commit's tree (an unborn
    // HEAD the empty tree); otherwise "refs/heads/{branch}" through the library's revision
    // syntax. A commit gives its tree, a tree itself; any other object fails with
    // "branch does not resolve to a tree", library failures with the library's message.
    static FsResult<BranchTree> resolve(const GitRepository& repo, std::string_view branch);

    // lookup_tree_entry: the entry at a non-empty tree path, none when nothing is there.
    FsResult<std::optional<TreeEntryRef>> lookup(std::string_view tree_path) const;

    // A submodule entry whose commit is not among the repository's objects (the usual
    // case: it lives in the submodule's own repository). It stands as an empty folder, so
    // scans and copies pass it by; only reading it as a file reports the library's error.
    bool is_empty_folder(const TreeEntryRef& entry) const;
    // Folders, and the empty folders above.
    bool lists_as_dir(const TreeEntryRef& entry) const {
        return entry.is_dir() || is_empty_folder(entry);
    }

    // The stat of one entry named name (which gives the MIME type).
    FsResult<DescriptorStat> entry_stat(std::string_view name, const TreeEntryRef& entry) const;

    // list_tree_names: the entries of a directory (none: the root) in stored order, names
    // as text with invalid UTF-8 replaced.
    FsResult<DirNameList> list(const std::optional<TreeEntryRef>& dir) const;

    // Calls fn(entry name as text, entry) for each entry of a directory (none: the root)
    // in stored order.
    template <class Fn>
    FsResult<void> for_each_entry(const std::optional<TreeEntryRef>& dir, Fn&& fn) const {
        TreePtr held;
        const git_tree* tree = root_.get();
        if (dir && is_empty_folder(*dir)) return {};
        if (dir) {
            auto loaded = load_tree(dir->id);
            if (!loaded) return std::unexpected(std::move(loaded).error());
            held = std::move(*loaded);
            tree = held.get();
        }
        if (!tree) return {};
        const std::size_t count = git_tree_entrycount(tree);
        for (std::size_t i = 0; i < count; ++i) {
            const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
            fn(entry_name_text(entry), TreeEntryRef::of(entry));
        }
        return {};
    }

    // The whole content of the entry's object.
    FsResult<std::vector<std::uint8_t>> read(const TreeEntryRef& entry) const;

  private:
    BranchTree(RepositoryLease lease, TreePtr root)
        : lease_(std::move(lease)), root_(std::move(root)) {}

    FsResult<TreePtr> load_tree(const git_oid& id) const;

    RepositoryLease lease_;  // declared first: the tree goes before the repository object
    TreePtr root_;           // null: the empty tree of an unborn HEAD
};

}  // namespace orvane::git_plugin
