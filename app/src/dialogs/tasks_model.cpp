/*
 * Turns snapshots of tasks and transfers into the numbers and flags that the task list and its
 * titlebar trigger display. The functions keep no state and touch no widgets, so the same snapshot
 * gives the same result. task_fraction() is the base: the aggregate and current fractions build on
 * it, and trigger_rings() turns those two into ring settings.
 */
#include "orvane/app/dialogs/tasks_model.hpp"

#include <algorithm>

namespace orvane::app::titlebar::tasks {

using core::transfer::TaskStatus;
using core::transfer::TransferPhase;

namespace {

// What a task of unknown progress adds to the average.
constexpr float kIndeterminateShare = 0.25f;
constexpr float kModalBeforeRunning = 0.35f;

bool moving_bytes(TransferPhase phase) {
    return phase == TransferPhase::Running || phase == TransferPhase::AwaitingDecision;
}

}  // namespace

// An unknown or zero total gives 0, which also avoids dividing by zero; more bytes done than
// expected still gives 1.
float bytes_ratio(std::optional<std::uint64_t> total, std::uint64_t done) {
    if (!total || *total == 0) return 0;
    return std::min(1.0f, static_cast<float>(done) / static_cast<float>(*total));
}

// Status is checked before phase, so a finished or queued task ignores its counters. Before bytes
// move, scanning fills at most half the bar: 30 of 40 files gives 0.75 * 0.5 = 0.375.
Fraction task_fraction(const TaskSnapshot& row) {
    if (row.status == TaskStatus::Completed) return {1, false};
    if (row.status == TaskStatus::Queued) return {0, false};
    if (moving_bytes(row.phase)) return {bytes_ratio(row.total_bytes, row.bytes_done), false};
    if (row.files_total == 0) return {0, true};
    const float scan = static_cast<float>(row.scanned) / static_cast<float>(row.files_total) * 0.5f;
    return {std::min(0.5f, scan), false};
}

// A plain mean, not weighted by size: one completed task and one indeterminate task give (1 +
// 0.25) / 2 = 0.625.
float aggregate_fraction(std::span<const TaskSnapshot> rows) {
    if (rows.empty()) return 0;
    float sum = 0;
    for (const auto& row : rows) {
        const Fraction f = task_fraction(row);
        sum += f.indeterminate ? kIndeterminateShare : f.value;
    }
    return sum / static_cast<float>(rows.size());
}

// A modal transfer goes before background rows. Among those the order is running, then neither
// queued nor completed, then not completed, then simply the first row.
Fraction current_fraction(const std::optional<TransferSnapshot>& modal,
                          std::span<const TaskSnapshot> rows) {
    if (modal) {
        if (moving_bytes(modal->phase)) return {bytes_ratio(modal->total_bytes, modal->bytes_done), false};
        return {kModalBeforeRunning, true};
    }
    if (rows.empty()) return {0, false};
    auto first = [&](auto pred) { return std::find_if(rows.begin(), rows.end(), pred); };
    auto current = first([](const TaskSnapshot& r) { return r.status == TaskStatus::Running; });
    if (current == rows.end())
        current = first([](const TaskSnapshot& r) {
            return r.status != TaskStatus::Queued && r.status != TaskStatus::Completed;
        });
    if (current == rows.end())
        current = first([](const TaskSnapshot& r) { return r.status != TaskStatus::Completed; });
    if (current == rows.end()) current = rows.begin();
    return task_fraction(*current);
}

TriggerRings trigger_rings(const core::app::AppSnapshot& snapshot) {
    const auto& rows = snapshot.background_tasks;
    TriggerRings rings;
    const float aggregate = aggregate_fraction(rows);
    // With a single row the aggregate would only repeat the current ring.
    rings.aggregate_shown = rows.size() > 1 && aggregate > 0 && aggregate < 1;
    rings.aggregate_value = aggregate * 100;
    const Fraction current = current_fraction(snapshot.transfer, rows);
    rings.current_shown = current.indeterminate || (current.value > 0 && current.value < 1);
    rings.current_value = current.value * 100;
    rings.current_animated = current.indeterminate;
    return rings;
}

RowControls controls_for(const TaskSnapshot& row) {
    RowControls controls;
    switch (row.status) {
        // Returns before the badge is set, so a queued row offers only start.
        case TaskStatus::Queued: controls.start = true; return controls;
        case TaskStatus::Paused:
            controls.start = true;
            controls.queue = true;
            break;
        case TaskStatus::Running:
        case TaskStatus::Waiting: controls.pause = true; break;
        case TaskStatus::AwaitingDecision:
        case TaskStatus::Completed: break;
    }
    controls.q_badge = row.queued;
    return controls;
}

// The order matters: each entry's number equals its index, and TaskCard shows its own buttons by
// the length of this list.
std::vector<ConflictButton> conflict_buttons(const TaskSnapshot& row) {
    if (row.phase != TransferPhase::AwaitingDecision || row.status == TaskStatus::Completed)
        return {};
    std::vector<ConflictButton> buttons = {
        {"tsk-skip", "Skip", 0}, {"tsk-replace", "Repl", 1}, {"tsk-rename", "Ren", 2}};
    if (row.multi_item) {
        buttons.push_back({"tsk-skip-all", "Skip*", 3});
        buttons.push_back({"tsk-repl-all", "Repl*", 4});
        buttons.push_back({"tsk-ren-all", "Ren*", 5});
    }
    return buttons;
}

}  // namespace orvane::app::titlebar::tasks
