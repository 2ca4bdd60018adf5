/*
 * Checks the rows that TaskSnapshot::from_entry builds from a task entry in three states: with a
 * live worker handle, pending with or without a stored plan, and completed with a final snapshot.
 * These tests fill a TaskEntry by hand, convert it and compare the row's fields. The live case
 * needs a real worker thread, which is held at a known progress while the row is read. The last
 * test goes through TaskManager instead and checks which of its tasks get a row at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "orvane/core/transfer/task_snapshot.hpp"
#include "orvane/core/transfer/worker.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::eventually;
using testing::TestMount;
using testing::vp;

// The kind is Move, and the rows are checked against that. Nothing creates "/a" in the file
// system: the held worker never opens it, and the other users of this request only convert
// entries.
TransferRequest copy_request(const TestMount& m) {
    TransferRequest r;
    r.kind = TransferKind::Move;
    r.sources = {vp("/a")};
    r.destination = vp("/dst");
    r.destination_label = "mem:/dst";
    r.source_label = "mem:/";
    r.src_fs = m.mount();
    r.dst_fs = r.src_fs;
    return r;
}

// A worker that shows the phase and some progress, then waits until told to end.
struct HeldWorker {
    // Both flags are shared pointers that the worker body copies, so the thread can still read and
    // write them if this struct goes away first.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> shown = std::make_shared<std::atomic<bool>>(false);

    // Starts a worker thread and returns once its progress is visible, so a row taken afterwards
    // can't catch the state half filled. The body looks at done alone: neither a pause nor a
    // cancel ends it, and the caller has to set done before joining.
    DetachedHandle spawn(const TransferRequest& r, TransferPhase phase) const {
        auto body = [done = done, shown = shown, phase](WorkerInputs& in) {
            {
                // The lock ends with this block, before shown is set. Holding it through the wait
                // below would keep the test thread from reading the shared state.
                auto inner = in.shared->lock();
                inner->phase = phase;
                inner->current = "mem:/a";
                inner->total_bytes = 10;
                inner->bytes_done = 4;
                inner->files_done = 1;
                inner->files_total = 3;
                inner->scanned = 3;
                inner->multi_item = true;
                // A conflict exists in this phase only, which lets the test check that the row
                // carries one exactly then.
                if (phase == TransferPhase::AwaitingDecision)
                    inner->pending_conflict = PendingConflict{"mem:/a", "mem:/dst/a"};
            }
            *shown = true;
            while (!*done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finish_worker(in.shared, std::nullopt, *in.cancel);
        };
        DetachedHandle h = TransferHandle::spawn_worker_with(r, {}, true, false, body).detach();
        EXPECT_TRUE(eventually([&] { return shown->load(); }));
        return h;
    }
};

// Each case pairs a worker phase with the two pause flags, one on the entry and one on the worker.
// Either flag alone gives Paused and outranks the phase, even AwaitingDecision. Scanning and Ready
// both count as Waiting, and a Cancelled phase still shows Running while the entry is not marked
// completed.
TEST(transfer_task_rows, LiveWorkerStatusFollowsPhaseAndPause) {
    TestMount m;
    struct Case {
        TransferPhase phase;
        bool entry_paused, worker_paused;
        TaskStatus want;
    };
    const Case cases[] = {
        {TransferPhase::Scanning, false, false, TaskStatus::Waiting},
        {TransferPhase::Ready, false, false, TaskStatus::Waiting},
        {TransferPhase::Running, false, false, TaskStatus::Running},
        {TransferPhase::AwaitingDecision, false, false, TaskStatus::AwaitingDecision},
        {TransferPhase::Cancelled, false, false, TaskStatus::Running},
        {TransferPhase::Running, true, false, TaskStatus::Paused},
        {TransferPhase::AwaitingDecision, false, true, TaskStatus::Paused},
    };
    for (const Case& c : cases) {
        HeldWorker worker;
        TaskEntry e;
        e.id = 4;
        e.queued = true;
        e.paused = c.entry_paused;
        e.request = copy_request(m);
        e.handle = worker.spawn(e.request, c.phase);
        // The held body ignores this flag, so it changes the reported status and leaves phase and
        // progress as they were.
        e.handle->pause_flag()->store(c.worker_paused);
        const TaskSnapshot row = TaskSnapshot::from_entry(e);
        // Compared as ints so that a failure prints the numbers of the two statuses.
        EXPECT_EQ(static_cast<int>(row.status), static_cast<int>(c.want))
            << c.phase << " paused " << c.entry_paused << "/" << c.worker_paused;
        EXPECT_EQ(row.phase, c.phase);
        EXPECT_EQ(row.id, 4u);
        EXPECT_TRUE(row.queued);
        EXPECT_EQ(row.source_label, "mem:/");
        EXPECT_EQ(row.destination_label, "mem:/dst");
        EXPECT_EQ(row.kind, TransferKind::Move);
        EXPECT_EQ(row.current, "mem:/a");
        EXPECT_EQ(row.total_bytes, 10u);
        EXPECT_EQ(row.bytes_done, 4u);
        EXPECT_EQ(row.files_done, 1u);
        EXPECT_EQ(row.files_total, 3u);
        EXPECT_EQ(row.scanned, 3u);
        EXPECT_TRUE(row.multi_item);
        // Holds for the paused AwaitingDecision case too: pausing changes the status but doesn't
        // hide the conflict.
        EXPECT_EQ(row.pending_conflict.has_value(), c.phase == TransferPhase::AwaitingDecision);
        *worker.done = true;
        // Needs done to be set first; the body loops until then and the join would not return.
        std::move(*e.handle).join();
    }
}

// With no handle, the status comes from the flags: paused beats queued, and neither gives Waiting.
// Labels and kind come from the request, totals from the plan, and without a plan the total is
// absent rather than 0.
TEST(transfer_task_rows, PendingRowComesFromTheRequestAndTheStoredPlan) {
    TestMount m;
    TransferPlan copy_plan;
    copy_plan.total_bytes = 9;
    // The row reports at least one file: this count of 0 is expected as files_total 1, while
    // scanned stays 0.
    copy_plan.file_count = 0;
    copy_plan.scanned = 0;
    copy_plan.multi_item = true;
    DeletePlan delete_plan;
    for (const char* p : {"/d", "/d/a", "/d/b"})
        delete_plan.entries.push_back(PlannedEntry{0, PlannedFile{{}, vp(p), vp("/"), 0, false}});
    delete_plan.total_bytes = 7;
    // Differs from the three entries on purpose of telling them apart: files_total must be 3, the
    // number of entries, and scanned must be 2.
    delete_plan.scanned = 2;
    struct Case {
        PlanState plan;
        bool queued, paused;
        TaskStatus status;
        std::optional<std::uint64_t> total;
        std::uint64_t files_total, scanned;
        bool multi;
    };
    const Case cases[] = {
        {std::monostate{}, true, false, TaskStatus::Queued, std::nullopt, 0, 0, false},
        {std::monostate{}, true, true, TaskStatus::Paused, std::nullopt, 0, 0, false},
        {std::monostate{}, false, false, TaskStatus::Waiting, std::nullopt, 0, 0, false},
        {std::make_shared<const TransferPlan>(copy_plan), true, false, TaskStatus::Queued, 9, 1, 0,
         true},
        {std::make_shared<const DeletePlan>(delete_plan), false, true, TaskStatus::Paused, 7, 3, 2,
         false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        TaskEntry e;
        e.id = 9;
        e.request = copy_request(m);
        e.plan = c.plan;
        e.queued = c.queued;
        e.paused = c.paused;
        const TaskSnapshot row = TaskSnapshot::from_entry(e);
        EXPECT_EQ(static_cast<int>(row.status), static_cast<int>(c.status)) << "case " << i;
        EXPECT_EQ(row.total_bytes, c.total) << "case " << i;
        EXPECT_EQ(row.files_total, c.files_total) << "case " << i;
        EXPECT_EQ(row.scanned, c.scanned) << "case " << i;
        EXPECT_EQ(row.multi_item, c.multi) << "case " << i;
        // The phase stays Scanning even when a plan is already stored, since no worker has run
        // yet.
        EXPECT_EQ(row.phase, TransferPhase::Scanning) << "case " << i;
        EXPECT_EQ(row.bytes_done, 0u) << "case " << i;
        EXPECT_EQ(row.files_done, 0u) << "case " << i;
        EXPECT_EQ(row.destination_label, "mem:/dst") << "case " << i;
        EXPECT_EQ(row.kind, TransferKind::Move) << "case " << i;
        EXPECT_TRUE(row.current.empty()) << "case " << i;
    }
}

// A completed row is drawn as finished whatever the last snapshot had reached: 40 of 100 bytes
// becomes 100, and 2 of 5 files becomes 5. The current path and the pending conflict are dropped,
// while the phase still tells that the task was cancelled. The destination label is the snapshot's
// "Trash", not the request's "mem:/dst".
TEST(transfer_task_rows, CompletedRowShowsFullProgressAndKeepsThePhase) {
    TestMount m;
    TransferSnapshot last;
    last.total_bytes = 100;
    last.bytes_done = 40;
    last.files_done = 2;
    last.files_total = 5;
    last.scanned = 5;
    last.current = "mem:/a";
    last.pending_conflict = PendingConflict{"x", "y"};
    last.destination_label = "Trash";
    last.kind = TransferKind::Delete;
    last.phase = TransferPhase::Cancelled;
    TaskEntry e;
    e.id = 2;
    e.request = copy_request(m);
    e.completed = true;
    e.paused = true;
    e.final_snapshot = last;
    TaskSnapshot row = TaskSnapshot::from_entry(e);
    EXPECT_EQ(row.status, TaskStatus::Completed) << "not paused, though the entry is";
    EXPECT_EQ(row.phase, TransferPhase::Cancelled);
    EXPECT_EQ(row.bytes_done, 100u);
    EXPECT_EQ(row.files_done, 5u);
    EXPECT_TRUE(row.current.empty());
    EXPECT_FALSE(row.pending_conflict.has_value());
    EXPECT_EQ(row.destination_label, "Trash");
    EXPECT_EQ(row.source_label, "mem:/") << "always the request's";

    // Without a total there is nothing to fill up to, so the row falls back to the 40 bytes
    // counted.
    e.final_snapshot->total_bytes.reset();
    row = TaskSnapshot::from_entry(e);
    EXPECT_EQ(row.bytes_done, 40u) << "without a total, the bytes that were done";
}

TEST(transfer_task_rows, CompletedEntryWithoutFinalSnapshotStops) {
    // This style runs the test program anew for the death check instead of only forking, which
    // matters because other tests here start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TaskEntry e;
    e.completed = true;
    // The statement runs in a child process, which must die with this text in its error output;
    // the test itself goes on.
    EXPECT_DEATH((void)TaskSnapshot::from_entry(e), "completed task snapshot");
}

// Two tasks are started as modal ones, but only the first has been through dispatch_queued, so it
// alone shows up in the rows.
TEST(transfer_task_rows, TheModalTaskHasNoRow) {
    TestMount m;
    m.fs().add_file("/a", "1");
    m.fs().add_file("/b", "1");
    TransferRequest r;
    r.kind = TransferKind::Delete;
    r.sources = {vp("/a")};
    r.src_fs = m.mount();
    r.delete_permanent = true;
    TaskManager tasks;
    EXPECT_TRUE(task_rows(tasks).empty());
    const std::uint64_t first = tasks.start_modal(r);
    // From here on the first task is a background one, which frees the modal place for the second
    // start_modal.
    tasks.dispatch_queued();
    r.sources = {vp("/b")};
    tasks.start_modal(r);
    const std::vector<TaskSnapshot> rows = task_rows(tasks);
    // An assertion that ends the test, because the next line indexes the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, first);
    tasks.cancel_modal();
}

}  // namespace
}  // namespace orvane::core::transfer
