#pragma once

// The delete worker: the frame of worker.hpp with scan_for_delete as its plan step, the
// last read of delete_permanent once the gate opens, and perform_delete as its work.
//
// Two modes. To the Trash: one Mount::trash per selected entry, progress by entries; a
// failed Trash move ends the run and is never turned into a removal. For good: the plan's
// files (links included, each removed as the link itself) in batches of 512, then its
// directories deepest first. Pause and cancel are honoured between Trash moves, batches
// and directories, never inside a batch. A selection holding the mount root is refused
// before anything is touched.
//
// Threads: runs on the worker thread; the shared lock is taken once before and once after
// each Trash move, batch and directory. On host files the first batch runs alone on the
// worker thread; when it mostly waited on the disk, the others run on kDeleteThreadsSharing
// threads of the run's own on the processor it ended on, else on kDeleteThreads threads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/core/transfer/plan.hpp"
#include "orvane/core/transfer/worker.hpp"

namespace orvane::core::transfer {

// Files removed between two looks at the cancel and pause flags.
inline constexpr std::size_t kDeleteBatch = 512;
// Batches removed at once where the mount is backed by host files. An unlink mostly waits
// on the disk (a discard per freed block where the file system asks for them), so three
// keep more of those waits side by side; each thread past that, spread over processors,
// cost processor time for little more.
inline constexpr std::size_t kDeleteThreads = 3;
// The same where the first batch mostly waited and the threads share its processor: there
// a wait costs no other thread anything, and eight kept the disk busiest.
inline constexpr std::size_t kDeleteThreadsSharing = 8;

// The run's error when a selected source is the mount root.
inline constexpr std::string_view kDeleteRootRefused = "the mount root cannot be deleted";

// A whole delete run; its outcome goes into the shared state through finish_worker.
// in.plan holds a stored DeletePlan or nothing.
void delete_worker_main(WorkerInputs& in);

// The work of a delete run over its plan: to the Trash, or for good when permanent.
StepResult perform_delete(WorkerInputs& in, const DeletePlan& plan, bool permanent);

// The planned entries that are not directories (files and links), in plan order.
std::vector<const PlannedFile*> collect_file_entries(std::span<const PlannedEntry> entries);
// The planned directories, in plan order.
std::vector<const PlannedFile*> collect_dir_entries(std::span<const PlannedEntry> entries);
// Stable sort by descending path length: every directory before those that contain it.
void sort_deepest_first(std::vector<const PlannedFile*>& dirs);

// Removes each entry in order, a link as the link itself, never its target; stops at the
// first failure with its display text (the entries before it stay removed).
// Folders, when given, keep the folders opened for the files of them that come later.
StepResult remove_files(std::span<const PlannedFile* const> files, const vfs::Mount& mount,
                        const vfs::RemovalFolders* folders = nullptr);
// Removes a directory with everything still in it; links inside are removed, not followed.
StepResult remove_dir(const PlannedFile& dir, const vfs::Mount& mount);

// files_done × total ÷ sources without overflow; 0 without sources.
std::uint64_t trash_progress_bytes(std::uint64_t files_done, std::uint64_t total,
                                   std::uint64_t sources);

}  // namespace orvane::core::transfer
