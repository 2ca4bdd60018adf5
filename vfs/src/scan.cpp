#include "orvane/vfs/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host_fs.hpp"
#include "orvane/vfs/host_transfer.hpp"

namespace orvane::vfs {

namespace {

constexpr std::size_t kListingBatch = 256;

std::string describe(const FsError& error) {
    switch (error.kind()) {
        case FsError::Other:
            return error.message();
        case FsError::Io:
            return error.to_string()
                .append(" (os kind: ")
                .append(vfs_types::io_error_kind_name(error.io_error()->kind()))
                .append(")");
        default:
            return error.to_string() + " (" + error.debug_string() + ")";
    }
}

// A directory's identity on the host.
struct HostIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

// One directory on the current descent path.
struct Ancestor {
    VPath path;
    std::optional<HostIdentity> identity;
};

// The subtree below one directory, scanned on its own.
struct Subtree {
    explicit Subtree(VPath p) : path(std::move(p)) {}
    VPath path;
    ScannedChunks entries;
    FsExpected<void> result;
    bool complete = false;  // false: the walk was stopped inside it
    bool done = false;
};

// Threads that scan subtrees while the walk goes on. A thread that waits for a subtree
// scans queued ones meanwhile, so that a wait inside a subtree never stalls the pool.
class SubtreePool {
  public:
    using Scan = std::function<void(Subtree&)>;

    SubtreePool(std::size_t helpers, Scan scan) : scan_(std::move(scan)) {
        for (std::size_t i = 0; i < helpers; ++i)
            threads_.emplace_back([this] { help(); });
    }

    // Subtrees still queued are dropped as if stopped at once (a running one may wait for
    // one of them); running ones finish first.
    ~SubtreePool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const std::shared_ptr<Subtree>& dropped : queue_)
                dropped->done = true;
            queue_.clear();
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Queues a subtree for each path, in order, with one wake-up for them all.
    std::vector<std::shared_ptr<Subtree>> submit(const std::vector<const VPath*>& paths) {
        std::vector<std::shared_ptr<Subtree>> queued;
        queued.reserve(paths.size());
        for (const VPath* path : paths)
            queued.push_back(std::make_shared<Subtree>(*path));
        {
            std::lock_guard lock(mutex_);
            queue_.insert(queue_.end(), queued.begin(), queued.end());
        }
        changed_.notify_all();
        return queued;
    }

    void wait(Subtree& subtree) {
        std::unique_lock lock(mutex_);
        while (!subtree.done) {
            if (!queue_.empty()) {
                run_next(lock);
            } else {
                changed_.wait(lock);
            }
        }
    }

  private:
    void help() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            run_next(lock);
        }
    }

    // Takes the oldest queued subtree and scans it without the lock.
    void run_next(std::unique_lock<std::mutex>& lock) {
        std::shared_ptr<Subtree> next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        scan_(*next);
        lock.lock();
        next->done = true;
        changed_.notify_all();
    }

    Scan scan_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Subtree>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Threads that may help a walk over host directories, the walk's own among them.
std::size_t scan_threads() {
    return std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
}

class Walk {
  public:
    Walk(const Mount& mount, bool follow_symlinks, const std::atomic<bool>* stop,
         ScannedChunks& out, std::unique_ptr<SubtreePool>* pool = nullptr)
        : mount_(mount), follow_(follow_symlinks), stop_(stop), out_(out), pool_(pool) {}

    // The subtree below a directory with a host path, as a walk of its own would give it.
    static void scan_subtree(const Mount& mount, const std::atomic<bool>* stop,
                             std::unique_ptr<SubtreePool>* pool, Subtree& subtree) {
        Walk walk(mount, false, stop, subtree.entries, pool);
        subtree.result = walk.scan_children(subtree.path);
        subtree.complete = !walk.stopped();
    }

    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    FsExpected<void> scan_path(const VPath& path) {
        if (stopped()) return {};
        auto stat = follow_ ? mount_.stat(path) : mount_.lstat(path);
        if (!stat) return fail(follow_ ? "stat" : "lstat", path, stat.error());
        const bool descend = stat->is_dir && (follow_ || !stat->is_symlink);
        out_.push_back(ScannedEntry{path, *stat});
        if (!descend) return {};
        if (follow_) {
            if (auto guard = enter(path); !guard) return guard;
        }
        auto listed = scan_children(path);
        if (follow_) ancestors_.pop_back();
        return listed;
    }

  private:
    FsExpected<void> scan_children(const VPath& path) {
        if (!follow_) {
            if (const auto host = node_host_path(mount_, path))
                return scan_host_children(path, *host);
        }
        auto stream = mount_.read_dir(path);
        if (!stream) return fail("read_dir", path, stream.error());
        for (;;) {
            if (stopped()) return {};
            auto batch = (*stream)->next_batch(kListingBatch);
            if (!batch) return fail("read_dir batch", path, batch.error());
            if (batch->empty()) return {};
            for (const ListingEntry& entry : *batch) {
                auto child = path.join(entry.name);
                if (!child) return fail("join", path, child.error());
                if (auto r = scan_path(*child); !r) return r;
            }
        }
    }

    // The children of a directory with a host path, each statted relative to the open
    // directory instead of by its whole path: the same entries in the same order as
    // read_dir and lstat give them. The directory is closed before its subdirectories are
    // entered, so that a deep tree holds one descriptor at a time.
    FsExpected<void> scan_host_children(const VPath& path, const std::filesystem::path& host) {
        struct Child {
            VPath path;
            FsExpected<EntryStat> stat;
            bool join_failed = false;
            std::uint64_t inode = 0;
            std::uint64_t device = 0;
            vfs_types::Timestamp changed{};
        };
        std::vector<Child> children;
        {
            auto listing = mount_.read_dir_listing_at(path);
            if (!listing) return fail("read_dir", path, listing.error());
            auto dir = host::open_path(host.native(), O_RDONLY | O_DIRECTORY | O_NOCTTY);
            if (!dir) return fail("read_dir", path, FsError::from_io(dir.error()));
            children.reserve(listing->entries.size());
            std::string z;
            listing->entries.for_each(
                [&](std::string_view name, bool, const vfs_types::DescriptorStat*) {
                    if ((!children.empty() && children.back().join_failed) || stopped()) return;
                    auto child = path.join(name);
                    if (!child) {
                        children.push_back(Child{path, std::unexpected(child.error()), true});
                        return;
                    }
                    z.assign(name);
                    auto st = host::statx_at(dir->get(), z.c_str(), false);
                    FsExpected<EntryStat> stat =
                        st ? FsExpected<EntryStat>(host::entry_lstat_from(*st, name))
                           : std::unexpected(FsError::from_io(st.error()));
                    Child made{std::move(*child), std::move(stat), false};
                    if (st) {
                        made.inode = st->stx_ino;
                        made.device = ::makedev(st->stx_dev_major, st->stx_dev_minor);
                        if (st->stx_mask & STATX_CTIME)
                            made.changed = host::to_timestamp(st->stx_ctime);
                    }
                    children.push_back(std::move(made));
                });
        }
        // Two subdirectories or more: the pool scans them while this walk goes on, and
        // their entries join in order.
        std::vector<std::shared_ptr<Subtree>> subtrees(children.size());
        if (pool_ && std::count_if(children.begin(), children.end(), descends<Child>) > 1) {
            if (!*pool_) start_pool();
            std::vector<const VPath*> paths;
            for (const Child& child : children) {
                if (descends(child)) paths.push_back(&child.path);
            }
            auto queued = (*pool_)->submit(paths);
            for (std::size_t i = 0, q = 0; i < children.size(); ++i) {
                if (descends(children[i])) subtrees[i] = std::move(queued[q++]);
            }
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            Child& child = children[i];
            if (stopped()) return {};
            if (child.join_failed) return fail("join", path, child.stat.error());
            if (!child.stat) return fail("lstat", child.path, child.stat.error());
            const bool descend = descends(child);
            // A folder's path is needed below; anything else's moves.
            out_.push_back(ScannedEntry{descend ? child.path : std::move(child.path),
                                        std::move(*child.stat), child.inode, child.device,
                                        child.changed});
            if (!descend) continue;
            if (Subtree* subtree = subtrees[i].get()) {
                (*pool_)->wait(*subtree);
                if (!subtree->result) return subtree->result;
                out_.append(std::move(subtree->entries));
                // Stopped inside: what came before is the result.
                const bool complete = subtree->complete;
                subtrees[i].reset();
                if (!complete) return {};
                continue;
            }
            if (auto r = scan_children(child.path); !r) return r;
        }
        return {};
    }

    template <class Child>
    static bool descends(const Child& child) {
        return !child.join_failed && child.stat && child.stat->is_dir && !child.stat->is_symlink;
    }

    void start_pool() {
        const Mount& mount = mount_;
        const std::atomic<bool>* stop = stop_;
        std::unique_ptr<SubtreePool>* pool = pool_;
        *pool_ = std::make_unique<SubtreePool>(scan_threads() - 1, [&mount, stop, pool](
                                                                       Subtree& subtree) {
            scan_subtree(mount, stop, pool, subtree);
        });
    }

    // Puts a directory that links are followed into on the descent path, refusing one
    // that is already there.
    FsExpected<void> enter(const VPath& path) {
        std::optional<HostIdentity> identity;
        if (const auto host = mount_.host_path(path)) {
            struct stat st;
            if (::stat(host->c_str(), &st) == 0) identity = HostIdentity{st.st_dev, st.st_ino};
        }
        if (identity) {
            const auto seen =
                std::find_if(ancestors_.begin(), ancestors_.end(),
                             [&](const Ancestor& a) { return a.identity == identity; });
            if (seen != ancestors_.end()) {
                return fail("descend", path,
                            FsError::other("symbolic link cycle back to `" +
                                           mount_.display_path(seen->path) + "`"));
            }
        } else if (ancestors_.size() >= kMaxFollowedScanDepth) {
            return fail(
                "descend", path,
                FsError::other("deeper than " + std::to_string(kMaxFollowedScanDepth) +
                               " directories"));
        }
        ancestors_.push_back(Ancestor{path, identity});
        return {};
    }

    std::unexpected<FsError> fail(std::string_view step, const VPath& path,
                                  const FsError& error) const {
        return std::unexpected(scan_error(step, mount_, path, error));
    }

    const Mount& mount_;
    const bool follow_;
    const std::atomic<bool>* stop_;
    ScannedChunks& out_;
    // Where the walk over host directories may hand subtrees to other threads.
    std::unique_ptr<SubtreePool>* pool_;
    std::vector<Ancestor> ancestors_;
};

}  // namespace

// Chunks grow from small, so that the many small subtrees of a wide tree stay small, up to
// a size that a batch can take whole.
constexpr std::size_t kFirstChunk = 64;
constexpr std::size_t kLargestChunk = 4096;

ScannedChunks::ScannedChunks(std::vector<ScannedEntry> entries) : size_(entries.size()) {
    if (!entries.empty()) chunks_.push_back(std::move(entries));
}

void ScannedChunks::push_back(ScannedEntry entry) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
        const std::size_t last = chunks_.empty() ? 0 : chunks_.back().capacity();
        chunks_.emplace_back().reserve(std::clamp(2 * last, kFirstChunk, kLargestChunk));
    }
    chunks_.back().push_back(std::move(entry));
    ++size_;
}

void ScannedChunks::append(ScannedChunks&& other) {
    if (other.taken_ > 0 && !other.chunks_.empty()) {
        auto& first = other.chunks_.front();
        first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(other.taken_));
    }
    // No chunk is ever empty: each is made for an entry and leaves with its last.
    for (auto& chunk : other.chunks_)
        chunks_.push_back(std::move(chunk));
    size_ += other.size_;
    other.chunks_.clear();
    other.taken_ = 0;
    other.size_ = 0;
}

std::vector<ScannedEntry> ScannedChunks::take(std::size_t max) {
    if (max == 0 || size_ == 0) return {};
    std::vector<ScannedEntry>& first = chunks_.front();
    const std::size_t left = first.size() - taken_;
    std::vector<ScannedEntry> out;
    if (taken_ == 0 && left <= max) {
        out = std::move(first);
        chunks_.pop_front();
    } else {
        // Each entry is handed out once, so it moves out.
        const std::size_t n = std::min(max, left);
        const auto from = first.begin() + static_cast<std::ptrdiff_t>(taken_);
        out.assign(std::make_move_iterator(from),
                   std::make_move_iterator(from + static_cast<std::ptrdiff_t>(n)));
        taken_ += n;
        if (taken_ == first.size()) {
            chunks_.pop_front();
            taken_ = 0;
        }
    }
    size_ -= out.size();
    return out;
}

std::vector<ScannedEntry> ScannedChunks::flatten() && {
    if (chunks_.size() == 1 && taken_ == 0) return std::move(chunks_.front());
    std::vector<ScannedEntry> all;
    all.reserve(size_);
    while (size_ > 0) {
        auto part = take(size_);
        std::move(part.begin(), part.end(), std::back_inserter(all));
    }
    return all;
}

FsExpected<std::vector<ScannedEntry>> BufferedTreeScan::next_batch(std::size_t max) {
    return entries_.take(max);
}

FsError scan_error(std::string_view step, const Mount& mount, const VPath& path,
                   const FsError& error) {
    return FsError::other(std::string("scan ")
                              .append(step)
                              .append(" at `")
                              .append(mount.display_path(path))
                              .append("`: ")
                              .append(describe(error)));
}

namespace {

FsExpected<ScannedChunks> collect_in_chunks(const Mount& mount, std::span<const VPath> sources,
                                            bool follow_symlinks, const std::atomic<bool>* stop) {
    ScannedChunks entries;
    // Gone, its threads joined, before the walk's result is handed out.
    std::unique_ptr<SubtreePool> pool;
    Walk walk(mount, follow_symlinks, stop, entries, scan_threads() > 1 ? &pool : nullptr);
    for (const VPath& source : sources) {
        if (auto r = walk.scan_path(source); !r) return std::unexpected(std::move(r).error());
    }
    return entries;
}

}  // namespace

FsExpected<std::vector<ScannedEntry>> collect_scan_sources(const Mount& mount,
                                                           std::span<const VPath> sources,
                                                           bool follow_symlinks,
                                                           const std::atomic<bool>* stop) {
    auto entries = collect_in_chunks(mount, sources, follow_symlinks, stop);
    if (!entries) return std::unexpected(std::move(entries).error());
    return std::move(*entries).flatten();
}

FsExpected<std::unique_ptr<TreeScan>> scan_sources_for_mount(const Mount& mount,
                                                             std::span<const VPath> sources,
                                                             bool follow_symlinks,
                                                             const std::atomic<bool>* stop) {
    auto entries = collect_in_chunks(mount, sources, follow_symlinks, stop);
    if (!entries) return std::unexpected(std::move(entries).error());
    return std::make_unique<BufferedTreeScan>(std::move(*entries));
}

}  // namespace orvane::vfs
