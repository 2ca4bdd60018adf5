/*
 * Runs one transfer on its thread, from the entry to a recorded end. worker_entry checks the
 * mounts and calls the body, run_kind_worker picks the delete or the copy worker, and run_frame
 * gives a worker its order of plan, start gate and work. Each return from run_frame goes through
 * finish_worker, which writes the result under the lock; an exception thrown before that is turned
 * into an error by worker_entry.
 */
#include "orvane/core/transfer/worker.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "orvane/core/transfer/copy.hpp"
#include "orvane/core/transfer/delete.hpp"

namespace orvane::core::transfer {

namespace {

bool is_set(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_relaxed);
}

// The text a missing mount stops a worker with, tested in this order.
std::optional<std::string> missing_mount(const WorkerInputs& in) {
    if (in.kind == TransferKind::Delete) {
        if (!in.src_fs) return "delete needs src_fs";
        return std::nullopt;
    }
    if (!in.src_fs) return "copy/move needs src_fs";
    if (!in.dst_fs) return "copy/move needs dst_fs";
    return std::nullopt;
}

bool is_finished(const SharedState& shared) {
    return shared->lock()->finished;
}

}  // namespace

std::string fs_error_text(const vfs::FsError& error) {
    return error.to_string();
}

void pause_wait(const std::atomic<bool>& cancel, const std::atomic<bool>& pause) {
    // A cancel ends the pause too, so a paused worker can still be stopped.
    while (is_set(pause) && !is_set(cancel))
        std::this_thread::sleep_for(kWaitStep);
}

// Returns false when the run should end without work: after a cancel, or when the start channel is
// Closed. A start sent during a pause is read only once the pause ends.
bool pass_start_gate(WorkerInputs& in) {
    if (!in.wait_for_start || in.start_now) return true;
    in.shared->lock()->phase = TransferPhase::Ready;
    for (;;) {
        if (is_set(*in.cancel)) return false;
        pause_wait(*in.cancel, *in.pause);
        if (is_set(*in.cancel)) return false;
        auto signal = in.starts.try_recv();
        if (signal) return true;
        if (signal.error() == RecvError::Closed) return false;
        std::this_thread::sleep_for(kWaitStep);
    }
}

void finish_worker(const SharedState& shared, std::optional<std::string> error,
                   const std::atomic<bool>& cancel) {
    auto inner = shared->lock();
    const std::uint64_t files_done = inner->files_done;
    const std::string_view label = transfer_kind_label(inner->kind);
    if (error) {
        fmt::print(stderr, "transfer {} error: {}\n", label, *error);
        std::fflush(stderr);
        inner->error = std::move(error);
    }
    inner->finished = true;
    inner->pending_conflict.reset();
    // A run that was not cancelled keeps its phase here, so finished, not the phase, tells that it
    // is over.
    if (is_set(cancel)) inner->phase = TransferPhase::Cancelled;
    vfs::transfer_profile::record_files_copied(files_done);
    vfs::transfer_profile::print_summary(label);
}

void run_frame(WorkerInputs& in, const FrameSteps& steps) {
    vfs::transfer_profile::reset();
    auto finish = [&](std::optional<std::string> error) {
        finish_worker(in.shared, std::move(error), *in.cancel);
    };
    if (auto planned = steps.plan(); !planned) return finish(std::move(planned).error());
    // A cancel raised while planning ends the run without an error; finish_worker sets the phase
    // to Cancelled.
    if (is_set(*in.cancel)) return finish(std::nullopt);
    if (steps.nothing_to_do && steps.nothing_to_do()) return finish(std::nullopt);
    if (!pass_start_gate(in)) return finish(std::nullopt);
    if (steps.gate_opened) steps.gate_opened();
    in.shared->lock()->phase = TransferPhase::Running;
    StepResult worked = timed_step(steps.work_bucket, steps.work);
    finish(worked ? std::nullopt : std::optional<std::string>(std::move(worked).error()));
}

void run_kind_worker(WorkerInputs& in) {
    if (in.kind == TransferKind::Delete) {
        // A plan of another kind is replaced by the empty state, so the worker below never sees
        // it.
        if (!std::holds_alternative<DeletePlanPtr>(in.plan)) in.plan = std::monostate{};
        delete_worker_main(in);
    } else {
        if (!std::holds_alternative<TransferPlanPtr>(in.plan)) in.plan = std::monostate{};
        copy_worker(in);
    }
}

void worker_entry(WorkerInputs in, const WorkerBody& body) {
    try {
        if (auto missing = missing_mount(in)) {
            finish_worker(in.shared, std::move(missing), *in.cancel);
            return;
        }
        body(in);
    } catch (...) {
        std::string text = "transfer worker failed";
        try {
            // Rethrows the caught exception to tell its type: a std::exception gives its what(),
            // anything else keeps the general text.
            throw;
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        // A step that threw after the finish leaves the run as it was closed.
        if (!is_finished(in.shared)) finish_worker(in.shared, std::move(text), *in.cancel);
    }
}

}  // namespace orvane::core::transfer
