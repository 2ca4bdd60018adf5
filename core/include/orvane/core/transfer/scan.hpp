#pragma once

// Scanning a selection into a plan, and publishing plans into the shared state.
//
// Threads: runs on the worker thread. The shared lock is taken for short updates only:
// once per top item and per scanned source (current), once per file found (scanned), and
// once to publish. The cancel flag is read before every source, batch and entry, and is
// passed into the mount's scan so that a cancelled scan stops within one listing batch.

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/core/transfer/plan.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/core/transfer/worker.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::transfer {

// Entries asked of the scan stream at a time.
inline constexpr std::size_t kScanBatch = 16384;
// Planned entries from which a scan's memory is handed back to the system once planned.
inline constexpr std::size_t kTrimScanAfter = 65536;

// The plan of a copy or move. Each source is looked at without following a final link (a
// link, dangling or not, becomes a link top item); a directory that would land in itself
// on the same mount, and an item that would land on itself, are left out silently. A set
// cancel flag gives the empty plan before the scan and a partial one during it.
std::expected<TransferPlan, std::string> build_plan(
    const vfs::Mount& src_fs, std::span<const vfs::VPath> sources, const vfs::Mount& dst_fs,
    const vfs::VPath& destination, const SharedState& shared, const std::atomic<bool>& cancel,
    const std::atomic<bool>& pause);

// The plan of a delete: every selected source scanned, no self-copy tests.
std::expected<DeletePlan, std::string> scan_for_delete(const vfs::Mount& src_fs,
                                                       std::span<const vfs::VPath> sources,
                                                       const SharedState& shared,
                                                       const std::atomic<bool>& cancel,
                                                       const std::atomic<bool>& pause);

// Appends the entries of each (index, source) in order, continuing both counters. A set
// cancel flag ends it early with success, keeping what was appended.
StepResult scan_planned_files(const vfs::Mount& mount,
                              std::span<const std::pair<std::uint64_t, vfs::VPath>> sources,
                              std::vector<PlannedEntry>& out, std::uint64_t& bytes,
                              std::uint64_t& files, const SharedState& shared,
                              const std::atomic<bool>& cancel);

// The entries of one source's scan stream, read in batches of kScanBatch until an empty
// batch, appended under index with both counters continued; a set cancel flag, tested
// before each batch and each entry, ends it with success.
StepResult read_scan_batches(vfs::TreeScan& scan, std::uint64_t index, const vfs::VPath& source,
                             std::vector<PlannedEntry>& out, std::uint64_t& bytes,
                             std::uint64_t& files, const SharedState& shared,
                             const std::atomic<bool>& cancel);

// The path of entry relative to the scanned source: "/" for the source itself, else the
// rest below it ("/" followed by the entry's path below a root source).
vfs::FsExpected<vfs::VPath> relative_scan_path(const vfs::VPath& source, const vfs::VPath& entry);

// total_bytes, files_total (at least 1), scanned, multi_item and the plan slot; current
// emptied.
void publish_transfer_plan(const SharedState& shared, TransferPlanPtr plan);
// total_bytes, files_total (the number of entries), scanned and the plan slot.
void publish_delete_plan(const SharedState& shared, DeletePlanPtr plan);

// Copies of the entries found under top item index, the item itself left out.
std::vector<PlannedFile> collect_top_items(std::span<const PlannedEntry> files,
                                           std::uint64_t index);

// Step 2 of a copy or move run: publishes the stored plan, or builds (timed under "scan")
// and publishes one; plan is set on success.
StepResult plan_transfer(WorkerInputs& in, TransferPlanPtr& plan);
// Step 2 of a delete run, the same with scan_for_delete under "delete_scan".
StepResult plan_delete(WorkerInputs& in, DeletePlanPtr& plan);

}  // namespace orvane::core::transfer
