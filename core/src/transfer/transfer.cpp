/*
 * Starts a transfer on a thread of its own and gives the caller a handle to it. A spawn builds one
 * locked state, two atomic flags and two channels; the worker and the handle share the state and
 * the flags, and each channel runs from the handle to the worker. A TransferHandle owns its run:
 * dropping it cancels the worker while its cancel flag is set, and then joins the thread. detach()
 * turns it into a DetachedHandle, which reads progress, answers conflicts and lets the worker run
 * on when it is destroyed.
 */
#include "orvane/core/transfer/transfer.hpp"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include "orvane/core/transfer/worker.hpp"

namespace orvane::core::transfer {

namespace {

// Cancels without waiting for the thread. The flag is raised before the Skip is sent, so a worker
// woken by that answer can already see the cancellation and need not take the Skip as a real
// choice.
void cancel_parts(const HandleParts& parts) {
    parts.cancel->exchange(true);
    {
        auto inner = parts.shared->lock();
        // A finished run keeps its last phase, so a late cancel does not make a completed transfer
        // look cancelled.
        if (!inner->finished) inner->phase = TransferPhase::Cancelled;
    }
    // Wakes a worker that waits for a conflict answer.
    (void)parts.decisions.send(ConflictDecision::Skip);
}

SharedInner initial_state(const TransferRequest& request) {
    SharedInner inner;
    inner.phase = TransferPhase::Scanning;
    inner.kind = request.kind;
    inner.reload_source = request.kind != TransferKind::Copy;
    inner.destination_label = request.destination_label;
    inner.names = request.names ? request.names : no_names();
    inner.preserve_attributes = request.preserve_attributes;
    inner.preserve_permissions = request.preserve_permissions;
    inner.preserve_timestamps = request.preserve_timestamps;
    inner.preserve_owner = request.preserve_owner;
    inner.delete_permanent = request.delete_permanent;
    inner.trash_available = request.trash_available;
    // Without a destination mount, as in a delete, the three dest_can fields keep their defaults.
    if (request.dst_fs) {
        const vfs_types::FsCapabilities& caps = request.dst_fs->fs_info().capabilities;
        inner.dest_can_chmod = caps.chmod;
        inner.dest_can_set_times = caps.set_times;
        inner.dest_can_chown = caps.chown;
    }
    return inner;
}

}  // namespace

std::string_view transfer_kind_label(TransferKind kind) {
    switch (kind) {
        case TransferKind::Copy:
            return "copy";
        case TransferKind::Move:
            return "move";
        case TransferKind::Delete:
            return "delete";
    }
    return "copy";
}

std::string to_string(TransferPhase phase) {
    switch (phase) {
        case TransferPhase::Scanning:
            return "Scanning";
        case TransferPhase::Ready:
            return "Ready";
        case TransferPhase::Running:
            return "Running";
        case TransferPhase::AwaitingDecision:
            return "AwaitingDecision";
        case TransferPhase::Cancelled:
            return "Cancelled";
    }
    return "phase " + std::to_string(static_cast<int>(phase));
}

std::ostream& operator<<(std::ostream& os, TransferPhase phase) {
    return os << to_string(phase);
}

const NamesPtr& no_names() {
    static const NamesPtr empty = std::make_shared<const std::vector<std::string>>();
    return empty;
}

// Takes the plan out under the lock and leaves a default PlanState, so the plan is handed out
// once.
PlanState take_plan(const SharedState& shared) {
    auto inner = shared->lock();
    return std::exchange(inner->plan, PlanState{});
}

// --- TransferHandle ---------------------------------------------------------------------

TransferHandle TransferHandle::spawn_worker(const TransferRequest& request, PlanState plan,
                                            bool wait_for_start, bool start_now) {
    return spawn_worker_with(request, std::move(plan), wait_for_start, start_now, run_kind_worker);
}

// The body is a parameter, so a caller can run another worker with the same state, flags and
// channels.
TransferHandle TransferHandle::spawn_worker_with(const TransferRequest& request, PlanState plan,
                                                 bool wait_for_start, bool start_now,
                                                 WorkerBody body) {
    auto shared = std::make_shared<vfs_types::PoisonableMutex<SharedInner>>(
        std::string(kSharedStatePoisoned), initial_state(request));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto pause = std::make_shared<std::atomic<bool>>(false);
    auto [decision_tx, decision_rx] = make_channel<ConflictDecision>();
    auto [start_tx, start_rx] = make_channel<StartSignal>();

    WorkerInputs inputs;
    inputs.kind = request.kind;
    inputs.src_fs = request.src_fs;
    inputs.dst_fs = request.dst_fs;
    inputs.sources = request.sources;
    inputs.destination = request.destination;
    inputs.plan = std::move(plan);
    // Copied, not moved: the worker and the handle each own the state and the flags, so either can
    // outlive the other. The handle takes the local pointers further down, so these copies must
    // come first.
    inputs.shared = shared;
    inputs.cancel = cancel;
    inputs.pause = pause;
    inputs.decisions = std::move(decision_rx);
    inputs.starts = std::move(start_rx);
    inputs.delete_permanent = request.delete_permanent;
    inputs.wait_for_start = wait_for_start;
    inputs.start_now = start_now;

    HandleParts parts;
    parts.decisions = std::move(decision_tx);
    parts.starts = std::move(start_tx);
    parts.source_dir = request.source_dir;
    parts.source_mount_id = request.source_mount_id;
    parts.destination = request.destination;
    parts.destination_mount_id = request.destination_mount_id;
    parts.shared = std::move(shared);
    parts.cancel = std::move(cancel);
    parts.pause = std::move(pause);
    try {
        // std::thread keeps the inputs and the body in its own storage, so worker_entry's
        // reference to the body stays valid for the whole run. If no thread can be started the
        // process aborts, and no handle without a worker is returned.
        parts.thread = std::thread(worker_entry, std::move(inputs), std::move(body));
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return TransferHandle(std::move(parts));
}

TransferHandle::TransferHandle(TransferHandle&& other) noexcept
    : parts_(std::move(other.parts_)),
      cancel_on_drop_(std::exchange(other.cancel_on_drop_, false)) {}

TransferHandle& TransferHandle::operator=(TransferHandle&& other) noexcept {
    if (this != &other) {
        // The old worker has to be cancelled and joined first, since assigning over a joinable
        // std::thread ends the process. The assignment blocks until that worker has returned.
        drop();
        parts_ = std::move(other.parts_);
        cancel_on_drop_ = std::exchange(other.cancel_on_drop_, false);
    }
    return *this;
}

TransferHandle::~TransferHandle() {
    drop();
}

// The cancel comes before the join, or the join could wait forever for a worker that holds at its
// start gate or for a conflict answer. A moved-from or detached handle has no joinable thread
// left, so nothing happens for it.
void TransferHandle::drop() {
    if (cancel_on_drop_ && parts_.shared) cancel_parts(parts_);
    cancel_on_drop_ = false;
    if (parts_.thread.joinable()) parts_.thread.join();
}

void TransferHandle::cancel() const {
    cancel_parts(parts_);
}

DetachedHandle TransferHandle::detach() && {
    cancel_on_drop_ = false;
    return DetachedHandle(std::move(parts_));
}

// --- DetachedHandle ---------------------------------------------------------------------

DetachedHandle& DetachedHandle::operator=(DetachedHandle&& other) noexcept {
    if (this != &other) {
        // The replaced worker runs on with its own share of the state. Assigning over a thread
        // that is still joinable would end the process.
        if (parts_.thread.joinable()) parts_.thread.detach();
        parts_ = std::move(other.parts_);
    }
    return *this;
}

DetachedHandle::~DetachedHandle() {
    if (parts_.thread.joinable()) parts_.thread.detach();
}

TransferPhase DetachedHandle::phase() const {
    return parts_.shared->lock()->phase;
}

// Copies its fields under one lock, so the counters, the phase and a pending conflict belong to
// the same moment. The finished flag and the error are not included; a separate call may see a
// later state.
TransferSnapshot DetachedHandle::snapshot() const {
    auto inner = parts_.shared->lock();
    TransferSnapshot s;
    s.total_bytes = inner->total_bytes;
    s.destination_label = inner->destination_label;
    s.current = inner->current;
    s.names = inner->names;
    s.pending_conflict = inner->pending_conflict;
    s.bytes_done = inner->bytes_done;
    s.files_done = inner->files_done;
    s.files_total = inner->files_total;
    s.scanned = inner->scanned;
    s.multi_item = inner->multi_item;
    s.trash_available = inner->trash_available;
    s.delete_permanent = inner->delete_permanent;
    s.preserve_attributes = inner->preserve_attributes;
    s.preserve_permissions = inner->preserve_permissions;
    s.preserve_timestamps = inner->preserve_timestamps;
    s.preserve_owner = inner->preserve_owner;
    s.dest_can_chmod = inner->dest_can_chmod;
    s.dest_can_set_times = inner->dest_can_set_times;
    s.dest_can_chown = inner->dest_can_chown;
    s.kind = inner->kind;
    s.phase = inner->phase;
    return s;
}

bool DetachedHandle::is_finished() const {
    return parts_.shared->lock()->finished;
}

// Returns a copy and leaves the error in the shared state, so a second call gives the same text.
std::optional<std::string> DetachedHandle::take_error() const {
    return parts_.shared->lock()->error;
}

std::vector<std::string> DetachedHandle::skipped_specials() const {
    return parts_.shared->lock()->skipped_specials;
}

bool DetachedHandle::reload_source() const {
    return parts_.shared->lock()->reload_source;
}

void DetachedHandle::resolve(ConflictDecision decision) const {
    (void)parts_.decisions.send(decision);
    auto inner = parts_.shared->lock();
    inner->pending_conflict.reset();
    // Only a waiting run goes back to Running; a phase of Cancelled set meanwhile stays.
    if (inner->phase == TransferPhase::AwaitingDecision) inner->phase = TransferPhase::Running;
}

void DetachedHandle::cancel() const {
    cancel_parts(parts_);
}

// Waits without cancelling, so a worker that still needs a start signal or an answer must get it
// first.
void DetachedHandle::join() && {
    if (parts_.thread.joinable()) parts_.thread.join();
}

void DetachedHandle::set_preserve_attributes(bool value) const {
    parts_.shared->lock()->preserve_attributes = value;
}

void DetachedHandle::set_preserve_permissions(bool value) const {
    parts_.shared->lock()->preserve_permissions = value;
}

void DetachedHandle::set_preserve_timestamps(bool value) const {
    parts_.shared->lock()->preserve_timestamps = value;
}

void DetachedHandle::set_preserve_owner(bool value) const {
    parts_.shared->lock()->preserve_owner = value;
}

// Without a trash the delete is permanent whatever was asked: requested false and trash_available
// false store true.
void DetachedHandle::set_delete_permanent(bool requested, bool trash_available) const {
    parts_.shared->lock()->delete_permanent = requested || !trash_available;
}

}  // namespace orvane::core::transfer
