#include "orvane/vfs/scan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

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
            return fmt::format("{} (os kind: {})", error.to_string(),
                               vfs_types::io_error_kind_name(error.io_error()->kind()));
        default:
            return fmt::format("{} ({})", error.to_string(), error.debug_string());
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

class Walk {
  public:
    Walk(const Mount& mount, bool follow_symlinks, const std::atomic<bool>* stop,
         std::vector<ScannedEntry>& out)
        : mount_(mount), follow_(follow_symlinks), stop_(stop), out_(out) {}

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
                    children.push_back(Child{std::move(*child), std::move(stat)});
                });
        }
        for (Child& child : children) {
            if (stopped()) return {};
            if (child.join_failed) return fail("join", path, child.stat.error());
            if (!child.stat) return fail("lstat", child.path, child.stat.error());
            const bool descend = child.stat->is_dir && !child.stat->is_symlink;
            out_.push_back(ScannedEntry{child.path, std::move(*child.stat)});
            if (descend) {
                if (auto r = scan_children(child.path); !r) return r;
            }
        }
        return {};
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
                            FsError::other(fmt::format("symbolic link cycle back to `{}`",
                                                       mount_.display_path(seen->path))));
            }
        } else if (ancestors_.size() >= kMaxFollowedScanDepth) {
            return fail(
                "descend", path,
                FsError::other(fmt::format("deeper than {} directories", kMaxFollowedScanDepth)));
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
    std::vector<ScannedEntry>& out_;
    std::vector<Ancestor> ancestors_;
};

}  // namespace

FsExpected<std::vector<ScannedEntry>> BufferedTreeScan::next_batch(std::size_t max) {
    const std::size_t end = next_ + std::min(max, entries_.size() - next_);
    // Each entry is handed out once, so it moves out.
    std::vector<ScannedEntry> batch(
        std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(next_)),
        std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(end)));
    next_ = end;
    return batch;
}

FsError scan_error(std::string_view step, const Mount& mount, const VPath& path,
                   const FsError& error) {
    return FsError::other(
        fmt::format("scan {} at `{}`: {}", step, mount.display_path(path), describe(error)));
}

FsExpected<std::vector<ScannedEntry>> collect_scan_sources(const Mount& mount,
                                                           std::span<const VPath> sources,
                                                           bool follow_symlinks,
                                                           const std::atomic<bool>* stop) {
    std::vector<ScannedEntry> entries;
    Walk walk(mount, follow_symlinks, stop, entries);
    for (const VPath& source : sources) {
        if (auto r = walk.scan_path(source); !r) return std::unexpected(std::move(r).error());
    }
    return entries;
}

FsExpected<std::unique_ptr<TreeScan>> scan_sources_for_mount(const Mount& mount,
                                                             std::span<const VPath> sources,
                                                             bool follow_symlinks,
                                                             const std::atomic<bool>* stop) {
    auto entries = collect_scan_sources(mount, sources, follow_symlinks, stop);
    if (!entries) return std::unexpected(std::move(entries).error());
    return std::make_unique<BufferedTreeScan>(std::move(*entries));
}

}  // namespace orvane::vfs
