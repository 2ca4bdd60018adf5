/*
 * Serves one branch of a git repository as a read-only file tree. A node holds just a branch name,
 * a path inside the tree, a title and a shared repository, so calls that need the tree resolve the
 * branch again and look the path up in it. Paths given relative to a node are joined to its own
 * path first, and an empty result stands for the root, which has no tree entry. Failures travel in
 * the stream or future a call returns, and calls that would change something answer NotSupported.
 */
#include "orvane/git_plugin/git_descriptor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "branch_tree.hpp"
#include "orvane/git_plugin/tree_path.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::git_plugin {

using vfs_types::DirectoryEntry;
using vfs_types::ErrorCode;
using vfs_types::IoResult;
using vfs_types::lazy_future;
using vfs_types::ready_future;

namespace {

// The icon's own drawing: a diamond ring around a branching commit graph.
constexpr std::string_view kGitIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="1em" height="1em" )"
    R"(fill="currentColor"><title>git</title><path d="M8 .6 15.4 8 8 15.4.6 8zM8 2.5 2.5 8 )"
    R"(8 13.5 13.5 8zM6 6h1v4H6zm.75-.43 3.5 2-.5.86-3.5-2zM5.4 6a1.1 1.1 0 1 1 2.2 0 1.1 1.1 )"
    R"(0 1 1-2.2 0m0 4a1.1 1.1 0 1 1 2.2 0 1.1 1.1 0 1 1-2.2 0m3.5-2a1.1 1.1 0 1 1 2.2 0 1.1 )"
    R"(1.1 0 1 1-2.2 0"/></svg>)";

template <class T>
FuturePtr<FsResult<T>> not_supported() {
    return ready_future<FsResult<T>>(std::unexpected(ErrorCode::NotSupported));
}

// The object's bytes, read from an offset on.
class BufferReader final : public vfs_types::Reader {
  public:
    // The offset is clamped to the data's length, which keeps pos_ <= data_.size() and the
    // subtraction in read() from wrapping. Offset 10 on 4 bytes gives pos_ 4, and the first read
    // returns 0.
    BufferReader(std::vector<std::uint8_t> data, std::uint64_t offset)
        : data_(std::move(data)),
          pos_(static_cast<std::size_t>(std::min<std::uint64_t>(offset, data_.size()))) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        const std::size_t n = std::min(buf.size(), data_.size() - pos_);
        // An empty vector may hand out a null pointer, which memcpy must not get even for zero
        // bytes.
        if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

  private:
    // Must stay declared before pos_: members are initialised in this order, and pos_ is computed
    // from data_.size().
    std::vector<std::uint8_t> data_;
    std::size_t pos_;
};

// Pairs a stream without chunks with a future that holds the error, so a reader sees no bytes and
// learns the reason from the future.
ByteStreamPair failed_bytes(ErrorCode code) {
    return {vfs_types::vector_stream<ByteChunk>({}),
            ready_future<FsResult<void>>(std::unexpected(std::move(code)))};
}

// Joins a path to the node's own and turns a path error into the ErrorCode that the descriptor
// calls return.
FsResult<std::string> joined(std::string_view node_path, std::string_view path) {
    auto result = join_tree_path(node_path, path);
    if (!result) return std::unexpected(vfs::to_error_code(std::move(result).error()));
    return std::move(*result);
}

// The entry at a non-empty path; NoEntry when nothing is there.
FsResult<TreeEntryRef> existing_entry(const BranchTree& tree, std::string_view path) {
    auto entry = tree.lookup(path);
    // Two layers are opened here: the outer one is a failed lookup, the inner one a lookup that
    // worked and found nothing.
    if (!entry) return std::unexpected(std::move(entry).error());
    if (!*entry) return std::unexpected(ErrorCode::NoEntry);
    return **entry;
}

// One scanned path and everything below it, appended in pre-order: each directory right
// before its own subtree, children in stored order. An explicit stack keeps a deeply
// nested tree off the call stack.
FsResult<void> scan_tree_path(const BranchTree& tree, std::string name,
                              const std::optional<TreeEntryRef>& top,
                              std::vector<DirectoryEntry>& out) {
    // The name travels with the entry because entry_stat wants both, and for the top path it is
    // chosen by the caller.
    struct Pending {
        std::string name;
        std::optional<TreeEntryRef> entry;  // none: the root
    };
    std::vector<Pending> stack;
    stack.push_back({std::move(name), top});
    std::vector<Pending> children;
    while (!stack.empty()) {
        // Taken out by value, since the children pushed below may reallocate the stack.
        Pending next = std::move(stack.back());
        stack.pop_back();
        // One failed stat ends the whole scan. What was appended to out stays there, so the caller
        // has to discard it on error.
        auto stat = next.entry ? tree.entry_stat(next.name, *next.entry) : root_stat();
        if (!stat) return std::unexpected(std::move(stat).error());
        // Read before the stat is moved into the shared pointer below, because the check after it
        // still needs the answer.
        const bool is_dir = stat->is_dir;
        out.push_back({std::move(next.name), is_dir,
                       std::make_shared<const DescriptorStat>(std::move(*stat))});
        if (!is_dir) continue;
        // One vector serves every directory. It is emptied here because the last round left
        // moved-from elements in it.
        children.clear();
        auto listed =
            tree.for_each_entry(next.entry, [&](std::string_view child, const TreeEntryRef& entry) {
                children.push_back({std::string(child), entry});
            });
        if (!listed) return std::unexpected(std::move(listed).error());
        // Pushed in reverse so that the first child is popped first: children a, b, c go on as c,
        // b, a, and a's whole subtree is handled before b comes up.
        std::move(children.rbegin(), children.rend(), std::back_inserter(stack));
    }
    return {};
}

DescriptorFlags read_only_flags() {
    DescriptorFlags flags;
    flags.read = true;
    return flags;
}

}  // namespace

std::string_view git_icon_svg() {
    return kGitIcon;
}

// Nothing is checked here. A branch or path that does not exist shows up as an error from the
// later calls that look it up.
GitDescriptor::GitDescriptor(std::string branch, std::string path, std::string title,
                             std::shared_ptr<const GitRepository> repo)
    : branch_(std::move(branch)),
      path_(std::move(path)),
      title_(std::move(title)),
      repo_(std::move(repo)) {}

// The root shows the mount's title, a node below it the last component of its path with the
// branch: "src/main.c" on "dev" becomes "main.c:dev".
ChromeTitle GitDescriptor::chrome_title() const {
    if (path_.empty()) return {title_, std::string(kGitIcon)};
    return {fmt::format("{}:{}", last_tree_component(path_), branch_), std::string(kGitIcon)};
}

FsResult<DescriptorStat> GitDescriptor::stat_tree_path(std::string_view tree_path) const {
    // The root is answered without resolving the branch, so this succeeds even when the branch
    // cannot be resolved.
    if (tree_path.empty()) return root_stat();
    auto tree = BranchTree::resolve(*repo_, branch_);
    if (!tree) return std::unexpected(std::move(tree).error());
    auto entry = existing_entry(*tree, tree_path);
    if (!entry) return std::unexpected(std::move(entry).error());
    return tree->entry_stat(last_tree_component(tree_path), *entry);
}

FuturePtr<FsResult<DescriptorType>> GitDescriptor::get_type() const {
    // The lambda owns a copy of the node, and with it a share of repo_, so it may run after this
    // descriptor is gone. Capturing this would dangle.
    return lazy_future<FsResult<DescriptorType>>([node = *this]() -> FsResult<DescriptorType> {
        auto stat = node.stat_tree_path(node.path_);
        if (!stat) return std::unexpected(std::move(stat).error());
        // There are two answers only: whatever the stat does not call a directory is reported as a
        // regular file.
        return stat->is_dir ? DescriptorType::Directory : DescriptorType::RegularFile;
    });
}

FuturePtr<FsResult<DescriptorFlags>> GitDescriptor::get_flags() const {
    return ready_future<FsResult<DescriptorFlags>>(read_only_flags());
}

FuturePtr<FsResult<void>> GitDescriptor::remove(bool, bool) const {
    return not_supported<void>();
}

FuturePtr<FsResult<DescriptorStat>> GitDescriptor::stat() const {
    return lazy_future<FsResult<DescriptorStat>>(
        [node = *this] { return node.stat_tree_path(node.path_); });
}

FuturePtr<FsResult<void>> GitDescriptor::set_stat(const StatChange&) const {
    return not_supported<void>();
}

// Nothing is ever written through a node, so there is nothing to flush and success is ready at
// once.
FuturePtr<FsResult<void>> GitDescriptor::sync() const {
    return ready_future<FsResult<void>>({});
}

// Does its work before returning: the branch is resolved, the entry found and the whole object
// loaded, and a failure in any of these steps comes back through failed_bytes. The offset
// therefore only skips bytes already in memory, and one at or past the end gives an empty stream
// rather than an error.
ByteStreamPair GitDescriptor::read_stream(std::uint64_t offset) const {
    static const ErrorCode kIsDirectory = ErrorCode::other("is a directory");
    // The root has to be caught before the lookup, since existing_entry takes non-empty paths
    // only.
    if (path_.empty()) return failed_bytes(kIsDirectory);
    auto tree = BranchTree::resolve(*repo_, branch_);
    if (!tree) return failed_bytes(std::move(tree).error());
    auto entry = existing_entry(*tree, path_);
    if (!entry) return failed_bytes(std::move(entry).error());
    if (entry->is_dir()) return failed_bytes(kIsDirectory);
    auto data = tree->read(*entry);
    if (!data) return failed_bytes(std::move(data).error());
    return vfs_types::read_to_byte_stream(std::make_unique<BufferReader>(std::move(*data), offset));
}

FuturePtr<FsResult<void>> GitDescriptor::write_stream(StreamPtr<ByteChunk> data,
                                                      std::uint64_t) const {
    data.reset();  // dropped unread: nothing is ever written
    return not_supported<void>();
}

FuturePtr<FsResult<void>> GitDescriptor::remove_at(std::string_view, bool, bool) const {
    return not_supported<void>();
}

FuturePtr<FsResult<void>> GitDescriptor::remove_all(std::span<const std::string>, bool,
                                                    bool) const {
    return not_supported<void>();
}

FuturePtr<FsResult<void>> GitDescriptor::rename_at(std::string_view, const Descriptor&,
                                                   std::string_view) const {
    return not_supported<void>();
}

// Checks that the target exists, then builds a node for it; the flags and the stat change are not
// looked at. The tree used for the check is not kept, so the new node resolves the branch again
// when it is asked something, and may by then see another commit.
StreamPtr<OpenStatus> GitDescriptor::open_at(std::string_view path, OpenFlags, DescriptorFlags,
                                             const std::optional<StatChange>&) const {
    auto target = joined(path_, path);
    if (!target) return vfs_types::failed_open(std::move(target).error());
    // An empty target is the root, for instance when the root opens itself. It needs no lookup, so
    // the branch is not resolved either.
    if (!target->empty()) {
        auto tree = BranchTree::resolve(*repo_, branch_);
        if (!tree) return vfs_types::failed_open(std::move(tree).error());
        if (auto entry = existing_entry(*tree, *target); !entry)
            return vfs_types::failed_open(std::move(entry).error());
    }
    // The title goes along unchanged, because a node opened back at the root shows it again.
    auto node = std::make_shared<const GitDescriptor>(branch_, std::move(*target), title_, repo_);
    return vfs_types::ready_open(OpenStatus{OpenStatus::Ready{std::move(node), std::nullopt}});
}

FuturePtr<FsResult<DescriptorStat>> GitDescriptor::stat_at(std::string_view path) const {
    return lazy_future<FsResult<DescriptorStat>>(
        [node = *this, path = std::string(path)]() -> FsResult<DescriptorStat> {
            auto target = joined(node.path_, path);
            if (!target) return std::unexpected(std::move(target).error());
            return node.stat_tree_path(*target);
        });
}

FuturePtr<FsResult<void>> GitDescriptor::set_stat_at(std::string_view, const StatChange&) const {
    return not_supported<void>();
}

FuturePtr<FsResult<void>> GitDescriptor::create_directory_at(
    std::string_view, bool, const std::optional<StatChange>&) const {
    return not_supported<void>();
}

// Lists names and directory flags at once and leaves the stats to a callback that fetches them by
// name. Unlike open_at, this resolves the branch for the root too, because the listing itself
// needs the tree.
ReadDirectoryPair GitDescriptor::read_directory_at(std::string_view path, StatMask) const {
    auto dir = joined(path_, path);
    if (!dir) return vfs_types::failed_read_dir(std::move(dir).error());
    auto tree = BranchTree::resolve(*repo_, branch_);
    if (!tree) return vfs_types::failed_read_dir(std::move(tree).error());
    // Stays empty for the root, which is how list() is told to start at the top.
    std::optional<TreeEntryRef> dir_entry;
    if (!dir->empty()) {
        auto entry = existing_entry(*tree, *dir);
        if (!entry) return vfs_types::failed_read_dir(std::move(entry).error());
        if (!tree->lists_as_dir(*entry)) return vfs_types::failed_read_dir(ErrorCode::NotDirectory);
        dir_entry = *entry;
    }
    auto names = tree->list(dir_entry);
    if (!names) return vfs_types::failed_read_dir(std::move(names).error());

    // Filled before names is moved into the result below. Each name is copied, and the null stat
    // marks one that was not fetched.
    std::vector<DirectoryEntry> entries;
    entries.reserve(names->size());
    for (std::size_t i = 0; i < names->size(); ++i)
        entries.push_back({std::string(names->name(i)), names->is_dir(i), nullptr});
    // The callback keeps its own copy of the node, so the stats outlive this listing's
    // caller; each one resolves the branch again.
    vfs_types::DirStatFn stat_entry = [node = *this, dir = std::move(*dir)](std::string_view name,
                                                                            StatMask) {
        return node.stat_tree_path(child_tree_path(dir, name));
    };
    auto result = std::make_shared<const vfs_types::DirNamesReadDirectoryResult>(
        std::move(*names), std::move(stat_entry));
    return vfs_types::dir_entries_with_result(std::move(entries), std::move(result));
}

// Walks each path in turn and gathers everything in one list. The first path that fails discards
// what earlier ones collected. Overlapping paths are not merged: scanning "a" and "a/b" lists b's
// entries twice. With no paths the listing is empty and the branch is never resolved.
DirStreamPair GitDescriptor::scan_directories_at(std::span<const std::string> paths,
                                                 StatMask) const {
    std::vector<DirectoryEntry> out;
    // Resolved once the first path needs it; the whole scan sees one tree.
    std::optional<BranchTree> tree;
    for (const std::string& raw : paths) {
        auto path = normalize_tree_path(raw);
        if (!path) return vfs_types::failed_dir(vfs::to_error_code(std::move(path).error()));
        if (!tree) {
            auto resolved = BranchTree::resolve(*repo_, branch_);
            if (!resolved) return vfs_types::failed_dir(std::move(resolved).error());
            tree.emplace(std::move(*resolved));
        }
        // Empty top and the name "." stand for the root. Any other path is listed under its last
        // component, not its full path.
        std::optional<TreeEntryRef> top;
        std::string name = ".";
        if (!path->empty()) {
            auto entry = existing_entry(*tree, *path);
            if (!entry) return vfs_types::failed_dir(std::move(entry).error());
            top = *entry;
            name = std::string(last_tree_component(*path));
        }
        if (auto scanned = scan_tree_path(*tree, std::move(name), top, out); !scanned)
            return vfs_types::failed_dir(std::move(scanned).error());
    }
    return vfs_types::dir_entries(std::move(out));
}

}  // namespace orvane::git_plugin
