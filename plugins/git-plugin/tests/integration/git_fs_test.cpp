// The branch tree file system on the sample repositories, through the mount registry and
// the blocking mount calls, and through the root descriptor where the mount has no call.

#include <fmt/format.h>

#include <map>

#include "integration/git_fixture.hpp"
#include "orvane/git_plugin/git_descriptor.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/debug_quote.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::git_plugin::testing {
namespace {

using namespace vfs_types;
using vfs::VPath;

// The tests compare the whole value with what a node reports, so an additional flag such as write
// would fail them.
DescriptorFlags read_only() {
    DescriptorFlags flags;
    flags.read = true;
    return flags;
}

// The path must be one that VPath::make accepts, since the result is dereferenced without a check.
VPath at(const char* path) {
    return *VPath::make(path);
}

// Folds success and failure into one string, so a single table can hold both kinds of case: "deep/
// util.c" or "error: NoEntry".
std::string describe_listing(const FsResult<std::vector<DirectoryEntry>>& listing) {
    if (!listing) return "error: " + describe(listing.error());
    return describe_entries(*listing);
}

// A successful read gives only its length, as in "6 bytes", which keeps failure output short where
// an error was expected.
std::string describe_read(const FsResult<std::string>& read) {
    if (!read) return "error: " + describe(read.error());
    return fmt::format("{} bytes", read->size());
}

std::string describe_stat_result(const FsResult<DescriptorStat>& stat) {
    if (!stat) return "error: " + describe(stat.error());
    return describe_stat(*stat);
}

// Git sorts by byte value: capitals come before small letters, and "b.txt" precedes "big.bin"
// because '.' is lower than 'i'. The submodule shows as a folder and the symbolic link as a file.
const std::string kRootNames = "A.txt README.md b.txt big.bin bin.dat link odd/ run.sh src/ sub/";

// The plain listing must carry no "+stat" marks; the stats come from a second pass through
// listing->result and must keep the same order.
TEST_F(GitMountTest, RootListsInStoredOrderAndStatsLazilyInListOrder) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    auto listing = mount->read_dir_listing_at(VPath::root());
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(describe_entries(listing->entries.entries()), kRootNames);

    auto stats = drain(listing->result->read_stat_all(stat_mask::all));
    ASSERT_TRUE(stats) << describe(stats.error());
    std::vector<std::string> got;
    for (const auto& e : *stats)
        got.push_back(e.name + " " + (e.stat ? describe_stat(*e.stat) : "no stat"));
    // Sizes are those of the stored blobs: "alpha\n" is 6 bytes, and link has the 14 bytes of its
    // target text, not the size of the file it points to. The type of bin.dat is looked up with
    // mime_from_name, so the test does not fix what that returns.
    const std::vector<std::string> expected = {
        "A.txt size=6 mime=text/plain",
        fmt::format("README.md size={} mime=text/markdown", kReadme.size()),
        "b.txt size=6 mime=text/plain",
        fmt::format("big.bin size={} mime=application/octet-stream", sample_repo().big.size()),
        fmt::format("bin.dat size=256 mime={}",
                    vfs::mime_from_name("bin.dat", false).value_or("-")),
        fmt::format("link size={} mime=-", kLinkTarget.size()),
        "odd dir size=- mime=-",
        fmt::format("run.sh size={} mime=application/x-sh", kRunSh.size()),
        "src dir size=- mime=-",
        // The submodule's commit is not in the repository: an empty folder.
        "sub dir size=- mime=-",
    };
    EXPECT_EQ(got, expected);

    // The mask filters: sizes only.
    auto sizes = drain(listing->result->read_stat_all(stat_mask::size));
    ASSERT_TRUE(sizes) << describe(sizes.error());
    ASSERT_TRUE(sizes->at(1).stat);
    EXPECT_EQ(sizes->at(1).stat->size, kReadme.size());
    EXPECT_EQ(sizes->at(1).stat->mime_type, std::nullopt);
}

TEST_F(GitMountTest, NestedListingsAndNamesThatAreNotUtf8) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    // Names are compared as raw bytes. In /odd the name with 0xEF sorts before the one with 0xFF,
    // although the latter is shorter.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"/src", "lib/ main.c"},
        {"/src/lib", "deep/ util.c"},
        {"/src/lib/deep", "x.txt"},
        {"/odd", "caf\xE9.txt plain.txt x\xEF\xBF\xBD x\xFF"},
    };
    for (const auto& [path, names] : cases) {
        auto listing = mount->read_dir_listing_at(at(path));
        ASSERT_TRUE(listing) << path << ": " << listing.error();
        EXPECT_EQ(describe_entries(listing->entries.entries()), names) << path;
    }
}

// Takes each name from the listing back through join, stat, open and read. If 0xFF were turned
// into the replacement character on the way, both x names would lead to the same entry.
TEST_F(GitMountTest, EveryListedNameReachesItsOwnEntry) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    auto listing = mount->read_dir_listing_at(at("/odd"));
    ASSERT_TRUE(listing) << listing.error();
    // The four contents have different lengths (4, 6, 12 and 7 bytes), so a size alone already
    // tells which entry was reached.
    const std::map<std::string, std::string> content = {
        {"caf\xE9.txt", "odd\n"},
        {"plain.txt", "plain\n"},
        {"x\xEF\xBF\xBD", "replacement\n"},
        {"x\xFF", "raw ff\n"},
    };
    // The loop below checks only names that were listed, so the count is needed to notice one that
    // is missing.
    ASSERT_EQ(listing->entries.entries().size(), content.size());
    for (const DirectoryEntry& entry : listing->entries.entries()) {
        const auto expected = content.find(entry.name);
        ASSERT_NE(expected, content.end()) << vfs_types::quote_debug(entry.name);
        const std::string shown = vfs_types::quote_debug(entry.name);
        const VPath path = *at("/odd").join(entry.name);
        auto stat = mount->stat(path);
        ASSERT_TRUE(stat) << shown << ": " << stat.error();
        EXPECT_EQ(stat->size, expected->second.size()) << shown;
        auto node = mount->open_file_descriptor_at(path);
        ASSERT_TRUE(node) << shown << ": " << node.error();
        EXPECT_EQ(read_from(**node, 0), expected->second) << shown;
    }
    // The lazy stat pass reaches them by the same names.
    auto stats = drain(listing->result->read_stat_all(stat_mask::size));
    ASSERT_TRUE(stats) << describe(stats.error());
    for (const DirectoryEntry& entry : *stats) {
        ASSERT_TRUE(entry.stat) << vfs_types::quote_debug(entry.name);
        EXPECT_EQ(entry.stat->size, content.at(entry.name).size());
    }
}

TEST_F(GitMountTest, ListingFailures) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    // The table fixes the path rules. Two dots anywhere are refused, even inside a name as in
    // "a..b". Doubled and trailing slashes and an inner "." are skipped, but a leading "./" finds
    // nothing. Going below a file gives NoEntry, while listing the file itself gives NotDirectory.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"A.txt", "error: NotDirectory"},
        {"link", "error: NotDirectory"},
        {"missing", "error: NoEntry"},
        {"A.txt/x", "error: NoEntry"},
        {"./src", "error: NoEntry"},
        {"a..b", R"(error: Other(Some("path must not contain '..'")))"},
        {"src/../src", R"(error: Other(Some("path must not contain '..'")))"},
        {"", kRootNames},
        {".", kRootNames},
        {"/", kRootNames},
        {"//", kRootNames},
        {" / ", kRootNames},
        {"src//lib/", "deep/ util.c"},
        {"src/./lib", "deep/ util.c"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(describe_listing(list(root, path)), expected) << "path \"" << path << "\"";
    // The same failure through the blocking mount call must arrive as the mount's own error type.
    auto via_mount = mount->read_dir_listing_at(at("/A.txt"));
    ASSERT_FALSE(via_mount);
    EXPECT_EQ(via_mount.error(), vfs::FsError::NotDirectory);
}

TEST_F(GitMountTest, StatsOfPaths) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    // The rules for spelling a path match those of listings, but a file is a valid target here.
    // "/src//lib/./util.c" must give the same answer as "src/lib/util.c", a size of 29 bytes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"", "dir size=- mime=-"},
        {"README.md", fmt::format("size={} mime=text/markdown", kReadme.size())},
        {"src", "dir size=- mime=-"},
        {"src/lib/", "dir size=- mime=-"},
        {"src/lib/util.c", fmt::format("size={} mime=text/x-csrc", kUtilC.size())},
        {"/src//lib/./util.c", fmt::format("size={} mime=text/x-csrc", kUtilC.size())},
        {"run.sh", fmt::format("size={} mime=application/x-sh", kRunSh.size())},
        {"big.bin", fmt::format("size={} mime=application/octet-stream", sample_repo().big.size())},
        {"missing", "error: NoEntry"},
        {"A.txt/x", "error: NoEntry"},
        {"./A.txt", "error: NoEntry"},
        {"a..b", R"(error: Other(Some("path must not contain '..'")))"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(describe_stat_result(block_on(root.stat_at(path))), expected)
            << "path \"" << path << "\"";

    // The submodule's commit is absent: an empty folder, with nothing below it.
    EXPECT_EQ(describe_stat_result(block_on(root.stat_at("sub"))), "dir size=- mime=-");
    // An empty folder still counts as a folder: a name below it is simply not found, and the
    // listing succeeds with no entries.
    EXPECT_EQ(describe_stat_result(block_on(root.stat_at("sub/x"))), "error: NoEntry");
    auto sub_listing = mount->read_dir_listing_at(at("/sub"));
    ASSERT_TRUE(sub_listing) << sub_listing.error();
    EXPECT_EQ(describe_entries(sub_listing->entries.entries()), "");

    // Asks through the blocking mount call, whose result has its own fields for type and link.
    auto readme = mount->stat(at("/README.md"));
    ASSERT_TRUE(readme) << readme.error();
    EXPECT_EQ(readme->size, kReadme.size());
    EXPECT_EQ(readme->mime, "text/markdown");
    EXPECT_FALSE(readme->is_dir);
    EXPECT_FALSE(readme->is_symlink) << "a link shows as a regular file";
    EXPECT_EQ(mount->exists(at("/nope")), false);
}

TEST_F(GitMountTest, ReadsExactBytesFromAnyOffset) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const std::string& all = sample_repo().all_bytes;
    const std::string& big = sample_repo().big;
    struct Case {
        const char* path;
        std::uint64_t offset;
        std::string expected;
    };
    // An offset at or past the end is a successful empty read, not an error: for the 256 bytes of
    // bin.dat, offset 255 gives one byte and both 256 and 1000 give none. The middle case of
    // big.bin starts at 1052675 / 2 + 3 = 526340, which leaves 526335 bytes.
    const std::vector<Case> cases = {
        {"bin.dat", 0, all},
        {"bin.dat", 100, all.substr(100)},
        {"bin.dat", 255, all.substr(255)},
        {"bin.dat", 256, ""},
        {"bin.dat", 1000, ""},
        {"big.bin", 0, big},
        {"big.bin", big.size() / 2 + 3, big.substr(big.size() / 2 + 3)},
        {"big.bin", big.size(), ""},
        {"big.bin", big.size() + 9, ""},
        {"link", 0, std::string(kLinkTarget)},
        {"run.sh", 0, std::string(kRunSh)},
        {"src/lib/util.c", 4, std::string(kUtilC.substr(4))},
    };
    for (const auto& c : cases) {
        auto node = mount->open_file_descriptor_at(*VPath::make(std::string("/") + c.path));
        ASSERT_TRUE(node) << c.path << ": " << node.error();
        auto read = read_from(**node, c.offset);
        ASSERT_TRUE(read) << c.path << " at " << c.offset << ": " << describe(read.error());
        // The sizes are compared first because two numbers make a readable message. The bytes go
        // through EXPECT_TRUE, so a mismatch in big.bin does not print over a megabyte.
        EXPECT_EQ(read->size(), c.expected.size()) << c.path << " at " << c.offset;
        EXPECT_TRUE(*read == c.expected) << c.path << " at " << c.offset << ": bytes differ";
    }

    // The blocking reader of the mount gives the same.
    auto reader = mount->open_read_at(at("/bin.dat"));
    ASSERT_TRUE(reader) << reader.error();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(reader->read_to_end(bytes));
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == all) << "bytes differ";
}

TEST_F(GitMountTest, ReadFailures) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    // Opening a folder works and reading it does not: the error comes out of the read's
    // completion, which read_from returns.
    EXPECT_EQ(describe_read(read_from(root, 0)), R"(error: Other(Some("is a directory")))");
    auto src = mount->open_file_descriptor_at(at("/src"));
    ASSERT_TRUE(src) << src.error();
    EXPECT_EQ(describe_read(read_from(**src, 0)), R"(error: Other(Some("is a directory")))");
    auto sub = mount->open_file_descriptor_at(at("/sub"));
    ASSERT_TRUE(sub) << sub.error();
    auto content = read_from(**sub, 0);
    ASSERT_FALSE(content);
    // Only the kind is checked for the submodule, so the wording of this error is left open.
    EXPECT_EQ(content.error().kind(), ErrorCode::Other);
}

TEST_F(GitMountTest, OpenAtMakesNodesOfAnyEntry) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    // open_at gives a stream of open states; drive_open runs it to its final result, a ready
    // descriptor or an error.
    auto open = [&](const Descriptor& from, std::string_view path, OpenFlags flags = {}) {
        auto stream = from.open_at(path, flags, DescriptorFlags{}, std::nullopt);
        return drive_open(*stream, {}, {});
    };
    // The cast to a reference throws if the descriptor is of another type, so the test fails
    // instead of reading a wrong object.
    auto path_of = [](const OpenStatus::Ready& ready) {
        return dynamic_cast<const GitDescriptor&>(*ready.descriptor).path();
    };

    auto file = open(root, "A.txt");
    ASSERT_TRUE(file) << describe(file.error());
    EXPECT_EQ(file->fs_info, std::nullopt);
    EXPECT_EQ(read_from(*file->descriptor, 0), std::string(kAText));
    // An empty path means the node itself, so listing an open file asks for the content of a file.
    EXPECT_EQ(describe_listing(list(*file->descriptor, "")), "error: NotDirectory");
    auto file_type = block_on(file->descriptor->get_type());
    ASSERT_TRUE(file_type);
    EXPECT_EQ(file_type->kind(), DescriptorType::RegularFile);

    // These spellings all lead back to the root, whose stored path is the empty string.
    for (const char* same : {"", ".", "/", " // "}) {
        auto again = open(root, same);
        ASSERT_TRUE(again) << same;
        EXPECT_EQ(path_of(*again), "") << "\"" << same << "\"";
    }

    auto src = open(root, "src");
    ASSERT_TRUE(src);
    // The leading slash does not jump to the tree root: from the node src, "/lib" is src/lib.
    auto lib = open(*src->descriptor, "/lib");
    ASSERT_TRUE(lib) << describe(lib.error());
    EXPECT_EQ(path_of(*lib), "src/lib");
    EXPECT_EQ(describe_listing(list(*lib->descriptor, ".")), "deep/ util.c");
    auto util = open(*lib->descriptor, "util.c");
    ASSERT_TRUE(util);
    EXPECT_EQ(read_from(*util->descriptor, 0), std::string(kUtilC));

    // Neither flag has an effect on a read-only tree: create does not make a missing file, and
    // truncate leaves A.txt with its 6 bytes.
    OpenFlags create;
    create.create = true;
    create.truncate = true;
    EXPECT_EQ(describe(open(root, "new.txt", create).error()), "NoEntry");
    EXPECT_EQ(describe(open(root, "a..b").error()), R"(Other(Some("path must not contain '..'")))");
    auto truncated = open(root, "A.txt", create);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(read_from(*truncated->descriptor, 0), std::string(kAText)) << "nothing truncated";
    EXPECT_EQ(block_on(truncated->descriptor->get_flags()), read_only());
}

TEST_F(GitMountTest, ScanGivesThePreOrderWithStats) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    auto src_node = mount->open_file_descriptor_at(at("/src"));
    ASSERT_TRUE(src_node);
    // Gives entries as "name stat" joined by ", ", or the error alone. Since drain drops the
    // entries of a failed scan, a partial result does not show.
    auto scan = [&](const Descriptor& node, std::vector<std::string> paths) {
        auto entries = drain(node.scan_directories_at(paths, stat_mask::all));
        if (!entries) return "error: " + describe(entries.error());
        std::string out;
        for (const auto& e : *entries) {
            if (!out.empty()) out += ", ";
            out += e.name + (e.stat ? " " + describe_stat(*e.stat) : " no stat");
        }
        return out;
    };
    // A folder comes before its content, and siblings keep the stored order, so all of lib is
    // listed before main.c. Entries carry bare names, not paths.
    const std::string src_scan = fmt::format(
        "src dir size=- mime=-, lib dir size=- mime=-, deep dir size=- mime=-, "
        "x.txt size=5 mime=text/plain, util.c size={} mime=text/x-csrc, "
        "main.c size=29 mime=text/x-csrc",
        kUtilC.size());
    EXPECT_EQ(scan(*mount->root(), {"src"}), src_scan);
    // Paths are taken from the tree root, whatever the node.
    EXPECT_EQ(scan(**src_node, {"src"}), src_scan);
    // Paths are scanned in the order given, not sorted, and a path to a file gives just that file.
    EXPECT_EQ(scan(*mount->root(), {"src/lib/deep", "A.txt"}),
              "deep dir size=- mime=-, x.txt size=5 mime=text/plain, A.txt size=6 mime=text/plain");
    EXPECT_EQ(scan(*mount->root(), {"odd"}),
              "odd dir size=- mime=-, caf\xE9.txt size=4 mime=text/plain, plain.txt size=6 "
              "mime=text/plain, x\xEF\xBF\xBD size=12 mime=-, x\xFF size=7 mime=-");
    EXPECT_EQ(scan(*mount->root(), {"missing"}), "error: NoEntry");
    // One refused path fails the whole scan, even though src before it is valid.
    EXPECT_EQ(scan(*mount->root(), {"src", ".."}),
              R"(error: Other(Some("path must not contain '..'")))");

    // The root holds the submodule whose commit is absent: the scan passes it by as an
    // empty folder, so the whole branch can be copied out.
    EXPECT_EQ(scan(*mount->root(), {"sub"}), "sub dir size=- mime=-");
    // The submodule sorts last in the root, so ending with it shows that the scan ran to the end,
    // and x.txt shows that it went down through src/lib/deep.
    const std::string whole = scan(*mount->root(), {"."});
    EXPECT_TRUE(whole.ends_with(", sub dir size=- mime=-")) << whole;
    EXPECT_NE(whole.find("x.txt size=5"), std::string::npos) << whole;
}

TEST_F(GitMountTest, BranchCases) {
    struct Case {
        fs::path repo;
        std::string branch;
        std::string listing;
    };
    const fs::path& sample = sample_repo().dir;
    const std::string not_a_tree = R"(error: Other(Some("branch does not resolve to a tree")))";
    // HEAD is matched in any letter case, and a "~1" suffix reaches the parent commit. A branch on
    // a blob or on an annotated tag still mounts; the failure appears when the root is listed. An
    // unborn HEAD is no failure but an empty root.
    const std::vector<Case> cases = {
        {sample, "main", kRootNames},   {sample, "HEAD", kRootNames},
        {sample, "head", kRootNames},   {sample, "HeAd", kRootNames},
        {sample, "main~1", "A.txt"},    {sample, "feature", "feature.txt src/"},
        {sample, "feature~1", "A.txt"}, {sample, "blobref", not_a_tree},
        {sample, "tagref", not_a_tree}, {unborn_repo(), "HEAD", ""},
    };
    for (const auto& c : cases) {
        const auto mount = connect(c.repo, c.branch);
        ASSERT_TRUE(mount) << c.branch;
        EXPECT_EQ(describe_listing(list(*mount->root(), "")), c.listing) << "branch " << c.branch;
    }
    auto main1 = connect_sample("main~1");
    ASSERT_TRUE(main1);
    auto old_a = main1->open_file_descriptor_at(at("/A.txt"));
    ASSERT_TRUE(old_a) << old_a.error();
    // The same name gives the older content here, "first\n" instead of "alpha\n", so the read
    // follows the mounted revision and not the tip of main.
    EXPECT_EQ(read_from(**old_a, 0), std::string(kFirstAText));
}

// Every file below the git folder with its size, to see that nothing was written.
std::string git_folder_files(const fs::path& repo) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(repo / ".git"))
        if (entry.is_regular_file())
            out += entry.path().lexically_relative(repo).native() + " " +
                   std::to_string(entry.file_size()) + "\n";
    return out;
}

// Uses a repository of its own, and takes the file list before the mount is opened so that
// connecting is covered by the comparison too.
TEST_F(GitMountTest, AnUnbornHeadIsAnEmptyRootAndWritesNothing) {
    const fs::path dir = make_temp_dir("fresh");
    RepoWriter::init(dir);
    const std::string before = git_folder_files(dir);
    const auto mount = connect(dir, "HEAD");
    ASSERT_TRUE(mount);
    EXPECT_EQ(describe_listing(list(*mount->root(), "")), "");
    auto scan = drain(mount->root()->scan_directories_at(std::vector<std::string>{"."}, 0));
    ASSERT_TRUE(scan);
    // The root entry is named ".", gets "/" as a folder and "+stat" because a stat is attached
    // even though the mask is 0.
    EXPECT_EQ(describe_entries(*scan), "./+stat");
    EXPECT_EQ(describe(block_on(mount->root()->stat_at("a")).error()), "NoEntry");
    EXPECT_EQ(git_folder_files(dir), before);
}

TEST_F(GitMountTest, BranchesThatDoNotResolveFailWithTheLibraryMessage) {
    // "main..feature" is a range and not one revision. In the unborn repository the usual default
    // names fail as well; the empty root is given for HEAD alone.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {sample_repo().dir, "missing"}, {sample_repo().dir, "main..feature"},
        {sample_repo().dir, "v1"},  // a tag name is no branch
        {unborn_repo(), "master"},      {unborn_repo(), "main"},
    };
    for (const auto& [repo, branch] : cases) {
        const auto mount = connect(repo, branch);  // the open does not resolve the branch
        ASSERT_TRUE(mount) << branch;
        auto listing = list(*mount->root(), "");
        ASSERT_FALSE(listing) << branch;
        EXPECT_EQ(listing.error().kind(), ErrorCode::Other) << branch;
        // The text comes from the library and is not fixed here; it only has to be present.
        EXPECT_FALSE(listing.error().message().value_or("").empty()) << branch;
        EXPECT_TRUE(block_on(mount->root()->stat())) << "the root's stat needs no branch";
    }
}

TEST_F(GitMountTest, ABranchNameHoldingNulNamesNoBranch) {
    // Cut at the NUL, the name would show main.
    const auto mount = connect_sample(std::string("main\0x", 6));
    ASSERT_TRUE(mount);
    EXPECT_EQ(describe_listing(list(*mount->root(), "")),
              R"(error: Other(Some("branch name contains a NUL byte")))");
}

// The root answers stat and read without looking at the branch, since it is a folder in any case.
// Each call that has to find A.txt resolves the branch first and gets the same error.
TEST_F(GitMountTest, ABranchOfABlobFailsBelowTheRootOnly) {
    const auto mount = connect_sample("blobref");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    const std::string not_a_tree = R"(Other(Some("branch does not resolve to a tree")))";
    auto root_stat = block_on(root.stat());
    ASSERT_TRUE(root_stat);
    EXPECT_TRUE(root_stat->is_dir);
    EXPECT_EQ(describe(block_on(root.stat_at("A.txt")).error()), not_a_tree);
    EXPECT_EQ(describe(read_from(root, 0).error()), R"(Other(Some("is a directory")))");
    auto open = root.open_at("A.txt", {}, {}, std::nullopt);
    EXPECT_EQ(describe(drive_open(*open, {}, {}).error()), not_a_tree);
    EXPECT_EQ(
        describe(drain(root.scan_directories_at(std::vector<std::string>{"A.txt"}, 0)).error()),
        not_a_tree);
}

TEST_F(GitMountTest, ACommitAfterMountingShowsAtTheNextListing) {
    const fs::path dir = make_temp_dir("moving");
    RepoWriter w = RepoWriter::init(dir);
    const git_oid one = w.commit(w.tree({file("one.txt", w.blob("1\n"))}), {});
    w.set_ref("refs/heads/main", one);
    w.set_head("refs/heads/main");

    // One mount stays open across the change in each round, once by branch name and once through
    // HEAD, which follows main. The added file is "two-main" in the first round and "two-HEAD" in
    // the second.
    for (const char* branch : {"main", "HEAD"}) {
        const auto mount = connect(dir, branch);
        ASSERT_TRUE(mount);
        auto before = mount->read_dir_listing_at(VPath::root());
        ASSERT_TRUE(before) << before.error();
        const std::string names_before = describe_entries(before->entries.entries());

        const git_oid next = w.commit(w.tree({file("one.txt", w.blob("1\n")),
                                              file(std::string("two-") + branch, w.blob("2\n"))}),
                                      {one});
        w.set_ref("refs/heads/main", next);
        auto after = mount->read_dir_listing_at(VPath::root());
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(names_before, "one.txt") << branch;
        EXPECT_EQ(describe_entries(after->entries.entries()), std::string("one.txt two-") + branch)
            << branch;
        // Puts main back on the first commit, so the next round starts again with only one.txt.
        w.set_ref("refs/heads/main", one);
    }
}

// Counts polls and notes when it is dropped.
class WatchedStream final : public Stream<ByteChunk> {
  public:
    // Holds references to the test's variables, because the stream is handed over and destroyed
    // before the test looks at the results.
    WatchedStream(int& polls, bool& dropped) : polls_(polls), dropped_(dropped) {}
    ~WatchedStream() override { dropped_ = true; }
    StreamPoll<ByteChunk> poll_next(const Waker&) override {
        ++polls_;
        // Each poll yields another chunk and no end, so a write that did consume its data would
        // raise the counter.
        return StreamPoll<ByteChunk>::item(ByteChunk::copy_of(std::string_view("data")));
    }

  private:
    int& polls_;
    bool& dropped_;
};

TEST_F(GitMountTest, EveryChangeIsRefused) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    const std::vector<std::string> names = {"A.txt"};
    StatChange change;
    change.chmod = 0644;
    // Collects the futures under a name first, so that one loop can hold all of them to the same
    // rule.
    std::vector<std::pair<const char*, FuturePtr<FsResult<void>>>> calls;
    calls.emplace_back("remove", root.remove(true, false));
    calls.emplace_back("set_stat", root.set_stat(change));
    calls.emplace_back("remove_at", root.remove_at("A.txt", false, true));
    calls.emplace_back("remove_all", root.remove_all(names, true, false));
    calls.emplace_back("rename_at", root.rename_at("A.txt", root, "B.txt"));
    calls.emplace_back("set_stat_at", root.set_stat_at("A.txt", change));
    calls.emplace_back("create_directory_at", root.create_directory_at("new", true, std::nullopt));
    int polls = 0;
    bool dropped = false;
    calls.emplace_back("write_stream",
                       root.write_stream(std::make_unique<WatchedStream>(polls, dropped), 0));
    for (auto& [name, future] : calls) {
        // The refusal has to be there after this single poll; nothing waits or polls again.
        auto answer = future->poll(Waker::idle());
        ASSERT_TRUE(answer) << name << " is ready on its first poll";
        ASSERT_FALSE(*answer) << name;
        EXPECT_EQ(answer->error(), ErrorCode::NotSupported) << name;
    }
    EXPECT_EQ(polls, 0) << "write_stream polled its data";
    // The futures are still alive in calls at this point, so the stream must have been released by
    // the write itself and not by the end of its future.
    EXPECT_TRUE(dropped) << "write_stream kept its data";

    EXPECT_EQ(mount->remove(at("/A.txt"), false).error(), vfs::FsError::NotSupported);
    EXPECT_EQ(mount->rename(at("/A.txt"), at("/B.txt")).error(), vfs::FsError::NotSupported);
    EXPECT_EQ(mount->create_dir(at("/new"), false, std::nullopt).error(),
              vfs::FsError::NotSupported);
    // An existing file opens as a node; its writes fail at the flush.
    auto writer = mount->open_write(at("/A.txt"), {});
    ASSERT_TRUE(writer) << writer.error();
    const std::string_view data = "x";
    // The write is accepted, so a caller learns of the refusal only by checking finish().
    ASSERT_TRUE(writer->write({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}));
    EXPECT_FALSE(writer->finish()) << "a write to a git mount succeeded";
    // A new name fails earlier, at the open: the node does not exist and is not created.
    EXPECT_EQ(mount->open_write(at("/new.txt"), {}).error(), vfs::FsError::NotFound);
    EXPECT_EQ(read_from(root, 0).error(), ErrorCode::other("is a directory"));
    auto a = mount->open_file_descriptor_at(at("/A.txt"));
    ASSERT_TRUE(a);
    EXPECT_EQ(read_from(**a, 0), std::string(kAText)) << "the content changed";
}

TEST_F(GitMountTest, FlagsHostPathSyncTypesAndTitles) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const auto& root = *mount->root();
    EXPECT_EQ(block_on(root.get_flags()), read_only());
    EXPECT_EQ(root.host_path(), std::nullopt);
    EXPECT_EQ(mount->host_path(at("/src")), std::nullopt);
    EXPECT_TRUE(block_on(root.sync()));
    auto root_type = block_on(root.get_type());
    ASSERT_TRUE(root_type);
    EXPECT_EQ(root_type->kind(), DescriptorType::Directory);

    // The title is the last part of the path plus ":" and the branch. The root has no such part,
    // so the name of the repository folder, with its random ending, takes its place.
    const std::string repo_name = sample_repo().dir.filename().string();
    EXPECT_EQ(root.chrome_title(), (ChromeTitle{repo_name + ":main", std::string(git_icon_svg())}));
    EXPECT_EQ(mount->title(at("/src/lib")).title, "lib:main");
    EXPECT_EQ(mount->title(at("/README.md")).title, "README.md:main");
    EXPECT_EQ(mount->title(at("/src/lib")).icon, std::string(git_icon_svg()));
    auto lib = mount->open_file_descriptor_at(at("/src/lib"));
    ASSERT_TRUE(lib);
    auto lib_node = (*lib)->open_at("deep/", {}, {}, std::nullopt);
    auto deep = drive_open(*lib_node, {}, {});
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->descriptor->chrome_title().title, "deep:main") << "a trailing / is no name";

    // The branch appears as it was given, "HEAD", and not as the main it leads to.
    const auto head = connect_sample("HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->root()->chrome_title().title, repo_name + ":HEAD");
}

}  // namespace
}  // namespace orvane::git_plugin::testing
