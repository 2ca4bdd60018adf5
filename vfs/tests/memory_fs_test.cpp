/*
 * Checks the in-memory file system that other tests build on: its links, injected faults, delayed
 * answers, capabilities, call log and made-up listing names. The tests set up a MemoryFs and then
 * work through the descriptor from root or through a mount. Settings changed on the MemoryFs act
 * on a root that was handed out earlier.
 */
#include "orvane/vfs/testing/memory_fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::testing {
namespace {

using namespace vfs_types;

// Taking the future by value keeps it alive until block_on has its result.
template <class T>
T wait(FuturePtr<T> future) {
    return block_on(*future);
}

// Errors are compared by their debug text, such as "NotSupported", so success and failure share
// one string check.
std::string outcome(const FsResult<void>& r) {
    return r ? "ok" : r.error().debug_string();
}

TEST(MemoryFs, LinksAreReportedThroughSymlinkTarget) {
    MemoryFs fs;
    fs.add_file("/t/f", "abc");
    fs.add_symlink("/l", "t/f");
    fs.add_symlink("/dangling", "/nowhere");
    fs.add_symlink("/self", "self");
    const auto root = fs.root();

    // The answer mixes two nodes: the target text belongs to the link, while the size 3 is that of
    // "abc" in /t/f.
    auto link = wait(root->stat_at("l"));
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->symlink_target, "t/f");
    EXPECT_EQ(link->size, 3u);  // the target's record
    // With no target to describe, the link's own record is returned, so the mode says it is a
    // link. A link to itself is an error instead.
    auto dangling = wait(root->stat_at("dangling"));
    ASSERT_TRUE(dangling) << dangling.error();
    EXPECT_EQ(dangling->symlink_target, "/nowhere");
    EXPECT_TRUE(S_ISLNK(*dangling->chmod));
    EXPECT_EQ(wait(root->stat_at("self")).error(), ErrorCode::Loop);
    EXPECT_EQ(wait(root->stat_at("t/f"))->symlink_target, std::nullopt);

    // Mounts see links with is_symlink set.
    const auto mount = fs.mount();
    EXPECT_TRUE(mount->lstat(*VPath::make("/l"))->is_symlink);
    EXPECT_FALSE(mount->lstat(*VPath::make("/t/f"))->is_symlink);
}

TEST(MemoryFs, FaultsHitOneOperationOnOnePath) {
    MemoryFs fs;
    fs.add_file("/a", "1");
    fs.add_file("/b", "2");
    // A fault is tied to both operation and path: stat_at fails on /a but works on /b, and
    // set_stat_at on /a is not affected. The "*" fault is met through /b, which it does not name.
    fs.fail(MemoryOp::StatAt, "/a", ErrorCode::Busy);
    fs.fail(MemoryOp::ReadStream, "*", ErrorCode::Io);
    const auto root = fs.root();
    EXPECT_EQ(wait(root->stat_at("a")).error(), ErrorCode::Busy);
    EXPECT_TRUE(wait(root->stat_at("b")));
    EXPECT_EQ(outcome(wait(root->set_stat_at("a", StatChange{}))), "ok");
    auto opened = drive_open(*root->open_at("b", {}, DescriptorFlags{true}, std::nullopt), {}, {});
    ASSERT_TRUE(opened);
    auto pair = opened->descriptor->read_stream(0);
    // The open itself succeeds. The read fault shows up only in the completion that comes with the
    // stream.
    EXPECT_EQ(wait(std::move(pair.completion)).error(), ErrorCode::Io);
    fs.clear_faults();
    EXPECT_TRUE(wait(root->stat_at("a")));
}

TEST(MemoryFs, PendingAnswersComeBeforeEveryResult) {
    MemoryFs fs;
    fs.add_file("/d/x", "");
    fs.add_file("/d/y", "");
    fs.set_answer_pending(true);
    const auto root = fs.root();
    auto future = root->stat_at("d");
    int woken = 0;
    const Waker counting = Waker::from_fn([&] { ++woken; });
    // The first poll answers pending but has already called the waker, so a waiting caller will
    // poll again. The second poll then has the result.
    EXPECT_FALSE(future->poll(counting));
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(future->poll(counting));
    // A consumer that takes pending for the end of a batch gets nothing at once.
    auto listing = root->read_directory_at("d", 0);
    // Both calls use the same stream. The first stops at the pending answer with no entries, and
    // the second waits and still gets both, so the early stop lost nothing.
    EXPECT_EQ(next_dir_batch(*listing.stream, 10)->size(), 0u);
    EXPECT_EQ(next_dir_batch_waiting(*listing.stream, 10)->size(), 2u);
}

TEST(MemoryFs, CapabilitiesTakeEffect) {
    MemoryFs fs;
    fs.add_file("/f", "x");
    fs.add_file("/g", "y");
    const auto root = fs.root();
    EXPECT_EQ(outcome(wait(root->remove_at("f", false, true))), "ok");
    EXPECT_EQ(fs.trashed(), std::vector<std::string>{"/f"});

    FsCapabilities caps = FsCapabilities::all();
    caps.trash = false;
    fs.set_capabilities(caps);
    // Without trash support the request is refused and not turned into a permanent delete; the
    // check near the end finds /g still there.
    EXPECT_EQ(outcome(wait(root->remove_at("g", false, true))), "NotSupported");
    caps.writable = false;
    fs.set_capabilities(caps);
    // Once writing is off, a plain delete, a new directory and an open with the create flag all
    // give ReadOnly.
    EXPECT_EQ(outcome(wait(root->remove_at("g", false, false))), "ReadOnly");
    EXPECT_EQ(outcome(wait(root->create_directory_at("d", false, std::nullopt))), "ReadOnly");
    OpenFlags create;
    create.create = true;
    EXPECT_EQ(
        drive_open(*root->open_at("n", create, DescriptorFlags{true, true}, std::nullopt), {}, {})
            .error(),
        ErrorCode::ReadOnly);
    EXPECT_TRUE(fs.exists("/g"));
    EXPECT_EQ(fs.mount()->fs_info().capabilities, caps);
}

TEST(MemoryFs, LogsEachOperationWithItsPath) {
    MemoryFs fs;
    fs.add_file("/d/f", "x");
    MemoryFs other;
    const auto root = fs.root();
    (void)wait(root->stat_at("d/f"));
    (void)wait(root->rename_at("d/f", *root, "e/f"));
    // The other root belongs to a different MemoryFs, so the move is refused. It is logged all the
    // same, with the destination as the bare "f", since it is no path in this file system.
    EXPECT_EQ(outcome(wait(root->rename_at("e/f", *other.root(), "f"))), "NotSupported");
    const std::vector<std::string> names{"e/f", "d"};
    (void)wait(root->remove_all(names, true, false));
    // A bulk removal is a single log entry: the directory it was called on, then each name as a
    // full path in the order given.
    EXPECT_EQ(fs.calls(),
              (std::vector<std::string>{"stat_at /d/f", "rename_at /d/f -> /e/f",
                                        "rename_at /e/f -> f", "remove_all / /e/f /d"}));
    EXPECT_FALSE(fs.exists("/d"));
}

TEST(MemoryFs, ListedNamesWithoutNodes) {
    MemoryFs fs;
    fs.add_file("/d/real", "");
    // A real node could not have a slash in its name. The listing hands it on unchanged and after
    // the real child, although "a/b" would sort before "real".
    fs.add_listed_name("/d", "a/b", true);
    auto listing = fs.mount()->read_dir_listing_at(*VPath::make("/d"));
    ASSERT_TRUE(listing) << listing.error();
    const auto& entries = listing->entries.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "a/b");
    EXPECT_TRUE(entries[1].is_dir);
}

}  // namespace
}  // namespace orvane::vfs::testing
