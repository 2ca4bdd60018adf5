/*
 * Drives a TaskManager with delete and copy tasks on a test mount and checks how tasks pass
 * between modal, queued, running, paused and completed. Workers run on their own, but the manager
 * starts queued tasks, collects finished ones and reports hints and errors in poll, so such
 * changes show only after a poll. To catch a worker at a known point, a hold is put on one mount
 * operation before the worker can reach it; the test then waits until the worker stands at the
 * gate, acts, and releases it. The Tasks fixture wraps these steps and cleans up whatever is still
 * running at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/core/transfer/task_manager.hpp"
#include "orvane/core/transfer/task_snapshot.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::eventually;
using testing::TestMount;
using testing::vp;
using vfs::testing::MemoryOp;

// A manager driving delete tasks on one test mount. Whatever a test leaves running is
// let go and cancelled, and waited for, before the manager goes.
struct Tasks {
    // Declared before the manager and so destroyed after it: workers still use the mount until the
    // manager has joined them.
    TestMount m;
    std::unique_ptr<TaskManager> tasks = std::make_unique<TaskManager>();
    // Hints and errors gathered over all polls made through this fixture, since poll_until drops
    // the single results.
    PollResult seen;

    ~Tasks() {
        // The gate comes first: a worker held there cannot notice the cancel that follows.
        m.gate().release();
        // A test may have destroyed the manager itself already.
        if (!tasks) return;
        for (const TaskEntry& e : tasks->tasks()) {
            if (e.handle) e.handle->cancel();
        }
        // Waits without polling, so no queued task gets started in the meantime.
        eventually([&] {
            return std::ranges::all_of(tasks->tasks(), [](const TaskEntry& e) {
                return !e.handle || e.handle->is_finished();
            });
        });
        tasks.reset();
    }

    TransferRequest del(const std::string& path) const {
        TransferRequest r = testing::delete_request(m, {vp(path)}, true);
        r.source_label = "mem:/";
        return r;
    }

    // A copy of source into /out on the same mount.
    TransferRequest copy(const std::string& source) const {
        // Starts from the delete request for its source side and then changes what a copy needs;
        // both file systems are the same mount.
        TransferRequest r = del(source);
        r.kind = TransferKind::Copy;
        r.destination = vp("/out");
        r.destination_label = "mem:/out";
        r.dst_fs = r.src_fs;
        r.delete_permanent = false;
        return r;
    }

    // start_modal then dispatch_queued, as a drop from outside does.
    std::uint64_t queue(const std::string& path) {
        // The task leaves the modal slot whether or not its scan is done. No poll happens here, so
        // it does not start running yet.
        const std::uint64_t id = tasks->start_modal(del(path));
        tasks->dispatch_queued();
        return id;
    }

    // A delete made modal and given its go-ahead, held at the removal of held; with
    // background set it then runs in the background.
    std::uint64_t start_held(const std::string& path, const std::string& held, bool background) {
        // Set before the task starts, so the worker cannot slip past the removal.
        m.gate().hold(MemoryOp::RemoveAt, held);
        const std::uint64_t id = tasks->start_modal(del(path));
        // The go-ahead is given only once the plan is ready; reaches does not poll, so other
        // queued tasks stay where they are.
        EXPECT_TRUE(reaches(id, TransferPhase::Ready));
        tasks->proceed_modal();
        EXPECT_TRUE(m.gate().wait_for_waiting());
        // By now the worker is inside the removal, so this only frees the modal slot and does not
        // start the run.
        if (background) tasks->dispatch_run_now();
        return id;
    }

    PollResult poll() {
        PollResult r = tasks->poll();
        seen.hints.insert(seen.hints.end(), r.hints.begin(), r.hints.end());
        seen.errors.insert(seen.errors.end(), r.errors.begin(), r.errors.end());
        return r;
    }
    // Polls until cond holds after a poll; false after the timeout.
    bool poll_until(const std::function<bool()>& cond) {
        // Polls before it looks, so cond sees the outcome of the poll just made.
        return eventually([&] {
            poll();
            return cond();
        });
    }
    void poll_times(int n) {
        for (int i = 0; i < n; ++i)
            poll();
    }

    // An unknown id marks the test as failed but still gives an empty entry to read. A poll can
    // move or remove entries, so the tests look a task up again after each step instead of keeping
    // the reference.
    const TaskEntry& at(std::uint64_t id) const {
        const TaskEntry* e = tasks->find(id);
        EXPECT_NE(e, nullptr) << "no task " << id;
        // Static, because the returned reference has to outlive the call.
        static const TaskEntry none;
        return e ? *e : none;
    }
    bool has_worker(std::uint64_t id) const { return at(id).handle.has_value(); }
    bool reaches(std::uint64_t id, TransferPhase phase) const {
        // Watches the worker's progress without polling. The handle is checked first, as a task
        // without a worker has no phase to ask for.
        return eventually([&] { return has_worker(id) && at(id).handle->phase() == phase; });
    }
    // The task must have a worker: the empty handle is not checked for here.
    bool worker_paused(std::uint64_t id) const { return at(id).handle->pause_flag()->load(); }
    TaskStatus status(std::uint64_t id) const { return TaskSnapshot::from_entry(at(id)).status; }
    std::vector<std::uint64_t> order() const {
        std::vector<std::uint64_t> ids;
        for (const TaskEntry& e : tasks->tasks())
            ids.push_back(e.id);
        return ids;
    }
    // Counts how often exactly this directory was read, from the mount's call log. That tells
    // whether a task ran from a stored plan or scanned again.
    std::size_t scans_of(std::string_view path) {
        const std::string line = "read_directory_at " + std::string(path);
        const auto calls = m.fs().calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), line));
    }
};

TEST(transfer_tasks, IdsCountFromOneAndModalOperationsWithoutAModalTaskDoNothing) {
    Tasks t;
    t.tasks->proceed_modal();
    t.tasks->cancel_modal();
    t.tasks->dispatch_queued();
    t.tasks->dispatch_run_now();
    // No task has the id 7; controls for an unknown id are ignored.
    for (const TaskControl c : {TaskControl::Run, TaskControl::Pause, TaskControl::Requeue})
        t.tasks->task_control(7, c);
    const PollResult r = t.poll();
    EXPECT_TRUE(r.hints.empty());
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(t.tasks->tasks().empty());
    EXPECT_EQ(t.tasks->modal_id(), std::nullopt);

    t.m.fs().add_file("/a", "1");
    EXPECT_EQ(t.tasks->start_modal(t.del("/a")), 1u);
    t.tasks->cancel_modal();
    // The first task is gone by now, yet its number is not handed out again.
    EXPECT_EQ(t.tasks->start_modal(t.del("/a")), 2u) << "ids are never reused";
    EXPECT_EQ(t.tasks->modal_id(), 2u);
    t.tasks->cancel_modal();
    EXPECT_TRUE(t.tasks->tasks().empty());
}

TEST(transfer_tasks, CancelModalReturnsAtOnceWhileTheScanIsHeldAndLeavesNothing) {
    Tasks t;
    t.m.fs().add_file("/d/a", "1");
    t.m.gate().hold(MemoryOp::ReadDirectoryAt, "/d");
    t.tasks->start_modal(t.del("/d"));
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    t.tasks->cancel_modal();
    // The worker is still at the gate, so cancel_modal cannot have waited for it to end.
    EXPECT_EQ(t.m.gate().waiting(), 1u) << "returned while the scan is still held";
    EXPECT_TRUE(t.tasks->tasks().empty());
    EXPECT_EQ(t.tasks->modal_id(), std::nullopt);
    t.m.gate().release();
    // The stopped worker ends somewhere around these polls. Its task is no longer listed, so its
    // end may bring neither a hint nor an error.
    t.poll_times(3);
    EXPECT_TRUE(t.seen.hints.empty());
    EXPECT_TRUE(t.seen.errors.empty());
    EXPECT_TRUE(t.m.fs().exists("/d/a"));
}

TEST(transfer_tasks, DestroyingTheManagerJoinsTheStoppedWorkers) {
    Tasks t;
    t.m.fs().add_file("/d/a", "1");
    t.m.gate().hold(MemoryOp::ReadDirectoryAt, "/d");
    const std::uint64_t id = t.tasks->start_modal(t.del("/d"));
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    // Kept apart from the entry, which goes with cancel_modal, so that the worker's end can still
    // be seen.
    const SharedState shared = t.at(id).handle->shared();
    t.tasks->cancel_modal();
    // Released before the manager goes, as joining a worker that is still held would not come to
    // an end.
    t.m.gate().release();
    t.tasks.reset();
    EXPECT_TRUE(shared->lock()->finished) << "the worker had ended when the manager went";
}

TEST(transfer_tasks, QueueingAfterTheScanKeepsThePlan) {
    Tasks t;
    t.m.fs().add_file("/d/a", "123");
    const std::uint64_t id = t.tasks->start_modal(t.del("/d"));
    ASSERT_TRUE(t.reaches(id, TransferPhase::Ready));
    t.tasks->dispatch_queued();
    EXPECT_EQ(t.tasks->modal_id(), std::nullopt);
    // The worker that scanned is let go and its plan is moved into the entry, to be used by the
    // worker started later.
    EXPECT_FALSE(t.has_worker(id));
    EXPECT_TRUE(t.at(id).queued);
    ASSERT_TRUE(std::holds_alternative<DeletePlanPtr>(t.at(id).plan));
    const TaskSnapshot row = TaskSnapshot::from_entry(t.at(id));
    EXPECT_EQ(row.status, TaskStatus::Queued);
    // The 3 bytes of /d/a; files_total is 2 because a delete counts the directory as well.
    EXPECT_EQ(row.total_bytes, 3u);
    EXPECT_EQ(row.files_total, 2u);
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_EQ(t.scans_of("/d"), 1u) << "the queued task ran from its stored plan";
    EXPECT_FALSE(t.m.fs().exists("/d"));
}

TEST(transfer_tasks, QueueingDuringTheScanScansAgain) {
    Tasks t;
    t.m.fs().add_file("/d/a", "123");
    t.m.gate().hold(MemoryOp::ReadDirectoryAt, "/d");
    const std::uint64_t id = t.tasks->start_modal(t.del("/d"));
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    const SharedState first = t.at(id).handle->shared();
    t.tasks->dispatch_queued();
    EXPECT_EQ(t.m.gate().waiting(), 1u) << "returned while the scan is still held";
    EXPECT_FALSE(t.has_worker(id));
    // The scan was cut short, so there is no plan to keep. The row then has no byte total at all
    // rather than a zero, and no files.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(t.at(id).plan));
    const TaskSnapshot row = TaskSnapshot::from_entry(t.at(id));
    EXPECT_EQ(row.status, TaskStatus::Queued);
    EXPECT_EQ(row.total_bytes, std::nullopt);
    EXPECT_EQ(row.files_total, 0u);
    t.m.gate().release();
    // The stopped worker ends by itself, before the queue starts the next one.
    ASSERT_TRUE(eventually([&] { return first->lock()->finished; }));
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    // One read by the stopped worker and one by the worker the queue started.
    EXPECT_EQ(t.scans_of("/d"), 2u);
    EXPECT_FALSE(t.m.fs().exists("/d"));
}

TEST(transfer_tasks, RunNowDuringTheScanIsStartedByALaterPoll) {
    Tasks t;
    t.m.fs().add_file("/d/a", "1");
    t.m.gate().hold(MemoryOp::ReadDirectoryAt, "/d");
    const std::uint64_t id = t.tasks->start_modal(t.del("/d"));
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    t.tasks->dispatch_run_now();
    EXPECT_EQ(t.tasks->modal_id(), std::nullopt);
    // Not queued, yet not running either: the worker keeps scanning and gets its go-ahead from a
    // poll once it is ready, so until then it shows as waiting.
    EXPECT_FALSE(t.at(id).queued);
    EXPECT_EQ(t.status(id), TaskStatus::Waiting);
    t.m.gate().release();
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_FALSE(t.m.fs().exists("/d"));
}

TEST(transfer_tasks, QueuedTasksRunOneAfterAnotherAndNotWhileTheModalTaskIsOpen) {
    Tasks t;
    for (const char* p : {"/q1/a", "/q2/a", "/m/a"})
        t.m.fs().add_file(p, "1");
    const std::uint64_t q1 = t.queue("/q1");
    const std::uint64_t q2 = t.queue("/q2");
    // Opened before the first poll, so neither queued task had a chance to start.
    const std::uint64_t modal = t.tasks->start_modal(t.del("/m"));
    t.poll_times(5);
    ASSERT_TRUE(t.reaches(modal, TransferPhase::Ready));
    // Polled again now that the modal task is ready: it blocks the queue while scanning and also
    // while it waits for its go-ahead.
    t.poll_times(5);
    EXPECT_FALSE(t.has_worker(q1)) << "the open modal task counts as running";
    EXPECT_FALSE(t.has_worker(q2));

    // Set before the modal task goes, since its going is what lets the queue start q1.
    t.m.gate().hold(MemoryOp::RemoveAt, "/q1/a");
    t.tasks->cancel_modal();
    ASSERT_TRUE(t.poll_until([&] { return t.has_worker(q1); }));
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    t.poll_times(5);
    EXPECT_FALSE(t.has_worker(q2)) << "one queued task at a time";
    EXPECT_TRUE(t.at(q1).queued) << "a task the queue started keeps its flag";
    EXPECT_EQ(t.status(q1), TaskStatus::Running);
    t.m.gate().release();
    // Also stops once the list is empty, so a missed moment is caught by the next check and not by
    // the timeout.
    ASSERT_TRUE(t.poll_until([&] { return t.has_worker(q2) || t.tasks->tasks().empty(); }));
    ASSERT_FALSE(t.tasks->tasks().empty());
    EXPECT_TRUE(t.at(q1).completed) << "the second starts in the poll that collects the first";
    // The completed task is placed behind the one that is still pending.
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{q2, q1}));
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_FALSE(t.m.fs().exists("/q1"));
    EXPECT_FALSE(t.m.fs().exists("/q2"));
    EXPECT_TRUE(t.m.fs().exists("/m/a"));
}

TEST(transfer_tasks, RunOfAQueuedTaskStartsItAtOnceInFrontOfTheQueue) {
    Tasks t;
    for (const char* p : {"/r/a", "/q1/a", "/q2/a"})
        t.m.fs().add_file(p, "1");
    // Keeps one task running throughout, so the queue by itself would start nothing.
    const std::uint64_t r = t.start_held("/r", "/r/a", true);
    const std::uint64_t q1 = t.queue("/q1");
    const std::uint64_t q2 = t.queue("/q2");
    t.poll_times(3);
    EXPECT_FALSE(t.has_worker(q1)) << "something runs: the queue waits";
    // Run does not wait for the queue's turn: the worker is there without a poll, and the task is
    // no longer marked as queued.
    t.tasks->task_control(q2, TaskControl::Run);
    EXPECT_TRUE(t.has_worker(q2));
    EXPECT_FALSE(t.at(q2).queued);
    // The started task moves behind what already runs and ahead of what is still queued.
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{r, q2, q1}));
    ASSERT_TRUE(t.poll_until([&] { return !t.m.fs().exists("/q2"); }));
    // The held task r still counts as running, so the queue has not moved on to q1.
    EXPECT_TRUE(t.m.fs().exists("/q1/a"));
}

TEST(transfer_tasks, PauseRunAndRequeueWhileScanning) {
    Tasks t;
    t.m.fs().add_file("/d/a", "1");
    t.m.fs().add_file("/x/a", "1");
    // No poll comes between queueing and the pause, so the task is paused before it could start.
    const std::uint64_t x = t.queue("/x");
    t.tasks->task_control(x, TaskControl::Pause);
    t.m.gate().hold(MemoryOp::ReadDirectoryAt, "/d");
    const std::uint64_t id = t.tasks->start_modal(t.del("/d"));
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    t.tasks->dispatch_run_now();
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{id, x})) << "in front of the queue";

    t.tasks->task_control(id, TaskControl::Pause);
    // A pause is kept in two places, in the entry and in the worker's own flag, and Run has to
    // clear both.
    EXPECT_TRUE(t.at(id).paused);
    EXPECT_TRUE(t.worker_paused(id));
    EXPECT_EQ(t.status(id), TaskStatus::Paused);
    t.tasks->task_control(id, TaskControl::Run);
    EXPECT_FALSE(t.at(id).paused);
    EXPECT_FALSE(t.worker_paused(id));
    // Back to waiting, not running: the scan is still held.
    EXPECT_EQ(t.status(id), TaskStatus::Waiting);

    const SharedState first = t.at(id).handle->shared();
    t.tasks->task_control(id, TaskControl::Requeue);
    // Requeueing a scanning task drops its worker without waiting for it and forgets the
    // unfinished plan.
    EXPECT_EQ(t.m.gate().waiting(), 1u) << "returned while the scan is still held";
    EXPECT_FALSE(t.has_worker(id));
    EXPECT_TRUE(t.at(id).queued);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(t.at(id).plan));
    // It joins at the end, behind the paused task that was queued earlier.
    EXPECT_EQ(t.order(), (std::vector<std::uint64_t>{x, id}));
    t.m.gate().release();
    ASSERT_TRUE(eventually([&] { return first->lock()->finished; }));
    ASSERT_TRUE(t.poll_until([&] { return !t.m.fs().exists("/d"); }));
    EXPECT_TRUE(t.m.fs().exists("/x/a")) << "a paused queued task is skipped";
    // The queue passed over x but did not drop it; once the pause is lifted it can run.
    t.tasks->task_control(x, TaskControl::Run);
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_FALSE(t.m.fs().exists("/x"));
}

TEST(transfer_tasks, PauseRunAndRequeueWhileRunning) {
    Tasks t;
    t.m.fs().add_file("/d/a", "1");
    // The worker is held at the removal of the file; the directory itself comes after it as a
    // separate step.
    const std::uint64_t id = t.start_held("/d", "/d/a", true);

    // Sets the flag while the worker is still at the gate, so the worker meets the pause right
    // after the current batch.
    t.tasks->task_control(id, TaskControl::Pause);
    EXPECT_EQ(t.status(id), TaskStatus::Paused);
    t.m.gate().release();
    // The batch in hand finishes; the directory waits for the pause to end.
    ASSERT_TRUE(eventually([&] { return t.at(id).handle->snapshot().files_done == 1; }));
    EXPECT_TRUE(t.m.fs().exists("/d"));

    t.tasks->task_control(id, TaskControl::Requeue);
    EXPECT_TRUE(t.has_worker(id)) << "a running task pauses in place";
    EXPECT_TRUE(t.worker_paused(id));
    // The entry's own pause mark is replaced by the queued mark, but the worker stays paused, and
    // that is what the status shows.
    EXPECT_FALSE(t.at(id).paused);
    EXPECT_TRUE(t.at(id).queued);
    EXPECT_EQ(t.status(id), TaskStatus::Paused);
    // Nothing else runs, yet these polls do not resume the task; the Run below does.
    t.poll_times(5);
    EXPECT_TRUE(t.m.fs().exists("/d"));

    t.tasks->task_control(id, TaskControl::Run);
    EXPECT_FALSE(t.at(id).queued);
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_FALSE(t.m.fs().exists("/d"));
}

TEST(transfer_tasks, RequeueOfACancelledWorkerKeepsItUntilItEnds) {
    Tasks t;
    t.m.fs().add_file("/d/a", "1");
    const std::uint64_t id = t.start_held("/d", "/d/a", true);
    // Cancelled through the handle, so the manager's entry stays and still has its worker.
    t.at(id).handle->cancel();
    const TaskSnapshot row = TaskSnapshot::from_entry(t.at(id));
    // The phase is already Cancelled, but the worker has not ended, so the task still shows as
    // running.
    EXPECT_EQ(row.status, TaskStatus::Running);
    EXPECT_EQ(row.phase, TransferPhase::Cancelled);
    t.tasks->task_control(id, TaskControl::Requeue);
    EXPECT_TRUE(t.has_worker(id));
    // The worker is now both cancelled and paused; the cancel has to get through the pause, or the
    // list would not empty below.
    EXPECT_TRUE(t.worker_paused(id));
    t.m.gate().release();
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    // Only /d/a, the batch in hand, is removed.
    EXPECT_TRUE(t.m.fs().exists("/d")) << "the cancel ended the run after the batch";
    EXPECT_TRUE(t.seen.errors.empty());
}

TEST(transfer_tasks, AnUnconfirmedModalTaskWaitsPausedWhenADropIsQueued) {
    Tasks t;
    t.m.fs().add_file("/a", "1");
    t.m.fs().add_file("/b", "1");
    const std::uint64_t a = t.tasks->start_modal(t.del("/a"));
    ASSERT_TRUE(t.reaches(a, TransferPhase::Ready));
    // Starting b takes the modal slot from a, which has its plan but no go-ahead, so a is paused
    // and does not run on its own.
    const std::uint64_t b = t.queue("/b");
    EXPECT_TRUE(t.at(a).paused);
    EXPECT_TRUE(t.worker_paused(a));
    EXPECT_EQ(t.status(a), TaskStatus::Paused);
    // The entry of b can still be read here, because a is pending and keeps completed tasks in the
    // list.
    ASSERT_TRUE(t.poll_until([&] { return t.at(b).completed; }));
    EXPECT_FALSE(t.m.fs().exists("/b"));
    t.poll_times(10);
    EXPECT_TRUE(t.m.fs().exists("/a")) << "nobody said go";
    EXPECT_EQ(t.at(a).handle->phase(), TransferPhase::Ready);

    // Ready and paused: requeued, its plan is kept; run, it goes without scanning.
    t.tasks->task_control(a, TaskControl::Requeue);
    // Ready and not yet confirmed, the worker can be dropped, as its finished plan passes to the
    // entry.
    EXPECT_FALSE(t.has_worker(a));
    EXPECT_TRUE(std::holds_alternative<DeletePlanPtr>(t.at(a).plan));
    t.tasks->task_control(a, TaskControl::Pause);
    // A queued task without a worker can be paused too; the mark in the entry alone decides the
    // status.
    EXPECT_EQ(t.status(a), TaskStatus::Paused);
    t.tasks->task_control(a, TaskControl::Run);
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_FALSE(t.m.fs().exists("/a"));
}

TEST(transfer_tasks, AConfirmedModalTaskKeepsRunningWhenAnotherStarts) {
    Tasks t;
    t.m.fs().add_file("/a", "1");
    t.m.fs().add_file("/b", "1");
    // Still modal but already confirmed: that is the difference from a task that is merely ready.
    const std::uint64_t a = t.start_held("/a", "/a", false);
    const std::uint64_t b = t.tasks->start_modal(t.del("/b"));
    EXPECT_FALSE(t.at(a).paused);
    EXPECT_FALSE(t.worker_paused(a));
    t.m.gate().release();
    // Asks find first, as at would mark the test as failed if the entry were gone already.
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->find(a) == nullptr || t.at(a).completed; }));
    EXPECT_FALSE(t.m.fs().exists("/a"));
    // Collecting a must leave the modal slot alone, since b holds it by now.
    EXPECT_EQ(t.tasks->modal_id(), b);
}

TEST(transfer_tasks, AReadyTaskThatIsRunGetsItsStartSignal) {
    Tasks t;
    t.m.fs().add_file("/a", "1");
    t.m.fs().add_file("/b", "1");
    const std::uint64_t a = t.tasks->start_modal(t.del("/a"));
    ASSERT_TRUE(t.reaches(a, TransferPhase::Ready));
    // Pushes a out of the modal slot while it still lacks its go-ahead.
    t.tasks->start_modal(t.del("/b"));
    // Run has to lift the pause and also give the missing go-ahead; without the latter the worker
    // would stay at Ready.
    t.tasks->task_control(a, TaskControl::Run);
    ASSERT_TRUE(t.poll_until([&] { return !t.m.fs().exists("/a"); }));
    EXPECT_TRUE(t.m.fs().exists("/b")) << "the new modal task waits for its own go-ahead";
}

TEST(transfer_tasks, HintsNameTheDestinationAndTheSourceWhenItChanged) {
    Tasks t;
    t.m.fs().add_file("/src/a", "1");
    TransferRequest del = t.del("/src/a");
    del.source_dir = vp("/src");
    del.destination = vp("/");
    del.destination_mount_id = "mem-x";
    t.tasks->start_modal(del);
    ASSERT_TRUE(t.reaches(1, TransferPhase::Ready));
    t.tasks->proceed_modal();
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    // The delete changes its source directory, so that one is reported along with the destination,
    // each with its own mount id.
    EXPECT_EQ(t.seen.hints, (std::vector<ReloadHint>{{"mem-1", "/src"}, {"mem-x", "/"}}));

    // A copy changes only its destination (here: one with nothing to do).
    t.seen = {};
    TransferRequest copy;
    copy.kind = TransferKind::Copy;
    // Copying /src into / would put it onto itself, so it is left out and the plan is empty.
    copy.sources = {vp("/src")};
    copy.destination = vp("/");
    copy.source_dir = vp("/");
    copy.source_mount_id = "mem-1";
    copy.destination_mount_id = "mem-1";
    copy.src_fs = t.m.mount();
    copy.dst_fs = copy.src_fs;
    t.tasks->start_modal(copy);
    // No go-ahead was given: a task with an empty plan finishes by itself.
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_EQ(t.seen.hints, (std::vector<ReloadHint>{{"mem-1", "/"}}));
}

TEST(transfer_tasks, ErrorsOfFinishedTasksAreReturned) {
    Tasks t;
    ::testing::internal::CaptureStderr();
    t.queue("/missing");
    ASSERT_TRUE(t.poll_until([&] { return !t.seen.errors.empty(); }));
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(t.seen.errors.size(), 1u);
    // Only the beginning is compared, the part that names the step and the place that failed.
    EXPECT_TRUE(t.seen.errors[0].starts_with("scan lstat at `mem:/missing`")) << t.seen.errors[0];
    EXPECT_TRUE(t.tasks->tasks().empty()) << "the last pending task goes in the same poll";
}

TEST(transfer_tasks, CompletedTasksStayOnlyWhileAnotherIsPending) {
    Tasks t;
    t.m.fs().add_file("/a", "abc");
    t.m.fs().add_file("/b", "1");
    const std::uint64_t b = t.queue("/b");
    // The paused task stays pending for the first half of this test, which is what keeps the other
    // one in the list once it is completed.
    t.tasks->task_control(b, TaskControl::Pause);
    const std::uint64_t a = t.tasks->start_modal(t.del("/a"));
    ASSERT_TRUE(t.reaches(a, TransferPhase::Ready));
    t.tasks->proceed_modal();
    ASSERT_TRUE(t.poll_until([&] { return t.at(a).completed; }));
    EXPECT_EQ(t.tasks->modal_id(), std::nullopt);
    const TaskSnapshot done = TaskSnapshot::from_entry(t.at(a));
    EXPECT_EQ(done.status, TaskStatus::Completed);
    EXPECT_EQ(done.bytes_done, 3u);
    // Compared with each other, so that a completed row shows the full count.
    EXPECT_EQ(done.files_done, done.files_total);
    EXPECT_EQ(task_rows(*t.tasks).size(), 2u) << "no modal task: every task has a row";

    // Cleared so that the hint count below covers only what comes from here on.
    t.seen = {};
    t.tasks->task_control(b, TaskControl::Run);
    // The entry may be gone in the very poll that completes it, so a missing entry also ends the
    // wait.
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->find(b) == nullptr || t.at(b).completed; }));
    EXPECT_TRUE(t.tasks->tasks().empty()) << "both go in the poll that collects the last";
    EXPECT_EQ(t.seen.hints.size(), 2u);
}

TEST(transfer_tasks, AFinishedTaskIsNeverStartedAgain) {
    Tasks t;
    t.m.fs().add_file("/a", "1");
    t.m.fs().add_file("/b", "1");
    const std::uint64_t a = t.queue("/a");
    // A task still pending but paused: the queue may run, nothing is purged.
    const std::uint64_t b = t.start_held("/b", "/b", true);
    // A paused task does not block the queue, so a can run, but it is still pending, so a is not
    // removed once completed.
    t.tasks->task_control(b, TaskControl::Pause);
    ASSERT_TRUE(t.poll_until([&] { return t.at(a).completed; }));
    // The queued mark stays on a completed task, so the queue has to look at completed as well.
    EXPECT_TRUE(t.at(a).queued);
    // Puts a new file at the old path: a second run of the task would delete it.
    t.m.fs().add_file("/a", "new");
    t.poll_times(10);
    EXPECT_FALSE(t.has_worker(a));
    EXPECT_EQ(t.m.fs().content("/a"), "new");
    // An explicit Run must not revive the completed task either.
    t.tasks->task_control(a, TaskControl::Run);
    t.poll_times(3);
    EXPECT_EQ(t.m.fs().content("/a"), "new");
}

TEST(transfer_tasks, ACopyAskingAboutAConflictShowsStatusAwaitingDecision) {
    Tasks t;
    t.m.fs().add_file("/a", "new");
    // A file of the same name at the destination is what makes the copy ask.
    t.m.fs().add_file("/out/a", "old");
    const std::uint64_t id = t.tasks->start_modal(t.copy("/a"));
    ASSERT_TRUE(t.reaches(id, TransferPhase::Ready));
    t.tasks->proceed_modal();
    t.tasks->dispatch_run_now();
    ASSERT_TRUE(t.reaches(id, TransferPhase::AwaitingDecision));
    const TaskSnapshot row = TaskSnapshot::from_entry(t.at(id));
    EXPECT_EQ(row.status, TaskStatus::AwaitingDecision);
    // Both sides are given as labelled paths, the source first and then the file it would replace.
    EXPECT_EQ(row.pending_conflict, (PendingConflict{"mem:/a", "mem:/out/a"}));

    // Pause, run and requeue while the question is open: the worker stays and keeps asking.
    t.tasks->task_control(id, TaskControl::Pause);
    // The pause hides the open question in the status, while the phase remains AwaitingDecision;
    // Run brings the question back.
    EXPECT_EQ(t.status(id), TaskStatus::Paused);
    t.tasks->task_control(id, TaskControl::Run);
    EXPECT_EQ(t.status(id), TaskStatus::AwaitingDecision);
    t.tasks->task_control(id, TaskControl::Requeue);
    // A worker with an open question is already past its go-ahead, so requeueing pauses it instead
    // of dropping it.
    EXPECT_TRUE(t.has_worker(id));
    EXPECT_TRUE(t.worker_paused(id));
    EXPECT_TRUE(t.at(id).queued);
    EXPECT_EQ(t.status(id), TaskStatus::Paused);
    t.poll_times(3);
    EXPECT_EQ(t.at(id).handle->phase(), TransferPhase::AwaitingDecision);
    t.tasks->task_control(id, TaskControl::Run);
    EXPECT_EQ(t.status(id), TaskStatus::AwaitingDecision);
    // Answered only after Run has lifted the pause; the copy then replaces the old content and
    // ends.
    t.at(id).handle->resolve(ConflictDecision::Replace);
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    EXPECT_EQ(t.m.fs().content("/out/a"), "new");
}

TEST(transfer_tasks, RequeueDuringACopyPausesItInPlace) {
    Tasks t;
    // Three chunks of 65536 bytes, so that a pause can fall between two of them.
    t.m.fs().add_file("/big", std::string(3 * 65536, 'x'));
    t.m.fs().add_dir("/out");
    // Held by operation alone, without a path; set before the task starts, so the first chunk is
    // caught.
    t.m.gate().hold(MemoryOp::WriteStream);
    const std::uint64_t id = t.tasks->start_modal(t.copy("/big"));
    ASSERT_TRUE(t.reaches(id, TransferPhase::Ready));
    t.tasks->proceed_modal();
    t.tasks->dispatch_run_now();
    ASSERT_TRUE(t.m.gate().wait_for_waiting());
    t.tasks->task_control(id, TaskControl::Requeue);
    EXPECT_TRUE(t.has_worker(id)) << "the copy keeps its worker";
    EXPECT_TRUE(t.worker_paused(id));
    EXPECT_TRUE(t.at(id).queued);
    EXPECT_EQ(t.status(id), TaskStatus::Paused);
    t.m.gate().release();
    // The chunk in hand is written; the next waits for the pause to end.
    ASSERT_TRUE(eventually([&] { return t.at(id).handle->snapshot().bytes_done == 65536; }));
    t.poll_times(5);
    // Still one chunk after several polls: they do not resume the copy, and the paused worker
    // writes nothing more.
    EXPECT_EQ(t.at(id).handle->snapshot().bytes_done, 65536u);
    // The phase stays Running during the pause; only the status tells that the task is paused.
    EXPECT_EQ(t.at(id).handle->phase(), TransferPhase::Running);

    t.tasks->task_control(id, TaskControl::Run);
    ASSERT_TRUE(t.poll_until([&] { return t.tasks->tasks().empty(); }));
    // The copy went on from the second chunk: nothing is missing or written twice.
    EXPECT_EQ(t.m.fs().content("/out/big"), std::string(3 * 65536, 'x'));
    EXPECT_TRUE(t.seen.errors.empty());
}

}  // namespace
}  // namespace orvane::core::transfer
