#include "orvane/core/transfer/scan.hpp"

#include <malloc.h>

#include <algorithm>

#include "orvane/vfs/scan.hpp"

namespace orvane::core::transfer {

namespace {

bool is_set(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_relaxed);
}

// Once a large scan has become its plan, the scan's memory goes back to the system: the
// allocator would otherwise keep it, mostly in small pieces, for as long as the process
// runs (a third of the program's size while 200,000 files copy).
void return_scan_memory(std::size_t planned) {
    if (planned >= kTrimScanAfter) ::malloc_trim(0);
}

bool is_below(const vfs::VPath& path, const vfs::VPath& dir) {
    const std::string& p = path.str();
    const std::string& d = dir.str();
    return p.size() > d.size() + 1 && p.starts_with(d) && p[d.size()] == '/';
}

// A directory that the copy would put into itself or one of its own subdirectories.
bool lands_in_itself(const vfs::VPath& source, const vfs::VPath& destination,
                     std::string_view name) {
    auto joined = destination.join(name);
    if (!joined) return false;
    return *joined == source || is_below(*joined, source) || destination == source ||
           is_below(destination, source);
}

std::string item_name(const vfs::VPath& source) {
    const auto name = source.file_name();
    return name ? std::string(*name) : source.str();
}

}  // namespace

vfs::FsExpected<vfs::VPath> relative_scan_path(const vfs::VPath& source, const vfs::VPath& entry) {
    if (entry == source) return vfs::VPath::root();
    if (source.is_root()) return entry;
    if (!is_below(entry, source)) return vfs::VPath::root();
    return vfs::VPath::make(std::string_view(entry.str()).substr(source.str().size()));
}

StepResult read_scan_batches(vfs::TreeScan& scan, std::uint64_t index, const vfs::VPath& source,
                             std::vector<PlannedEntry>& out, std::uint64_t& bytes,
                             std::uint64_t& files, const SharedState& shared,
                             const std::atomic<bool>& cancel) {
    // One allocation for the whole plan where the scan knows its size.
    if (const auto left = scan.remaining(); left && out.size() + *left > out.capacity())
        out.reserve(std::max(out.size() + *left, 2 * out.capacity()));
    for (;;) {
        if (is_set(cancel)) return {};
        auto batch = scan.next_batch(kScanBatch);
        if (!batch) return std::unexpected(fs_error_text(batch.error()));
        if (batch->empty()) return {};
        for (vfs::ScannedEntry& entry : *batch) {
            if (is_set(cancel)) {
                shared->lock()->scanned = files;
                return {};
            }
            auto rel = relative_scan_path(source, entry.path);
            if (!rel) return std::unexpected(fs_error_text(rel.error()));
            // A link is never descended: it is planned as a file of its own.
            const bool link = entry.stat.is_symlink;
            if (entry.stat.is_dir && !link) {
                out.push_back(PlannedEntry{
                    index,
                    PlannedFile{std::move(entry.stat), std::move(entry.path), std::move(*rel), 0,
                                true, entry.inode, entry.device, entry.changed}});
                continue;
            }
            const std::uint64_t size = link ? 0 : entry.stat.size.value_or(0);
            bytes += size;
            files += 1;
            out.push_back(PlannedEntry{
                index, PlannedFile{std::move(entry.stat), std::move(entry.path), std::move(*rel),
                                   size, false, entry.inode, entry.device, entry.changed}});
        }
        shared->lock()->scanned = files;
    }
}

StepResult scan_planned_files(const vfs::Mount& mount,
                              std::span<const std::pair<std::uint64_t, vfs::VPath>> sources,
                              std::vector<PlannedEntry>& out, std::uint64_t& bytes,
                              std::uint64_t& files, const SharedState& shared,
                              const std::atomic<bool>& cancel) {
    for (const auto& [index, source] : sources) {
        if (is_set(cancel)) return {};
        {
            auto inner = shared->lock();
            inner->current = mount.display_path(source);
            inner->scanned = files;
        }
        auto scan = mount.scan_sources(std::span(&source, 1), false, &cancel);
        if (!scan) return std::unexpected(fs_error_text(scan.error()));
        if (is_set(cancel)) return {};
        if (auto r = read_scan_batches(**scan, index, source, out, bytes, files, shared, cancel);
            !r)
            return r;
    }
    return {};
}

std::expected<TransferPlan, std::string> build_plan(
    const vfs::Mount& src_fs, std::span<const vfs::VPath> sources, const vfs::Mount& dst_fs,
    const vfs::VPath& destination, const SharedState& shared, const std::atomic<bool>& cancel,
    const std::atomic<bool>& pause) {
    const bool same_mount = src_fs.id() == dst_fs.id();
    std::vector<TopItem> top_items;
    for (const vfs::VPath& source : sources) {
        if (is_set(cancel)) return TransferPlan{};
        pause_wait(cancel, pause);
        std::string name = item_name(source);
        shared->lock()->current = name;
        // A selected link is taken as itself, so that it is copied as a link.
        auto stat = src_fs.lstat(source);
        if (!stat) return std::unexpected(fs_error_text(stat.error()));
        const bool is_dir = stat->is_dir && !stat->is_symlink;
        if (is_dir && same_mount && lands_in_itself(source, destination, name)) continue;
        auto target = destination.join(name);
        if (!target) return std::unexpected(fs_error_text(target.error()));
        if (same_mount && *target == source) continue;
        top_items.push_back(TopItem{source, std::move(name), is_dir, stat->is_symlink});
    }
    if (top_items.empty() || is_set(cancel)) return TransferPlan{};
    pause_wait(cancel, pause);

    std::vector<std::pair<std::uint64_t, vfs::VPath>> pairs;
    pairs.reserve(top_items.size());
    for (std::size_t i = 0; i < top_items.size(); ++i)
        pairs.emplace_back(i, top_items[i].source);
    TransferPlan plan;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    if (auto r = scan_planned_files(src_fs, pairs, plan.files, bytes, files, shared, cancel); !r)
        return std::unexpected(std::move(r).error());
    plan.file_count = static_cast<std::uint64_t>(
        std::count_if(plan.files.begin(), plan.files.end(),
                      [](const PlannedEntry& e) { return !e.file.is_dir; }));
    plan.total_bytes = bytes;
    plan.scanned = files;
    plan.multi_item = top_items.size() >= 2 || plan.file_count >= 2;
    plan.top_items = std::move(top_items);
    return plan;
}

std::expected<DeletePlan, std::string> scan_for_delete(const vfs::Mount& src_fs,
                                                       std::span<const vfs::VPath> sources,
                                                       const SharedState& shared,
                                                       const std::atomic<bool>& cancel,
                                                       const std::atomic<bool>& pause) {
    if (is_set(cancel)) return DeletePlan{};
    pause_wait(cancel, pause);
    std::vector<std::pair<std::uint64_t, vfs::VPath>> pairs;
    pairs.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        pairs.emplace_back(i, sources[i]);
    DeletePlan plan;
    std::uint64_t files = 0;
    if (auto r = scan_planned_files(src_fs, pairs, plan.entries, plan.total_bytes, files, shared,
                                    cancel);
        !r)
        return std::unexpected(std::move(r).error());
    plan.scanned = files;
    return plan;
}

void publish_transfer_plan(const SharedState& shared, TransferPlanPtr plan) {
    auto inner = shared->lock();
    inner->total_bytes = plan->total_bytes;
    inner->files_total = std::max<std::uint64_t>(plan->file_count, 1);
    inner->scanned = plan->scanned;
    inner->multi_item = plan->multi_item;
    inner->current.clear();
    inner->plan = std::move(plan);
}

void publish_delete_plan(const SharedState& shared, DeletePlanPtr plan) {
    auto inner = shared->lock();
    inner->total_bytes = plan->total_bytes;
    inner->files_total = plan->entries.size();
    inner->scanned = plan->scanned;
    inner->plan = std::move(plan);
}

std::vector<PlannedFile> collect_top_items(std::span<const PlannedEntry> files,
                                           std::uint64_t index) {
    std::vector<PlannedFile> below;
    for (const PlannedEntry& entry : files) {
        if (entry.index == index && !entry.file.rel_path.is_root()) below.push_back(entry.file);
    }
    return below;
}

StepResult plan_transfer(WorkerInputs& in, TransferPlanPtr& plan) {
    if (auto* stored = std::get_if<TransferPlanPtr>(&in.plan); stored && *stored) {
        plan = *stored;
    } else {
        auto built = timed_step(vfs::ProfileBucket::Scan, [&] {
            return build_plan(*in.src_fs, in.sources, *in.dst_fs, in.destination, in.shared,
                              *in.cancel, *in.pause);
        });
        if (!built) return std::unexpected(std::move(built).error());
        plan = std::make_shared<const TransferPlan>(std::move(*built));
        return_scan_memory(plan->files.size());
    }
    in.plan = std::monostate{};
    publish_transfer_plan(in.shared, plan);
    return {};
}

StepResult plan_delete(WorkerInputs& in, DeletePlanPtr& plan) {
    if (auto* stored = std::get_if<DeletePlanPtr>(&in.plan); stored && *stored) {
        plan = *stored;
    } else {
        auto built = timed_step(vfs::ProfileBucket::DeleteScan, [&] {
            return scan_for_delete(*in.src_fs, in.sources, in.shared, *in.cancel, *in.pause);
        });
        if (!built) return std::unexpected(std::move(built).error());
        plan = std::make_shared<const DeletePlan>(std::move(*built));
        return_scan_memory(plan->entries.size());
    }
    in.plan = std::monostate{};
    publish_delete_plan(in.shared, plan);
    return {};
}

}  // namespace orvane::core::transfer
