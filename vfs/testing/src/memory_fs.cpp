/*
 * Keeps a file system in memory as a tree of nodes and serves it through descriptors, with faults,
 * a call log and pending answers for tests to steer. MemoryFs and its descriptors share one State,
 * whose mutex guards tree, settings and log. A descriptor holds an absolute path, not a node, and
 * looks it up anew for each operation that touches the tree. Single-node operations log when
 * called and work when first polled; reads, opens and listings do their work within the call.
 * Building calls made by the test abort on a mistake.
 */
#include "orvane/vfs/testing/memory_fs.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::testing {

using namespace vfs_types;

namespace {

// Counted over one whole lookup: the 40th link is still followed, the 41st gives Loop.
constexpr int kMaxLinksPerLookup = 40;
// A fixed time in place of the clock, so that stats come out the same on each run. A change that
// asks for "now" gets it too.
constexpr Timestamp kDefaultTime{1'700'000'000, 0};

// Indexed by the numeric value of MemoryOp, so the order here must match the enum's. A new
// operation needs its name at the same position and a larger array.
constexpr std::array<std::string_view, 18> kOpNames = {
    "get_type",
    "get_flags",
    "remove",
    "stat",
    "set_stat",
    "sync",
    "read_stream",
    "write_stream",
    "remove_at",
    "remove_all",
    "rename_at",
    "open_at",
    "stat_at",
    "set_stat_at",
    "create_directory_at",
    "read_directory_at",
    "scan_directories_at",
    "read_stat_all",
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

// A directory's entry. A listed-only name has no node.
struct Child {
    std::string name;
    NodePtr node;
    // Counts only for a name without a node; otherwise list_into takes is_dir from the node's
    // stat.
    bool listed_as_dir = false;
};

// The kind decides which field has meaning: children for a folder, content for a file, target for
// a link. Nodes are held by shared pointers, so one that a lookup has found stays valid while it
// is taken out of its folder.
struct Node {
    enum class Kind { Dir, File, Link };
    Kind kind = Kind::Dir;
    // In the order added, which is also the order of a listing.
    std::vector<Child> children;
    std::string content;
    std::string target;
    // Stored and reported, but not enforced: no operation here is refused because of these bits.
    std::uint32_t permissions = 0755;
    Timestamp atime = kDefaultTime;
    Timestamp mtime = kDefaultTime;
    Timestamp btime = kDefaultTime;
    Timestamp ctime = kDefaultTime;
    std::uint32_t uid = 1000;
    std::uint32_t gid = 1000;

    bool is_dir() const { return kind == Kind::Dir; }
    // Passes over listed-only names, so a name can show up in a listing and still not be found.
    Node* find(std::string_view name) const {
        for (const Child& c : children) {
            if (c.node && c.name == name) return c.node.get();
        }
        return nullptr;
    }
    NodePtr find_ptr(std::string_view name) const {
        for (const Child& c : children) {
            if (c.node && c.name == name) return c.node;
        }
        return nullptr;
    }
    // A listed-only entry of the same name stays.
    void erase(std::string_view name) {
        std::erase_if(children, [&](const Child& c) { return c.node && c.name == name; });
    }
};

NodePtr make_node(Node::Kind kind) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->permissions = kind == Node::Kind::Dir ? 0755 : kind == Node::Kind::File ? 0644 : 0777;
    return n;
}

// Drops empty segments: "/a//b/" gives "a" and "b", while "" and "/" give nothing. "." and ".."
// are kept for lookup to handle.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > pos) out.emplace_back(path.substr(pos, end - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

std::string join_abs(const std::vector<std::string>& names) {
    if (names.empty()) return "/";
    std::string out;
    for (const auto& n : names)
        out.append("/").append(n);
    return out;
}

// Where a lookup ended: the node (null when only the final name is missing), its parent
// directory (null for the root) and its name.
struct Found {
    NodePtr node;
    NodePtr parent;
    std::string name;
    std::string path;  // resolved, links expanded
};

}  // namespace

// What a MemoryFs shares with its descriptors and their unfinished answers; it lives until the
// last of them is gone.
struct MemoryFs::State {
    // Not recursive. The methods of State expect the caller to hold it and do not lock it
    // themselves, so they can call one another.
    mutable std::mutex mutex;
    NodePtr root = make_node(Node::Kind::Dir);
    FsInfo info{FsKind::Virtual, FsCapabilities::all(), {}};
    // Keyed by operation and absolute path, or "*" for any path.
    std::map<std::pair<MemoryOp, std::string>, ErrorCode> faults;
    // Read when an answer is built, so a switch leaves answers already handed out as they are.
    bool pending = false;
    std::vector<std::string> calls;
    // Paths alone: the trashed node leaves the tree as a removed one does.
    std::vector<std::string> trashed;

    // --- Lookups (mutex held) -----------------------------------------------------------

    FsResult<Found> lookup(std::string_view path, bool follow_final) const {
        std::vector<std::string> todo = split(path);
        std::reverse(todo.begin(), todo.end());
        std::vector<NodePtr> chain{root};
        std::vector<std::string> names;
        int links = 0;
        while (!todo.empty()) {
            std::string seg = std::move(todo.back());
            todo.pop_back();
            if (seg == ".") continue;
            if (seg == "..") {
                // At the root ".." stays put. Elsewhere it climbs the resolved chain, not the
                // text: with /l linking to /d/e, "/l/.." is /d.
                if (chain.size() > 1) {
                    chain.pop_back();
                    names.pop_back();
                }
                continue;
            }
            const NodePtr& dir = chain.back();
            if (!dir->is_dir()) return std::unexpected(ErrorCode::NotDirectory);
            NodePtr child = dir->find_ptr(seg);
            if (!child) {
                // A missing final name is an answer, not an error: callers that create something
                // need its parent and name. A name missing further up is NoEntry.
                if (!todo.empty()) return std::unexpected(ErrorCode::NoEntry);
                names.push_back(seg);
                return Found{nullptr, dir, std::move(seg), join_abs(names)};
            }
            // A link in the middle of a path is followed in any case; follow_final decides about
            // the last one.
            if (child->kind == Node::Kind::Link && (!todo.empty() || follow_final)) {
                if (++links > kMaxLinksPerLookup) return std::unexpected(ErrorCode::Loop);
                std::vector<std::string> more = split(child->target);
                // An absolute target starts again at the root. A relative one goes on from the
                // link's own folder, which is still the end of chain because the link was not
                // pushed.
                if (child->target.starts_with('/')) {
                    chain.resize(1);
                    names.clear();
                }
                for (auto it = more.rbegin(); it != more.rend(); ++it)
                    todo.push_back(std::move(*it));
                continue;
            }
            chain.push_back(std::move(child));
            names.push_back(std::move(seg));
        }
        // The chain of the root holds one node, so the root is the case without a parent; removal
        // and rename rely on that to refuse it.
        NodePtr parent = chain.size() > 1 ? chain[chain.size() - 2] : nullptr;
        return Found{chain.back(), std::move(parent), names.empty() ? "" : names.back(),
                     join_abs(names)};
    }

    // As lookup, but a missing final name is an error too, so the pointer in a success is not
    // null.
    FsResult<NodePtr> existing(std::string_view path, bool follow_final) const {
        auto found = lookup(path, follow_final);
        if (!found) return std::unexpected(found.error());
        if (!found->node) return std::unexpected(ErrorCode::NoEntry);
        return found->node;
    }

    // The name serves the MIME type alone; the root has an empty one and gets no type.
    DescriptorStat stat_of(const Node& n, std::string_view name) const {
        DescriptorStat s;
        s.is_dir = n.is_dir();
        std::uint32_t type = S_IFDIR;
        if (n.kind == Node::Kind::File) {
            s.size = n.content.size();
            type = S_IFREG;
        } else if (n.kind == Node::Kind::Link) {
            s.size = n.target.size();
            type = S_IFLNK;
        }
        s.atime = n.atime;
        s.mtime = n.mtime;
        s.btime = n.btime;
        s.ctime = n.ctime;
        // Type and permission bits share the field, as in st_mode: a file with 0644 reports octal
        // 0100644.
        s.chmod = type | n.permissions;
        // The names are fixed and do not change with the numbers.
        s.owner = IdName{n.uid, "user"};
        s.group = IdName{n.gid, "staff"};
        if (!name.empty()) s.mime_type = mime_from_name(name, s.is_dir);
        return s;
    }

    // A final link reports its target's record with symlink_target set; a dangling one
    // reports itself.
    FsResult<DescriptorStat> stat_path(std::string_view path) const {
        // Looks at the final name without following it first, to learn whether it is a link; the
        // second lookup then goes to the target.
        auto found = lookup(path, false);
        if (!found) return std::unexpected(found.error());
        if (!found->node) return std::unexpected(ErrorCode::NoEntry);
        const Node& node = *found->node;
        if (node.kind != Node::Kind::Link) return stat_of(node, found->name);
        auto target = existing(path, true);
        // A loop is reported as an error, while other failures to reach the target count as
        // dangling.
        if (!target && target.error() == ErrorCode::Loop) {
            return std::unexpected(target.error());
        }
        // Both cases use the link's own name, so the MIME type follows that name and not the
        // target's.
        DescriptorStat s = target ? stat_of(**target, found->name) : stat_of(node, found->name);
        s.symlink_target = node.target;
        return s;
    }

    // Appends the directory's entries, links followed for is_dir, with their stats when
    // mask asks for any field; answers the prefix of the children's paths.
    std::string list_into(const Node& dir, const std::string& path, StatMask mask,
                          std::vector<DirectoryEntry>& entries) const {
        // "/" stays as it is and "/a" becomes "/a/", so that a name can be appended without
        // doubling the slash.
        std::string prefix = path == "/" ? "/" : path + "/";
        for (const Child& c : dir.children) {
            bool is_dir = c.listed_as_dir;
            std::shared_ptr<const DescriptorStat> stat;
            if (c.node) {
                // A child whose stat fails, say a link that loops, is still listed, as a
                // non-folder without a stat.
                auto st = stat_path(prefix + c.name);
                is_dir = st && st->is_dir;
                // A mask of 0 asks for names and is_dir alone, so no stat is attached.
                if (st && mask != 0)
                    stat =
                        std::make_shared<const DescriptorStat>(filter_descriptor_stat(*st, mask));
            }
            entries.push_back(DirectoryEntry{c.name, is_dir, std::move(stat)});
        }
        return prefix;
    }

    // --- Changes (mutex held) -----------------------------------------------------------

    FsResult<void> writable() const {
        // Operations that come through a descriptor ask this before they change the tree. The
        // building calls do not, so a test can fill a file system that is set read-only.
        if (!info.capabilities.writable) return std::unexpected(ErrorCode::ReadOnly);
        return {};
    }

    // Makes the folders that are missing and answers the last one; those already there are
    // accepted, and "/" answers the root. Does not ask writable, so callers acting for a
    // descriptor must do it first.
    FsResult<NodePtr> make_dirs(std::string_view path) {
        NodePtr dir = root;
        const std::vector<std::string> segments = split(path);
        std::vector<std::string> walked;
        for (const std::string& seg : segments) {
            // Looks up a longer prefix each round, from the root: for "/a/b" first "/a", then
            // "/a/b". Links to folders on the way are thus followed.
            walked.push_back(seg);
            // A file half-way makes the next lookup fail with NotDirectory.
            auto found = lookup(join_abs(walked), true);
            if (!found) return std::unexpected(found.error());
            if (!found->node) {
                auto made = make_node(Node::Kind::Dir);
                found->parent->children.push_back(Child{seg, made});
                dir = made;
                continue;
            }
            dir = found->node;
        }
        // Reached with a file only when it is the last segment.
        if (!dir->is_dir()) return std::unexpected(ErrorCode::Exist);
        return dir;
    }

    // Recursive accepts a folder that exists and makes missing parents. Otherwise anything under
    // that name, a dangling link included, gives Exist, and a missing parent gives NoEntry.
    FsResult<void> create_dir(std::string_view path, bool recursive) {
        if (recursive) {
            auto made = make_dirs(path);
            if (!made) return std::unexpected(made.error());
            return {};
        }
        auto found = lookup(path, false);
        if (!found) return std::unexpected(found.error());
        if (found->node) return std::unexpected(ErrorCode::Exist);
        found->parent->children.push_back(Child{found->name, make_node(Node::Kind::Dir)});
        return {};
    }

    // The final link is not followed, so removing a link leaves its target alone. A read-only file
    // system is reported first, then missing trash support, then what is wrong with the path.
    FsResult<void> remove_path(std::string_view path, bool recursive, bool trash) {
        if (auto w = writable(); !w) return w;
        if (trash && !info.capabilities.trash) return std::unexpected(ErrorCode::NotSupported);
        auto found = lookup(path, false);
        if (!found) return std::unexpected(found.error());
        if (!found->node) return std::unexpected(ErrorCode::NoEntry);
        // The root has no parent to be taken out of.
        if (!found->parent) return std::unexpected(ErrorCode::Busy);
        // The trash takes a full folder without recursive. Listed-only names count as contents, so
        // a folder that holds just those is not empty either.
        if (!trash && found->node->is_dir() && !recursive && !found->node->children.empty()) {
            return std::unexpected(ErrorCode::NotEmpty);
        }
        // Recorded with the links in its parent folders expanded, which may differ from the path
        // asked for.
        if (trash) trashed.push_back(found->path);
        found->parent->erase(found->name);
        return {};
    }

    // Follows a final link, so the change lands on the target. Fields not set in the change stay
    // as they are. Whether the file system is writable is for the caller to ask.
    FsResult<void> apply_change(std::string_view path, const StatChange& change) {
        auto node = existing(path, true);
        if (!node) return std::unexpected(node.error());
        Node& n = **node;
        // Cuts off file type bits, so a mode copied from a stat can be passed: octal 0100600 is
        // stored as 0600.
        if (change.chmod) n.permissions = *change.chmod & 07777;
        // A timestamp of any other kind leaves the field alone.
        const auto apply = [](const NewTimestamp& t, Timestamp& field) {
            if (t.kind() == NewTimestamp::Kind::Timestamp) field = t.time();
            if (t.kind() == NewTimestamp::Kind::Now) field = kDefaultTime;
        };
        apply(change.atime, n.atime);
        apply(change.mtime, n.mtime);
        apply(change.btime, n.btime);
        apply(change.ctime, n.ctime);
        if (change.uid) n.uid = *change.uid;
        if (change.gid) n.gid = *change.gid;
        return {};
    }

    FsResult<void> write_at(std::string_view path, std::uint64_t offset, std::string_view bytes) {
        if (auto w = writable(); !w) return w;
        auto node = existing(path, true);
        if (!node) return std::unexpected(node.error());
        if ((*node)->is_dir()) return std::unexpected(ErrorCode::IsDirectory);
        std::string& content = (*node)->content;
        // Grows the file when the write ends past its end, with zero bytes in a gap: "xy" at
        // offset 5 of "abc" gives seven bytes, two of them zero. Bytes after the written range
        // stay: "XY" at offset 1 of "abcdef" gives "aXYdef".
        if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\0');
        content.replace(offset, bytes.size(), bytes);
        return {};
    }

    // Moves the entry itself, so a link is renamed and not its target. Missing parents of the
    // destination are made, but something already there is not replaced.
    FsResult<void> rename(std::string_view from, std::string_view to) {
        if (auto w = writable(); !w) return w;
        auto source = lookup(from, false);
        if (!source) return std::unexpected(source.error());
        if (!source->node) return std::unexpected(ErrorCode::NoEntry);
        if (!source->parent) return std::unexpected(ErrorCode::Busy);
        const std::string to_text(to);
        // A folder moved below itself would be cut off from the root. The added slash keeps
        // siblings apart: /a to /a/b is refused, /a to /ab is not.
        if (to_text == source->path || to_text.starts_with(source->path + "/")) {
            return std::unexpected(ErrorCode::Invalid);
        }
        // "/x/y/f" needs "/x/y"; for a name directly below the root there is nothing to make.
        if (const auto slash = to_text.rfind('/'); slash != std::string::npos && slash > 0) {
            auto parent = make_dirs(std::string_view(to_text).substr(0, slash));
            if (!parent) return std::unexpected(parent.error());
        }
        auto dest = lookup(to_text, false);
        if (!dest) return std::unexpected(dest.error());
        if (dest->node) return std::unexpected(ErrorCode::Exist);
        // The same node goes under the new name, so contents, mode and times are kept. It becomes
        // the last entry of its new folder.
        NodePtr moving = source->node;
        source->parent->erase(source->name);
        dest->parent->children.push_back(Child{dest->name, std::move(moving)});
        return {};
    }

    // --- Faults, log and timing ---------------------------------------------------------

    std::optional<ErrorCode> fault(MemoryOp op, const std::string& path) const {
        // A fault for the exact path wins over one for "*". Being hit does not use it up: it holds
        // until it is replaced or cleared.
        auto it = faults.find({op, path});
        if (it == faults.end()) it = faults.find({op, "*"});
        if (it == faults.end()) return std::nullopt;
        return it->second;
    }

    // One line per call, such as "stat_at /a/b".
    void log(MemoryOp op, std::string_view detail) {
        calls.push_back(fmt::format("{} {}", memory_op_name(op), detail));
    }
};

namespace {

using StatePtr = std::shared_ptr<MemoryFs::State>;

// --- Pending answers -----------------------------------------------------------------------

template <class T>
class PendingOnceFuture final : public Future<T> {
  public:
    explicit PendingOnceFuture(FuturePtr<T> inner) : inner_(std::move(inner)) {}
    // Puts one pending poll before the inner future; from the second poll on the inner one
    // answers.
    std::optional<T> poll(const Waker& waker) override {
        if (!waited_) {
            waited_ = true;
            // Asks at once for the next poll, since nothing else would wake the caller.
            waker.wake();
            return std::nullopt;
        }
        return inner_->poll(waker);
    }

  private:
    FuturePtr<T> inner_;
    bool waited_ = false;
};

// Puts a pending poll before each poll of the inner stream, the one that finds its end included.
// Over an inner stream that is ready at once, n items take 2n + 2 polls.
template <class T>
class PendingEachStream final : public Stream<T> {
  public:
    explicit PendingEachStream(StreamPtr<T> inner) : inner_(std::move(inner)) {}
    StreamPoll<T> poll_next(const Waker& waker) override {
        if (!waited_) {
            waited_ = true;
            waker.wake();
            return StreamPoll<T>::pending();
        }
        waited_ = false;
        return inner_->poll_next(waker);
    }

  private:
    StreamPtr<T> inner_;
    bool waited_ = false;
};

// Futures and streams have an overload each; without pending the answer goes out unwrapped.
template <class T>
FuturePtr<T> deliver(bool pending, FuturePtr<T> future) {
    if (!pending) return future;
    return std::make_unique<PendingOnceFuture<T>>(std::move(future));
}

template <class T>
StreamPtr<T> deliver(bool pending, StreamPtr<T> stream) {
    if (!pending) return stream;
    return std::make_unique<PendingEachStream<T>>(std::move(stream));
}

// The absolute path a descriptor path names: "" and "." the own node, else the path
// (leading "/" dropped, validated as a mount path) below it.
FsResult<std::string> resolve(const std::string& own, std::string_view path) {
    // A leading slash does not lead out of the descriptor: with own "/a", both "b" and "/b" give
    // "/a/b", and "/" gives "/a". This works on text alone; links are expanded later, by lookup.
    if (path.empty() || path == ".") return own;
    const std::size_t first = path.find_first_not_of('/');
    std::string text = "/";
    if (first != std::string_view::npos) text.append(path.substr(first));
    auto vp = VPath::make(std::move(text));
    if (!vp) return std::unexpected(to_error_code(std::move(vp).error()));
    if (own == "/") return vp->str();
    if (vp->is_root()) return own;
    return own + vp->str();
}

std::string last_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class MemoryDescriptor;

// Collects a write's chunks, then stores them at the offset.
class WriteFuture final : public Future<FsResult<void>> {
  public:
    // The fault is the one that held when the write was asked for, not when it is polled.
    WriteFuture(StatePtr state, std::string path, StreamPtr<ByteChunk> data, std::uint64_t offset,
                std::optional<ErrorCode> fault)
        : state_(std::move(state)),
          path_(std::move(path)),
          data_(std::move(data)),
          offset_(offset),
          fault_(std::move(fault)) {}

    std::optional<FsResult<void>> poll(const Waker& waker) override {
        if (fault_) {
            // A fault lets go of the source without reading from it.
            data_.reset();
            return FsResult<void>(std::unexpected(*fault_));
        }
        for (;;) {
            StreamPoll<ByteChunk> item = data_->poll_next(waker);
            // The chunks read so far stay in bytes_, and the next poll goes on from there.
            if (item.is_pending()) return std::nullopt;
            if (item.is_ended()) break;
            bytes_.append(item.item().as_string_view());
        }
        data_.reset();
        // Taken only once the source has ended: a source that reads from this same file system may
        // need the mutex while it is polled. The file changes in one step, so a write still under
        // way cannot be seen.
        std::lock_guard lock(state_->mutex);
        return state_->write_at(path_, offset_, bytes_);
    }

  private:
    StatePtr state_;
    std::string path_;
    StreamPtr<ByteChunk> data_;
    std::uint64_t offset_;
    std::optional<ErrorCode> fault_;
    std::string bytes_;
};

// A path on a shared State. After its file is renamed or removed, a descriptor does not follow the
// node: operations that look it up answer NoEntry, or find whatever has taken that path since.
class MemoryDescriptor final : public Descriptor {
  public:
    MemoryDescriptor(StatePtr state, std::string path, DescriptorFlags flags)
        : state_(std::move(state)), path_(std::move(path)), flags_(flags) {}

    const StatePtr& state() const { return state_; }
    const std::string& path() const { return path_; }

    ChromeTitle chrome_title() const override {
        return {path_ == "/" ? std::string("memory") : last_name(path_), std::nullopt};
    }

    // Follows links, so a link is not reported as such; a dangling one gives NoEntry.
    FuturePtr<FsResult<DescriptorType>> get_type() const override {
        return on_node<DescriptorType>(
            MemoryOp::GetType,
            [](MemoryFs::State& s, const std::string& p) -> FsResult<DescriptorType> {
                auto node = s.existing(p, true);
                if (!node) return std::unexpected(node.error());
                return (*node)->is_dir() ? DescriptorType::Directory : DescriptorType::RegularFile;
            });
    }

    // Answers what the descriptor was opened with, without a look at the tree: it works even after
    // the node is gone.
    FuturePtr<FsResult<DescriptorFlags>> get_flags() const override {
        return on_node<DescriptorFlags>(
            MemoryOp::GetFlags,
            [flags = flags_](MemoryFs::State&, const std::string&) -> FsResult<DescriptorFlags> {
                return flags;
            });
    }

    FuturePtr<FsResult<void>> remove(bool recursive, bool trash) const override {
        return on_node<void>(MemoryOp::Remove, [=](MemoryFs::State& s, const std::string& p) {
            return s.remove_path(p, recursive, trash);
        });
    }

    FuturePtr<FsResult<DescriptorStat>> stat() const override {
        return on_node<DescriptorStat>(
            MemoryOp::Stat,
            [](MemoryFs::State& s, const std::string& p) { return s.stat_path(p); });
    }

    // The change is copied into the work, which runs after this call has returned.
    FuturePtr<FsResult<void>> set_stat(const StatChange& change) const override {
        return on_node<void>(MemoryOp::SetStat,
                             [change](MemoryFs::State& s, const std::string& p) -> FsResult<void> {
                                 if (auto w = s.writable(); !w) return w;
                                 return s.apply_change(p, change);
                             });
    }

    // There is nothing to flush, so this just checks that the node is still there.
    FuturePtr<FsResult<void>> sync() const override {
        return on_node<void>(MemoryOp::Sync,
                             [](MemoryFs::State& s, const std::string& p) -> FsResult<void> {
                                 auto node = s.existing(p, true);
                                 if (!node) return std::unexpected(node.error());
                                 return {};
                             });
    }

    // Copies the content within the call, so later writes do not alter a stream already handed
    // out.
    ByteStreamPair read_stream(std::uint64_t offset) const override {
        std::lock_guard lock(state_->mutex);
        state_->log(MemoryOp::ReadStream, path_);
        const bool pending = state_->pending;
        // A failure arrives through the result future; the stream beside it is empty.
        auto fail = [&](ErrorCode code) {
            return ByteStreamPair{
                deliver(pending, vector_stream<ByteChunk>({})),
                deliver(pending, ready_future<FsResult<void>>(std::unexpected(std::move(code))))};
        };
        if (auto f = state_->fault(MemoryOp::ReadStream, path_)) return fail(*f);
        auto node = state_->existing(path_, true);
        if (!node) return fail(node.error());
        if ((*node)->is_dir()) return fail(ErrorCode::IsDirectory);
        const std::string& content = (*node)->content;
        std::vector<ByteChunk> chunks;
        // A file one byte longer than two chunks gives three from offset 0, the last with one
        // byte. An offset at or past the end gives none, and the result is still a success.
        for (std::size_t at = offset; at < content.size(); at += kByteChunkSize) {
            chunks.push_back(
                ByteChunk::copy_of(std::string_view(content).substr(at, kByteChunkSize)));
        }
        return {deliver(pending, vector_stream(std::move(chunks))),
                deliver(pending, ready_future<FsResult<void>>({}))};
    }

    FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk> data,
                                           std::uint64_t offset) const override {
        std::lock_guard lock(state_->mutex);
        state_->log(MemoryOp::WriteStream, path_);
        // Logged and checked for a fault here; the data is read and stored as the future is
        // polled.
        return deliver<FsResult<void>>(
            state_->pending,
            std::make_unique<WriteFuture>(state_, path_, std::move(data), offset,
                                          state_->fault(MemoryOp::WriteStream, path_)));
    }

    FuturePtr<FsResult<void>> remove_at(std::string_view path, bool recursive,
                                        bool trash) const override {
        return at_path<void>(MemoryOp::RemoveAt, path,
                             [=](MemoryFs::State& s, const std::string& p) {
                                 return s.remove_path(p, recursive, trash);
                             });
    }

    // Removes in the order given and stops at the first failure, without undoing what is already
    // gone.
    FuturePtr<FsResult<void>> remove_all(std::span<const std::string> names, bool recursive,
                                         bool trash) const override {
        std::lock_guard lock(state_->mutex);
        std::vector<std::string> paths;
        std::optional<ErrorCode> early;
        for (const std::string& name : names) {
            auto abs = resolve(path_, name);
            if (!abs) {
                // The names before a bad one are still removed, and its error comes after them.
                // With a good, a bad and a good name, the first goes and the third stays.
                early = abs.error();
                break;
            }
            paths.push_back(std::move(*abs));
        }
        std::string detail = path_;
        for (const auto& p : paths)
            detail.append(" ").append(p);
        state_->log(MemoryOp::RemoveAll, detail);
        auto work = [state = state_, paths, early, recursive, trash]() -> FsResult<void> {
            std::lock_guard lock(state->mutex);
            for (const std::string& p : paths) {
                // Looked up by each entry's own path, so a test can let a batch fail half-way.
                if (auto f = state->fault(MemoryOp::RemoveAll, p)) return std::unexpected(*f);
                if (auto r = state->remove_path(p, recursive, trash); !r) return r;
            }
            if (early) return std::unexpected(*early);
            return {};
        };
        return deliver(state_->pending, lazy_future<FsResult<void>>(std::move(work)));
    }

    FuturePtr<FsResult<void>> rename_at(std::string_view old_path, const Descriptor& target,
                                        std::string_view new_path) const override {
        std::lock_guard lock(state_->mutex);
        const auto* other = dynamic_cast<const MemoryDescriptor*>(&target);
        auto from = resolve(path_, old_path);
        FsResult<std::string> to = std::unexpected(ErrorCode::NotSupported);
        // Moves work within one State; a descriptor of another kind or of another MemoryFs leaves
        // NotSupported in place.
        if (other && other->state_ == state_) to = resolve(other->path_, new_path);
        state_->log(MemoryOp::RenameAt,
                    fmt::format("{} -> {}", from.value_or(std::string(old_path)),
                                to.value_or(std::string(new_path))));
        // Keyed by the source path and settled in the call, unlike the faults of the single-node
        // operations. The work reports it before a bad source path, and that before a bad
        // destination.
        const auto fault = from ? state_->fault(MemoryOp::RenameAt, *from) : std::nullopt;
        auto work = [state = state_, from, to, fault]() -> FsResult<void> {
            if (fault) return std::unexpected(*fault);
            if (!from) return std::unexpected(from.error());
            if (!to) return std::unexpected(to.error());
            std::lock_guard lock(state->mutex);
            return state->rename(*from, *to);
        };
        return deliver(state_->pending, lazy_future<FsResult<void>>(std::move(work)));
    }

    StreamPtr<OpenStatus> open_at(std::string_view path, OpenFlags open_flags,
                                  DescriptorFlags flags,
                                  const std::optional<StatChange>& change) const override {
        std::lock_guard lock(state_->mutex);
        auto abs = resolve(path_, path);
        state_->log(MemoryOp::OpenAt, abs.value_or(std::string(path)));
        // Runs at once under the lock taken above. A file is therefore created or truncated even
        // if the stream is not polled afterwards.
        auto opened = [&]() -> FsResult<std::string> {
            if (!abs) return std::unexpected(abs.error());
            if (auto f = state_->fault(MemoryOp::OpenAt, *abs)) return std::unexpected(*f);
            return open_node(*abs, open_flags, flags, change);
        }();
        // The new descriptor keeps the path as asked for, links unexpanded, so it follows a link
        // that is changed later.
        StreamPtr<OpenStatus> stream =
            opened ? ready_open(OpenStatus{OpenStatus::Ready{
                         std::make_shared<MemoryDescriptor>(state_, std::move(*opened), flags),
                         std::nullopt}})
                   : failed_open(opened.error());
        return deliver(state_->pending, std::move(stream));
    }

    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view path) const override {
        return at_path<DescriptorStat>(
            MemoryOp::StatAt, path,
            [](MemoryFs::State& s, const std::string& p) { return s.stat_path(p); });
    }

    FuturePtr<FsResult<void>> set_stat_at(std::string_view path,
                                          const StatChange& change) const override {
        return at_path<void>(MemoryOp::SetStatAt, path,
                             [change](MemoryFs::State& s, const std::string& p) -> FsResult<void> {
                                 if (auto w = s.writable(); !w) return w;
                                 return s.apply_change(p, change);
                             });
    }

    // A recursive call may find the folder already there and applies the change to it all the
    // same; folders made on the way keep their defaults. The outcome of the change itself is not
    // reported.
    FuturePtr<FsResult<void>> create_directory_at(
        std::string_view path, bool recursive,
        const std::optional<StatChange>& change) const override {
        return at_path<void>(MemoryOp::CreateDirectoryAt, path,
                             [=](MemoryFs::State& s, const std::string& p) -> FsResult<void> {
                                 if (auto w = s.writable(); !w) return w;
                                 if (auto r = s.create_dir(p, recursive); !r) return r;
                                 if (change && change->changes_something())
                                     (void)s.apply_change(p, *change);
                                 return {};
                             });
    }

    ReadDirectoryPair read_directory_at(std::string_view path, StatMask mask) const override {
        std::lock_guard lock(state_->mutex);
        auto abs = resolve(path_, path);
        state_->log(MemoryOp::ReadDirectoryAt, abs.value_or(std::string(path)));
        const bool pending = state_->pending;
        auto fail = [&](ErrorCode code) {
            ReadDirectoryPair pair = failed_read_dir(std::move(code));
            return ReadDirectoryPair{deliver(pending, std::move(pair.stream)),
                                     deliver(pending, std::move(pair.result))};
        };
        if (!abs) return fail(abs.error());
        if (auto f = state_->fault(MemoryOp::ReadDirectoryAt, *abs)) return fail(*f);
        auto dir = state_->existing(*abs, true);
        if (!dir) return fail(dir.error());
        if (!(*dir)->is_dir()) return fail(ErrorCode::NotDirectory);

        // The listing is a snapshot taken in the call; the stats asked for later through the
        // result are fresh.
        std::vector<DirectoryEntry> entries;
        const std::string prefix = state_->list_into(**dir, *abs, mask, entries);
        std::vector<DirName> names;
        for (const DirectoryEntry& e : entries)
            names.push_back(DirName{e.name, e.is_dir});
        // Shares ownership of the state, so it works after the descriptor is gone. It locks the
        // mutex itself and must not run while this call still holds it. The mask is not used here:
        // the stat comes back unfiltered.
        DirStatFn stat_fn = [state = state_, prefix](std::string_view name,
                                                     StatMask) -> FsResult<DescriptorStat> {
            std::lock_guard lock(state->mutex);
            const std::string child = prefix + std::string(name);
            state->log(MemoryOp::ReadStatAll, child);
            if (auto f = state->fault(MemoryOp::ReadStatAll, child)) return std::unexpected(*f);
            return state->stat_path(child);
        };
        ReadDirectoryPair pair = dir_entries_with_result(
            std::move(entries),
            std::make_shared<DirNamesReadDirectoryResult>(std::move(names), std::move(stat_fn)));
        return {deliver(pending, std::move(pair.stream)), deliver(pending, std::move(pair.result))};
    }

    // Gathers the entries of several folders in one stream. Paths that are missing or not folders
    // are passed over, but a bad path or a fault fails the whole scan and drops the entries
    // gathered so far.
    DirStreamPair scan_directories_at(std::span<const std::string> paths,
                                      StatMask mask) const override {
        std::lock_guard lock(state_->mutex);
        const bool pending = state_->pending;
        std::string detail = path_;
        std::vector<DirectoryEntry> entries;
        std::optional<ErrorCode> failure;
        for (const std::string& p : paths) {
            auto abs = resolve(path_, p);
            detail.append(" ").append(abs.value_or(p));
            // Goes on for the log alone, so that it names the paths after a failure too; the first
            // failure is the one reported.
            if (failure) continue;
            if (!abs) {
                failure = abs.error();
                continue;
            }
            if (auto f = state_->fault(MemoryOp::ScanDirectoriesAt, *abs)) {
                failure = *f;
                continue;
            }
            auto dir = state_->existing(*abs, true);
            if (!dir || !(*dir)->is_dir()) continue;
            state_->list_into(**dir, *abs, mask, entries);
        }
        state_->log(MemoryOp::ScanDirectoriesAt, detail);
        DirStreamPair pair = failure ? failed_dir(*failure) : dir_entries(std::move(entries));
        return {deliver(pending, std::move(pair.stream)),
                deliver(pending, std::move(pair.completion))};
    }

  private:
    // An operation on this node, done when first polled.
    template <class T, class F>
    FuturePtr<FsResult<T>> on_node(MemoryOp op, F work) const {
        // Logs now, while fault and work wait for the poll: a fault set in between still hits. The
        // future holds copies of state and path, so it may outlive the descriptor.
        std::lock_guard lock(state_->mutex);
        state_->log(op, path_);
        return deliver(state_->pending,
                       lazy_future<FsResult<T>>([state = state_, path = path_, op,
                                                 work = std::move(work)]() -> FsResult<T> {
                           std::lock_guard lock(state->mutex);
                           if (auto f = state->fault(op, path)) return std::unexpected(*f);
                           return work(*state, path);
                       }));
    }

    // An operation on the node at a descriptor path, done when first polled.
    template <class T, class F>
    FuturePtr<FsResult<T>> at_path(MemoryOp op, std::string_view path, F work) const {
        std::lock_guard lock(state_->mutex);
        auto abs = resolve(path_, path);
        // Must come before abs is moved into the future. A path that does not resolve is logged as
        // given, and its error shows at the poll.
        state_->log(op, abs.value_or(std::string(path)));
        return deliver(state_->pending,
                       lazy_future<FsResult<T>>([state = state_, abs = std::move(abs), op,
                                                 work = std::move(work)]() -> FsResult<T> {
                           if (!abs) return std::unexpected(abs.error());
                           std::lock_guard lock(state->mutex);
                           if (auto f = state->fault(op, *abs)) return std::unexpected(*f);
                           return work(*state, *abs);
                       }));
    }

    // Mutex held. The path of the opened node.
    FsResult<std::string> open_node(const std::string& abs, OpenFlags open_flags,
                                    DescriptorFlags flags,
                                    const std::optional<StatChange>& change) const {
        // Checks first, changes last: a refused open leaves no new file and no truncated one.
        MemoryFs::State& s = *state_;
        if (open_flags.create) {
            if (auto w = s.writable(); !w) return std::unexpected(w.error());
            // Create makes missing parents too; an entry directly below the root has none to make.
            if (const auto slash = abs.rfind('/'); slash != std::string::npos && slash > 0) {
                auto parent = s.make_dirs(std::string_view(abs).substr(0, slash));
                if (!parent) return std::unexpected(parent.error());
            }
        }
        // Follows a final link, so create on a dangling one makes the file its target names,
        // provided the target's folder exists.
        auto found = s.lookup(abs, true);
        if (!found) return std::unexpected(found.error());
        if (found->node) {
            if (open_flags.create && open_flags.exclusive) {
                return std::unexpected(ErrorCode::Exist);
            }
            // A folder opens whatever the read and write flags say, and truncate and change do not
            // touch it.
            if (found->node->is_dir()) return abs;
        } else if (!open_flags.create) {
            return std::unexpected(ErrorCode::NoEntry);
        }
        if (!flags.read && !flags.write) return std::unexpected(ErrorCode::Invalid);
        // Making or emptying a file counts as writing and needs the write flag.
        if ((open_flags.create || open_flags.truncate) && !flags.write) {
            return std::unexpected(ErrorCode::Invalid);
        }
        // Covers opening an existing file for writing, which the check under create does not see.
        if (flags.write) {
            if (auto w = s.writable(); !w) return std::unexpected(w.error());
        }
        if (!found->node) {
            found->node = make_node(Node::Kind::File);
            found->parent->children.push_back(Child{found->name, found->node});
        }
        if (open_flags.truncate) found->node->content.clear();
        // Applies to a file that was already there as well as to a new one.
        if (change && change->changes_something()) (void)s.apply_change(abs, *change);
        return abs;
    }

    StatePtr state_;
    std::string path_;
    // Reported by get_flags alone: reads and writes through this descriptor are not checked
    // against them.
    DescriptorFlags flags_;
};

// Building calls get absolute paths from test code: a bad one is a mistake in the test.
std::string checked_path(std::string_view path) {
    auto vp = VPath::make(path);
    if (!vp) {
        // The precision is needed because a string_view need not end in a zero byte.
        std::fprintf(stderr, "MemoryFs: bad path %.*s: %s\n", static_cast<int>(path.size()),
                     path.data(), vp.error().to_string().c_str());
        std::abort();
    }
    return vp->str();
}

// For building calls, which have no way to answer an error: the test program ends here.
[[noreturn]] void building_failed(std::string_view what, std::string_view path, ErrorCode code) {
    std::fprintf(stderr, "MemoryFs: cannot %.*s %.*s: %s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(path.size()), path.data(), code.to_string().c_str());
    std::abort();
}

// Makes the parents of path and answers the parent directory and the final name.
std::pair<NodePtr, std::string> parent_for_new(MemoryFs::State& s, const std::string& path) {
    // Needs an absolute path, as checked_path gives: "/a/b" splits into "/a" and "b", "/b" into
    // "/" and "b".
    const std::size_t slash = path.rfind('/');
    const std::string parent_path = slash == 0 ? "/" : path.substr(0, slash);
    auto parent = s.make_dirs(parent_path);
    if (!parent) building_failed("make the parents of", path, parent.error());
    return {*parent, path.substr(slash + 1)};
}

}  // namespace

std::string_view memory_op_name(MemoryOp op) {
    // There is no range check, so op must be one of the enumerators.
    return kOpNames[static_cast<std::size_t>(op)];
}

MemoryFs::MemoryFs() : state_(std::make_shared<State>()) {}

void MemoryFs::add_dir(std::string_view path) {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    if (auto made = state_->make_dirs(p); !made) building_failed("add the folder", p, made.error());
}

// For a file that exists, the content is replaced while its mode and times stay. A folder or a
// link under that name aborts; the link is not followed.
void MemoryFs::add_file(std::string_view path, std::string_view content) {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    auto [parent, name] = parent_for_new(*state_, p);
    if (Node* existing = parent->find(name)) {
        if (existing->kind != Node::Kind::File)
            building_failed("add the file", p, ErrorCode::Exist);
        existing->content = std::string(content);
        return;
    }
    auto node = make_node(Node::Kind::File);
    node->content = std::string(content);
    parent->children.push_back(Child{name, std::move(node)});
}

void MemoryFs::add_symlink(std::string_view path, std::string_view target) {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    auto [parent, name] = parent_for_new(*state_, p);
    if (parent->find(name)) building_failed("add the link", p, ErrorCode::Exist);
    auto node = make_node(Node::Kind::Link);
    // Stored as given, neither checked nor resolved, so a test can build dangling links and loops.
    node->target = std::string(target);
    parent->children.push_back(Child{name, std::move(node)});
}

// The name appears in listings, but a lookup does not find it, so a stat of it gives NoEntry. It
// is not checked, and adding it twice lists it twice.
void MemoryFs::add_listed_name(std::string_view dir, std::string_view name, bool is_dir) {
    const std::string p = checked_path(dir);
    std::lock_guard lock(state_->mutex);
    auto made = state_->make_dirs(p);
    if (!made) building_failed("add a name to", p, made.error());
    (*made)->children.push_back(Child{std::string(name), nullptr, is_dir});
}

// Acts on a final link itself, unlike a change made through a descriptor, which goes to the
// target.
void MemoryFs::set_mode(std::string_view path, std::uint32_t permissions) {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    auto node = state_->existing(p, false);
    if (!node) building_failed("set the mode of", p, node.error());
    (*node)->permissions = permissions & 07777;
}

void MemoryFs::set_mtime(std::string_view path, Timestamp mtime) {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    auto node = state_->existing(p, false);
    if (!node) building_failed("set the time of", p, node.error());
    (*node)->mtime = mtime;
}

// Replaces the capabilities as well. Work not yet polled sees the new ones, as writable is asked
// when it runs.
void MemoryFs::set_fs_info(FsInfo info) {
    std::lock_guard lock(state_->mutex);
    state_->info = std::move(info);
}

void MemoryFs::set_capabilities(FsCapabilities capabilities) {
    std::lock_guard lock(state_->mutex);
    state_->info.capabilities = capabilities;
}

FsInfo MemoryFs::fs_info() const {
    std::lock_guard lock(state_->mutex);
    return state_->info;
}

// Give the path as the code under test will name it: faults are compared before links are
// expanded, so one on a link's target is not hit through the link. A second call for the same
// operation and path replaces the code.
void MemoryFs::fail(MemoryOp op, std::string_view path, ErrorCode code) {
    const std::string p = path == "*" ? std::string("*") : checked_path(path);
    std::lock_guard lock(state_->mutex);
    state_->faults.insert_or_assign({op, p}, std::move(code));
}

void MemoryFs::clear_faults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

void MemoryFs::set_answer_pending(bool pending) {
    std::lock_guard lock(state_->mutex);
    state_->pending = pending;
}

std::vector<std::string> MemoryFs::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void MemoryFs::clear_calls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

// A link counts even when it dangles; a listed-only name does not.
bool MemoryFs::exists(std::string_view path) const {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    return state_->existing(p, false).has_value();
}

// Follows links; nothing comes back for a missing path or a folder, while an empty file gives an
// empty string.
std::optional<std::string> MemoryFs::content(std::string_view path) const {
    const std::string p = checked_path(path);
    std::lock_guard lock(state_->mutex);
    auto node = state_->existing(p, true);
    if (!node || (*node)->kind != Node::Kind::File) return std::nullopt;
    return (*node)->content;
}

std::vector<std::string> MemoryFs::trashed() const {
    std::lock_guard lock(state_->mutex);
    return state_->trashed;
}

// Makes a new descriptor for each call, on the same shared state, which it keeps alive after the
// MemoryFs is gone.
std::shared_ptr<const Descriptor> MemoryFs::root() const {
    DescriptorFlags flags;
    flags.read = true;
    flags.write = true;
    flags.mutate_directory = true;
    return std::make_shared<MemoryDescriptor>(state_, "/", flags);
}

// The info is taken at this moment: a later set_capabilities changes what operations allow, not
// the info passed on here.
std::shared_ptr<Mount> MemoryFs::mount(std::string id, std::string uri,
                                       std::optional<std::filesystem::path> host_root,
                                       std::optional<std::string> plugin_id) const {
    return std::make_shared<Mount>(std::move(id), std::move(uri), root(), fs_info(),
                                   std::move(host_root), std::move(plugin_id));
}

}  // namespace orvane::vfs::testing
