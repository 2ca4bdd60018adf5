/*
 * Follows a directory's size from the scan that adds up its files to the panel that shows it.
 * begin_dir_size_scan queues the row under the cursor, take_pending_dir_size hands out a job, and
 * its result goes back through apply_dir_size_outcome. Only one job is out at a time: even a
 * cancelled one blocks the next until its outcome has been applied. The job's generation lets the
 * panel drop a result that belongs to a listing from before a reload.
 */
#include <gtest/gtest.h>

#include "orvane/vfs/scan.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using ui_model::ListColumnId;

class PanelDirSizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sizes give each directory its own total: big holds 5 + 3 = 8 bytes on two levels,
        // small holds 1, and links holds just a link to a file of 1000 bytes outside /d.
        t.fs.add_file("/d/big/one", "12345");
        t.fs.add_file("/d/big/deep/two", "123");
        t.fs.add_dir("/d/small");
        t.fs.add_file("/d/small/x", "1");
        t.fs.add_file("/d/file", "1234567");
        t.fs.add_file("/target", std::string(1000, 'x'));
        t.fs.add_symlink("/d/links/to-target", "/target");
        mount = t.mount();
    }
    PanelState panel() {
        PanelState p = PanelState::open(mount, vp("/d"), {}, 0);
        p.background_listing = true;
        return p;
    }
    // Runs the next job to its end as the views do; gives the outcome's result.
    bool run_next(PanelState& p) {
        // Taking the job marks a scan as in flight, so it must be followed by the apply call below
        // or no further job is handed out.
        auto job = p.take_pending_dir_size();
        if (!job) return false;
        auto outcome = dir_size::scan_directory_bytes(*job->mount, job->path, *job->cancel);
        return p.apply_dir_size_outcome(job->generation, job->name, std::move(outcome));
    }
    TestFs t;
    MountRef mount;
};

TEST_F(PanelDirSizeTest, ScanTotals) {
    const std::atomic<bool> go{false};
    EXPECT_EQ(dir_size::scan_directory_bytes(*mount, vp("/d/big"), go), 8u);
    // A link to a large file measures nothing.
    EXPECT_EQ(dir_size::scan_directory_bytes(*mount, vp("/d/links"), go), 0u);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(dir_size::scan_directory_bytes(*mount, vp("/d/big"), stop).error(), "cancelled");
    // Only the start of the message is compared; what follows is the file system's own text for
    // the error.
    const auto missing = dir_size::scan_directory_bytes(*mount, vp("/d/none"), go);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().starts_with("scan root `" + mount->display_path(vp("/d/none")) + "`: "))
        << missing.error();
}

TEST_F(PanelDirSizeTest, ACancelledScanDoesNotWalkTheTree) {
    const std::atomic<bool> stop{true};
    // SetUp may have left calls in the log. After clearing it, an empty log shows that the flag is
    // read before the first access to the file system.
    t.fs.clear_calls();
    EXPECT_EQ(dir_size::scan_directory_bytes(*mount, vp("/d/big"), stop).error(), "cancelled");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(t.fs.calls().empty()) << t.fs.calls().front();
}

// A scan whose first batch comes and whose second fails.
class FailingScan final : public vfs::TreeScan {
  public:
    vfs::FsExpected<std::vector<vfs::ScannedEntry>> next_batch(std::size_t) override {
        // The counter is tested before it goes up: the first call sees 0 and delivers one file of
        // 5 bytes, and each later call fails.
        if (batches_++ > 0) return std::unexpected(vfs::FsError::other("disk went away"));
        vfs::ScannedEntry file{vp("/d/big/one"), {}};
        file.stat.size = 5;
        return std::vector<vfs::ScannedEntry>{file};
    }

  private:
    int batches_ = 0;
};

TEST_F(PanelDirSizeTest, ScanFailuresGoToStandardErrorAndTheStatusLine) {
    // The root's text, from a subdirectory that cannot be read (the walk runs before the
    // first batch), and the batch text of a scan that fails on its way.
    t.fs.fail(vfs::testing::MemoryOp::ReadDirectoryAt, "/d/big/deep", vfs_types::ErrorCode::Access);
    const std::atomic<bool> go{false};
    const auto root = dir_size::scan_directory_bytes(*mount, vp("/d/big"), go);
    ASSERT_FALSE(root);
    const std::string big = mount->display_path(vp("/d/big"));
    EXPECT_TRUE(root.error().starts_with("scan root `" + big + "`: ")) << root.error();
    // The message names the subdirectory that failed as well as the root the user asked for.
    EXPECT_NE(root.error().find(mount->display_path(vp("/d/big/deep"))), std::string::npos)
        << root.error();
    FailingScan failing;
    // The first batch has already brought 5 bytes when the second fails; the result is the error
    // and not that partial sum.
    const auto batch = dir_size::sum_scanned_bytes(failing, big, go);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), "scan batch under `" + big + "`: disk went away");

    // Both texts go through a new panel each, so a status message from the first round cannot
    // satisfy the second.
    for (const std::string& error : {root.error(), batch.error()}) {
        PanelState p = panel();
        p.cursor = 1;
        ASSERT_TRUE(p.begin_dir_size_scan());
        auto job = p.take_pending_dir_size();
        ASSERT_TRUE(job);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(p.apply_dir_size_outcome(job->generation, job->name, std::unexpected(error)));
        const std::string want = "directory size scan for `big` (listing `" +
                                 mount->display_path(vp("/d")) + "`): " + error;
        // Standard error and the status line carry the same text; only the printed one has the
        // prefix and the line break.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "orvane [dir size scan]: " + want + "\n");
        EXPECT_EQ(p.status_message, want);
        EXPECT_TRUE(p.dir_sizes.empty()) << "no partial total";
    }
}

TEST_F(PanelDirSizeTest, ToggleQueuedAndCancelRunning) {
    PanelState p = panel();
    // The cursor positions below depend on this order: 0 is the parent row, 1 big, 2 links, 3
    // small and 4 the file.
    ASSERT_EQ(row_names(p.entries), ".. big/ links/ small/ file");
    p.cursor = 1;
    EXPECT_TRUE(p.begin_dir_size_scan());
    p.cursor = 3;
    EXPECT_TRUE(p.begin_dir_size_scan());
    EXPECT_EQ(p.dir_size_requests.size(), 2u);
    // The call works as a switch: on a queued row it takes the request back and still returns
    // true, while false means that the row cannot be measured or needs no scan.
    EXPECT_TRUE(p.begin_dir_size_scan());  // again: dequeued
    EXPECT_EQ(p.dir_size_requests.size(), 1u);
    p.cursor = 4;
    EXPECT_FALSE(p.begin_dir_size_scan());  // a file
    p.cursor = 0;
    EXPECT_FALSE(p.begin_dir_size_scan());  // the parent row

    // Only big is left in the queue, since small was taken out again.
    auto job = p.take_pending_dir_size();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->name, "big");
    EXPECT_TRUE(p.dir_size_in_flight);
    p.cursor = 1;
    EXPECT_TRUE(p.begin_dir_size_scan());  // the running one: cancelled
    // The job and the panel share the flag, so a cancel from the panel reaches a scan that is
    // already running.
    EXPECT_TRUE(job->cancel->load());
    p.cursor = 3;
    EXPECT_TRUE(p.begin_dir_size_scan());
    EXPECT_FALSE(p.take_pending_dir_size());  // no overlap with the cancelled scan
    auto outcome = dir_size::scan_directory_bytes(*job->mount, job->path, *job->cancel);
    ::testing::internal::CaptureStderr();
    // Applying the cancelled outcome returns false, but it also frees the slot, which is what lets
    // small run below.
    EXPECT_FALSE(p.apply_dir_size_outcome(job->generation, job->name, std::move(outcome)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a cancellation is silent
    EXPECT_FALSE(p.status_message);
    EXPECT_TRUE(run_next(p));
    EXPECT_EQ(p.dir_sizes.get(mount->id(), "/d/small"), 1u);
    p.cursor = 3;
    EXPECT_FALSE(p.begin_dir_size_scan());  // known
}

TEST_F(PanelDirSizeTest, AReloadCancelsAndEmptiesTheQueue) {
    PanelState p = panel();
    p.cursor = 1;
    p.begin_dir_size_scan();
    p.cursor = 3;
    p.begin_dir_size_scan();
    auto job = p.take_pending_dir_size();
    ASSERT_TRUE(job);
    p.schedule_listing_reload();
    EXPECT_TRUE(job->cancel->load());
    EXPECT_TRUE(p.dir_size_requests.empty());
    EXPECT_FALSE(p.dir_size_current);
    // The reload forgets the current request, but the scan itself may still be running, so the
    // slot stays taken until its outcome arrives.
    EXPECT_TRUE(p.dir_size_in_flight);
    EXPECT_FALSE(p.take_pending_dir_size());
    // Even a total of the old generation is dropped.
    EXPECT_FALSE(p.apply_dir_size_outcome(job->generation, job->name, 8u));
    EXPECT_FALSE(p.dir_size_in_flight);
    EXPECT_TRUE(p.dir_sizes.empty());
}

TEST_F(PanelDirSizeTest, ATotalResortsBySizeAndBelongsToItsMount) {
    PanelState p = panel();
    ASSERT_TRUE(run_stat_pass(p));
    p.cycle_sort(ListColumnId::Size);  // descending
    // No directory has a total yet, so they keep their name order, ahead of the file.
    EXPECT_EQ(row_names(p.entries), ".. big/ links/ small/ file");
    p.cursor = 3;  // small
    p.begin_dir_size_scan();
    EXPECT_TRUE(run_next(p));
    // One measured byte is enough to put small above the unmeasured directories. The 7-byte file
    // stays last, because directories come first whatever their size.
    EXPECT_EQ(row_names(p.entries), ".. small/ big/ links/ file");
    // The cursor follows the entry through the new sort, from row 3 to row 1.
    EXPECT_EQ(p.entries[p.cursor].name, "small");

    // The same path on another mount has no total and can be measured.
    TestFs other;
    other.fs.add_file("/d/small/y", "123456789");
    PanelState q = PanelState::open(other.mount("other-1", "other://x"), vp("/d"), {}, 0);
    // The copied totals include one for /d/small under the first mount's id. A lookup by path
    // alone would find it here and show a wrong size.
    q.dir_sizes = p.dir_sizes;
    q.cursor = 1;
    EXPECT_FALSE(q.visible_rows()[1].dir_size);
    EXPECT_TRUE(q.begin_dir_size_scan());
}

}  // namespace
}  // namespace orvane::core::panel
