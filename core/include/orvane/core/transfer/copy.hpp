#pragma once

// The copy and move worker: the frame of worker.hpp with build_plan as its plan step and
// the walk over the plan's top items as its work.
//
// Threads: runs on the worker thread.

#include "orvane/core/transfer/worker.hpp"

namespace orvane::core::transfer {

// A whole copy or move run; its outcome goes into the shared state through finish_worker.
// in.plan holds a stored TransferPlan or nothing.
void copy_worker(WorkerInputs& in);

}  // namespace orvane::core::transfer
