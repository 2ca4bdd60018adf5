#pragma once

// The copy and move worker: the frame of worker.hpp with build_plan as its plan step and
// the walk over the plan's top items as its work.
//
// The walk, item by item in plan order:
//   - taken names are asked about (skip, replace, rename, each also for all); a file that
//     meets a directory is asked about even after "replace all"; a target that is the
//     source itself (by device and inode: through a link or as a hard link) is never
//     asked about, removed or written, and counts as done;
//   - directories are created or merged, made writable first, and get their kept
//     attributes after their contents, deepest first;
//   - file contents go from the source reader to the destination writer in 65,536-byte
//     chunks, or, when both mounts give host paths, from the open source to the one open
//     target (copy_file_range, else read and write where it is another file system) in
//     slices sized to take about 50 ms (slice_sizer.hpp); pause points and cancel tests
//     sit between chunks and slices, and a cancelled or failed file leaves no target;
//   - between host-backed mounts a few files are copied at once on the threads of a small
//     pool, handed over in plan order; a question, a directory's attributes, a moved
//     folder's removal and the end of the run each wait until every file before them is
//     done, so questions come in the same order and with the same progress as one file at
//     a time; after a failure no later file starts, and the earliest failure is the run's;
//   - on a destination that can rename, each file is written under a hidden partial name
//     unique to the run and takes its own name only after its last byte, its attributes
//     and its close, so that a killed copy never leaves a short file under that name; on
//     the host the writer holds a lock on its partial file meanwhile, and the first file
//     a run writes into a folder it did not make removes the partial files there whose
//     lock is free (left by runs that died), never those of live runs;
//   - a source whose size or change time moves while it is read fails its item with an
//     error naming it; its partial copy goes and a move keeps it;
//   - links arrive as links with the same text; FIFOs, sockets and devices are never
//     opened: each is passed over (a move leaves it, and the folders that hold it, at the
//     source), and a run that met any ends with a report naming them in place of an
//     error, once everything else is done;
//   - a move inside one renaming mount renames each file (never over an existing one),
//     else copies it and removes its source; a moved folder's emptied directories go
//     afterwards, and what was skipped stays with its directory.
//
// Threads: the walk runs on the worker thread, the pool's copies on their own threads; the
// shared state is locked only for short updates.

#include "orvane/core/transfer/worker.hpp"

namespace orvane::core::transfer {

// A whole copy or move run; its outcome goes into the shared state through finish_worker.
// in.plan holds a stored TransferPlan or nothing.
void copy_worker(WorkerInputs& in);

}  // namespace orvane::core::transfer
