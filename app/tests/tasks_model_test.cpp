// The task widget and popover decided from snapshots: fractions, rings and card controls.

#include <gtest/gtest.h>

#include <vector>

#include "orvane/app/dialogs/tasks_model.hpp"

namespace {

using namespace orvane::app::titlebar::tasks;
using orvane::core::app::AppSnapshot;
using orvane::core::transfer::TaskStatus;
using orvane::core::transfer::TransferPhase;

// Checks the pure functions that turn task and transfer snapshots into progress fractions, ring
// values, row controls and conflict buttons. No widget is created: each test builds snapshots in
// memory, calls one of these functions and compares the returned value. The small builders here
// nest, so a row gets its status and phase first, then either byte counts or scan counts, and
// fields not set keep their defaults. The fraction tests come first because the ring values
// expected later are the same fractions scaled to percent.
TaskSnapshot row(TaskStatus status, TransferPhase phase, std::uint64_t id = 1) {
    TaskSnapshot r;
    r.id = id;
    r.status = status;
    r.phase = phase;
    return r;
}

// Takes the row by value and returns the changed copy, so it can wrap row() inside a table entry.
// A total of nullopt (size not known) stays distinct from a total of 0.
TaskSnapshot bytes(TaskSnapshot r, std::optional<std::uint64_t> total, std::uint64_t done) {
    r.total_bytes = total;
    r.bytes_done = done;
    return r;
}

// Sets the scan counters and leaves the byte counts alone. A total of 0 is the case that makes an
// unfinished scan indeterminate.
TaskSnapshot scan(TaskSnapshot r, std::uint64_t found, std::uint64_t total) {
    r.scanned = found;
    r.files_total = total;
    return r;
}

// Status is decided before counts: Completed gives 1 even at 10 of 100 bytes, and Queued gives 0
// even at 50 of 100. In the Running phase the bytes count, capped at 1 (150 of 100), and a zero or
// absent total gives 0 instead of dividing. In the other phases with scan counts, the scan fills
// only the first half: 2 of 4 gives 0.5 * 2/4 = 0.25, and 9 of 4 is capped at 0.5.
TEST(TasksModel, TaskFraction) {
    const struct {
        TaskSnapshot r;
        Fraction f;
    } cases[] = {
        {bytes(row(TaskStatus::Completed, TransferPhase::Running), 100, 10), {1, false}},
        {bytes(row(TaskStatus::Queued, TransferPhase::Running), 100, 50), {0, false}},
        {bytes(row(TaskStatus::Running, TransferPhase::Running), 100, 40), {0.4f, false}},
        {bytes(row(TaskStatus::AwaitingDecision, TransferPhase::AwaitingDecision), 100, 150), {1, false}},
        {bytes(row(TaskStatus::Running, TransferPhase::Running), 0, 40), {0, false}},
        {bytes(row(TaskStatus::Running, TransferPhase::Running), std::nullopt, 40), {0, false}},
        {scan(row(TaskStatus::Waiting, TransferPhase::Scanning), 2, 4), {0.25f, false}},
        {scan(row(TaskStatus::Waiting, TransferPhase::Ready), 9, 4), {0.5f, false}},
        {scan(row(TaskStatus::Running, TransferPhase::Cancelled), 1, 2), {0.25f, false}},
        {scan(row(TaskStatus::Waiting, TransferPhase::Scanning), 7, 0), {0, true}},
        {scan(row(TaskStatus::Paused, TransferPhase::Scanning), 7, 0), {0, true}},
    };
    for (const auto& c : cases) {
        const Fraction f = task_fraction(c.r);
        EXPECT_FLOAT_EQ(f.value, c.f.value) << "status " << int(c.r.status) << " phase " << c.r.phase;
        EXPECT_EQ(f.indeterminate, c.f.indeterminate) << "status " << int(c.r.status);
    }
}

TEST(TasksModel, AggregateCountsIndeterminateRowsAsAQuarter) {
    EXPECT_FLOAT_EQ(aggregate_fraction({}), 0);
    // The queued row adds 0 although its phase is Scanning; the waiting scan without a total adds
    // a quarter in place of its own value of 0. The sum is 2 over 4 rows, so 0.5.
    const std::vector<TaskSnapshot> rows = {
        row(TaskStatus::Completed, TransferPhase::Running),
        row(TaskStatus::Queued, TransferPhase::Scanning),
        scan(row(TaskStatus::Waiting, TransferPhase::Scanning), 3, 0),
        bytes(row(TaskStatus::Running, TransferPhase::Running), 100, 75),
    };
    EXPECT_FLOAT_EQ(aggregate_fraction(rows), (1 + 0 + 0.25f + 0.75f) / 4);
}

TEST(TasksModel, CurrentFractionPrefersTheModalThenTheFirstRunningRow) {
    // The order of the rows is deliberate: the running row is last and the paused one third, so
    // picking simply the first row would fail. Each later vector drops one more row from the end
    // to expose the next choice.
    const std::vector<TaskSnapshot> rows = {
        row(TaskStatus::Completed, TransferPhase::Running, 1),
        row(TaskStatus::Queued, TransferPhase::Scanning, 2),
        bytes(row(TaskStatus::Paused, TransferPhase::Running, 3), 100, 20),
        bytes(row(TaskStatus::Running, TransferPhase::Running, 4), 100, 60),
    };
    EXPECT_EQ(current_fraction(std::nullopt, rows), (Fraction{0.6f, false}));
    std::vector<TaskSnapshot> no_running(rows.begin(), rows.end() - 1);
    // Paused, at 20 of 100, wins over the completed and queued rows listed before it.
    EXPECT_EQ(current_fraction(std::nullopt, no_running), (Fraction{0.2f, false}));
    std::vector<TaskSnapshot> waiting(rows.begin(), rows.end() - 2);
    EXPECT_EQ(current_fraction(std::nullopt, waiting), (Fraction{0, false})) << "the queued row";
    std::vector<TaskSnapshot> done(rows.begin(), rows.begin() + 1);
    EXPECT_EQ(current_fraction(std::nullopt, done), (Fraction{1, false}));
    EXPECT_EQ(current_fraction(std::nullopt, {}), (Fraction{0, false}));

    TransferSnapshot modal;
    modal.phase = TransferPhase::Scanning;
    // A scanning modal transfer has a fixed 0.35 and is indeterminate, unlike a scanning row,
    // whose value is 0 when its total is unknown.
    EXPECT_EQ(current_fraction(modal, rows), (Fraction{0.35f, true})) << "whatever the rows say";
    modal.phase = TransferPhase::AwaitingDecision;
    modal.total_bytes = 200;
    modal.bytes_done = 50;
    // Past the scan the modal uses its own bytes, 50 / 200, and still hides the running row at
    // 0.6.
    EXPECT_EQ(current_fraction(modal, rows), (Fraction{0.25f, false}));
}

TEST(TasksModel, Rings) {
    AppSnapshot snap;
    EXPECT_EQ(trigger_rings(snap), TriggerRings{}) << "no tasks, no ring";

    snap.background_tasks = {bytes(row(TaskStatus::Running, TransferPhase::Running), 100, 40)};
    auto rings = trigger_rings(snap);
    EXPECT_FALSE(rings.aggregate_shown) << "one row only";
    EXPECT_TRUE(rings.current_shown);
    // Ring values are percentages, so the fraction 0.4 becomes 40.
    EXPECT_FLOAT_EQ(rings.current_value, 40);
    EXPECT_FALSE(rings.current_animated);

    snap.background_tasks = {row(TaskStatus::Completed, TransferPhase::Running, 1),
                             row(TaskStatus::Queued, TransferPhase::Scanning, 2)};
    rings = trigger_rings(snap);
    EXPECT_TRUE(rings.aggregate_shown);
    // One completed and one queued row: (1 + 0) / 2, as a percentage.
    EXPECT_FLOAT_EQ(rings.aggregate_value, 50);
    EXPECT_FALSE(rings.current_shown) << "the queued row is current, at 0";

    snap.background_tasks = {row(TaskStatus::Completed, TransferPhase::Running, 1),
                             row(TaskStatus::Completed, TransferPhase::Running, 2)};
    EXPECT_FALSE(trigger_rings(snap).aggregate_shown) << "all done: 1 is not below 1";

    TransferSnapshot modal;
    modal.phase = TransferPhase::Scanning;
    // Both completed rows are still in the snapshot, so the animated 35 can only come from the
    // modal transfer.
    snap.transfer = modal;
    rings = trigger_rings(snap);
    EXPECT_TRUE(rings.current_shown);
    EXPECT_TRUE(rings.current_animated);
    EXPECT_FLOAT_EQ(rings.current_value, 35);
}

// The phase is Running in every case, so the differences come from the status and the queued flag
// alone. The flag adds a badge to the paused, waiting and awaiting rows, but not to a Queued one.
TEST(TasksModel, ControlsByStatus) {
    const struct {
        TaskStatus status;
        bool queued;
        RowControls controls;
    } cases[] = {
        {TaskStatus::Queued, true, {.start = true}},  // the start button stands alone
        {TaskStatus::Paused, false, {.start = true, .queue = true}},
        {TaskStatus::Paused, true, {.start = true, .queue = true, .q_badge = true}},
        {TaskStatus::Running, false, {.pause = true}},
        {TaskStatus::Waiting, true, {.pause = true, .q_badge = true}},
        {TaskStatus::AwaitingDecision, false, {}},
        {TaskStatus::AwaitingDecision, true, {.q_badge = true}},
        {TaskStatus::Completed, false, {}},
    };
    for (const auto& c : cases) {
        auto r = row(c.status, TransferPhase::Running);
        r.queued = c.queued;
        EXPECT_EQ(controls_for(r), c.controls) << "status " << int(c.status) << " queued " << c.queued;
    }
}

TEST(TasksModel, ConflictButtons) {
    auto r = row(TaskStatus::AwaitingDecision, TransferPhase::AwaitingDecision);
    std::vector<ConflictButton> three = {
        {"tsk-skip", "Skip", 0}, {"tsk-replace", "Repl", 1}, {"tsk-rename", "Ren", 2}};
    EXPECT_EQ(conflict_buttons(r), three);
    // Several items add the three "all" variants after the single ones. The vectors are compared
    // element by element, so order, ids, labels and numbers must all match.
    r.multi_item = true;
    auto six = three;
    six.push_back({"tsk-skip-all", "Skip*", 3});
    six.push_back({"tsk-repl-all", "Repl*", 4});
    six.push_back({"tsk-ren-all", "Ren*", 5});
    EXPECT_EQ(conflict_buttons(r), six);
    EXPECT_TRUE(conflict_buttons(row(TaskStatus::Running, TransferPhase::Running)).empty());
}

}  // namespace
