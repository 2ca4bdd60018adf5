#include "orvane/core/transfer/task_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "handle_reaper.hpp"

namespace orvane::core::transfer {

namespace {

// One empty message over the start channel; a worker that has ended ignores it.
void send_start(DetachedHandle& handle) {
    (void)handle.start_sender().send(StartSignal{});
}

void set_pause(const DetachedHandle& handle, bool paused) {
    handle.pause_flag()->store(paused);
}

bool is_paused(const DetachedHandle& handle) {
    return handle.pause_flag()->load();
}

}  // namespace

TaskManager::TaskManager() : reaper_(std::make_unique<HandleReaper>()) {}

TaskManager::~TaskManager() = default;

// --- Lookup and order -------------------------------------------------------------------

std::size_t TaskManager::index_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        if (tasks_[i].id == id) return i;
    }
    return tasks_.size();
}

TaskEntry* TaskManager::find(std::uint64_t id) {
    const std::size_t i = index_of(id);
    return i < tasks_.size() ? &tasks_[i] : nullptr;
}

const TaskEntry* TaskManager::find(std::uint64_t id) const {
    const std::size_t i = index_of(id);
    return i < tasks_.size() ? &tasks_[i] : nullptr;
}

TaskEntry* TaskManager::modal_entry() {
    return modal_id_ ? find(*modal_id_) : nullptr;
}

std::size_t TaskManager::position_of(std::uint64_t id) const {
    const std::size_t i = index_of(id);
    if (i == tasks_.size()) {
        // Callers have just found the entry.
        std::fputs("task entry missing\n", stderr);
        std::abort();
    }
    return i;
}

TaskEntry TaskManager::take_entry(std::uint64_t id) {
    const std::size_t i = position_of(id);
    TaskEntry entry = std::move(tasks_[i]);
    tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
    return entry;
}

void TaskManager::move_before_queued(std::uint64_t id) {
    TaskEntry entry = take_entry(id);
    const auto at = std::ranges::find_if(tasks_, [](const TaskEntry& e) { return e.queued; });
    tasks_.insert(at, std::move(entry));
}

void TaskManager::move_to_end(std::uint64_t id) {
    tasks_.push_back(take_entry(id));
}

// --- Workers ----------------------------------------------------------------------------

void TaskManager::stop_worker(TaskEntry& entry) {
    if (!entry.handle) return;
    DetachedHandle handle = std::move(*entry.handle);
    entry.handle.reset();
    handle.cancel();
    reaper_->reap(std::move(handle));
}

void TaskManager::stop_before_work(TaskEntry& entry, TransferPhase phase) {
    // Only a worker waiting at its gate has a complete plan to keep.
    entry.plan = phase == TransferPhase::Ready ? take_plan(entry.handle->shared()) : PlanState{};
    stop_worker(entry);
}

void TaskManager::start_queued(std::uint64_t id) {
    TaskEntry& entry = tasks_[position_of(id)];
    PlanState plan = std::exchange(entry.plan, PlanState{});
    entry.handle =
        TransferHandle::spawn_worker(entry.request, std::move(plan), false, true).detach();
}

std::vector<std::uint64_t> TaskManager::collect_finished_task_ids() const {
    std::vector<std::uint64_t> ids;
    for (const TaskEntry& entry : tasks_) {
        if (entry.handle && entry.handle->is_finished()) ids.push_back(entry.id);
    }
    return ids;
}

// --- The modal task ---------------------------------------------------------------------

std::uint64_t TaskManager::start_modal(TransferRequest request) {
    // A modal task that never had its go-ahead must not start just because another
    // dialog (or a drop) took its place: it waits, paused, for the user to run it.
    if (TaskEntry* earlier = modal_entry(); earlier && !modal_confirmed_ && !earlier->completed) {
        earlier->paused = true;
        if (earlier->handle) set_pause(*earlier->handle, true);
    }
    const std::uint64_t id = next_id_++;
    TaskEntry entry;
    entry.id = id;
    entry.handle = TransferHandle::spawn_worker(request, PlanState{}, true, false).detach();
    entry.request = std::move(request);
    tasks_.push_back(std::move(entry));
    modal_id_ = id;
    modal_confirmed_ = false;
    return id;
}

TaskEntry* TaskManager::take_modal() {
    const std::optional<std::uint64_t> id = std::exchange(modal_id_, std::nullopt);
    return id ? find(*id) : nullptr;
}

void TaskManager::proceed_modal() {
    TaskEntry* entry = modal_entry();
    if (!entry || !entry->handle) return;
    send_start(*entry->handle);
    modal_confirmed_ = true;
}

void TaskManager::cancel_modal() {
    TaskEntry* entry = take_modal();
    if (!entry) return;
    const std::uint64_t id = entry->id;
    stop_worker(*entry);
    std::erase_if(tasks_, [&](const TaskEntry& e) { return e.id == id; });
}

void TaskManager::dispatch_queued() {
    TaskEntry* entry = take_modal();
    if (!entry) return;
    const std::uint64_t id = entry->id;
    entry->queued = true;
    entry->paused = false;
    if (entry->handle) {
        stop_before_work(*entry, entry->handle->phase());
    } else {
        entry->plan = PlanState{};
    }
    move_to_end(id);
}

void TaskManager::dispatch_run_now() {
    TaskEntry* entry = take_modal();
    if (!entry) return;
    const std::uint64_t id = entry->id;
    entry->queued = false;
    entry->paused = false;
    if (entry->handle) {
        TransferPhase phase = entry->handle->phase();
        // The scan may end between the two reads; a later poll starts it otherwise.
        if (phase == TransferPhase::Scanning) phase = entry->handle->phase();
        if (phase == TransferPhase::Ready) send_start(*entry->handle);
    }
    move_before_queued(id);
    if (TaskEntry* moved = find(id); moved && moved->handle) set_pause(*moved->handle, false);
}

// --- Any task ---------------------------------------------------------------------------

void TaskManager::task_control(std::uint64_t id, TaskControl control) {
    TaskEntry* entry = find(id);
    // A finished task is never started again.
    if (!entry || entry->completed) return;
    switch (control) {
        case TaskControl::Pause:
            entry->paused = true;
            if (entry->handle) set_pause(*entry->handle, true);
            return;
        case TaskControl::Run:
            if (!entry->handle) {
                entry->queued = false;
                entry->paused = false;
                move_before_queued(id);
                start_queued(id);
                return;
            }
            {
                const TransferPhase phase = entry->handle->phase();
                set_pause(*entry->handle, false);
                if (phase == TransferPhase::Ready) send_start(*entry->handle);
            }
            entry->queued = false;
            entry->paused = false;
            move_before_queued(id);
            return;
        default:
            break;
    }
    // Requeue, for every other value.
    const std::optional<TransferPhase> phase =
        entry->handle ? std::optional(entry->handle->phase()) : std::nullopt;
    entry->queued = true;
    entry->paused = false;
    if (phase == TransferPhase::Scanning || phase == TransferPhase::Ready) {
        stop_before_work(*entry, *phase);
    } else if (phase) {
        // The work has begun: it pauses where it is until the task is run.
        set_pause(*entry->handle, true);
    }
    move_to_end(id);
}

PollResult TaskManager::poll() {
    PollResult result;

    // 1. Collect the finished tasks; they go to the end, in the order collected.
    for (const std::uint64_t id : collect_finished_task_ids()) {
        if (!find(id)) continue;
        TaskEntry entry = take_entry(id);
        if (modal_id_ == id) modal_id_.reset();
        if (entry.handle) {
            DetachedHandle handle = std::move(*entry.handle);
            entry.handle.reset();
            if (handle.reload_source()) {
                result.hints.push_back({handle.source_mount_id(), handle.source_dir().str()});
            }
            result.hints.push_back({handle.destination_mount_id(), handle.destination().str()});
            if (auto error = handle.take_error()) result.errors.push_back(std::move(*error));
            if (auto skipped = handle.skipped_specials(); !skipped.empty())
                result.skipped_specials.push_back(std::move(skipped));
            entry.final_snapshot = handle.snapshot();
            std::move(handle).join();
        }
        entry.completed = true;
        tasks_.push_back(std::move(entry));
    }

    // 2. Completed tasks stay visible only while another task is pending.
    const bool pending = std::ranges::any_of(tasks_, [](const TaskEntry& e) {
        if (e.completed) return false;
        return e.handle ? !e.handle->is_finished() : e.queued;
    });
    if (!pending) std::erase_if(tasks_, [](const TaskEntry& e) { return e.completed; });

    // 3. Start the tasks that were run while they were still scanning.
    for (TaskEntry& entry : tasks_) {
        if (entry.id == modal_id_ || entry.queued || entry.paused || !entry.handle) continue;
        if (entry.handle->phase() == TransferPhase::Ready) send_start(*entry.handle);
    }

    // 4. Count what runs; the modal task counts, also while it scans or waits.
    const bool running = std::ranges::any_of(tasks_, [](const TaskEntry& e) {
        if (e.completed || e.paused || !e.handle || is_paused(*e.handle)) return false;
        return !e.handle->is_finished() && e.handle->phase() != TransferPhase::Cancelled;
    });

    // 5. Nothing runs: the first waiting queued task starts, one per poll.
    if (!running) {
        for (const TaskEntry& entry : tasks_) {
            if (entry.queued && !entry.paused && !entry.completed && !entry.handle &&
                entry.id != modal_id_) {
                start_queued(entry.id);
                break;
            }
        }
    }
    return result;
}

}  // namespace orvane::core::transfer
