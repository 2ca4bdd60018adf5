#pragma once

// Transfers: one copy, move or delete per worker thread. This header holds what passes
// between a worker and the rest of the program: the request, the state the worker and its
// handles share, the progress snapshot, and the two handles through which the task
// manager drives a worker.
//
// Threads: the handles live on the UI thread, the worker on its own unnamed thread.
// SharedInner is reached only through its PoisonableMutex, locked for one short access at
// a time: nobody sleeps, waits on a channel or touches a file system while holding it
// (finish_worker alone writes to stderr and the transfer profile under it; lock order:
// shared state, then the profile). The cancel and pause flags are atomics outside the
// mutex. Conflict decisions and start signals travel over unbounded channels from the
// handles to the worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/core/transfer/channel.hpp"
#include "orvane/core/transfer/plan.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::core::transfer {

enum class TransferKind : std::uint8_t { Copy = 0, Move = 1, Delete = 2 };

// "copy", "move" or "delete", as the error line and the profile summary name the kind.
std::string_view transfer_kind_label(TransferKind kind);

// The worker's phase as the user sees it. Whether a run is over is the separate finished
// flag; a finished run keeps its last phase.
enum class TransferPhase : std::uint8_t {
    Scanning = 0,
    Ready = 1,
    Running = 2,
    AwaitingDecision = 3,
    Cancelled = 4,
};

// "Scanning", "Ready", ...
std::string to_string(TransferPhase phase);
std::ostream& operator<<(std::ostream& os, TransferPhase phase);

// The answer to a name conflict, one byte on the decision channel. The copy treats 0 and
// 3 alike, 1 and 4 alike, and every other value as a rename.
enum class ConflictDecision : std::uint8_t {
    Skip = 0,
    Replace = 1,
    Rename = 2,
    SkipAll = 3,
    ReplaceAll = 4,
    RenameAll = 5,
};

// The empty signal that opens a worker's start gate.
struct StartSignal {};

using MountPtr = std::shared_ptr<const vfs::Mount>;
using Flag = std::shared_ptr<std::atomic<bool>>;
using NamesPtr = std::shared_ptr<const std::vector<std::string>>;

// The shared empty names list.
const NamesPtr& no_names();

// One transfer as the user asked for it. A plain value: the task manager keeps one per
// task and spawn_worker works on its own copy. The defaults are a copy's.
struct TransferRequest {
    TransferKind kind = TransferKind::Copy;
    std::vector<vfs::VPath> sources;
    // The directory that receives the items (a delete: the active panel's directory).
    vfs::VPath destination = vfs::VPath::root();
    vfs::VPath source_dir = vfs::VPath::root();
    std::string source_mount_id;
    std::string destination_mount_id;
    std::string destination_label;
    std::string source_label;
    // The items' names for the delete dialog's title; empty for a copy or move. Shared,
    // so snapshots copy no long lists.
    NamesPtr names = no_names();
    MountPtr src_fs;
    // Absent for a delete.
    MountPtr dst_fs;
    bool preserve_attributes = true;
    bool preserve_permissions = true;
    bool preserve_timestamps = true;
    bool preserve_owner = true;
    bool delete_permanent = false;
    bool trash_available = true;
};

// A conflict question: the display paths of the source and of the existing destination.
struct PendingConflict {
    std::string source;
    std::string destination;
    friend bool operator==(const PendingConflict&, const PendingConflict&) = default;
};

// The state one worker and its handles share, always under its mutex.
struct SharedInner {
    TransferPhase phase = TransferPhase::Scanning;
    TransferKind kind = TransferKind::Copy;
    bool finished = false;
    std::optional<std::string> error;
    bool reload_source = false;
    std::string destination_label;
    // The item being scanned or handled, or the conflict's name.
    std::string current;
    NamesPtr names = no_names();
    std::optional<PendingConflict> pending_conflict;
    // Present once a plan is published.
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t bytes_done = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t scanned = 0;
    bool multi_item = false;
    bool preserve_attributes = true;
    bool preserve_permissions = true;
    bool preserve_timestamps = true;
    bool preserve_owner = true;
    bool delete_permanent = false;
    bool trash_available = true;
    bool dest_can_chmod = false;
    bool dest_can_set_times = false;
    bool dest_can_chown = false;
    PlanState plan;
    // The FIFOs, sockets and devices a copy or move passed over (display paths, sorted),
    // set when the run ended otherwise complete: they were never opened, and are no error.
    std::vector<std::string> skipped_specials;
};

using SharedState = std::shared_ptr<vfs_types::PoisonableMutex<SharedInner>>;

// What a poisoned shared state prints before it stops the process.
inline constexpr std::string_view kSharedStatePoisoned = "transfer state mutex poisoned";

// The progress copy the transfer dialog and the task list read.
struct TransferSnapshot {
    std::optional<std::uint64_t> total_bytes;
    std::string destination_label;
    std::string current;
    NamesPtr names = no_names();
    std::optional<PendingConflict> pending_conflict;
    std::uint64_t bytes_done = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t scanned = 0;
    bool multi_item = false;
    bool trash_available = true;
    bool delete_permanent = false;
    bool preserve_attributes = true;
    bool preserve_permissions = true;
    bool preserve_timestamps = true;
    bool preserve_owner = true;
    bool dest_can_chmod = false;
    bool dest_can_set_times = false;
    bool dest_can_chown = false;
    TransferKind kind = TransferKind::Copy;
    TransferPhase phase = TransferPhase::Scanning;
};

// Moves the published plan out of the shared state, leaving none.
PlanState take_plan(const SharedState& shared);

struct WorkerInputs;
// What a worker thread runs after the entry's mount checks: by default the kind's worker
// (copy_worker or delete_worker_main); tests put their own bodies in.
using WorkerBody = std::function<void(WorkerInputs&)>;

// The parts both handles hold.
struct HandleParts {
    Sender<ConflictDecision> decisions;
    Sender<StartSignal> starts;
    vfs::VPath source_dir = vfs::VPath::root();
    std::string source_mount_id;
    vfs::VPath destination = vfs::VPath::root();
    std::string destination_mount_id;
    SharedState shared;
    Flag cancel;
    Flag pause;
    std::thread thread;
};

class DetachedHandle;

// The owner of a freshly started worker. Move-only. Dropped without detach, it cancels
// the worker and waits for its thread.
class TransferHandle {
  public:
    // Starts the worker for a copy of the request, with a stored plan or none. The worker
    // waits at its start gate only when wait_for_start is set and start_now is not. A
    // thread that cannot be created stops the program ("failed to spawn thread").
    static TransferHandle spawn_worker(const TransferRequest& request, PlanState plan,
                                       bool wait_for_start, bool start_now);
    // The same with another body in place of the kind's worker.
    static TransferHandle spawn_worker_with(const TransferRequest& request, PlanState plan,
                                            bool wait_for_start, bool start_now, WorkerBody body);

    TransferHandle(TransferHandle&& other) noexcept;
    TransferHandle& operator=(TransferHandle&& other) noexcept;
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;
    ~TransferHandle();

    // Sets the cancel flag, shows Cancelled unless the run has finished, and wakes a
    // worker waiting for a conflict answer.
    void cancel() const;
    // Hands everything, the thread included, to a DetachedHandle without cancelling.
    DetachedHandle detach() &&;

    const SharedState& shared() const { return parts_.shared; }

  private:
    explicit TransferHandle(HandleParts parts) : parts_(std::move(parts)) {}
    void drop();

    HandleParts parts_;
    bool cancel_on_drop_ = true;
};

// What the task manager keeps per live task. Move-only. Dropped while it still owns the
// thread, it detaches it: the worker runs to its end on its own.
class DetachedHandle {
  public:
    DetachedHandle(DetachedHandle&& other) noexcept = default;
    DetachedHandle& operator=(DetachedHandle&& other) noexcept;
    DetachedHandle(const DetachedHandle&) = delete;
    DetachedHandle& operator=(const DetachedHandle&) = delete;
    ~DetachedHandle();

    // --- Reading, one lock each -------------------------------------------------------

    TransferPhase phase() const;
    TransferSnapshot snapshot() const;
    bool is_finished() const;
    // The stored error text; it stays stored.
    std::optional<std::string> take_error() const;
    // The special files the run passed over; empty while it runs.
    std::vector<std::string> skipped_specials() const;
    bool reload_source() const;

    // --- Driving the worker -------------------------------------------------------------

    // Sends the decision (a failed send is ignored), clears the pending conflict and
    // turns AwaitingDecision back into Running.
    void resolve(ConflictDecision decision) const;
    // As TransferHandle::cancel.
    void cancel() const;
    // Waits for the thread when the handle still owns it; how it ended is not reported.
    void join() &&;

    void set_preserve_attributes(bool value) const;
    void set_preserve_permissions(bool value) const;
    void set_preserve_timestamps(bool value) const;
    void set_preserve_owner(bool value) const;
    // Stores requested, or true when the source mount offers no Trash.
    void set_delete_permanent(bool requested, bool trash_available) const;

    // --- What the task manager uses directly ------------------------------------------

    const SharedState& shared() const { return parts_.shared; }
    // Start signals go through here; dropping it (assigning an empty sender) closes the
    // start channel.
    Sender<StartSignal>& start_sender() { return parts_.starts; }
    // Set and cleared by the task manager; the worker honours it at its pause points.
    const Flag& pause_flag() const { return parts_.pause; }
    const vfs::VPath& source_dir() const { return parts_.source_dir; }
    const std::string& source_mount_id() const { return parts_.source_mount_id; }
    const vfs::VPath& destination() const { return parts_.destination; }
    const std::string& destination_mount_id() const { return parts_.destination_mount_id; }

  private:
    friend class TransferHandle;
    explicit DetachedHandle(HandleParts parts) : parts_(std::move(parts)) {}

    HandleParts parts_;
};

}  // namespace orvane::core::transfer
