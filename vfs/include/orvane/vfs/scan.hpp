#pragma once

// Source scanning for transfers: every node below the selected sources with its metadata,
// walked depth-first through a mount's blocking operations, so it behaves the same on the
// local disk and on plug-in file systems.
//
// Thread safety: the walk runs on the calling thread and takes no lock of its own; a
// TreeScan is owned by one caller.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::vfs {

// One scanned node, with the stat (links followed) or lstat (not followed) the scan made.
struct ScannedEntry {
    VPath path;
    EntryStat stat;
    // The host inode where the scan statted a host file; 0 otherwise.
    std::uint64_t inode = 0;
    // There, also its device and its change time, which with the inode tell later whether
    // the node is still what the scan saw (0 otherwise).
    std::uint64_t device = 0;
    vfs_types::Timestamp changed{};
    friend bool operator==(const ScannedEntry&, const ScannedEntry&) = default;
};

// A scan handed out in batches.
class TreeScan {
  public:
    virtual ~TreeScan() = default;
    // Up to max entries in scan order; an empty list means the scan is exhausted.
    virtual FsExpected<std::vector<ScannedEntry>> next_batch(std::size_t max) = 0;
    // How many entries are still to come, where the scan knows it.
    virtual std::optional<std::size_t> remaining() const { return std::nullopt; }
};

// Scanned entries in scan order, held in chunks: an append never moves the entries already
// there, a subtree's entries join by their chunks, and each chunk handed out leaves with
// its memory, so that a large scan is not held twice while a plan is made of it.
class ScannedChunks {
  public:
    ScannedChunks() = default;
    explicit ScannedChunks(std::vector<ScannedEntry> entries);

    void push_back(ScannedEntry entry);
    // Every entry of other after those here, in its order; other is left empty.
    void append(ScannedChunks&& other);
    std::size_t size() const { return size_; }
    // Up to max of the first entries, taken out: a whole first chunk that fits as it is.
    std::vector<ScannedEntry> take(std::size_t max);
    // All entries in one list.
    std::vector<ScannedEntry> flatten() &&;

  private:
    std::deque<std::vector<ScannedEntry>> chunks_;
    // Entries of the first chunk already taken.
    std::size_t taken_ = 0;
    std::size_t size_ = 0;
};

// A scan collected in full before the first batch.
class BufferedTreeScan final : public TreeScan {
  public:
    explicit BufferedTreeScan(std::vector<ScannedEntry> entries) : entries_(std::move(entries)) {}
    explicit BufferedTreeScan(ScannedChunks entries) : entries_(std::move(entries)) {}

    // The next entries, at most max (0 gives none, fewer where a chunk ends); never fails.
    FsExpected<std::vector<ScannedEntry>> next_batch(std::size_t max) override;
    std::optional<std::size_t> remaining() const override { return entries_.size(); }

  private:
    ScannedChunks entries_;
};

// The deepest descent a scan that follows links makes on a mount without host paths,
// where a cycle cannot be recognised by the node's identity.
inline constexpr std::size_t kMaxFollowedScanDepth = 512;

// Every source in list order, each walked pre-order and depth-first: a node, then each
// child's whole subtree in the mount's listing order (directories read 256 entries at a
// time). A symbolic link that is not followed is listed with its lstat and never entered.
// When links are followed, a directory reached again on its own descent path (recognised
// by its host identity where the mount has host paths, by a depth of more than
// kMaxFollowedScanDepth elsewhere) fails the scan instead of recursing for ever.
//
// The first failure ends the whole walk with no partial list: FsError Other
// "scan {step} at `{display path}`: {description}", steps "stat", "lstat", "read_dir",
// "read_dir batch", "join" and "descend" (the cycle).
//
// A stop flag, when given and found set, ends the walk before the next node or listing
// batch: the entries gathered so far are the (successful) result, so a cancelled caller
// is not kept reading a large or remote tree to its end.
FsExpected<std::vector<ScannedEntry>> collect_scan_sources(const Mount& mount,
                                                           std::span<const VPath> sources,
                                                           bool follow_symlinks,
                                                           const std::atomic<bool>* stop = nullptr);

// collect_scan_sources handed out as a BufferedTreeScan.
FsExpected<std::unique_ptr<TreeScan>> scan_sources_for_mount(
    const Mount& mount, std::span<const VPath> sources, bool follow_symlinks,
    const std::atomic<bool>* stop = nullptr);

// The scan error for a step at a path. The underlying failure is described by its message
// for Other, "{text} (os kind: {kind})" for Io, and "{text} ({debug form})" otherwise.
FsError scan_error(std::string_view step, const Mount& mount, const VPath& path,
                   const FsError& error);

}  // namespace orvane::vfs
