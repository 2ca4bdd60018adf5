#pragma once

// The frame every transfer run shares, whatever its kind:
//   1. reset the transfer profile;
//   2. the plan: publish the stored one, or build one from the sources and publish it;
//   3. a set cancel flag ends the run;
//   4. a run with nothing to do ends before the gate (copy, move: no top items);
//   5. the start gate;
//   6. the kind's last look at the options (delete: delete_permanent);
//   7. phase Running;
//   8. the work, timed into the kind's profile bucket;
//   9. finish_worker.
// A kind plugs its steps into run_frame as FrameSteps; copy_worker (copy.hpp) and
// delete_worker_main (delete.hpp) are the two users.
//
// Threads: everything here runs on the worker thread. The waits sleep in 20 ms steps and
// never hold the shared lock.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/error.hpp"
#include "orvane/vfs/transfer_profile.hpp"

namespace orvane::core::transfer {

// Success, or the text of the failure that ends the run.
using StepResult = std::expected<void, std::string>;

// The step of every wait: pauses, the start gate and the conflict question.
inline constexpr std::chrono::milliseconds kWaitStep{20};

// Everything a worker thread receives from spawn_worker.
struct WorkerInputs {
    TransferKind kind = TransferKind::Copy;
    MountPtr src_fs;
    MountPtr dst_fs;
    std::vector<vfs::VPath> sources;
    vfs::VPath destination = vfs::VPath::root();
    // Usually none; a requeued task's plan from its earlier scan.
    PlanState plan;
    SharedState shared;
    Flag cancel;
    Flag pause;
    Receiver<ConflictDecision> decisions;
    Receiver<StartSignal> starts;
    bool delete_permanent = false;
    bool wait_for_start = true;
    bool start_now = false;
};

// What a kind plugs into the frame.
struct FrameSteps {
    // Step 2: publishes the stored plan or builds and publishes one; a failure ends the
    // run with its text.
    std::function<StepResult()> plan;
    // Step 4, optional: true ends the run without error before the gate.
    std::function<bool()> nothing_to_do;
    // Step 6, optional.
    std::function<void()> gate_opened;
    // Step 8.
    std::function<StepResult()> work;
    vfs::ProfileBucket work_bucket = vfs::ProfileBucket::CopyExecute;
};

// Steps 1 to 9 above.
void run_frame(WorkerInputs& in, const FrameSteps& steps);

// The body spawn_worker runs by default: copy_worker for Copy and Move, delete_worker_main
// for Delete, each given the stored plan only when it is of its own kind.
void run_kind_worker(WorkerInputs& in);

// The thread's entry: a missing mount ("delete needs src_fs", "copy/move needs src_fs",
// "copy/move needs dst_fs") or anything the body throws ends the run through
// finish_worker with that text, so the task manager can retire the task.
void worker_entry(WorkerInputs in, const WorkerBody& body);

// While the pause flag is set and the cancel flag is not, sleeps in 20 ms steps.
void pause_wait(const std::atomic<bool>& cancel, const std::atomic<bool>& pause);

// The start gate of step 5; true when it opens. Open at once unless wait_for_start is set
// and start_now is not; otherwise phase Ready, then every 20 ms: cancel ends it, a pause
// is waited out, a start signal opens it and a closed start channel ends it.
bool pass_start_gate(WorkerInputs& in);

// Closes a run, under the shared lock: an error is written to stderr as "transfer
// {kind} error: {text}" and stored; finished is set, the pending conflict cleared, the
// phase made Cancelled when the cancel flag is set, and the profile summary printed.
void finish_worker(const SharedState& shared, std::optional<std::string> error,
                   const std::atomic<bool>& cancel);

// An FsError's display text, as runs store it.
std::string fs_error_text(const vfs::FsError& error);

// Runs step() and, while profiling is on, adds its time to the bucket.
template <class Step>
auto timed_step(vfs::ProfileBucket bucket, Step&& step) -> std::invoke_result_t<Step&> {
    if (!vfs::transfer_profile::enabled()) return step();
    const auto start = std::chrono::steady_clock::now();
    struct Record {
        vfs::ProfileBucket bucket;
        std::chrono::steady_clock::time_point start;
        ~Record() {
            vfs::transfer_profile::record(bucket, std::chrono::steady_clock::now() - start);
        }
    } record{bucket, start};
    return step();
}

}  // namespace orvane::core::transfer
