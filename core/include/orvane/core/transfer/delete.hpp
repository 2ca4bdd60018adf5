#pragma once

// The delete worker: the frame of worker.hpp with scan_for_delete as its plan step, the
// last read of delete_permanent once the gate opens, and perform_delete as its work.
//
// Threads: runs on the worker thread.

#include "orvane/core/transfer/plan.hpp"
#include "orvane/core/transfer/worker.hpp"

namespace orvane::core::transfer {

// A whole delete run; its outcome goes into the shared state through finish_worker.
// in.plan holds a stored DeletePlan or nothing.
void delete_worker_main(WorkerInputs& in);

// The work of a delete run over its plan: to the Trash, or for good when permanent.
StepResult perform_delete(WorkerInputs& in, const DeletePlan& plan, bool permanent);

}  // namespace orvane::core::transfer
