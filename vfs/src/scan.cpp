#include "orvane/vfs/scan.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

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
    std::vector<ScannedEntry> batch(entries_.begin() + static_cast<std::ptrdiff_t>(next_),
                                    entries_.begin() + static_cast<std::ptrdiff_t>(end));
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
