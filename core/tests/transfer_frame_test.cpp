/*
 * Runs transfer workers and checks how far each run gets, in which phase it stops and what error
 * text it leaves. Most tests plug their own work step into the frame, which shows whether the run
 * passed the start gate. The test thread steers the worker through the handle's start sender,
 * pause flag and cancel, then waits for the finish before it reads the results. Tests aimed at the
 * gate wait for Ready first, because until then the worker may still be planning.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "orvane/core/transfer/scan.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/core/transfer/worker.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::eventually;
using testing::TestMount;
using testing::vp;
using Work = std::function<StepResult(WorkerInputs&)>;

// What a test work step saw.
struct Seen {
    // The worker writes these and the test thread reads them, hence the atomics. The phase is
    // stored before ran, so whoever sees ran as true also sees the recorded phase.
    std::atomic<bool> ran{false};
    std::atomic<TransferPhase> phase{TransferPhase::Scanning};
};

// The copy and move frame with a work step of the test's own.
WorkerBody copy_frame_with(Work work) {
    // The steps refer to plan and in by reference, so they are valid only during this call. plan
    // starts out null and nothing_to_do dereferences it, so the plan step has to fill it first.
    return [work = std::move(work)](WorkerInputs& in) {
        TransferPlanPtr plan;
        FrameSteps steps;
        steps.plan = [&] { return plan_transfer(in, plan); };
        steps.nothing_to_do = [&] { return plan->top_items.empty(); };
        steps.work = [&] { return work(in); };
        run_frame(in, steps);
    };
}

// The returned step shares ownership of seen, so the record outlives whichever of the test and the
// worker ends first. The empty result means the step succeeded.
Work record_into(std::shared_ptr<Seen> seen) {
    return [seen](WorkerInputs& in) -> StepResult {
        seen->phase = in.shared->lock()->phase;
        seen->ran = true;
        return {};
    };
}

struct Fixture {
    TestMount src{"mem-1"};
    TestMount dst{"mem-2"};
    TransferRequest request;

    // The default request copies the three-byte file /a from one mount into /dst on the other.
    // Tests that need something else change the request before they spawn.
    Fixture() {
        src.fs().add_file("/a", "abc");
        dst.fs().add_dir("/dst");
        request.kind = TransferKind::Copy;
        request.sources = {vp("/a")};
        request.destination = vp("/dst");
        request.src_fs = src.mount();
        request.dst_fs = dst.mount();
    }

    // By default there is no stored plan and the gate waits for a signal. The handle is detached
    // at once, so each test has to join it explicitly.
    DetachedHandle spawn(WorkerBody body, PlanState plan = {}, bool wait_for_start = true,
                         bool start_now = false) {
        return TransferHandle::spawn_worker_with(request, std::move(plan), wait_for_start,
                                                 start_now, std::move(body))
            .detach();
    }
};

// The check sees only the phase at the moment it looks, so it suits a phase the worker stays in,
// such as Ready at a closed gate. A phase that passes quickly can be missed.
bool reaches(const DetachedHandle& h, TransferPhase phase) {
    return eventually([&] { return h.phase() == phase; });
}

bool finished(const DetachedHandle& h) {
    return eventually([&] { return h.is_finished(); });
}

// Describes the fixture's own file: 3 bytes is the length of "abc", and the counts of 1 match the
// single entry. The totals are set by hand and must be kept in step with the entries.
TransferPlanPtr one_item_plan() {
    TransferPlan plan;
    plan.top_items.push_back(TopItem{vp("/a"), "a", false, false});
    plan.files.push_back(PlannedEntry{0, PlannedFile{{}, vp("/a"), vp("/"), 3, false}});
    plan.total_bytes = 3;
    plan.file_count = 1;
    plan.scanned = 1;
    return std::make_shared<const TransferPlan>(std::move(plan));
}

// start_now wins over wait_for_start here: both are true and the work still runs without a signal.
// The totals in the snapshot come from the stored plan, and take_plan hands back the very same
// pointer.
TEST(transfer_frame, StoredPlanWithStartNowPublishesItAndSkipsTheGateAndTheScan) {
    Fixture f;
    // Forgets the calls recorded so far, so the empty list expected below speaks for the worker
    // alone.
    f.src.fs().clear_calls();
    auto seen = std::make_shared<Seen>();
    const TransferPlanPtr plan = one_item_plan();
    // No start signal is ever sent: a gate in the way would never open.
    DetachedHandle h = f.spawn(copy_frame_with(record_into(seen)), plan, true, true);
    ASSERT_TRUE(finished(h));
    EXPECT_TRUE(seen->ran);
    EXPECT_EQ(seen->phase, TransferPhase::Running);
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(f.src.fs().calls().empty()) << "scanned: " << f.src.fs().calls().front();
    const TransferSnapshot s = h.snapshot();
    EXPECT_EQ(s.total_bytes, 3u);
    EXPECT_EQ(s.files_total, 1u);
    EXPECT_EQ(std::get<TransferPlanPtr>(take_plan(h.shared())), plan);
    std::move(h).join();
}

// No plan is stored, so the run still scans before it comes to the open gate.
TEST(transfer_frame, WithoutWaitForStartTheGateIsOpen) {
    Fixture f;
    auto seen = std::make_shared<Seen>();
    DetachedHandle h = f.spawn(copy_frame_with(record_into(seen)), {}, false, false);
    ASSERT_TRUE(finished(h));
    EXPECT_TRUE(seen->ran);
    std::move(h).join();
}

TEST(transfer_frame, CancelAtTheGateEndsTheRunQuicklyWithoutWork) {
    Fixture f;
    auto seen = std::make_shared<Seen>();
    DetachedHandle h = f.spawn(copy_frame_with(record_into(seen)));
    ASSERT_TRUE(reaches(h, TransferPhase::Ready));
    // The clock starts only once the worker waits at the gate, so the limit measures how fast that
    // wait notices a cancel and not how long planning took.
    const auto cancelled_at = std::chrono::steady_clock::now();
    h.cancel();
    ASSERT_TRUE(finished(h));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(5));
    EXPECT_EQ(h.phase(), TransferPhase::Cancelled);
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_FALSE(seen->ran);
    std::move(h).join();
}

TEST(transfer_frame, ClosedStartChannelEndsTheRunInReady) {
    Fixture f;
    auto seen = std::make_shared<Seen>();
    DetachedHandle h = f.spawn(copy_frame_with(record_into(seen)));
    ASSERT_TRUE(reaches(h, TransferPhase::Ready));
    // Assigning an empty sender drops the handle's own one and closes the channel. The gate takes
    // this as the end of the run, but unlike a cancel it leaves the phase at Ready.
    h.start_sender() = Sender<StartSignal>();
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.phase(), TransferPhase::Ready);
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_FALSE(seen->ran);
    std::move(h).join();
}

TEST(transfer_frame, StartSignalDuringAPauseIsTakenWhenThePauseEnds) {
    Fixture f;
    auto seen = std::make_shared<Seen>();
    DetachedHandle h = f.spawn(copy_frame_with(record_into(seen)));
    ASSERT_TRUE(reaches(h, TransferPhase::Ready));
    // The pause has to be set before the signal is sent, or the gate could open in between.
    h.pause_flag()->store(true);
    h.start_sender().send(StartSignal{});
    // Several wait steps pass without the gate opening.
    std::this_thread::sleep_for(5 * kWaitStep);
    EXPECT_FALSE(seen->ran);
    EXPECT_EQ(h.phase(), TransferPhase::Ready);
    h.pause_flag()->store(false);
    ASSERT_TRUE(finished(h));
    EXPECT_TRUE(seen->ran);
    // A finished run that was not cancelled keeps the phase Running; the end shows only in
    // is_finished.
    EXPECT_EQ(h.phase(), TransferPhase::Running);
    std::move(h).join();
}

TEST(transfer_frame, OneSignalOpensTheGateAndASecondStaysQueued) {
    Fixture f;
    // Starts at -1 so that a work step that never ran is not taken for one that found the queue
    // empty.
    auto left = std::make_shared<std::atomic<int>>(-1);
    DetachedHandle h = f.spawn(copy_frame_with([left](WorkerInputs& in) -> StepResult {
        int n = 0;
        while (in.starts.try_recv())
            ++n;
        *left = n;
        return {};
    }));
    ASSERT_TRUE(reaches(h, TransferPhase::Ready));
    h.start_sender().send(StartSignal{});
    h.start_sender().send(StartSignal{});
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(left->load(), 1);
    std::move(h).join();
}

TEST(transfer_frame, CopyWithoutTopItemsEndsInScanning) {
    Fixture f;
    // The file copied into its own directory on the same mount is left out.
    f.request.destination = vp("/");
    f.request.dst_fs = f.request.src_fs;
    ::testing::internal::CaptureStderr();
    // The plan has no top items, so the run ends before the gate and needs no start signal. The
    // phase therefore never leaves Scanning.
    DetachedHandle h = TransferHandle::spawn_worker(f.request, {}, true, false).detach();
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const TransferSnapshot s = h.snapshot();
    EXPECT_EQ(s.phase, TransferPhase::Scanning);
    EXPECT_EQ(s.files_total, 1u) << "a copy's total is at least 1";
    EXPECT_EQ(h.take_error(), std::nullopt);
    std::move(h).join();
}

// The line on stderr is made of the transfer kind and the error text, while take_error returns the
// text alone. Planning fails before any totals are stored, so total_bytes stays empty.
TEST(transfer_frame, PlanFailureWritesOneLineAndStoresTheText) {
    Fixture f;
    f.request.sources = {vp("/missing")};
    ::testing::internal::CaptureStderr();
    DetachedHandle h = TransferHandle::spawn_worker(f.request, {}, true, false).detach();
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "transfer copy error: not found\n");
    EXPECT_EQ(h.take_error(), "not found");
    EXPECT_EQ(h.phase(), TransferPhase::Scanning);
    EXPECT_FALSE(h.snapshot().total_bytes.has_value()) << "nothing was published";
    std::move(h).join();
}

TEST(transfer_frame, FinishClearsAPendingConflictAndPrintsNothingWithoutError) {
    // Profiling may write to stderr as well, which would break the check for empty output.
    if (vfs::transfer_profile::enabled()) GTEST_SKIP() << "profiling is switched on";
    Fixture f;
    ::testing::internal::CaptureStderr();
    DetachedHandle h =
        f.spawn(copy_frame_with([](WorkerInputs& in) -> StepResult {
                    // Left behind on purpose: the step returns success without clearing the
                    // conflict, so the finish has to do it.
                    in.shared->lock()->pending_conflict = PendingConflict{"mem:/a", "mem:/dst/a"};
                    return {};
                }),
                {}, false, false);
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(h.snapshot().pending_conflict.has_value());
    std::move(h).join();
}

TEST(transfer_frame, ThrowingWorkStepFinishesWithItsText) {
    Fixture f;
    ::testing::internal::CaptureStderr();
    DetachedHandle h = f.spawn(copy_frame_with([](WorkerInputs&) -> StepResult {
                                   // Thrown on the worker's thread, where an exception that got
                                   // out would end the whole process. The frame turns it into the
                                   // run's error text instead.
                                   throw std::runtime_error("disk on fire");
                               }),
                               {}, false, false);
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "transfer copy error: disk on fire\n");
    EXPECT_EQ(h.take_error(), "disk on fire");
    std::move(h).join();
}

TEST(transfer_frame, MissingMountsEndTheRunWithTheirText) {
    struct Case {
        TransferKind kind;
        bool src, dst;
        const char* text;
    };
    // A delete needs just the source mount. The copy row lacks both mounts and reports src_fs,
    // which shows that the source is checked first; the move row has a source and so gets as far
    // as dst_fs.
    for (const Case c : {Case{TransferKind::Delete, false, false, "delete needs src_fs"},
                         Case{TransferKind::Copy, false, false, "copy/move needs src_fs"},
                         Case{TransferKind::Move, true, false, "copy/move needs dst_fs"}}) {
        Fixture f;
        f.request.kind = c.kind;
        if (!c.src) f.request.src_fs.reset();
        if (!c.dst) f.request.dst_fs.reset();
        ::testing::internal::CaptureStderr();
        DetachedHandle h = TransferHandle::spawn_worker(f.request, {}, true, false).detach();
        ASSERT_TRUE(finished(h)) << c.text;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.take_error(), c.text);
        std::move(h).join();
    }
}

}  // namespace
}  // namespace orvane::core::transfer
