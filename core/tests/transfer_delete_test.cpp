/*
 * Runs whole delete transfers on an in-memory mount. The Trash mode moves each selected entry in
 * one piece, while the permanent mode removes the planned files in batches and then the
 * directories, deepest first. run_now() starts the work at once, with a stored plan if one is
 * given; run_gated() stops at the Ready phase until a StartSignal or a cancel arrives. Gates and
 * faults stop a run at a chosen removal, so the counts, the call log and what is left on the mount
 * can be checked at that point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orvane/core/transfer/delete.hpp"
#include "orvane/core/transfer/scan.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::delete_request;
using testing::eventually;
using testing::TestMount;
using testing::vp;
using vfs::testing::MemoryOp;

// Spawned past the gate at once, as a started queued task is.
DetachedHandle run_now(const TransferRequest& r, PlanState plan = {}) {
    return TransferHandle::spawn_worker(r, std::move(plan), false, true).detach();
}

DetachedHandle run_gated(const TransferRequest& r) {
    return TransferHandle::spawn_worker(r, {}, true, false).detach();
}

bool finished(const DetachedHandle& h) {
    return eventually([&] { return h.is_finished(); });
}

bool reaches(const DetachedHandle& h, TransferPhase phase) {
    return eventually([&] { return h.phase() == phase; });
}

// The calls of one operation, in order, as "{op} {path}" lines.
std::vector<std::string> calls_of(TestMount& m, std::string_view op) {
    std::vector<std::string> out;
    for (const std::string& c : m.fs().calls()) {
        if (c.starts_with(op)) out.push_back(c);
    }
    return out;
}

// Four padded digits make name order the same as creation order, so an index tells the batch: with
// 512 files to a batch, /d/f0512 opens the second.
std::string file_name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "/d/f%04d", i);
    return buf;
}

// A directory /d of n files of two bytes each, created in name order.
void add_files(TestMount& m, int n) {
    for (int i = 0; i < n; ++i)
        m.fs().add_file(file_name(i), "xy");
}

// Keeps an expected error line out of the test output. gtest allows one stderr capture at a time,
// so the destructor has to end this one before the next begins.
struct Quiet {
    Quiet() { ::testing::internal::CaptureStderr(); }
    ~Quiet() { ::testing::internal::GetCapturedStderr(); }
};

// --- Trash mode ---------------------------------------------------------------------------

TEST(transfer_delete, TrashMovesEachSelectedEntryOnceAndCountsByEntries) {
    TestMount m;
    m.fs().add_file("/a", "1234");
    m.fs().add_file("/b", "12");
    for (int i = 0; i < 1000; ++i)
        m.fs().add_file("/c/f" + std::to_string(i), "xxxx");
    m.gate().hold(MemoryOp::RemoveAt, "/b");
    DetachedHandle h = run_now(delete_request(m, {vp("/a"), vp("/b"), vp("/c")}, false));
    ASSERT_TRUE(m.gate().wait_for_waiting());
    TransferSnapshot mid = h.snapshot();
    EXPECT_EQ(mid.files_total, 3u) << "the Trash mode counts selected entries";
    // 4 + 2 + 1000 x 4 bytes: the scan looks inside /c for the total although /c counts as one
    // entry.
    EXPECT_EQ(mid.total_bytes, 4006u);
    EXPECT_EQ(mid.files_done, 1u);
    // Progress goes by entries and not by their sizes: after one of three it shows 4006 / 3 = 1335
    // bytes, although a holds only 4.
    EXPECT_EQ(mid.bytes_done, 4006u / 3) << "files_done x total / sources";
    EXPECT_EQ(mid.current, "mem:/b");
    m.gate().release();
    ASSERT_TRUE(finished(h));
    const TransferSnapshot end = h.snapshot();
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(end.files_done, 3u);
    EXPECT_EQ(end.bytes_done, 4006u);
    EXPECT_EQ(m.fs().trashed(), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(calls_of(m, "remove_at").size(), 3u) << "one Trash move per selected entry";
    std::move(h).join();
}

TEST(transfer_delete, TrashOfEmptyFilesEndsAtOneByte) {
    TestMount m;
    for (const char* p : {"/a", "/b", "/c"})
        m.fs().add_file(p, "");
    m.gate().hold(MemoryOp::RemoveAt, "/c");
    DetachedHandle h = run_now(delete_request(m, {vp("/a"), vp("/b"), vp("/c")}, false));
    ASSERT_TRUE(m.gate().wait_for_waiting());
    // Empty files would give a total of 0, so 1 is used and the bar can still fill up. After two
    // of three entries 1 x 2 / 3 rounds down to 0, and the third brings it to 1.
    EXPECT_EQ(h.snapshot().total_bytes, 1u);
    EXPECT_EQ(h.snapshot().bytes_done, 0u);
    m.gate().release();
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.snapshot().bytes_done, 1u);
    std::move(h).join();
}

TEST(transfer_delete, TrashProgressDoesNotOverflow) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t done, total, sources, want;
    };
    // 2 x kMax does not fit in 64 bits, yet two thirds of kMax must come out exactly. Once done
    // equals sources the result is the whole total, with nothing lost to rounding, and zero
    // sources give 0 instead of a division by zero.
    for (const Case c :
         {Case{1, 10, 3, 3}, Case{2, kMax, 3, 12297829382473034410u}, Case{3, kMax, 3, kMax},
          Case{1, kMax - 1, 2, kMax / 2}, Case{0, kMax, 5, 0}, Case{0, 7, 0, 0}}) {
        EXPECT_EQ(trash_progress_bytes(c.done, c.total, c.sources), c.want)
            << c.done << " x " << c.total << " / " << c.sources;
    }
}

TEST(transfer_delete, FailedTrashMoveEndsTheRunAndRemovesNothing) {
    TestMount m;
    m.fs().add_file("/a", "1");
    m.fs().add_file("/b", "2");
    m.fs().add_file("/c", "3");
    m.fs().fail(MemoryOp::RemoveAt, "/b", vfs_types::ErrorCode::Access);
    Quiet quiet;
    DetachedHandle h = run_now(delete_request(m, {vp("/a"), vp("/b"), vp("/c")}, false));
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.take_error(), "permission denied");
    // Entries go in the order they were selected: a is already in the Trash and stays there, b
    // failed, and c was never tried.
    EXPECT_EQ(m.fs().trashed(), std::vector<std::string>{"/a"});
    EXPECT_TRUE(m.fs().exists("/b"));
    EXPECT_TRUE(m.fs().exists("/c"));
    EXPECT_EQ(h.snapshot().files_done, 1u);
    std::move(h).join();
}

TEST(transfer_delete, TrashOnAMountWithoutTrashIsNotSupportedAndNeverRemoves) {
    TestMount m;
    vfs_types::FsCapabilities caps = m.fs().fs_info().capabilities;
    // Only this flag changes. Without it a Trash request must fail; falling back to a permanent
    // removal would lose data the user meant to keep.
    caps.trash = false;
    m.set_capabilities(caps);
    m.fs().add_file("/a", "1");
    Quiet quiet;
    DetachedHandle h = run_now(delete_request(m, {vp("/a")}, false));
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.take_error(), "not supported");
    EXPECT_TRUE(m.fs().exists("/a"));
    std::move(h).join();
}

// --- Permanent mode -----------------------------------------------------------------------

TEST(transfer_delete, PermanentRemovesInBatchesAndACancelStopsAfterTheBatch) {
    TestMount m;
    add_files(m, 1300);
    // The first file of the second batch.
    m.gate().hold(MemoryOp::RemoveAt, file_name(512));
    DetachedHandle h = run_now(delete_request(m, {vp("/d")}, true));
    ASSERT_TRUE(m.gate().wait_for_waiting());
    const TransferSnapshot mid = h.snapshot();
    EXPECT_EQ(mid.files_total, 1301u) << "files and directories";
    // One whole batch of 512 files is counted, with 512 x 2 = 1024 bytes. The counts move only
    // when a batch is complete, while current already names the last file of the batch being
    // removed.
    EXPECT_EQ(mid.files_done, 512u);
    EXPECT_EQ(mid.bytes_done, 1024u);
    EXPECT_EQ(mid.current, "mem:" + file_name(1023)) << "the batch's last path";
    // The cancel is noticed between batches: the second runs to its end at f1023, and the third,
    // which would start at f1024, is not begun.
    h.cancel();
    m.gate().release();
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(h.phase(), TransferPhase::Cancelled);
    EXPECT_EQ(h.snapshot().files_done, 1024u) << "the batch in hand finishes";
    EXPECT_FALSE(m.fs().exists(file_name(1023)));
    EXPECT_TRUE(m.fs().exists(file_name(1024)));
    EXPECT_TRUE(m.fs().exists("/d"));
    std::move(h).join();
}

TEST(transfer_delete, PermanentRunWithoutInterruptionCountsEverything) {
    TestMount m;
    add_files(m, 1300);
    DetachedHandle h = run_now(delete_request(m, {vp("/d")}, true));
    ASSERT_TRUE(finished(h));
    const TransferSnapshot s = h.snapshot();
    EXPECT_EQ(h.take_error(), std::nullopt);
    // 1300 files and the directory /d, which counts as an entry but adds no bytes: 1300 x 2 =
    // 2600.
    EXPECT_EQ(s.files_done, 1301u);
    EXPECT_EQ(s.bytes_done, 2600u);
    EXPECT_EQ(s.total_bytes, 2600u);
    EXPECT_FALSE(m.fs().exists("/d"));
    std::move(h).join();
}

TEST(transfer_delete, FailingRemovalInTheThirdBatchCountsOnlyWholeBatches) {
    TestMount m;
    add_files(m, 1300);
    // The third batch starts at f1024, so f1024 to f1099 are removed before this one fails. The
    // counts stay at two whole batches, 1024 files and 2048 bytes.
    m.fs().fail(MemoryOp::RemoveAt, file_name(1100), vfs_types::ErrorCode::Access);
    ::testing::internal::CaptureStderr();
    DetachedHandle h = run_now(delete_request(m, {vp("/d")}, true));
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "transfer delete error: permission denied\n");
    EXPECT_EQ(h.take_error(), "permission denied");
    EXPECT_EQ(h.snapshot().files_done, 1024u);
    EXPECT_EQ(h.snapshot().bytes_done, 2048u);
    EXPECT_FALSE(m.fs().exists(file_name(1099))) << "removed before the failure, not counted";
    EXPECT_TRUE(m.fs().exists(file_name(1100)));
    EXPECT_TRUE(m.fs().exists(file_name(1101)));
    EXPECT_TRUE(m.fs().exists("/d"));
    std::move(h).join();
}

TEST(transfer_delete, DirectoriesGoDeepestFirstAfterTheFiles) {
    TestMount m;
    m.fs().add_file("/d/a", "abc");
    m.fs().add_file("/d/s/b", "de");
    m.fs().clear_calls();
    DetachedHandle h = run_now(delete_request(m, {vp("/d")}, true));
    ASSERT_TRUE(finished(h));
    // Both files go before any directory, even though /d/s/b lies deeper than /d/a; then /d/s goes
    // before its parent /d.
    EXPECT_EQ(calls_of(m, "remove_at"),
              (std::vector<std::string>{"remove_at /d/a", "remove_at /d/s/b", "remove_at /d/s",
                                        "remove_at /d"}));
    const TransferSnapshot s = h.snapshot();
    EXPECT_EQ(s.files_total, 4u);
    EXPECT_EQ(s.files_done, 4u);
    EXPECT_EQ(s.bytes_done, 5u);
    std::move(h).join();
}

TEST(transfer_delete, DeepestFirstSortIsStableByPathLength) {
    std::vector<PlannedEntry> entries;
    for (const char* p : {"/x", "/x/yy", "/x/f", "/x/zz", "/x/yy/q", "/w"}) {
        // /x/f is the one file in the list, so it must be missing from the directories and be the
        // only entry among the files.
        const bool dir = std::string_view(p) != "/x/f";
        entries.push_back(PlannedEntry{0, PlannedFile{{}, vp(p), vp("/"), 0, dir}});
    }
    std::vector<const PlannedFile*> dirs = collect_dir_entries(entries);
    // Sorting by path length is enough, because a path inside a directory is longer than the
    // directory's own. Equal lengths keep their input order: /x/yy stays before /x/zz, and /x
    // before /w.
    sort_deepest_first(dirs);
    std::vector<std::string> order;
    for (const PlannedFile* d : dirs)
        order.push_back(d->path.str());
    EXPECT_EQ(order, (std::vector<std::string>{"/x/yy/q", "/x/yy", "/x/zz", "/x", "/w"}));
    ASSERT_EQ(collect_file_entries(entries).size(), 1u);
    EXPECT_EQ(collect_file_entries(entries).front()->path.str(), "/x/f");
}

TEST(transfer_delete, CancelAtTheStartGateDeletesNothing) {
    TestMount m;
    m.fs().add_file("/d/a", "abc");
    DetachedHandle h = run_gated(delete_request(m, {vp("/d")}, true));
    ASSERT_TRUE(reaches(h, TransferPhase::Ready));
    // No StartSignal is ever sent here, so the cancel alone has to wake the worker from the gate.
    h.cancel();
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.phase(), TransferPhase::Cancelled);
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_TRUE(m.fs().exists("/d/a"));
    EXPECT_TRUE(calls_of(m, "remove_at").empty());
    std::move(h).join();
}

TEST(transfer_delete, PermanentToggleCountsUntilTheGateOpens) {
    // Toggled at the gate: the removal is permanent.
    {
        TestMount m;
        m.fs().add_file("/a", "1");
        DetachedHandle h = run_gated(delete_request(m, {vp("/a")}, false));
        ASSERT_TRUE(reaches(h, TransferPhase::Ready));
        // The request asked for the Trash. The mode is settled when the gate opens, so the change
        // has to be made before the StartSignal is sent.
        h.set_delete_permanent(true, true);
        h.start_sender().send(StartSignal{});
        ASSERT_TRUE(finished(h));
        EXPECT_FALSE(m.fs().exists("/a"));
        EXPECT_TRUE(m.fs().trashed().empty());
        std::move(h).join();
    }
    // Toggled once the work has begun: still the Trash.
    {
        TestMount m;
        m.fs().add_file("/a", "1");
        m.fs().add_file("/b", "2");
        m.gate().hold(MemoryOp::RemoveAt, "/a");
        DetachedHandle h = run_gated(delete_request(m, {vp("/a"), vp("/b")}, false));
        ASSERT_TRUE(reaches(h, TransferPhase::Ready));
        h.start_sender().send(StartSignal{});
        ASSERT_TRUE(m.gate().wait_for_waiting());
        // The first removal is already under way. b comes after the change and must still go to
        // the Trash, so that one run does not mix the two modes.
        h.set_delete_permanent(true, true);
        m.gate().release();
        ASSERT_TRUE(finished(h));
        EXPECT_EQ(m.fs().trashed(), (std::vector<std::string>{"/a", "/b"}));
        std::move(h).join();
    }
}

TEST(transfer_delete, StoredPlanIsUsedWithoutScanning) {
    TestMount m;
    m.fs().add_file("/d/a", "abc");
    // The scan made here reports to a shared state of its own, so the run below starts its counts
    // afresh.
    SharedState shared = testing::make_shared_state(TransferKind::Delete);
    std::atomic<bool> cancel{false}, pause{false};
    const std::vector<vfs::VPath> sources{vp("/d")};
    auto scanned = scan_for_delete(*m.mount(), sources, shared, cancel, pause);
    ASSERT_TRUE(scanned) << scanned.error();
    auto plan = std::make_shared<const DeletePlan>(std::move(*scanned));
    // Made after the scan: gone only because it lies inside a planned directory.
    m.fs().add_file("/d/late", "zz");
    m.fs().clear_calls();
    DetachedHandle h = run_now(delete_request(m, sources, true), plan);
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.take_error(), std::nullopt);
    // The log of removals equals the whole log, so the run made no other call on the mount, such
    // as listing a directory.
    EXPECT_EQ(calls_of(m, "remove_at"), m.fs().calls()) << "no second scan";
    EXPECT_FALSE(m.fs().exists("/d"));
    // The counts come from the plan, which holds /d and a. The late file is gone but was never
    // counted.
    EXPECT_EQ(h.snapshot().files_total, 2u);
    EXPECT_EQ(h.snapshot().files_done, 2u);
    std::move(h).join();
}

// --- Links and the root -------------------------------------------------------------------

TEST(transfer_delete, SelectedLinkIsRemovedAndItsTargetStays) {
    // A link to a directory, one to a file and one to nothing: each counts as a single entry and
    // is removed without being followed.
    for (const char* target : {"/t", "/tf", "/nowhere"}) {
        TestMount m;
        m.fs().add_file("/t/inside", "keep");
        m.fs().add_file("/tf", "keep");
        m.fs().add_symlink("/sel", target);
        DetachedHandle h = run_now(delete_request(m, {vp("/sel")}, true));
        ASSERT_TRUE(finished(h)) << target;
        EXPECT_EQ(h.take_error(), std::nullopt) << target;
        EXPECT_FALSE(m.fs().exists("/sel")) << target;
        EXPECT_EQ(m.fs().content("/t/inside"), "keep") << target;
        EXPECT_EQ(m.fs().content("/tf"), "keep") << target;
        EXPECT_EQ(h.snapshot().files_done, 1u) << target;
        std::move(h).join();
    }
}

TEST(transfer_delete, LinkInsideATreeLeavesTheDirectoryItPointsTo) {
    TestMount m;
    m.fs().add_file("/outside/keep", "k");
    m.fs().add_file("/d/a", "1");
    // If the scan followed this link, /outside/keep would land in the plan and be removed with the
    // rest.
    m.fs().add_symlink("/d/out", "/outside");
    DetachedHandle h = run_now(delete_request(m, {vp("/d")}, true));
    ASSERT_TRUE(finished(h));
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_FALSE(m.fs().exists("/d"));
    EXPECT_EQ(m.fs().content("/outside/keep"), "k");
    std::move(h).join();
}

TEST(transfer_delete, MountRootIsRefusedBeforeAnythingIsTouched) {
    for (const bool permanent : {true, false}) {
        TestMount m;
        m.fs().add_file("/a", "1");
        m.fs().clear_calls();
        ::testing::internal::CaptureStderr();
        // The root stands second, so the whole selection has to be checked before /a is touched.
        DetachedHandle h = run_now(delete_request(m, {vp("/a"), vp("/")}, permanent));
        ASSERT_TRUE(finished(h));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "transfer delete error: " + std::string(kDeleteRootRefused) + "\n");
        EXPECT_EQ(h.take_error(), std::string(kDeleteRootRefused)) << permanent;
        // The run ends in the phase it started its scan in, and the empty log shows that not even
        // a lookup was made.
        EXPECT_EQ(h.phase(), TransferPhase::Scanning);
        EXPECT_TRUE(m.fs().calls().empty()) << m.fs().calls().front();
        EXPECT_TRUE(m.fs().exists("/a"));
        std::move(h).join();
    }
}

}  // namespace
}  // namespace orvane::core::transfer
