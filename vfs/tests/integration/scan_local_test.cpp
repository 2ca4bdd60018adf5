/*
 * Checks the recursive scan that turns a list of source paths into a flat list of entries, each
 * folder before what it holds. The expected order is taken from a plain opendir walk, since the
 * order within a folder is up to the host and cannot be written down in advance. Links are scanned
 * both as they are and followed, including links that lead back into the tree. The tests for
 * locked folders run their scan in an unprivileged child, because root is not stopped by
 * permission bits.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "integration/local_fixture.hpp"
#include "orvane/vfs/scan.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"

namespace orvane::vfs::testing {
namespace {

class LocalScanTest : public LocalFsTest {
  protected:
    // The relative names become mount paths in the order given, which is the order of the sources.
    // With follow set, links to folders are entered.
    FsExpected<std::vector<ScannedEntry>> scan(std::initializer_list<std::string> rels,
                                               bool follow) const {
        std::vector<VPath> sources;
        for (const auto& r : rels)
            sources.push_back(at(r));
        return collect_scan_sources(*mount_, sources, follow);
    }
    // The entries' paths relative to the test folder.
    std::vector<std::string> rel_paths(const std::vector<ScannedEntry>& entries) const {
        std::vector<std::string> out;
        // Cutting off the prefix relies on the entries lying below the test folder. An entry for
        // the test folder itself would be shorter than the prefix and make substr throw.
        const std::string prefix = at().str() + "/";
        for (const auto& e : entries)
            out.push_back(e.path.str().substr(prefix.size()));
        return out;
    }
    // The pointer leads into the caller's vector and is valid as long as that vector is neither
    // changed nor destroyed. A path that was not scanned gives null.
    const ScannedEntry* find(const std::vector<ScannedEntry>& entries,
                             const std::string& rel) const {
        const VPath want = at(rel);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const ScannedEntry& e) { return e.path == want; });
        return it == entries.end() ? nullptr : &*it;
    }
    // The target is stored as given, so a relative one is resolved from the link's own folder:
    // "../t" in d means t beside d.
    void link(const std::string& rel, const std::string& target) const {
        fs::create_symlink(target, host(rel));
    }
    // The pre-order walk below rel in the host's listing order, one folder at a time.
    void walk_by_hand(const std::string& rel, std::vector<std::string>& out) const {
        out.push_back(rel);
        struct stat st;
        // lstat keeps a link to a folder from being entered. Such a link is recorded above and the
        // walk turns back, as the scan does when it does not follow.
        if (::lstat(host(rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        DIR* dir = ::opendir(host(rel).c_str());
        // An ASSERT in a helper leaves just the helper. The caller goes on with a list that is too
        // short, and its comparison then fails too.
        ASSERT_NE(dir, nullptr) << rel;
        // The names are collected and the handle is closed before going deeper, so one handle at
        // most is open however deep the tree is.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            walk_by_hand(rel + "/" + name, out);
    }
    // A folder of twelve subtrees, each with files, a link and a folder of its own.
    void make_wide_tree() const {
        // A subtree holds 10 entries: itself, five files, n with inner and empty, and l. Twelve of
        // them with w and w/top make 122. The files f0 to f4 get d * 10 + f bytes, so s3/f2 has 32
        // and no two of them share a size: a record given to the wrong file would be noticed.
        for (int d = 0; d < 12; ++d) {
            const std::string sub = "w/s" + std::to_string(d);
            for (int f = 0; f < 5; ++f)
                write_file(sub + "/f" + std::to_string(f), std::string(d * 10 + f, 'x'));
            write_file(sub + "/n/inner", "in");
            fs::create_directories(host(sub + "/n/empty"));
            link(sub + "/l", "f0");
        }
        write_file("w/top", "t");
    }
};

// Subtrees are scanned side by side, yet the walk is the one a single thread makes, and
// each record is the node's lstat.
TEST_F(LocalScanTest, AWideTreeIsWalkedInOrderWithEachNodesOwnRecord) {
    make_wide_tree();
    std::vector<std::string> expected;
    walk_by_hand("w", expected);
    // Work done side by side can finish in another order on each run, so one good round would
    // prove little.
    for (int round = 0; round < 5; ++round) {
        auto entries = scan({"w"}, false);
        ASSERT_TRUE(entries) << entries.error();
        // This must end the test on a mismatch, since the loop below uses one index for both
        // lists.
        ASSERT_EQ(rel_paths(*entries), expected);
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const ScannedEntry& e = (*entries)[i];
            auto lstat = mount_->lstat(e.path);
            ASSERT_TRUE(lstat) << e.path.str();
            EXPECT_EQ(e.stat, *lstat) << e.path.str();
            // Below the source, each entry carries its own inode: deletes go in that order.
            struct stat st;
            ASSERT_EQ(::lstat(host(expected[i]).c_str(), &st), 0) << expected[i];
            // The source itself, at index 0, carries no inode and reports 0.
            EXPECT_EQ(e.inode, i == 0 ? 0 : st.st_ino) << expected[i];
        }
    }
}

// Two subtrees fail: the walk's error is the first failure in walk order.
TEST_F(LocalScanTest, TheFirstFailureInWalkOrderEndsAWideScan) {
    make_wide_tree();
    std::vector<std::string> order;
    // The order is recorded while the whole tree can still be read. Once the two folders are
    // locked, an unprivileged walk could not open them.
    walk_by_hand("w", order);
    // Either s3 or s9 may be listed first on this host, so the expected failure is looked up
    // instead of assumed.
    const auto first = std::find_if(order.begin(), order.end(), [](const std::string& p) {
        return p == "w/s3/n" || p == "w/s9/n";
    });
    ASSERT_NE(first, order.end());
    // As root, the child runs under another user, who needs to own the tree to read the rest of
    // it.
    hand_to_unprivileged(dir_);
    fs::permissions(host("w/s3/n"), fs::perms::none);
    fs::permissions(host("w/s9/n"), fs::perms::none);
    // The assertions run in the child, and its outcome comes back as the result checked here.
    EXPECT_TRUE(run_unprivileged([&] {
        for (int round = 0; round < 5; ++round) {
            auto locked = scan({"w"}, false);
            ASSERT_FALSE(locked);
            EXPECT_EQ(locked.error().to_string(), "scan read_dir at `" + at(*first).str() +
                                                      "`: permission denied (PermissionDenied)");
        }
    }));
    // The permissions come back so that a test run without root rights can still enter and empty
    // these folders.
    fs::permissions(host("w/s3/n"), fs::perms::owner_all);
    fs::permissions(host("w/s9/n"), fs::perms::owner_all);
}

TEST_F(LocalScanTest, WalksPreOrder) {
    write_file("d/e/g", "g");
    write_file("d/f", "ff");
    auto entries = scan({"d"}, false);
    ASSERT_TRUE(entries) << entries.error();
    const auto paths = rel_paths(*entries);
    // The host's listing order decides between e and f; g always follows e at once.
    const bool e_first = paths.at(1) == "d/e";
    const std::vector<std::string> expected =
        e_first ? std::vector<std::string>{"d", "d/e", "d/e/g", "d/f"}
                : std::vector<std::string>{"d", "d/f", "d/e", "d/e/g"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(find(*entries, "d/f")->stat.size, 2u);

    auto file = scan({"d/f"}, false);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(rel_paths(*file), std::vector<std::string>{"d/f"});
}

TEST_F(LocalScanTest, ListsLinksWithoutEnteringThemUnlessFollowed) {
    write_file("t/x", "x");
    write_file("d/f", "f");
    link("d/l", "../t");
    link("d/gone", "../nowhere");

    auto plain = scan({"d"}, false);
    ASSERT_TRUE(plain) << plain.error();
    // The four are d, f, l and gone: the link that reaches nothing counts like any other entry.
    EXPECT_EQ(plain->size(), 4u);
    const ScannedEntry* l = find(*plain, "d/l");
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->stat.is_symlink);
    EXPECT_FALSE(l->stat.is_dir);
    ASSERT_NE(find(*plain, "d/gone"), nullptr);
    EXPECT_TRUE(find(*plain, "d/gone")->stat.is_symlink);
    EXPECT_EQ(find(*plain, "d/l/x"), nullptr);

    // A link named as the source gets no special treatment: without follow it stays a single
    // entry.
    auto source = scan({"d/l"}, false);
    ASSERT_TRUE(source) << source.error();
    ASSERT_EQ(source->size(), 1u);
    EXPECT_TRUE((*source)[0].stat.is_symlink);

    auto followed = scan({"d/l"}, true);
    ASSERT_TRUE(followed) << followed.error();
    // The entries keep the path they were reached by, so the file is d/l/x and not t/x, while the
    // record of d/l is now that of the folder behind it.
    EXPECT_EQ(rel_paths(*followed), (std::vector<std::string>{"d/l", "d/l/x"}));
    EXPECT_TRUE((*followed)[0].stat.is_dir);
}

TEST_F(LocalScanTest, FollowedCycleIsRefusedAtItsFirstTurn) {
    write_file("d/f", "");
    // Two ways back into d: without the check the walk would double at every level.
    link("d/a", ".");
    link("d/b", "..");
    auto entries = scan({"d"}, true);
    ASSERT_FALSE(entries);
    const std::string cycle_a = "scan descend at `" + at("d/a").str() +
                                "`: symbolic link cycle back to `" + at("d").str() + "`";
    const std::string cycle_b = "scan descend at `" + at("d/b/d").str() +
                                "`: symbolic link cycle back to `" + at("d").str() + "`";
    const std::string message = entries.error().message();
    // The host's listing order decides which link is met first, so either message is right.
    EXPECT_TRUE(message == cycle_a || message == cycle_b) << message;
}

TEST_F(LocalScanTest, FailuresNameTheStepAndThePlainPath) {
    write_file("a/f", "");
    // One source that exists does not save the call: the missing one turns the whole result into
    // an error.
    auto missing = scan({"a", "x"}, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "scan lstat at `" + at("x").str() + "`: not found (NotFound)");

    // Following links, one that reaches nothing is listed as itself, never dropped.
    link("dangling", "nowhere");
    auto dangling = scan({"dangling"}, true);
    ASSERT_TRUE(dangling) << dangling.error();
    ASSERT_EQ(rel_paths(*dangling), std::vector<std::string>{"dangling"});
    EXPECT_TRUE((*dangling)[0].stat.is_symlink);
    EXPECT_FALSE((*dangling)[0].stat.is_dir);

    // Root lists every folder: the locked one is met by a user it binds.
    write_file("a/locked/inner", "");
    // The hand-over comes after the last file is written, so that locked and inner belong to the
    // child's user as well.
    hand_to_unprivileged(dir_);
    fs::permissions(host("a/locked"), fs::perms::none);
    EXPECT_TRUE(run_unprivileged([&] {
        auto locked = scan({"a"}, false);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().to_string(), "scan read_dir at `" + at("a/locked").str() +
                                                  "`: permission denied (PermissionDenied)");
    }));
    fs::permissions(host("a/locked"), fs::perms::owner_all);
}

}  // namespace
}  // namespace orvane::vfs::testing
