// Git status tones of local listings, over fixture repositories made with the git program.

#include "orvane/git_plugin/decor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/git_cli.hpp"
#include "integration/git_fixture.hpp"

namespace orvane::git_plugin::testing {
namespace {

using ui_model::EntryDecoration;
using ui_model::EntryTone;

// One work tree holding every status, built once.
const fs::path& status_repo() {
    // The first caller builds the tree and later ones share it, so a test that uses it must not
    // change it.
    static const fs::path dir = [] {
        const fs::path d = init_repo("status", {
            {"tracked.txt", "t\n"}, {"staged.txt", "s\n"}, {"both.txt", "b\n"},
            {"clean.txt", "c\n"}, {"a/b/c.txt", "c\n"}, {"a.txt", "a\n"},
            {"sub/x.txt", "x\n"}, {"subway/y.txt", "y\n"}, {"mixed/s.txt", "s\n"},
            {"[g]*?/in.txt", "g\n"}, {"[g]*?/clean.txt", "c\n"}, {"ga/in.txt", "g\n"},
            {".gitignore", "build/\n*.log\n"},
        });
        write_file(d, "tracked.txt", "t2\n");
        write_file(d, "staged.txt", "s2\n");
        git(d, {"add", "staged.txt"});
        write_file(d, "both.txt", "b2\n");
        git(d, {"add", "both.txt"});
        // both.txt now differs three ways: b in the commit, b2 in the index, b3 on disk. The
        // expected tone is modified, so a change in the work tree outranks a staged one.
        write_file(d, "both.txt", "b3\n");
        write_file(d, "new.txt", "n\n");
        // With nothing tracked inside, git reports newdir as one item and does not name f.txt. The
        // same holds for the ignored build folder.
        write_file(d, "newdir/f.txt", "f\n");
        write_file(d, "build/out.o", "o\n");
        write_file(d, "run.log", "l\n");
        write_file(d, "a/b/c.txt", "c2\n");
        // In byte order a.txt comes before a/b/c.txt, as '.' sorts before '/'. The folder a and
        // the file a.txt must still get a tone each.
        write_file(d, "a.txt", "a2\n");
        write_file(d, "sub/new.txt", "n\n");
        // The name sub is a prefix of subway. Matching on the bare prefix, without the slash,
        // would count this change as one inside sub.
        write_file(d, "subway/y.txt", "y2\n");
        write_file(d, "mixed/s.txt", "s2\n");
        git(d, {"add", "mixed/s.txt"});
        // A staged and an untracked file in one folder: the folder is expected to show staged.
        write_file(d, "mixed/u.txt", "u\n");
        write_file(d, "[g]*?/in.txt", "g2\n");
        // Read as a pattern, [g]*? matches ga as well. The case for that folder asks for in.txt
        // and clean.txt and expects what lies in the folder of that literal name.
        write_file(d, "ga/in.txt", "g2\n");
        // The byte ff occurs in no valid UTF-8 text, so this name reaches the decorations as raw
        // bytes that cannot be decoded.
        write_file(d, "caf\xff", "raw\n");
        return d;
    }();
    return dir;
}

// A real merge conflict in c.txt and in conf/c.txt, with conf/s.txt staged beside it.
const fs::path& conflict_repo() {
    // Both branches change the same line of the same base, which git cannot merge by itself.
    static const fs::path dir = [] {
        const fs::path d = init_repo("conflict", {{"c.txt", "base\n"}, {"conf/c.txt", "base\n"}});
        git(d, {"switch", "-q", "-c", "other"});
        write_file(d, "c.txt", "other\n");
        write_file(d, "conf/c.txt", "other\n");
        git(d, {"commit", "-q", "-am", "other"});
        git(d, {"switch", "-q", "main"});
        write_file(d, "c.txt", "main\n");
        write_file(d, "conf/c.txt", "main\n");
        git(d, {"commit", "-q", "-am", "main"});
        // The merge has to stop with a conflict, so its status is checked here; git() would abort
        // the process on it. The conflict entries stay in the index for the tests.
        EXPECT_NE(git_status_of(d, {"merge", "-q", "other"}), 0);
        // Added after the merge has stopped, so conf holds a staged file and a conflicted one, and
        // the folder's tone shows which of them wins.
        write_file(d, "conf/s.txt", "s\n");
        git(d, {"add", "conf/s.txt"});
        return d;
    }();
    return dir;
}

// showUntrackedFiles = no: untracked files are not reported at all.
const fs::path& no_untracked_repo() {
    static const fs::path dir = [] {
        const fs::path d = init_repo("nountracked", {{"t.txt", "t\n"}});
        git(d, {"config", "status.showUntrackedFiles", "no"});
        write_file(d, "new.txt", "n\n");
        write_file(d, "t.txt", "t2\n");
        return d;
    }();
    return dir;
}

const fs::path& bare_repo() {
    static const fs::path dir = [] {
        const fs::path d = make_temp_dir("bare");
        // The folder itself is the repository, so HEAD, objects and refs lie directly in it, and
        // there is no work tree for them to have a status in.
        git(d, {"init", "-q", "--bare"});
        return d;
    }();
    return dir;
}

// Joins the decorations as "name=tone" in the order they came, for example "a=modified
// a.txt=modified", so a comparison checks the order too. No decorations give an empty text.
std::string describe(const std::vector<EntryDecoration>& decorations) {
    std::string out;
    for (const auto& d : decorations) {
        if (!out.empty()) out += ' ';
        out += d.name + "=" + std::string(to_string(d.tone));
    }
    return out;
}

struct Case {
    const char* what;
    // A function and not a path: the cases are made while the tests are being registered, and the
    // repository is built when a test first asks for it.
    const fs::path& (*repo)();
    std::string subdir;
    // The views point at string literals, which outlive the cases.
    std::vector<std::string_view> names;
    std::string expected;
};

class DecorationsForCwd : public ::testing::TestWithParam<Case> {};

TEST_P(DecorationsForCwd, GivesTheTones) {
    const Case& c = GetParam();
    // An empty subdir appends a separator, so the cases at a root pass the folder with a slash at
    // its end.
    const fs::path cwd = c.repo() / c.subdir;
    EXPECT_EQ(describe(decorations_for_cwd(cwd.native(), c.names)), c.expected)
        << c.what << " in " << cwd;
}

const fs::path& outside_dir() {
    // The folder holds a real file but no repository, so the empty result does not come from a
    // missing name.
    static const fs::path dir = [] {
        const fs::path d = make_temp_dir("outside");
        write_file(d, "f.txt", "f\n");
        return d;
    }();
    return dir;
}

// The expected texts are in name order whatever the order of the names passed in. Together the
// cases fix the ranks: conflict over staged, modified over staged, staged over untracked. A name
// that is clean, absent or outside the folder asked about is left out.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecorationsForCwd,
    ::testing::Values(
        Case{"each tone at the root, sorted, clean names absent", status_repo, "",
             {"tracked.txt", "staged.txt", "both.txt", "clean.txt", "new.txt", "run.log"},
             "both.txt=modified new.txt=untracked run.log=ignored staged.txt=staged "
             "tracked.txt=modified"},
        Case{"a folder takes the strongest status below it", status_repo, "",
             {"a", "a.txt", "mixed", "subway"},
             "a=modified a.txt=modified mixed=staged subway=modified"},
        Case{"whole untracked and ignored folders", status_repo, "", {"newdir", "build"},
             "build=ignored newdir=untracked"},
        Case{"a name that is not UTF-8 gets nothing", status_repo, "", {"caf\xff", "new.txt"},
             "new.txt=untracked"},
        Case{"inside a folder only its own entries count", status_repo, "sub",
             {"new.txt", "x.txt", "sub", "subway", "y.txt"}, "new.txt=untracked"},
        Case{"inside a folder git reports whole, the folder's own item counts for nothing",
             status_repo, "newdir", {"f.txt", "newdir"}, ""},
        Case{"a folder whose path holds glob characters", status_repo, "[g]*?",
             {"in.txt", "clean.txt"}, "in.txt=modified"},
        Case{"names not listed get nothing", status_repo, "", {"nothing-here"}, ""},
        Case{"no names, nothing", status_repo, "", {}, ""},
        Case{"a conflict beats everything else below it", conflict_repo, "", {"c.txt", "conf"},
             "c.txt=conflict conf=conflict"},
        Case{"inside the conflicted folder", conflict_repo, "conf", {"c.txt", "s.txt"},
             "c.txt=conflict s.txt=staged"},
        Case{"showUntrackedFiles no hides untracked files", no_untracked_repo, "",
             {"new.txt", "t.txt"}, "t.txt=modified"},
        Case{"outside any repository", outside_dir, "", {"f.txt"}, ""},
        Case{"a bare repository", bare_repo, "", {"HEAD", "objects", "refs"}, ""}));

TEST(DecorationsForCwdPaths, AFolderReachedThroughALinkFindsItsEntries) {
    // The link lies in a folder of its own, outside the work tree. Going up from the path as
    // written would not meet the repository; the link has to be resolved first.
    const fs::path link = make_temp_dir("link") / "to-sub";
    fs::create_directory_symlink(status_repo() / "sub", link);
    const std::vector<std::string_view> names{"new.txt", "x.txt"};
    EXPECT_EQ(describe(decorations_for_cwd(link.native(), names)), "new.txt=untracked");
}

TEST(DecorationsForCwdPaths, AMissingFolderGivesNothing) {
    const std::vector<std::string_view> names{"x"};
    // The parent is a work tree with changes, so the empty result is due to the missing folder.
    EXPECT_TRUE(decorations_for_cwd((status_repo() / "gone").native(), names).empty());
}

// The calls keep what they read of a repository; each change below lands between two
// calls, all within a second or so, most of them keeping the sizes of the files they touch.
TEST(DecorationsForCwdChanges, EachCallSeesTheRepositoryAsItIsNow) {
    const fs::path repo = init_repo("changes", {{"t.txt", "one\n"}, {"d/x.txt", "x1\n"}});
    // Taken before the second commit, so the two branches differ in d/x.txt, x1 against x2, at the
    // same size.
    git(repo, {"branch", "other"});
    write_file(repo, "d/x.txt", "x2\n");
    git(repo, {"commit", "-q", "-am", "second"});
    const std::vector<std::string_view> root_names{".gitignore", "d", "t.txt", "u.txt"};
    const std::vector<std::string_view> deep_names{"x.txt"};
    // The steps build on each other: each starts from what the ones before it left, so they cannot
    // be reordered or run alone. The two texts are the tones expected at the root and inside d.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string root;
        std::string deep;  // in d
    };
    const std::vector<Step> steps{
        {"nothing changed", [] {}, "", ""},
        {"a file rewritten at its size", [&] { write_file(repo, "t.txt", "two\n"); },
         "t.txt=modified", ""},
        {"staged",
         [&] {
             git(repo, {"add", "t.txt"});
         },
         "t.txt=staged", ""},
        {"committed",
         [&] {
             // The commit moves the branch, while t.txt and its staged content stay the same. An
             // answer that still used the previous commit would go on saying staged.
             git(repo, {"commit", "-q", "-m", "third"});
         },
         "", ""},
        {"a file below modified", [&] { write_file(repo, "d/x.txt", "x3\n"); }, "d=modified",
         "x.txt=modified"},
        {"another branch checked out",
         [&] {
             // The forced checkout drops the edit of d/x.txt and takes HEAD, index and files back
             // to the first commit, so everything is clean again.
             git(repo, {"checkout", "-q", "-f", "other"});
         },
         "", ""},
        {"a new file", [&] { write_file(repo, "u.txt", "u\n"); }, "u.txt=untracked", ""},
        {"an ignore rule for it", [&] { write_file(repo, ".gitignore", "u.txt\n"); },
         ".gitignore=untracked u.txt=ignored", ""},
        // As a clock that ticks once a second or slower shows it.
        {"the rule edited at its size, its time put back",
         [&] {
             // Both rules are six bytes, the file is rewritten in place and its modification time
             // is restored. Size and modification time are thus the same as before, and yet u.txt
             // has to turn from ignored to untracked.
             const auto time = fs::last_write_time(repo / ".gitignore");
             write_file(repo, ".gitignore", "v.txt\n");
             fs::last_write_time(repo / ".gitignore", time);
         },
         ".gitignore=untracked u.txt=untracked", ""},
        {"the index removed", [&] { fs::remove(repo / ".git/index"); },
         ".gitignore=untracked d=staged t.txt=staged u.txt=untracked", "x.txt=staged"},
        {"the index made again",
         [&] {
             // Without an index the files of HEAD counted as deleted from it, hence staged, though
             // they were still on disk. The reset reads HEAD back into the index and leaves the
             // files alone.
             git(repo, {"reset", "-q"});
         },
         ".gitignore=untracked u.txt=untracked", ""},
        {"untracked files hidden by the configuration",
         [&] {
             // Touches just the repository's configuration, which therefore has to be looked at
             // again too.
             git(repo, {"config", "status.showUntrackedFiles", "no"});
         },
         "", ""},
        {"the repository made anew in its place",
         [&] {
             // The new repository has the same path but no commit, no index entries and none of
             // the old configuration. Untracked files show again, and d is reported whole, so
             // x.txt inside it gets nothing.
             fs::remove_all(repo / ".git");
             git(repo, {"init", "-q", "-b", "main"});
         },
         ".gitignore=untracked d=untracked t.txt=untracked u.txt=untracked", ""},
    };
    for (const Step& step : steps) {
        step.change();
        // Two calls for two folders of one repository follow each change at once, without a pause
        // that would let the file times move on.
        EXPECT_EQ(describe(decorations_for_cwd(repo.native(), root_names)), step.root) << step.what;
        EXPECT_EQ(describe(decorations_for_cwd((repo / "d").native(), deep_names)), step.deep)
            << step.what;
    }
}

// A file of the repository damaged in place, at its size, gives what a first call would;
// put back byte for byte, it gives the tones again.
struct Damage {
    const char* what;
    // Names the scratch folder, and with "-copy" added that of the second repository.
    const char* stem;
    // The damaged file, found below .git.
    const char* suffix;
    // A pack left out hides the commit: everything in the index counts as staged. Unset
    // where it depends on which object the damage lands in (the pack's layout follows the
    // commit's time); the damaged result is then only held to a first call's.
    std::optional<std::string> damaged;
};

class DecorationsForCwdDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(DecorationsForCwdDamage, GivesNothingThenTheTonesOnceRepaired) {
    const Damage& d = GetParam();
    const fs::path repo = init_repo(d.stem, {{"t.txt", "one\n"}, {"s.txt", "s\n"}});
    // Puts every object into a single pack and drops the loose ones, so no second copy of an
    // object can stand in for a damaged one, and each suffix finds one file.
    git(repo, {"repack", "-adq"});
    write_file(repo, "t.txt", "two\n");
    const std::vector<std::string_view> names{"s.txt", "t.txt"};
    // The call before the damage matters: it lets the plug-in read the intact repository, so that
    // the next call could be tempted to answer from what it kept.
    ASSERT_EQ(describe(decorations_for_cwd(repo.native(), names)), "t.txt=modified") << d.what;
    fs::path file;
    for (const auto& entry : fs::recursive_directory_iterator(repo / ".git"))
        if (entry.is_regular_file() && entry.path().native().ends_with(d.suffix))
            file = entry.path();
    ASSERT_FALSE(file.empty()) << d.what;
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Keeps the start of the damaged range, half the size less eight, from going below zero, which
    // would wrap in an unsigned type.
    ASSERT_GT(bytes.size(), 64u);
    std::string damaged = bytes;
    // Changes 16 bytes around the middle: in a file of 200 bytes, those from 92 to 107. An
    // exclusive or with a value that is not zero alters each of them.
    for (std::size_t i = bytes.size() / 2 - 8; i < bytes.size() / 2 + 8; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x55);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    // Opened for reading and writing, the file is not truncated. It stays the same file at the
    // same length, with other content.
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << damaged;
    const std::string in_place = describe(decorations_for_cwd(repo.native(), names));
    // A copy at another path is a repository no call has seen yet.
    const fs::path copy = make_temp_dir((std::string(d.stem) + "-copy").c_str());
    // Copied after the damage, so the first call on the copy meets the same bytes with nothing
    // kept from before.
    fs::copy(repo, copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    EXPECT_EQ(in_place, describe(decorations_for_cwd(copy.native(), names))) << d.what;
    // The tones from before the damage would mean that the call had not noticed the change.
    EXPECT_NE(in_place, "t.txt=modified") << d.what;
    if (d.damaged) {
        EXPECT_EQ(in_place, *d.damaged) << d.what;
    }
    // Writes the old bytes over the damage in the same way. The result must return to the first
    // one, so a failed call may not leave its failure behind.
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    EXPECT_EQ(describe(decorations_for_cwd(repo.native(), names)), "t.txt=modified") << d.what;
}

// With the commit hidden by the damaged pack index, both files count as staged; t.txt is also
// changed on disk, and modified outranks staged.
INSTANTIATE_TEST_SUITE_P(InPlace, DecorationsForCwdDamage,
                         ::testing::Values(Damage{"the index", "damage-index", "/index", ""},
                                           Damage{"the pack index", "damage-idx", ".idx",
                                                  "s.txt=staged t.txt=modified"},
                                           Damage{"the pack", "damage-pack", ".pack", std::nullopt}));

// More repositories than are kept, decorated from several threads at once: repositories
// are dropped from the kept ones while other calls still use them.
TEST(DecorationsForCwdThreads, ManyRepositoriesAtOnceGiveEachItsOwnTones) {
    std::vector<fs::path> repos;
    for (int r = 0; r < 6; ++r) {
        repos.push_back(init_repo("threads", {{"t.txt", "one\n"}, {"s.txt", "s\n"}}));
        // Repositories with an odd number get a change to the tracked t.txt, those with an even
        // number an untracked new.txt. A mix-up between neighbours therefore shows in the tones.
        write_file(repos.back(), r % 2 ? "t.txt" : "new.txt", "two\n");
    }
    const std::vector<std::string_view> names{"new.txt", "s.txt", "t.txt"};
    // One slot for each call: 8 threads times 6 repositories times 5 rounds, 240 in all. Thread 3
    // fills slots 90 to 119. No two threads share a slot and the vector does not grow, so no lock
    // is needed.
    std::vector<std::string> seen(8 * repos.size() * 5);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < repos.size() * 5; ++i) {
                // Each thread starts at another offset, thread 7 at repository 1, and goes round
                // all six five times, so different repositories are in use at the same moment.
                const std::size_t r = (t + i) % repos.size();
                seen[t * repos.size() * 5 + i] =
                    std::to_string(r) + " " +
                    describe(decorations_for_cwd(repos[r].native(), names));
            }
        });
    // The results may be read only after every thread has ended.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : seen) {
        // The first character is the repository's number, a single digit as there are six, and the
        // tones begin after the space that follows it.
        const bool odd = (result[0] - '0') % 2 == 1;
        EXPECT_EQ(result.substr(2), odd ? "t.txt=modified" : "new.txt=untracked") << result;
    }
}

}  // namespace
}  // namespace orvane::git_plugin::testing
