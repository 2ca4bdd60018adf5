/*
 * Checks the tree scan that turns a list of source paths into entries with stats, and the chunked
 * store that hands those entries out in batches. Most tests build a small in-memory tree, scan it
 * through a mount and compare one line of text that shows order, links and directories together.
 * Failures are compared as text too, since each names the step, the mount and the path. The chunk
 * tests use numbered paths instead, so a lost, repeated or misplaced entry shows up as a wrong
 * number.
 */
#include "orvane/vfs/scan.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "orvane/vfs/testing/memory_fs.hpp"
#include "stub_descriptor.hpp"

namespace orvane::vfs {
namespace {

using namespace vfs_types;
using testing::MemoryFs;
using testing::MemoryOp;

// Dereferences without a check, so the text must be a valid absolute path.
VPath vp(std::string_view s) {
    return *VPath::make(s);
}

// "path" for each entry, "path@" for a link, "path/" for a directory entered or not.
std::string listing(const FsExpected<std::vector<ScannedEntry>>& entries) {
    // A failed scan becomes text as well, so one string comparison covers both outcomes.
    if (!entries) return "error: " + entries.error().to_string();
    std::string out;
    for (const auto& e : *entries) {
        if (!out.empty()) out += " ";
        out += e.path.str();
        // The two marks are independent: a link to a directory prints as "path@/", a link with no
        // target as "path@".
        if (e.stat.is_symlink) out += "@";
        if (e.stat.is_dir) out += "/";
    }
    return out;
}

std::string scan(const Mount& mount, std::initializer_list<std::string_view> sources, bool follow) {
    std::vector<VPath> paths;
    for (auto s : sources)
        paths.push_back(vp(s));
    return listing(collect_scan_sources(mount, paths, follow));
}

TEST(Scan, WalksPreOrderInListingOrder) {
    // Children are listed in the order they were added. Here e comes first through its file g, so
    // the whole of e is walked before f; the second tree adds them the other way round.
    MemoryFs e_first;
    e_first.add_file("/d/e/g", "g");
    e_first.add_file("/d/f", "f");
    EXPECT_EQ(scan(*e_first.mount(), {"/d"}, false), "/d/ /d/e/ /d/e/g /d/f");

    MemoryFs f_first;
    f_first.add_file("/d/f", "f");
    f_first.add_file("/d/e/g", "g");
    EXPECT_EQ(scan(*f_first.mount(), {"/d"}, false), "/d/ /d/f /d/e/ /d/e/g");

    // Sources in list order; a file is one entry; stats are carried.
    auto entries =
        collect_scan_sources(*f_first.mount(), std::vector{vp("/d/f"), vp("/d/e")}, false);
    EXPECT_EQ(listing(entries), "/d/f /d/e/ /d/e/g");
    // The content "f" is one byte long, so size 1 shows a real stat and not a default one.
    EXPECT_EQ((*entries)[0].stat.size, 1u);
}

TEST(Scan, ListsLinksWithoutEnteringThemUnlessFollowed) {
    MemoryFs fs;
    fs.add_file("/t/x", "x");
    fs.add_file("/d/f", "f");
    fs.add_symlink("/d/l", "/t");
    fs.add_symlink("/d/gone", "/nowhere");
    const auto mount = fs.mount();
    // The dangling link is listed without an error, because an unfollowed entry is not resolved to
    // its target. The link to /t is marked as a directory but its child x is missing, so it was
    // not entered.
    EXPECT_EQ(scan(*mount, {"/d"}, false), "/d/ /d/f /d/l@/ /d/gone@");
    // A source that is itself a link is listed too.
    EXPECT_EQ(scan(*mount, {"/d/l"}, false), "/d/l@/");
    // A followed link keeps its own path as the prefix: the child is /d/l/x, not /t/x.
    EXPECT_EQ(scan(*mount, {"/d/l"}, true), "/d/l@/ /d/l/x");
}

TEST(Scan, LinkCycleEndsInAnError) {
    MemoryFs fs;
    fs.add_file("/d/f", "");
    // The link points back at its parent, so following it lists f and loop again at each level.
    fs.add_symlink("/d/loop", "/d");
    // Here the file system's own limit of links per lookup ends the descent first.
    const std::string result = scan(*fs.mount(), {"/d"}, true);
    // Only the start and the end of the path are checked, so the test does not depend on how many
    // links the file system allows per lookup.
    EXPECT_TRUE(result.starts_with("error: scan stat at `mem:/d/loop/loop/")) << result;
    EXPECT_TRUE(result.ends_with("/loop`: Loop")) << result;
    // Not followed, the same tree is finite.
    EXPECT_EQ(scan(*fs.mount(), {"/d"}, false), "/d/ /d/f /d/loop@/");
}

// Every directory holds one directory "d", for ever.
class EndlessTree : public testing::StubDescriptor {
  public:
    // The path argument is ignored here and in the listing, so no depth ever fails by itself and
    // the scanner has to end the descent.
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view) const override {
        DescriptorStat s;
        s.is_dir = true;
        return ready_future<FsResult<DescriptorStat>>(s);
    }
    ReadDirectoryPair read_directory_at(std::string_view, StatMask) const override {
        return dir_entries_with_result({DirectoryEntry{"d", true, nullptr}}, nullptr);
    }
};

TEST(Scan, FollowingLinksWithoutHostPathsStopsAtTheDepthBound) {
    const Mount mount("endless-1", "endless://x", std::make_shared<EndlessTree>(), FsInfo{});
    // The entries here are plain directories, so a limit on links cannot help; the bound of 512
    // has to count levels.
    auto entries = collect_scan_sources(mount, std::vector{vp("/")}, true);
    ASSERT_FALSE(entries);
    const std::string& message = entries.error().message();
    EXPECT_TRUE(message.starts_with("scan descend at `endless:/d/d/")) << message;
    EXPECT_TRUE(message.ends_with("`: deeper than 512 directories")) << message;
}

TEST(Scan, FailuresNameTheStepAndThePath) {
    MemoryFs fs;
    fs.add_file("/d/f", "");
    fs.add_dir("/locked");
    fs.fail(MemoryOp::ReadDirectoryAt, "/locked", ErrorCode::Access);
    fs.add_dir("/broken");
    fs.fail(MemoryOp::ReadDirectoryAt, "/broken", ErrorCode::other("disk gone"));
    // The listing reports a child named "..", which VPath refuses to join, so the scan fails at
    // that step instead of climbing to the parent.
    fs.add_listed_name("/odd", "..", false);
    const auto mount = fs.mount("mem-1", "mem://x");
    struct Case {
        const char* source;
        bool follow;
        const char* message;
    };
    // The first step is called stat when links are followed and lstat when not. A known error code
    // adds its debug form in brackets, while free text such as "disk gone" stands alone. In the
    // join case the quoted name appears twice, and the debug form escapes its quotes once more.
    const Case cases[] = {
        {"/x", false, "error: scan lstat at `mem:/x`: not found (NotFound)"},
        {"/x", true, "error: scan stat at `mem:/x`: not found (NotFound)"},
        {"/locked", false,
         "error: scan read_dir at `mem:/locked`: permission denied (PermissionDenied)"},
        {"/broken", false, "error: scan read_dir at `mem:/broken`: disk gone"},
        {"/odd", false,
         "error: scan join at `mem:/odd`: invalid path: invalid name for join: \"..\" "
         "(InvalidPath(\"invalid name for join: \\\"..\\\"\"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(*mount, {c.source}, c.follow), c.message)
            << c.source << (c.follow ? " followed" : "");
    }
    // The local mount shows plain paths; an I/O error is described with its kind.
    const auto local = fs.mount("file-0", "file:///");
    EXPECT_EQ(scan(*local, {"/x"}, false), "error: scan lstat at `/x`: not found (NotFound)");
    EXPECT_EQ(
        scan_error("stat", *local, vp("/d"), FsError::io(IoError::from_errno(ENOSPC))).to_string(),
        "scan stat at `/d`: No space left on device (os error 28) (os kind: StorageFull)");
}

TEST(Scan, AFailingLaterSourceDropsEverything) {
    MemoryFs fs;
    fs.add_file("/a/f", "");
    fs.add_dir("/b");
    fs.fail(MemoryOp::StatAt, "/b", ErrorCode::Io);
    // The entries already found under /a are not returned; the caller gets the error alone.
    EXPECT_EQ(scan(*fs.mount(), {"/a", "/b"}, false), "error: scan lstat at `mem:/b`: Io");
}

// Numbered entries: a's 0..199, then b's 1000..1299 less the five taken before it joins,
// then 2000..2009 pushed after the join.
std::vector<int> numbers_of(const std::vector<ScannedEntry>& entries) {
    std::vector<int> out;
    // Drops the leading "/e", so "/e1000" becomes 1000.
    for (const ScannedEntry& e : entries)
        out.push_back(std::stoi(e.path.str().substr(2)));
    return out;
}

// Appends to the expected list without clearing it, so the caller must pass an empty vector. The
// result holds 200 + 295 + 10 = 505 entries.
ScannedChunks joined_chunks(std::vector<int>& expected) {
    const auto entry = [](int n) { return ScannedEntry{vp("/e" + std::to_string(n)), {}}; };
    ScannedChunks a, b;
    for (int n = 0; n < 200; ++n)
        a.push_back(entry(n));
    for (int n = 1000; n < 1300; ++n)
        b.push_back(entry(n));
    // Taking from b before the join leaves it partly consumed, so append has to carry over only
    // what remains; 1000 to 1004 must not come back.
    EXPECT_EQ(numbers_of(b.take(5)), (std::vector<int>{1000, 1001, 1002, 1003, 1004}));
    a.append(std::move(b));
    // Reading b after the move is intended: append has to leave its source empty.
    EXPECT_EQ(b.size(), 0u);
    for (int n = 2000; n < 2010; ++n)
        a.push_back(entry(n));
    for (int n = 0; n < 200; ++n)
        expected.push_back(n);
    for (int n = 1005; n < 1300; ++n)
        expected.push_back(n);
    for (int n = 2000; n < 2010; ++n)
        expected.push_back(n);
    return a;
}

TEST(ScannedChunks, HandsOutEveryEntryOnceInOrderWhateverTheBatchSize) {
    // The sizes run from single entries to 5000, which is more than the 505 stored. A batch may be
    // smaller than asked, so only the upper limit is checked.
    for (const std::size_t max : {1u, 3u, 64u, 100u, 5000u}) {
        SCOPED_TRACE(max);
        std::vector<int> expected;
        ScannedChunks chunks = joined_chunks(expected);
        EXPECT_EQ(chunks.size(), expected.size());
        // Asking for zero consumes nothing. An empty batch therefore means the end only when the
        // requested size is above zero, which the loop below relies on.
        EXPECT_TRUE(chunks.take(0).empty());
        std::vector<int> seen;
        for (;;) {
            const std::vector<ScannedEntry> batch = chunks.take(max);
            if (batch.empty()) break;
            EXPECT_LE(batch.size(), max);
            const std::vector<int> numbers = numbers_of(batch);
            seen.insert(seen.end(), numbers.begin(), numbers.end());
            EXPECT_EQ(chunks.size(), expected.size() - seen.size());
        }
        EXPECT_EQ(seen, expected);
    }
    std::vector<int> expected;
    // EXPECT_EQ takes its arguments by reference and compares after both are evaluated, so
    // expected is already filled by joined_chunks at that point.
    EXPECT_EQ(numbers_of(joined_chunks(expected).flatten()), expected);
}

TEST(Scan, MountHandsOutBatches) {
    MemoryFs fs;
    for (const char* name : {"/d/1", "/d/2", "/d/3", "/d/4"})
        fs.add_file(name, "");
    const auto mount = fs.mount();
    const std::vector<VPath> sources{vp("/d")};
    auto tree = mount->scan_sources(sources, false);
    ASSERT_TRUE(tree) << tree.error();
    // A request for zero entries must not use up any, or the sizes below would come out short.
    EXPECT_EQ((*tree)->next_batch(0)->size(), 0u);
    std::vector<std::size_t> sizes;
    for (;;) {
        auto batch = (*tree)->next_batch(2);
        ASSERT_TRUE(batch);
        sizes.push_back(batch->size());
        if (batch->empty()) break;
    }
    // The directory and its four files make five entries, handed out as 2, 2 and 1. The empty
    // batch marks the end, and asking again still gives an empty batch.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1, 0}));
    EXPECT_EQ((*tree)->next_batch(2)->size(), 0u);
}

TEST(Scan, ListsThroughTheMountsOwnOperations) {
    MemoryFs fs;
    fs.add_file("/d/f", "");
    // Clears the log so that the comparison sees only what the scan calls.
    fs.clear_calls();
    ASSERT_TRUE(collect_scan_sources(*fs.mount(), std::vector{vp("/d")}, false));
    // The exact list allows one stat for each entry and one read of the directory; an extra lookup
    // would fail the test.
    EXPECT_EQ(fs.calls(),
              (std::vector<std::string>{"stat_at /d", "read_directory_at /d", "stat_at /d/f"}));
}

}  // namespace
}  // namespace orvane::vfs
