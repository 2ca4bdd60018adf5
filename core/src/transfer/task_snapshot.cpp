#include "orvane/core/transfer/task_snapshot.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvane::core::transfer {

namespace {

TaskStatus status_of_phase(TransferPhase phase) {
    switch (phase) {
        case TransferPhase::Scanning:
        case TransferPhase::Ready:
            return TaskStatus::Waiting;
        case TransferPhase::Running:
        case TransferPhase::Cancelled:
            return TaskStatus::Running;
        case TransferPhase::AwaitingDecision:
            return TaskStatus::AwaitingDecision;
    }
    return TaskStatus::Waiting;
}

void copy_progress(const TransferSnapshot& from, TaskSnapshot& row) {
    row.total_bytes = from.total_bytes;
    row.destination_label = from.destination_label;
    row.files_total = from.files_total;
    row.scanned = from.scanned;
    row.multi_item = from.multi_item;
    row.kind = from.kind;
    row.phase = from.phase;
}

void from_final(const TransferSnapshot& last, TaskSnapshot& row) {
    copy_progress(last, row);
    row.bytes_done = last.total_bytes.value_or(last.bytes_done);
    row.files_done = last.files_total;
    row.status = TaskStatus::Completed;
}

void from_worker(const TaskEntry& entry, TaskSnapshot& row) {
    const DetachedHandle& handle = *entry.handle;
    TransferSnapshot live = handle.snapshot();
    copy_progress(live, row);
    row.current = std::move(live.current);
    row.pending_conflict = std::move(live.pending_conflict);
    row.bytes_done = live.bytes_done;
    row.files_done = live.files_done;
    row.status = entry.paused || handle.pause_flag()->load() ? TaskStatus::Paused
                                                             : status_of_phase(live.phase);
}

void from_pending(const TaskEntry& entry, TaskSnapshot& row) {
    row.destination_label = entry.request.destination_label;
    row.kind = entry.request.kind;
    row.phase = TransferPhase::Scanning;
    if (const auto* plan = std::get_if<TransferPlanPtr>(&entry.plan); plan && *plan) {
        row.total_bytes = (*plan)->total_bytes;
        row.files_total = std::max<std::uint64_t>((*plan)->file_count, 1);
        row.scanned = (*plan)->scanned;
        row.multi_item = (*plan)->multi_item;
    } else if (const auto* del = std::get_if<DeletePlanPtr>(&entry.plan); del && *del) {
        row.total_bytes = (*del)->total_bytes;
        row.files_total = (*del)->entries.size();
        row.scanned = (*del)->scanned;
    }
    row.status = entry.paused   ? TaskStatus::Paused
                 : entry.queued ? TaskStatus::Queued
                                : TaskStatus::Waiting;
}

}  // namespace

TaskSnapshot TaskSnapshot::from_entry(const TaskEntry& entry) {
    TaskSnapshot row;
    row.id = entry.id;
    row.queued = entry.queued;
    row.source_label = entry.request.source_label;
    if (entry.completed) {
        if (!entry.final_snapshot) {
            std::fputs("completed task snapshot\n", stderr);
            std::abort();
        }
        from_final(*entry.final_snapshot, row);
    } else if (entry.handle) {
        from_worker(entry, row);
    } else {
        from_pending(entry, row);
    }
    return row;
}

std::vector<TaskSnapshot> task_rows(const TaskManager& manager) {
    std::vector<TaskSnapshot> rows;
    for (const TaskEntry& entry : manager.tasks()) {
        if (entry.id == manager.modal_id()) continue;
        rows.push_back(TaskSnapshot::from_entry(entry));
    }
    return rows;
}

}  // namespace orvane::core::transfer
