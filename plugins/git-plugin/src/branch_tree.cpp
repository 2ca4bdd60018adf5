/*
 * Finds a branch's root tree and answers lookups, stats, listings and reads on it straight from
 * the object database, with no checkout. BranchTree::resolve borrows a repository object and keeps
 * the lease beside the root, so later calls read through the object that the root came from. A
 * path goes through lookup, which gives a mode and id copied out of their tree; entry_stat, list
 * and read then start from such an entry. Library handles go into owning pointers as they are
 * obtained, and a library failure comes back as ErrorCode::other with the library's message.
 */
#include "branch_tree.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orvane/git_plugin/tree_path.hpp"
#include "orvane/vfs/uri.hpp"

namespace orvane::git_plugin {

using vfs_types::ErrorCode;

namespace {

// Takes the library's last error, so it must run before another library call can replace that
// text.
std::unexpected<ErrorCode> library_failure() {
    return std::unexpected(ErrorCode::other(git_error_text()));
}

// Folds ASCII capitals by hand, so the locale has no say: "HeAd" matches, "heads" already fails on
// its length.
bool names_head(std::string_view branch) {
    if (branch.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = branch[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != "head"[i]) return false;
    }
    return true;
}

// The tree is a handle of its own, so the caller may free the commit while the tree lives on.
FsResult<TreePtr> tree_of_commit(const git_commit* commit) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) < 0) return library_failure();
    return TreePtr(tree);
}

FsResult<OdbPtr> repository_odb(git_repository* repo) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) < 0) return library_failure();
    return OdbPtr(odb);
}

// The library's revision parser (1.5) leaks the reference it found when the object that
// reference names cannot be read. That object is loaded here first: a damaged one fails
// without the parser, a sound one is in the library's cache for it. True when there is
// nothing to fail on: the name is no reference (the parser reports that) or it loads.
bool base_object_loads(git_repository* repo, std::string_view spec) {
    // Cuts the spec where revision syntax starts: "refs/heads/main~2" and "refs/heads/main@{1}"
    // both leave "refs/heads/main". With neither mark present end stays npos, and substr keeps the
    // whole text.
    std::size_t end = spec.find_first_of("~^:");
    end = std::min(end, spec.find("@{"));
    const std::string base(spec.substr(0, end));
    git_reference* found = nullptr;
    if (base.empty() || git_reference_dwim(&found, repo, base.c_str()) < 0) return true;
    ReferencePtr ref(found);
    git_reference* resolved_raw = nullptr;
    // A symbolic reference that leads nowhere is left for the parser to report.
    if (git_reference_resolve(&resolved_raw, ref.get()) < 0) return true;
    ReferencePtr resolved(resolved_raw);
    const git_oid* target = git_reference_target(resolved.get());
    if (!target) return true;
    git_object* object = nullptr;
    // Accepts an object of any type, because a reference may also name a tree or a tag; resolve
    // sorts out the type later.
    if (git_object_lookup(&object, repo, target, GIT_OBJECT_ANY) < 0) return false;
    git_object_free(object);
    return true;
}

}  // namespace

std::string entry_name_text(const git_tree_entry* entry) {
    return std::string(git_tree_entry_name(entry));
}

DescriptorStat root_stat() {
    DescriptorStat stat;
    stat.is_dir = true;
    return stat;
}

FsResult<BranchTree> BranchTree::resolve(const GitRepository& repo, std::string_view branch) {
    auto lease = repo.borrow();
    if (!lease) return std::unexpected(ErrorCode::other(std::move(lease).error()));
    git_repository* r = lease->get();

    if (names_head(branch)) {
        git_reference* head_raw = nullptr;
        const int rc = git_repository_head(&head_raw, r);
        // Nothing is committed yet: an empty tree of our own, never one written.
        if (rc == GIT_EUNBORNBRANCH) return BranchTree(std::move(*lease), nullptr);
        if (rc < 0) return library_failure();
        ReferencePtr head(head_raw);
        git_object* commit_raw = nullptr;
        if (git_reference_peel(&commit_raw, head.get(), GIT_OBJECT_COMMIT) < 0)
            return library_failure();
        ObjectPtr commit(commit_raw);
        auto tree = tree_of_commit(reinterpret_cast<const git_commit*>(commit.get()));
        if (!tree) return std::unexpected(std::move(tree).error());
        return BranchTree(std::move(*lease), std::move(*tree));
    }

    // The library reads C strings: a NUL would cut the name and show another branch.
    if (branch.find('\0') != std::string_view::npos)
        return std::unexpected(ErrorCode::other("branch name contains a NUL byte"));
    // The prefix keeps "main" from meaning a tag or a remote branch of that name. Revision syntax
    // still works behind it: "main~1" gives the tree of main's first parent, "main:src" the tree
    // of the folder src.
    const std::string spec = fmt::format("refs/heads/{}", branch);
    if (!base_object_loads(r, spec)) return library_failure();
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, r, spec.c_str()) < 0) return library_failure();
    ObjectPtr object(raw);
    switch (git_object_type(object.get())) {
        case GIT_OBJECT_TREE:
            // release hands the one reference over from ObjectPtr to TreePtr, so it is freed once;
            // the type just tested makes the cast valid.
            return BranchTree(std::move(*lease),
                              TreePtr(reinterpret_cast<git_tree*>(object.release())));
        case GIT_OBJECT_COMMIT: {
            auto tree = tree_of_commit(reinterpret_cast<const git_commit*>(object.get()));
            if (!tree) return std::unexpected(std::move(tree).error());
            return BranchTree(std::move(*lease), std::move(*tree));
        }
        // Reached by a blob, as "main:README" may name, and by an annotated tag, which the parser
        // returns without peeling it.
        default:
            return std::unexpected(ErrorCode::other("branch does not resolve to a tree"));
    }
}

// Fails when the id is missing or names an object that is no tree, so a folder entry with a bad id
// ends as an error, not as a path that does not exist.
FsResult<TreePtr> BranchTree::load_tree(const git_oid& id) const {
    git_tree* tree = nullptr;
    if (git_tree_lookup(&tree, lease_.get(), &id) < 0) return library_failure();
    return TreePtr(tree);
}

// Loads one tree per folder on the way: for "a/b.txt" it finds a in the root, loads a's tree,
// finds b.txt there and returns it without loading the entry itself. A missing name, or a file or
// submodule in the middle of the path, gives none; a tree that cannot be loaded is an error.
FsResult<std::optional<TreeEntryRef>> BranchTree::lookup(std::string_view tree_path) const {
    const auto parts = split_tree_path(tree_path);
    // The root has no entry of its own to return, and an unborn HEAD has no tree to search.
    if (!parts || parts->empty() || !root_) return std::nullopt;
    const git_tree* tree = root_.get();
    TreePtr held;
    // Needs no end test: parts is not empty, and the turn for the last component always returns.
    for (std::size_t i = 0;; ++i) {
        const std::string_view part = (*parts)[i];
        // Binary search in git's order first, so a stat pass over a large folder stays
        // linear overall; the scan in stored order covers trees written out of order.
        const git_tree_entry* found = git_tree_entry_byname(tree, std::string(part).c_str());
        const std::size_t count = found ? 0 : git_tree_entrycount(tree);
        for (std::size_t j = 0; j < count; ++j) {
            const git_tree_entry* entry = git_tree_entry_byindex(tree, j);
            if (std::string_view(git_tree_entry_name(entry)) == part) {
                found = entry;
                break;
            }
        }
        if (!found) return std::nullopt;
        // Copied before moving on, because found points into a tree that the assignment to held
        // below may free.
        const TreeEntryRef ref = TreeEntryRef::of(found);
        if (i + 1 == parts->size()) return ref;
        if (!ref.is_dir()) return std::nullopt;
        auto next = load_tree(ref.id);
        if (!next) return std::unexpected(std::move(next).error());
        held = std::move(*next);
        tree = held.get();
    }
}

bool BranchTree::is_empty_folder(const TreeEntryRef& entry) const {
    if (!entry.is_gitlink()) return false;
    auto odb = repository_odb(lease_.get());
    // A database that cannot be opened counts as not holding the commit, so the entry still stands
    // as an empty folder.
    return !odb || !git_odb_exists(odb->get(), &entry.id);
}

FsResult<DescriptorStat> BranchTree::entry_stat(std::string_view name,
                                                const TreeEntryRef& entry) const {
    // Must come before the header read: the commit of an empty folder is not in the database, and
    // reading its header would fail.
    if (lists_as_dir(entry)) return root_stat();
    auto odb = repository_odb(lease_.get());
    if (!odb) return std::unexpected(std::move(odb).error());
    // The header gives the size without inflating the whole object.
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb->get(), &entry.id) < 0) return library_failure();
    DescriptorStat stat;
    stat.size = size;
    if (!name.empty()) stat.mime_type = vfs::mime_from_name(name, false);
    return stat;
}

FsResult<DirNameList> BranchTree::list(const std::optional<TreeEntryRef>& dir) const {
    DirNameList names;
    auto listed = for_each_entry(dir, [&](std::string_view name, const TreeEntryRef& entry) {
        // Uses the same test as entry_stat, so a listing and a stat agree on what is a folder.
        names.push_back(name, lists_as_dir(entry));
    });
    if (!listed) return std::unexpected(std::move(listed).error());
    names.shrink_to_fit();
    return names;
}

// Does not look at the object's type: the bytes come back as stored in the object, whatever the
// entry's mode says.
FsResult<std::vector<std::uint8_t>> BranchTree::read(const TreeEntryRef& entry) const {
    auto odb = repository_odb(lease_.get());
    if (!odb) return std::unexpected(std::move(odb).error());
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb->get(), &entry.id) < 0) return library_failure();
    OdbObjectPtr object(raw);
    const auto* data = static_cast<const std::uint8_t*>(git_odb_object_data(object.get()));
    // Copied, since the library's buffer goes when object is freed on return.
    return std::vector<std::uint8_t>(data, data + git_odb_object_size(object.get()));
}

}  // namespace orvane::git_plugin
