/*
 * Checks what a transfer handle shows and changes while its worker runs, after it has finished and
 * when the handle is dropped. Small bodies stand in for the real work, and many of them block on a
 * gate, so the test can look at or edit the shared state at a known point. Once the gate opens,
 * the body calls finish_worker and the thread ends. A test that holds a gate must open it before
 * join, or join would wait forever.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "orvane/core/transfer/transfer.hpp"
#include "orvane/core/transfer/worker.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::eventually;
using testing::TestMount;
using testing::vp;
using Gate = std::shared_ptr<std::atomic<bool>>;

// Shared ownership keeps the flag alive for a worker that may outlast the test's scope. False
// means closed.
Gate closed_gate() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Blocks only while the value is false, so a gate opened before the worker gets here is not
// missed.
void wait_open(const Gate& gate) {
    gate->wait(false);
}

// The store has to come before the notify: a woken waiter looks at the value again and would go
// back to sleep if it were still false.
void open_gate(const Gate& gate) {
    gate->store(true);
    gate->notify_all();
}

// A body that waits for the gate, then sets the phase Running and finishes with error.
WorkerBody finish_when_open(Gate gate, std::optional<std::string> error = std::nullopt) {
    return [gate, error](WorkerInputs& in) {
        wait_open(gate);
        // The lock is held for this statement only, so it is free again when finish_worker updates
        // the same state.
        in.shared->lock()->phase = TransferPhase::Running;
        finish_worker(in.shared, error, *in.cancel);
    };
}

WorkerBody finish_at_once(std::optional<std::string> error = std::nullopt) {
    // The gate is open before the worker exists, so its wait returns at once.
    auto open = closed_gate();
    open_gate(open);
    return finish_when_open(open, std::move(error));
}

// A null dst leaves dst_fs unset, as the delete tests need. Ids and labels are fixed texts that do
// not follow the mounts passed in.
TransferRequest request_of(TransferKind kind, const TestMount& src, const TestMount* dst) {
    TransferRequest r;
    r.kind = kind;
    r.sources = {vp("/a")};
    r.destination = vp("/dst");
    r.source_dir = vp("/");
    r.source_mount_id = "mem-1";
    r.destination_mount_id = "mem-2";
    r.destination_label = "mem:/dst";
    r.source_label = "mem:/";
    r.names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"});
    r.src_fs = src.mount();
    if (dst) r.dst_fs = dst->mount();
    r.preserve_owner = false;
    return r;
}

// The bodies in these tests never look at the start queue, so they run without a signal even
// though wait_for_start is true.
DetachedHandle spawn(const TransferRequest& r, WorkerBody body) {
    return TransferHandle::spawn_worker_with(r, {}, true, false, std::move(body)).detach();
}

bool finished(const DetachedHandle& h) {
    return eventually([&] { return h.is_finished(); });
}

TEST(transfer_handle, FreshSnapshotShowsTheRequest) {
    TestMount src, dst;
    auto caps = vfs_types::FsCapabilities::all();
    // Only chown is switched off, so the snapshot must show dest_can_chown false while the other
    // two capabilities stay true.
    caps.chown = false;
    dst.set_capabilities(caps);
    const TransferRequest r = request_of(TransferKind::Copy, src, &dst);
    auto gate = closed_gate();
    DetachedHandle h = spawn(r, finish_when_open(gate));
    // Taken while the worker is held, so it shows the state before any work. Opening the gate
    // afterwards does not alter this copy.
    const TransferSnapshot s = h.snapshot();
    // Held at the gate, the worker cannot have finished yet.
    EXPECT_FALSE(h.is_finished());
    open_gate(gate);
    EXPECT_EQ(s.phase, TransferPhase::Scanning);
    EXPECT_EQ(s.kind, TransferKind::Copy);
    EXPECT_FALSE(s.total_bytes.has_value());
    EXPECT_EQ(s.bytes_done + s.files_done + s.files_total + s.scanned, 0u);
    EXPECT_EQ(s.current, "");
    EXPECT_FALSE(s.pending_conflict.has_value());
    EXPECT_FALSE(s.multi_item);
    EXPECT_EQ(s.destination_label, "mem:/dst");
    // Comparing shared pointers compares addresses, so equal contents in a second list would not
    // pass.
    EXPECT_EQ(s.names, r.names) << "the names list is shared, not copied";
    EXPECT_TRUE(s.preserve_attributes && s.preserve_permissions && s.preserve_timestamps);
    EXPECT_FALSE(s.preserve_owner);
    EXPECT_TRUE(s.dest_can_chmod && s.dest_can_set_times);
    EXPECT_FALSE(s.dest_can_chown);
    ASSERT_TRUE(finished(h));
    std::move(h).join();
}

// A move or a delete takes entries away from the source directory, so its listing has to be loaded
// again; a copy leaves it as it was.
TEST(transfer_handle, ReloadSourceByKind) {
    struct Case {
        TransferKind kind;
        bool reload;
    };
    for (const Case c : {Case{TransferKind::Copy, false}, Case{TransferKind::Move, true},
                         Case{TransferKind::Delete, true}}) {
        TestMount src, dst;
        DetachedHandle h = spawn(request_of(c.kind, src, &dst), finish_at_once());
        EXPECT_EQ(h.reload_source(), c.reload) << transfer_kind_label(c.kind);
        std::move(h).join();
    }
}

TEST(transfer_handle, CancelBeforeTheFinishShowsCancelledAtOnce) {
    TestMount src, dst;
    auto gate = closed_gate();
    DetachedHandle h = spawn(request_of(TransferKind::Copy, src, &dst), finish_when_open(gate));
    // The handle writes Cancelled itself. Once the gate opens, the body sets Running, and
    // finish_worker puts Cancelled back because the cancel flag is set.
    h.cancel();
    // The worker has not reacted yet: it is still waiting for the gate.
    EXPECT_EQ(h.phase(), TransferPhase::Cancelled);
    open_gate(gate);
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.phase(), TransferPhase::Cancelled) << "finish_worker writes it again";
    EXPECT_EQ(h.take_error(), std::nullopt);
    std::move(h).join();
}

TEST(transfer_handle, CancelAfterTheFinishKeepsThePhase) {
    TestMount src, dst;
    DetachedHandle h = spawn(request_of(TransferKind::Copy, src, &dst), finish_at_once());
    ASSERT_TRUE(finished(h));
    // The finished state wins: a late cancel must not make a completed run look cancelled.
    h.cancel();
    EXPECT_EQ(h.phase(), TransferPhase::Running);
    std::move(h).join();
}

TEST(transfer_handle, ResolveWithNothingPendingKeepsThePhaseAndQueuesTheDecision) {
    TestMount src, dst;
    auto gate = closed_gate();
    // A plain optional is enough here, since the worker writes it before finish_worker and the
    // test reads it only after it has seen the finish.
    auto received = std::make_shared<std::optional<ConflictDecision>>();
    DetachedHandle h =
        spawn(request_of(TransferKind::Copy, src, &dst), [gate, received](WorkerInputs& in) {
            wait_open(gate);
            if (auto d = in.decisions.try_recv()) *received = *d;
            finish_worker(in.shared, std::nullopt, *in.cancel);
        });
    h.resolve(ConflictDecision::ReplaceAll);
    // Only a worker that awaits a decision is moved on to Running. Here it is still in Scanning
    // and stays there, while the decision waits in the queue until the body reads it.
    EXPECT_EQ(h.phase(), TransferPhase::Scanning);
    open_gate(gate);
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(*received, ConflictDecision::ReplaceAll);

    // After the end: no failure, and the pending conflict still goes.
    h.shared()->lock()->pending_conflict = PendingConflict{"a", "b"};
    // The worker has finished and may no longer receive, so sending the decision has to cope with
    // a closed channel.
    h.resolve(ConflictDecision::Skip);
    h.cancel();
    EXPECT_FALSE(h.snapshot().pending_conflict.has_value());
    std::move(h).join();
}

TEST(transfer_handle, ResolveEndsAnAwaitedDecision) {
    TestMount src, dst;
    auto gate = closed_gate();
    DetachedHandle h = spawn(request_of(TransferKind::Copy, src, &dst), finish_when_open(gate));
    {
        // The guard must be gone before resolve is called, because resolve changes the same state
        // and would otherwise wait for a lock this thread still holds. That is why the block ends
        // first.
        auto inner = h.shared()->lock();
        inner->phase = TransferPhase::AwaitingDecision;
        inner->pending_conflict = PendingConflict{"mem:/a", "mem:/dst/a"};
    }
    h.resolve(ConflictDecision::Rename);
    const TransferSnapshot s = h.snapshot();
    EXPECT_EQ(s.phase, TransferPhase::Running);
    EXPECT_FALSE(s.pending_conflict.has_value());
    open_gate(gate);
    std::move(h).join();
}

// The stored flag is requested or not trash_available: without a trash, a delete is permanent even
// if that was not asked for. For example, false and false store true, while false and true store
// false.
TEST(transfer_handle, SetDeletePermanent) {
    struct Case {
        bool requested, trash_available, stored;
    };
    TestMount src;
    auto gate = closed_gate();
    DetachedHandle h =
        spawn(request_of(TransferKind::Delete, src, nullptr), finish_when_open(gate));
    // One handle goes through the rows in turn, so the second row also shows that a stored true
    // can go back to false.
    for (const Case c : {Case{false, false, true}, Case{false, true, false}, Case{true, true, true},
                         Case{true, false, true}}) {
        h.set_delete_permanent(c.requested, c.trash_available);
        EXPECT_EQ(h.snapshot().delete_permanent, c.stored)
            << "requested " << c.requested << ", trash " << c.trash_available;
    }
    open_gate(gate);
    std::move(h).join();
}

TEST(transfer_handle, PreserveSettersStoreTheirFlag) {
    TestMount src, dst;
    auto gate = closed_gate();
    DetachedHandle h = spawn(request_of(TransferKind::Copy, src, &dst), finish_when_open(gate));
    // Each setter gets the opposite of the starting value, which is true for the first three flags
    // and false for the owner, so a setter that did nothing would be noticed.
    h.set_preserve_attributes(false);
    h.set_preserve_permissions(false);
    h.set_preserve_timestamps(false);
    h.set_preserve_owner(true);
    const TransferSnapshot s = h.snapshot();
    EXPECT_FALSE(s.preserve_attributes || s.preserve_permissions || s.preserve_timestamps);
    EXPECT_TRUE(s.preserve_owner);
    open_gate(gate);
    std::move(h).join();
}

TEST(transfer_handle, TakeErrorKeepsTheText) {
    TestMount src, dst;
    // This worker has finished before the capture begins, so the captured text can come only from
    // the failing one.
    DetachedHandle ok = spawn(request_of(TransferKind::Copy, src, &dst), finish_at_once());
    ASSERT_TRUE(finished(ok));
    EXPECT_EQ(ok.take_error(), std::nullopt);

    ::testing::internal::CaptureStderr();
    DetachedHandle failed =
        spawn(request_of(TransferKind::Move, src, &dst), finish_at_once("permission denied"));
    ASSERT_TRUE(finished(failed));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "transfer move error: permission denied\n");
    EXPECT_EQ(failed.take_error(), "permission denied");
    // Reading the error does not use it up, unlike take_plan, which gives its plan away once.
    EXPECT_EQ(failed.take_error(), "permission denied");
    std::move(ok).join();
    std::move(failed).join();
}

TEST(transfer_handle, TakePlanOnce) {
    TestMount src, dst;
    auto gate = closed_gate();
    DetachedHandle h = spawn(request_of(TransferKind::Copy, src, &dst), finish_when_open(gate));
    auto plan = std::make_shared<const TransferPlan>();
    // Put in by hand because the body never plans anything. The closed gate keeps the worker away
    // from the state meanwhile.
    h.shared()->lock()->plan = plan;
    const PlanState first = take_plan(h.shared());
    ASSERT_TRUE(std::holds_alternative<TransferPlanPtr>(first));
    EXPECT_EQ(std::get<TransferPlanPtr>(first), plan) << "the same plan, not a copy";
    // The first call emptied the slot, so the second one finds no plan and returns the monostate.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(take_plan(h.shared())));
    open_gate(gate);
    std::move(h).join();
}

TEST(transfer_handle, DropWithoutDetachCancelsAndJoins) {
    TestMount src, dst;
    auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Kept outside the block so that the state can still be read after the handle is gone.
    SharedState shared;
    {
        TransferHandle h = TransferHandle::spawn_worker_with(
            request_of(TransferKind::Copy, src, &dst), {}, true, false,
            [saw_cancel, ended](WorkerInputs& in) {
                // Only the cancel flag ends this loop. If dropping the handle joined without
                // setting the flag first, the test would hang.
                while (!in.cancel->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                saw_cancel->store(true);
                finish_worker(in.shared, std::nullopt, *in.cancel);
                // Set after finish_worker, so finding it true right after the block shows that the
                // drop waited for the thread itself and not just for the finished state.
                ended->store(true);
            });
        shared = h.shared();
    }
    EXPECT_TRUE(saw_cancel->load());
    EXPECT_TRUE(ended->load()) << "the drop waited for the thread";
    EXPECT_EQ(shared->lock()->phase, TransferPhase::Cancelled);
}

TEST(transfer_handle, DropAfterDetachLeavesTheWorkerAlone) {
    TestMount src, dst;
    auto gate = closed_gate();
    SharedState shared;
    {
        TransferHandle h = TransferHandle::spawn_worker_with(
            request_of(TransferKind::Copy, src, &dst), {}, true, false, [gate](WorkerInputs& in) {
                wait_open(gate);
                finish_worker(in.shared, std::nullopt, *in.cancel);
            });
        // Both handles go out of scope while the gate is still closed. If either drop waited for
        // the worker, the test would never get to open_gate.
        DetachedHandle d = std::move(h).detach();
        shared = d.shared();
    }
    EXPECT_FALSE(shared->lock()->finished);
    EXPECT_NE(shared->lock()->phase, TransferPhase::Cancelled);
    open_gate(gate);
    EXPECT_TRUE(eventually([&] { return shared->lock()->finished; }));
    // The body never touches the phase, and a finish without a cancel leaves it alone, so the
    // starting phase remains.
    EXPECT_EQ(shared->lock()->phase, TransferPhase::Scanning) << "never cancelled";
}

// With no destination mount there is nothing to ask, so all three flags stay false.
TEST(transfer_handle, DeleteHasNoDestinationCapabilities) {
    TestMount src;
    DetachedHandle h = spawn(request_of(TransferKind::Delete, src, nullptr), finish_at_once());
    const TransferSnapshot s = h.snapshot();
    EXPECT_FALSE(s.dest_can_chmod || s.dest_can_set_times || s.dest_can_chown);
    std::move(h).join();
}

}  // namespace
}  // namespace orvane::core::transfer
