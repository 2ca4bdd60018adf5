/*
 * Checks how a transfer is planned: the chosen sources are scanned on a test mount and become a
 * flat list of entries with totals, which is then published into the state shared with the task.
 * Planner bundles that state with the cancel and pause flags, and the helpers print entries as
 * text lines so that a whole plan compares at once. Other cases go straight to the single steps:
 * reading scan batches, making relative paths, publishing and picking the entries of one item.
 * Failure and cancel are told apart throughout: a failed stat gives an error, a cancel gives a
 * plan of what was complete by then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "orvane/core/transfer/scan.hpp"
#include "orvane/vfs/scan.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::make_shared_state;
using testing::MemoryOp;
using testing::TestMount;
using testing::vp;
using vfs_types::ErrorCode;

std::vector<vfs::VPath> paths(std::initializer_list<const char*> texts) {
    std::vector<vfs::VPath> out;
    for (const char* t : texts)
        out.push_back(vp(t));
    return out;
}

// One line per entry: "index rel_path path [dir|link] size".
std::vector<std::string> lines(const std::vector<PlannedEntry>& entries) {
    std::vector<std::string> out;
    for (const PlannedEntry& e : entries) {
        // A directory is named first, then a link; a plain file gets no word, which leaves a line
        // such as "0 /f /d/f 5".
        std::string kind = e.file.is_dir ? " dir" : e.file.is_symlink() ? " link" : "";
        out.push_back(std::to_string(e.index) + " " + e.file.rel_path.str() + " " +
                      e.file.path.str() + kind + " " + std::to_string(e.file.size));
    }
    return out;
}

// Shows what was planned at the top level, so a source that was left out is simply absent from the
// result.
std::vector<std::string> top_names(const TransferPlan& plan) {
    std::vector<std::string> out;
    for (const TopItem& t : plan.top_items) {
        out.push_back(t.source.str() + (t.is_dir ? " dir" : "") + (t.is_symlink ? " link" : ""));
    }
    return out;
}

// Holds what one planning run needs besides its mounts. The flags and the running count stay as a
// run leaves them, so a fresh Planner is made for each run.
struct Planner {
    SharedState shared = make_shared_state();
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};

    std::expected<TransferPlan, std::string> plan(const vfs::Mount& src,
                                                  const std::vector<vfs::VPath>& sources,
                                                  const vfs::Mount& dst, const char* destination) {
        return build_plan(src, sources, dst, vp(destination), shared, cancel, pause);
    }
};

TEST(transfer_plan, LeavesOutSelfCopiesOnTheSameMountOnly) {
    TestMount fs;
    fs.fs().add_file("/a/f", "x");
    fs.fs().add_dir("/a/sub");
    fs.fs().add_file("/top", "y");
    fs.fs().add_dir("/other");
    const auto mount = fs.mount();
    // A second mount under another id, so that the same path text can stand for a different place.
    TestMount second("mem-2");
    const auto other_mount = second.mount();
    struct Case {
        std::vector<vfs::VPath> sources;
        const char* destination;
        bool two_mounts;
        std::vector<std::string> planned;
    };
    // Source and destination clash only when mount and path both match. With {"/a", "/top"} into
    // "/a" on one mount, /a would land in itself and is dropped, while /top stays. Dropping the
    // last source is no error: the plan is just empty.
    const Case cases[] = {
        {paths({"/a"}), "/a", false, {}},      // into itself
        {paths({"/a"}), "/a/sub", false, {}},  // into its own subdirectory
        {paths({"/a"}), "/", false, {}},       // onto itself
        {paths({"/top"}), "/", false, {}},     // a file onto itself
        {paths({"/a", "/top"}), "/a", false, {"/top"}},
        {paths({"/a"}), "/other", false, {"/a dir"}},
        {paths({"/a", "/top"}), "/", true, {"/a dir", "/top"}},  // equal paths, two mounts
        {paths({"/a"}), "/a", true, {"/a dir"}},
    };
    for (const Case& c : cases) {
        Planner p;
        // A destination of "/" counts as copying /a onto itself, because the target path would
        // again be /a.
        auto plan = p.plan(*mount, c.sources, c.two_mounts ? *other_mount : *mount, c.destination);
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(top_names(*plan), c.planned)
            << c.sources.front() << " into " << c.destination << (c.two_mounts ? " (two)" : "");
    }
}

TEST(transfer_plan, CountsFilesBytesAndMultiItem) {
    TestMount fs;
    for (const char* f : {"/e1", "/e2", "/e3"})
        fs.fs().add_file(f, "");
    fs.fs().add_file("/d/f", "hello");
    fs.fs().add_file("/d/s/g", "ab");
    TestMount dst("mem-2");
    const auto mount = fs.mount();

    Planner three;
    auto empties = three.plan(*mount, paths({"/e1", "/e2", "/e3"}), *dst.mount(), "/");
    ASSERT_TRUE(empties) << empties.error();
    EXPECT_EQ(empties->top_items.size(), 3u);
    // The leading number is the position of the source in the request, so three single files get
    // 0, 1 and 2.
    EXPECT_EQ(lines(empties->files),
              (std::vector<std::string>{"0 / /e1 0", "1 / /e2 0", "2 / /e3 0"}));
    EXPECT_EQ(empties->total_bytes, 0u);
    EXPECT_EQ(empties->file_count, 3u);
    EXPECT_EQ(empties->scanned, 3u);
    // Three sources are enough to make it a multi-item plan, even with no bytes to move.
    EXPECT_TRUE(empties->multi_item);

    Planner one;
    auto dir = one.plan(*mount, paths({"/d"}), *dst.mount(), "/");
    ASSERT_TRUE(dir) << dir.error();
    // The source itself comes first with the relative path "/", and what lies below it is given
    // relative to it. All four entries carry index 0, as they stem from one source.
    EXPECT_EQ(lines(dir->files), (std::vector<std::string>{"0 / /d dir 0", "0 /f /d/f 5",
                                                           "0 /s /d/s dir 0", "0 /s/g /d/s/g 2"}));
    // 5 bytes of f and 2 of g; the directories add nothing to the bytes and are not in the file
    // count either.
    EXPECT_EQ(dir->total_bytes, 7u);
    EXPECT_EQ(dir->file_count, 2u);
    EXPECT_TRUE(dir->multi_item) << "two files";
    EXPECT_EQ(one.shared->lock()->scanned, 2u) << "the running count";

    Planner single;
    auto lone = single.plan(*mount, paths({"/d/s"}), *dst.mount(), "/");
    ASSERT_TRUE(lone);
    EXPECT_FALSE(lone->multi_item) << "one directory holding one file";
}

TEST(transfer_plan, StatFailureOnTheSecondSourceEndsThePlanning) {
    TestMount fs;
    fs.fs().add_file("/a", "1");
    fs.fs().add_file("/b", "2");
    // Only the second source fails, so the first one has been looked at by the time the error
    // comes up.
    fs.fs().fail(MemoryOp::StatAt, "/b", ErrorCode::Access);
    TestMount dst("mem-2");
    Planner p;
    auto plan = p.plan(*fs.mount(), paths({"/a", "/b"}), *dst.mount(), "/");
    // The whole plan is given up, including the part for /a; the caller gets the error text alone.
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), "permission denied");
}

TEST(transfer_plan, CancelDuringTheSecondSourceKeepsWhatWasFound) {
    TestMount fs;
    fs.fs().add_file("/a/f", "1");
    fs.fs().add_file("/b/f", "2");
    fs.fs().add_file("/b/sub/g", "3");
    fs.fs().add_file("/c", "4");
    TestMount dst("mem-2");
    const auto src = fs.mount();
    const auto dst_mount = dst.mount();
    Planner p;
    // Stops the scan inside the second source, a point where /a is complete and /c has not begun.
    fs.gate().hold(MemoryOp::ReadDirectoryAt, "/b");
    // The lambda borrows locals of this test. The future is declared after them and waits for its
    // thread when destroyed, so the borrowed objects outlive the run.
    auto running = std::async(std::launch::async, [&] {
        return p.plan(*src, paths({"/a", "/b", "/c"}), *dst_mount, "/");
    });
    ASSERT_TRUE(fs.gate().wait_for_waiting());
    // Drops the calls made for /a. The held read is logged once it passes the gate, which is why
    // it still appears in the check at the end.
    fs.fs().clear_calls();
    // Has to be set before the release, or the scan could run on past /b before it sees the flag.
    p.cancel = true;
    fs.gate().release();
    auto plan = running.get();
    ASSERT_TRUE(plan) << plan.error();
    // What the second source's scan had found is dropped with it.
    EXPECT_EQ(lines(plan->files), (std::vector<std::string>{"0 / /a dir 0", "0 /f /a/f 1"}));
    // The scan stopped within the listing: nothing below /b, nothing of /c was looked at.
    EXPECT_EQ(fs.fs().calls(), (std::vector<std::string>{"read_directory_at /b"}));
}

TEST(transfer_plan, CancelBeforeTheScanGivesTheEmptyPlan) {
    TestMount fs;
    fs.fs().add_file("/a", "1");
    TestMount dst("mem-2");
    Planner p;
    p.cancel = true;
    auto plan = p.plan(*fs.mount(), paths({"/a"}), *dst.mount(), "/");
    ASSERT_TRUE(plan);
    // A cancel is not an error: the result holds a value, and it equals a default plan with no
    // items and zero totals.
    EXPECT_EQ(*plan, TransferPlan{});
}

// A scan stream that records the size asked for and the length of every batch it gave.
class RecordingScan final : public vfs::TreeScan {
  public:
    explicit RecordingScan(std::vector<vfs::ScannedEntry> entries) : inner_(std::move(entries)) {}
    vfs::FsExpected<std::vector<vfs::ScannedEntry>> next_batch(std::size_t max) override {
        // Noted before the inner call, so asked has an entry even for a call that fails, while
        // given has one only for batches that arrived.
        asked.push_back(max);
        auto batch = inner_.next_batch(max);
        if (batch) given.push_back(batch->size());
        return batch;
    }
    std::vector<std::size_t> asked;
    std::vector<std::size_t> given;

  private:
    // Does the actual batching; the outer class only watches the calls go by.
    vfs::BufferedTreeScan inner_;
};

TEST(transfer_plan, ScanStreamIsReadInBatchesOf16384) {
    std::vector<vfs::ScannedEntry> entries;
    vfs::EntryStat dir;
    dir.is_dir = true;
    // The directory heads the stream as the scanned item itself, which makes 40001 entries with
    // the files after it.
    entries.push_back({vp("/d"), dir});
    vfs::EntryStat file;
    file.size = 2;
    for (int i = 0; i < 40000; ++i)
        entries.push_back({vp("/d/f" + std::to_string(i)), file});
    RecordingScan scan(std::move(entries));
    auto shared = make_shared_state();
    std::atomic<bool> cancel{false};
    std::vector<PlannedEntry> out;
    std::uint64_t bytes = 5, files = 1;  // both continue from what they hold
    // The 3 is the source index that has to end up on every entry read from this stream.
    ASSERT_TRUE(read_scan_batches(scan, 3, vp("/d"), out, bytes, files, shared, cancel));
    // 16384 + 16384 + 7233 = 40001 entries; the empty batch after them is what ends the reading.
    EXPECT_EQ(scan.given, (std::vector<std::size_t>{16384, 16384, 7233, 0}));
    EXPECT_TRUE(std::ranges::all_of(scan.asked, [](std::size_t n) { return n == 16384; }));
    ASSERT_EQ(out.size(), 40001u);
    EXPECT_TRUE(std::ranges::all_of(out, [](const PlannedEntry& e) { return e.index == 3; }));
    // 40000 files of 2 bytes are added to the 5 already there.
    EXPECT_EQ(bytes, 5u + 80000u);
    // The 40000 files are added to the 1 already counted; the directory is not. The published
    // scanned count follows this running total, not just this stream.
    EXPECT_EQ(files, 40001u);
    EXPECT_EQ(shared->lock()->scanned, 40001u);
}

TEST(transfer_plan, LinksAreEntriesOfTheirOwn) {
    TestMount fs;
    fs.fs().add_file("/t/inside", "abc");
    fs.fs().add_file("/d/f", "xy");
    // Points at a directory that has a file in it, so following the link would show up as an extra
    // entry for /t/inside.
    fs.fs().add_symlink("/d/to_dir", "/t");
    fs.fs().add_symlink("/d/dangling", "/nowhere");
    fs.fs().add_symlink("/sel", "/t");
    fs.fs().add_symlink("/gone", "/nowhere");
    TestMount dst("mem-2");
    Planner p;
    auto plan = p.plan(*fs.mount(), paths({"/d", "/sel", "/gone"}), *dst.mount(), "/");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(top_names(*plan), (std::vector<std::string>{"/d dir", "/sel link", "/gone link"}));
    // Links are listed but not entered, and a missing target does not fail the scan, neither below
    // a source nor for a source that is a link itself.
    EXPECT_EQ(lines(plan->files),
              (std::vector<std::string>{"0 / /d dir 0", "0 /f /d/f 2", "0 /to_dir /d/to_dir link 0",
                                        "0 /dangling /d/dangling link 0", "1 / /sel link 0",
                                        "2 / /gone link 0"}));
    // One real file, f, and four links; the 2 bytes all come from f.
    EXPECT_EQ(plan->file_count, 5u) << "links count as files";
    EXPECT_EQ(plan->total_bytes, 2u) << "of size 0";
    // The third entry is /d/to_dir: the link mark has to survive in the stat that the plan
    // carries.
    EXPECT_TRUE(plan->files[2].file.stat.is_symlink);
}

TEST(transfer_plan, RootSourceGivesPathsBelowTheRoot) {
    TestMount fs;
    fs.fs().add_file("/a/f", "1");
    fs.fs().add_file("/g", "22");
    auto shared = make_shared_state(TransferKind::Delete);
    std::atomic<bool> cancel{false}, pause{false};
    auto plan = scan_for_delete(*fs.mount(), paths({"/"}), shared, cancel, pause);
    ASSERT_TRUE(plan) << plan.error();
    // With the root as source, the relative path and the full path are the same text for each
    // entry.
    EXPECT_EQ(lines(plan->entries), (std::vector<std::string>{"0 / / dir 0", "0 /a /a dir 0",
                                                              "0 /a/f /a/f 1", "0 /g /g 2"}));
    EXPECT_EQ(plan->total_bytes, 3u);
    // Counts the two files only, although the plan has four entries.
    EXPECT_EQ(plan->scanned, 2u);
}

TEST(transfer_plan, RelativeScanPath) {
    struct Case {
        const char* source;
        const char* entry;
        const char* rel;
    };
    // The last case shows that whole path parts are compared: "/ab" begins with the text "/a" but
    // does not lie below it, and the answer falls back to "/".
    for (const Case c : {Case{"/a", "/a", "/"}, Case{"/a", "/a/b/c", "/b/c"}, Case{"/", "/", "/"},
                         Case{"/", "/x/y", "/x/y"}, Case{"/a", "/ab", "/"}}) {
        auto rel = relative_scan_path(vp(c.source), vp(c.entry));
        ASSERT_TRUE(rel);
        EXPECT_EQ(rel->str(), c.rel) << c.entry << " under " << c.source;
    }
}

TEST(transfer_plan, PublishingSetsTheTotals) {
    auto shared = make_shared_state();
    // Text left over from scanning, put there to see that publishing clears it.
    shared->lock()->current = "scanning";
    auto empty = std::make_shared<const TransferPlan>();
    publish_transfer_plan(shared, empty);
    {
        auto inner = shared->lock();
        EXPECT_EQ(inner->files_total, 1u) << "at least 1 for a copy";
        EXPECT_EQ(inner->total_bytes, 0u);
        EXPECT_EQ(inner->current, "");
        // The shared state holds the very same plan object, not a copy: the two pointers are
        // equal.
        EXPECT_EQ(std::get<TransferPlanPtr>(inner->plan), empty);
    }
    // One directory and one file of 4 bytes. For a delete both count towards files_total, as
    // removing the directory is a step of its own, while scanned stays at the single file.
    DeletePlan del;
    del.entries.push_back(PlannedEntry{0, PlannedFile{{}, vp("/d"), vp("/"), 0, true}});
    del.entries.push_back(PlannedEntry{0, PlannedFile{{}, vp("/d/f"), vp("/f"), 4, false}});
    del.total_bytes = 4;
    del.scanned = 1;
    auto dshared = make_shared_state(TransferKind::Delete);
    publish_delete_plan(dshared, std::make_shared<const DeletePlan>(del));
    auto inner = dshared->lock();
    EXPECT_EQ(inner->files_total, 2u) << "files and directories";
    EXPECT_EQ(inner->total_bytes, 4u);
    EXPECT_EQ(inner->scanned, 1u);
}

TEST(transfer_plan, CollectTopItemsLeavesTheItemItselfOut) {
    // The entry of the other source sits between those of source 0, so picking by index has to
    // pass over it and keep the order of the rest.
    std::vector<PlannedEntry> files{
        {0, PlannedFile{{}, vp("/a"), vp("/"), 0, true}},
        {0, PlannedFile{{}, vp("/a/x"), vp("/x"), 1, false}},
        {1, PlannedFile{{}, vp("/b"), vp("/"), 2, false}},
        {0, PlannedFile{{}, vp("/a/y"), vp("/y"), 3, false}},
    };
    std::vector<std::string> got;
    for (const PlannedFile& f : collect_top_items(files, 0))
        got.push_back(f.path.str());
    EXPECT_EQ(got, (std::vector<std::string>{"/a/x", "/a/y"}));
    // Source 1 is a lone file: its only entry has the relative path "/" and stands for the item
    // itself, so nothing is left.
    EXPECT_TRUE(collect_top_items(files, 1).empty());
}

}  // namespace
}  // namespace orvane::core::transfer
