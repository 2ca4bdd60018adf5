#pragma once

// The rows of the task popover: one TaskSnapshot per task but the modal one, made from a
// TaskEntry with a live worker, a task waiting without one (its request and stored plan),
// or a completed task (its final snapshot).
//
// Threads: UI thread, like the task manager; a live worker is read through one snapshot
// of its shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/transfer/task_manager.hpp"
#include "orvane/core/transfer/transfer.hpp"

namespace orvane::core::transfer {

// What a row shows the task doing.
enum class TaskStatus : std::uint8_t {
    Queued = 0,
    Running = 1,
    Paused = 2,
    Waiting = 3,
    AwaitingDecision = 4,
    Completed = 5,
};

struct TaskSnapshot {
    std::optional<std::uint64_t> total_bytes;
    std::string destination_label;
    // Always the request's.
    std::string source_label;
    std::string current;
    std::optional<PendingConflict> pending_conflict;
    std::uint64_t id = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t scanned = 0;
    bool queued = false;
    bool multi_item = false;
    TransferKind kind = TransferKind::Copy;
    // A completed row keeps the phase its worker ended in.
    TransferPhase phase = TransferPhase::Scanning;
    TaskStatus status = TaskStatus::Waiting;

    // The row of one entry; changes nothing. A completed entry without its final snapshot
    // stops the process ("completed task snapshot"). A completed row shows full progress.
    static TaskSnapshot from_entry(const TaskEntry& entry);
};

// The popover's rows: every task but the modal one, in the manager's order.
std::vector<TaskSnapshot> task_rows(const TaskManager& manager);

}  // namespace orvane::core::transfer
