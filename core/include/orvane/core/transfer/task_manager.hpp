#pragma once

// TaskManager: every transfer of the application. At most one task is modal (the one the
// transfer dialog shows); the others run in the background or wait in a queue, from which
// one task is started at a time, only while no task at all runs.
//
// Threads: the manager lives on the UI thread and is not shared. It reaches each worker
// only through the task's DetachedHandle. A worker that is stopped (a cancelled modal
// task, a task queued or requeued before its work began) is cancelled at once and handed
// to a reaper thread that joins it, so the UI thread never waits for a scan to notice its
// cancel flag. Destroying the manager waits for the reaper to join what it still holds;
// the workers of live tasks are let go and run to their end on their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/transfer/transfer.hpp"

namespace orvane::core::transfer {

// One task of the manager.
struct TaskEntry {
    // Unique for the life of the manager, from 1, never reused.
    std::uint64_t id = 0;
    // The worker; absent while the task waits in the queue and once it has finished.
    std::optional<DetachedHandle> handle;
    // Cloned for every worker of the task; the preserve options of the modal task are
    // changed here in place.
    TransferRequest request;
    // A scan's result kept for the task's next worker, so that it does not scan again.
    PlanState plan;
    // The worker's last snapshot, stored when the task is collected.
    std::optional<TransferSnapshot> final_snapshot;
    bool queued = false;
    bool paused = false;
    bool completed = false;
};

// A listing a finished task may have changed.
struct ReloadHint {
    std::string mount_id;
    // A directory of that mount, as VPath text.
    std::string path;
    friend bool operator==(const ReloadHint&, const ReloadHint&) = default;
};

// The operation of task_control; every value above Pause requeues.
enum class TaskControl : std::uint8_t { Run = 0, Pause = 1, Requeue = 2 };

// What one poll collected, in the order the tasks were collected.
struct PollResult {
    std::vector<ReloadHint> hints;
    std::vector<std::string> errors;
    // Per finished task that passed special files over, their display paths, sorted.
    std::vector<std::vector<std::string>> skipped_specials;
};

class HandleReaper;

class TaskManager {
  public:
    TaskManager();
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // --- The modal task ---------------------------------------------------------------

    // Creates a task whose worker scans and then waits for the go-ahead, makes it modal
    // and returns its id. An earlier modal task stays as an ordinary task: one that had
    // its go-ahead keeps running; one that never had it is paused and runs only when the
    // user runs it.
    std::uint64_t start_modal(TransferRequest request);
    // The dialog's proceed: the modal task's go-ahead. It stays modal.
    void proceed_modal();
    // Cancels the modal task and removes it without a row, hint or error. Returns at once.
    void cancel_modal();
    // Sends the modal task to the end of the queue without a worker, keeping its plan
    // when its scan had ended. Returns at once.
    void dispatch_queued();
    // Lets the modal task run in the background, in front of the queued tasks.
    void dispatch_run_now();

    // --- Any task ---------------------------------------------------------------------

    // Runs, pauses or requeues the task. An unknown id or a completed task changes
    // nothing.
    void task_control(std::uint64_t id, TaskControl control);

    // Collects finished tasks with their hints, error texts and the special files they
    // passed over, removes the completed tasks once nothing is pending, starts tasks run
    // during their scan, and starts the first queued task when nothing runs. Called on
    // every tick of the poll timer.
    PollResult poll();

    // --- Reading ----------------------------------------------------------------------

    std::optional<std::uint64_t> modal_id() const { return modal_id_; }
    // In popover order, which is also the order the queue is served in.
    const std::vector<TaskEntry>& tasks() const { return tasks_; }
    // The first entry with the id, or null.
    TaskEntry* find(std::uint64_t id);
    const TaskEntry* find(std::uint64_t id) const;
    // The modal task's entry, or null.
    TaskEntry* modal_entry();

  private:
    // The position of the first entry with the id; tasks_.size() when there is none.
    std::size_t index_of(std::uint64_t id) const;
    // The same for an entry the caller has just found; a missing one stops the process.
    std::size_t position_of(std::uint64_t id) const;
    // Removes the entry from the list and returns it.
    TaskEntry take_entry(std::uint64_t id);
    // Clears modal_id; the entry it named, or null when there was none or it is gone.
    TaskEntry* take_modal();
    // Cancels the entry's worker, hands it to the reaper and leaves the entry without one.
    void stop_worker(TaskEntry& entry);
    // Stops a worker that has not begun its work: in phase Ready its plan moves into the
    // entry, in any other phase the entry's plan is dropped.
    void stop_before_work(TaskEntry& entry, TransferPhase phase);
    void start_queued(std::uint64_t id);
    void move_before_queued(std::uint64_t id);
    void move_to_end(std::uint64_t id);
    std::vector<std::uint64_t> collect_finished_task_ids() const;

    std::optional<std::uint64_t> modal_id_;
    // The modal task was given its go-ahead (proceed_modal).
    bool modal_confirmed_ = false;
    std::vector<TaskEntry> tasks_;
    std::uint64_t next_id_ = 1;
    std::unique_ptr<HandleReaper> reaper_;
};

}  // namespace orvane::core::transfer
