#include "orvane/core/transfer/delete.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "copy_pool.hpp"
#include "orvane/core/transfer/scan.hpp"
#include "orvane/vfs/host_transfer.hpp"
#include "orvane/vfs/native_descriptor.hpp"

namespace orvane::core::transfer {

namespace {

// Where the removing threads run. The first batch to end decides: removals that mostly
// wait on the disk cost less processor time on one shared processor, which a wake-up then
// finds awake more often and where the file system's shared blocks stay in cache; removals
// that keep a processor busy stay spread over the machine.
class RemovalProcessor {
  public:
    // A batch's start: onto the shared processor once there is one.
    void join() const {
        const int cpu = cpu_.load(std::memory_order_acquire);
        if (cpu >= 0) pin_to(cpu);
    }
    // A batch's end, with its wall and processor time; only the first counts.
    void decide(std::chrono::nanoseconds wall, std::chrono::nanoseconds used) {
        int undecided = kUndecided;
        const int cpu = used * 2 < wall ? ::sched_getcpu() : kSpread;
        if (cpu_.compare_exchange_strong(undecided, cpu < 0 ? kSpread : cpu,
                                         std::memory_order_acq_rel))
            join();
    }
    bool decided() const { return cpu_.load(std::memory_order_relaxed) != kUndecided; }
    bool shared() const { return cpu_.load(std::memory_order_acquire) >= 0; }

  private:
    static constexpr int kUndecided = -1;
    static constexpr int kSpread = -2;
    static void pin_to(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        // A refusal leaves the thread where it was, as a removal anywhere is right.
        (void)::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
    }
    std::atomic<int> cpu_{kUndecided};
};

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool is_set(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_relaxed);
}

// A pause point; true when the run is to stop, before or after the pause. A cancel given
// while paused must not let one more removal through.
bool pause_then_cancelled(const WorkerInputs& in) {
    if (is_set(*in.cancel)) return true;
    pause_wait(*in.cancel, *in.pause);
    return is_set(*in.cancel);
}

StepResult to_trash(WorkerInputs& in, const DeletePlan& plan) {
    const vfs::Mount& mount = *in.src_fs;
    const std::uint64_t sources = in.sources.size();
    {
        auto inner = in.shared->lock();
        inner->files_total = sources;
        inner->total_bytes = std::max<std::uint64_t>(plan.total_bytes, 1);
    }
    for (const vfs::VPath& source : in.sources) {
        if (pause_then_cancelled(in)) return {};
        {
            auto inner = in.shared->lock();
            inner->current = mount.display_path(source);
            inner->phase = TransferPhase::Running;
        }
        if (auto moved = mount.trash(source); !moved) {
            return std::unexpected(fs_error_text(moved.error()));
        }
        auto inner = in.shared->lock();
        inner->files_done += 1;
        inner->bytes_done = trash_progress_bytes(inner->files_done, plan.total_bytes, sources);
    }
    auto inner = in.shared->lock();
    if (inner->total_bytes) inner->bytes_done = *inner->total_bytes;
    return {};
}

StepResult for_good(WorkerInputs& in, const DeletePlan& plan) {
    const vfs::Mount& mount = *in.src_fs;
    const bool host_files = vfs::node_host_path(mount, vfs::VPath::root()).has_value();
    std::vector<const PlannedFile*> files = collect_file_entries(plan.entries);
    // Host files go in inode order: neighbouring inodes share the file system's inode
    // blocks, so each block is written at a stretch, where folder order comes back to it
    // once per folder.
    if (host_files) std::ranges::stable_sort(files, {}, &PlannedFile::inode);
    std::vector<const PlannedFile*> dirs = collect_dir_entries(plan.entries);
    sort_deepest_first(dirs);

    // Made before the pool, so that the pool's threads have ended before they go.
    RemovalProcessor processor;
    const vfs::RemovalFolders folders;
    // Several batches at once on host files: an unlink waits on the file system far more
    // than on the processor. A batch after one that failed never starts.
    std::optional<CopyPool> pool;
    const unsigned cores = std::thread::hardware_concurrency();
    const bool pooled = files.size() > kDeleteBatch && cores > 1 && host_files;
    for (std::size_t start = 0; start < files.size(); start += kDeleteBatch) {
        if (pause_then_cancelled(in) || (pool && pool->failed())) break;
        const auto batch =
            std::span(files).subspan(start, std::min(kDeleteBatch, files.size() - start));
        {
            auto inner = in.shared->lock();
            inner->current = mount.display_path(batch.back()->path);
            inner->phase = TransferPhase::Running;
        }
        auto remove_batch = [&in, &mount, &processor, &folders, pooled, batch]() -> StepResult {
            // A batch that waited in the pool's queue looks at the flags once more.
            if (pause_then_cancelled(in)) return {};
            if (pooled) processor.join();
            // The batches that start before the choice is made time themselves for it.
            std::optional<std::pair<std::chrono::steady_clock::time_point,
                                    std::chrono::nanoseconds>> started;
            if (pooled && !processor.decided())
                started.emplace(std::chrono::steady_clock::now(), thread_cpu_time());
            StepResult removed = timed_step(vfs::ProfileBucket::DeleteRemoveFiles,
                                            [&] { return remove_files(batch, mount, &folders); });
            if (!removed) return removed;
            if (started)
                processor.decide(std::chrono::steady_clock::now() - started->first,
                                 thread_cpu_time() - started->second);
            auto inner = in.shared->lock();
            for (const PlannedFile* file : batch) {
                inner->files_done += 1;
                inner->bytes_done += file->size;
            }
            return {};
        };
        // The first batch runs alone and decides where the others run: beside it, they
        // would pay for the spread its choice is there to spare. Threads that share one
        // processor cost it little while they wait, so more of them keep more waits side
        // by side.
        if (pooled && start > 0) {
            if (!pool) {
                const std::size_t threads =
                    processor.shared() ? kDeleteThreadsSharing : kDeleteThreads;
                pool.emplace(std::min<std::size_t>(threads, cores), 1);
            }
            pool->submit(std::move(remove_batch));
        } else if (StepResult removed = remove_batch(); !removed) {
            return removed;
        }
    }
    if (pool) {
        if (StepResult removed = pool->wait_all(); !removed) return removed;
    }
    if (is_set(*in.cancel)) return {};
    for (const PlannedFile* dir : dirs) {
        if (pause_then_cancelled(in)) return {};
        in.shared->lock()->current = mount.display_path(dir->path);
        StepResult removed = timed_step(vfs::ProfileBucket::DeleteRemoveDir,
                                        [&] { return remove_dir(*dir, mount); });
        if (!removed) return removed;
        in.shared->lock()->files_done += 1;
    }
    return {};
}

}  // namespace

std::uint64_t trash_progress_bytes(std::uint64_t files_done, std::uint64_t total,
                                   std::uint64_t sources) {
    if (sources == 0) return 0;
    // files_done never exceeds sources, so the quotient fits again.
    const unsigned __int128 product = static_cast<unsigned __int128>(files_done) * total;
    return static_cast<std::uint64_t>(product / sources);
}

std::vector<const PlannedFile*> collect_file_entries(std::span<const PlannedEntry> entries) {
    std::vector<const PlannedFile*> files;
    for (const PlannedEntry& entry : entries) {
        if (!entry.file.is_dir) files.push_back(&entry.file);
    }
    return files;
}

std::vector<const PlannedFile*> collect_dir_entries(std::span<const PlannedEntry> entries) {
    std::vector<const PlannedFile*> dirs;
    for (const PlannedEntry& entry : entries) {
        if (entry.file.is_dir) dirs.push_back(&entry.file);
    }
    return dirs;
}

void sort_deepest_first(std::vector<const PlannedFile*>& dirs) {
    std::stable_sort(dirs.begin(), dirs.end(), [](const PlannedFile* a, const PlannedFile* b) {
        return a->path.str().size() > b->path.str().size();
    });
}

StepResult remove_files(std::span<const PlannedFile* const> files, const vfs::Mount& mount,
                        const vfs::RemovalFolders* folders) {
    // A link goes with the recursive flag: without it a link to a directory is refused as
    // a directory; with it the mount removes the link alone and never follows it.
    std::vector<vfs::FileToRemove> batch;
    batch.reserve(files.size());
    for (const PlannedFile* file : files)
        batch.push_back(vfs::FileToRemove{&file->path, file->is_symlink()});
    if (auto removed = mount.remove_files(batch, folders); !removed) {
        return std::unexpected(fs_error_text(removed.error()));
    }
    return {};
}

StepResult remove_dir(const PlannedFile& dir, const vfs::Mount& mount) {
    // Its files gone, a host folder is mostly empty: one rmdir then does; anything still in
    // it (a link, something made since the scan) or any refusal takes the mount's way,
    // which removes what is left and words the failure.
    if (const auto host = vfs::node_host_path(mount, dir.path); host && ::rmdir(host->c_str()) == 0)
        return {};
    if (auto removed = mount.remove(dir.path, true); !removed) {
        return std::unexpected(fs_error_text(removed.error()));
    }
    return {};
}

StepResult perform_delete(WorkerInputs& in, const DeletePlan& plan, bool permanent) {
    return permanent ? for_good(in, plan) : to_trash(in, plan);
}

void delete_worker_main(WorkerInputs& in) {
    DeletePlanPtr plan;
    bool permanent = in.delete_permanent;
    FrameSteps steps;
    steps.plan = [&]() -> StepResult {
        // Nothing is scanned, trashed or removed for a selection that holds the root.
        if (std::ranges::any_of(in.sources, [](const vfs::VPath& s) { return s.is_root(); })) {
            return std::unexpected(std::string(kDeleteRootRefused));
        }
        return plan_delete(in, plan);
    };
    // The choice the user made while the dialog was open counts; later changes do not.
    steps.gate_opened = [&] { permanent = in.shared->lock()->delete_permanent; };
    steps.work = [&] { return perform_delete(in, *plan, permanent); };
    steps.work_bucket = vfs::ProfileBucket::DeleteExecute;
    run_frame(in, steps);
}

}  // namespace orvane::core::transfer
