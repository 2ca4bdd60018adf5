// Reading HEAD and the local branches, and switching branches with the git program.

#include "orvane/git_plugin/branches.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "integration/git_cli.hpp"
#include "integration/git_fixture.hpp"

namespace orvane::git_plugin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Binary mode, so that the content is compared exactly as stored.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fallback text holds a space and angle brackets, so it differs from each branch name expected
// here and a missing state shows up in the failure message.
std::string head_of(const fs::path& dir) {
    auto state = local_repo_state(dir);
    return state ? state->branch : "<no state>";
}

TEST(ListLocalBranches, SortsByteWiseAndKeepsInnerSlashes) {
    const fs::path d = init_repo("order", {{"f", "f\n"}});
    // git refuses "a" beside "a/x"; "ma" beside "main" shows a prefix sorting first.
    for (const char* name : {"b", "a/x", "ma", "ab", "A"})
        git(d, {"branch", name});
    auto branches = list_local_branches(d);
    ASSERT_TRUE(branches) << branches.error();
    // Order is by byte value: "A" (0x41) comes before the small letters, and "a/x" before "ab"
    // because "/" (0x2f) is below "b" (0x62).
    EXPECT_THAT(*branches, ElementsAre("A", "a/x", "ab", "b", "ma", "main"));
}

TEST(ListLocalBranches, OutsideARepositoryNamesTheDiscovery) {
    auto branches = list_local_branches(make_temp_dir("nobranches"));
    ASSERT_FALSE(branches);
    EXPECT_THAT(branches.error(), StartsWith("discover repository: "));
}

TEST(LocalRepoState, ASubfolderFindsTheSameWorkTree) {
    const fs::path d = init_repo("subfolder", {{"in/deep/f", "f\n"}});
    git(d, {"branch", "side"});
    auto state = local_repo_state(d / "in" / "deep");
    ASSERT_TRUE(state);
    // The root is expected with symbolic links resolved, hence canonical: the temporary folder may
    // itself lie behind a link.
    EXPECT_EQ(state->repo_root, fs::canonical(d).native());
    EXPECT_EQ(state->branch, "main");
    EXPECT_THAT(state->branches, ElementsAre("main", "side"));
    EXPECT_EQ(local_repo_state(d), state);
}

TEST(LocalRepoState, AnUnbornBranchIsNamedWithNoBranchesListed) {
    const fs::path d = make_temp_dir("unborn");
    // Naming the branch keeps the user's git configuration from choosing another. With no commit
    // yet, HEAD names a branch that has no ref, so the list stays empty.
    git(d, {"init", "-q", "-b", "trunk"});
    auto state = local_repo_state(d);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->branch, "trunk");
    EXPECT_TRUE(state->branches.empty());
}

TEST(LocalRepoState, ADetachedHeadReadsHead) {
    const fs::path d = init_repo("detached", {{"f", "f\n"}});
    // HEAD now holds a commit and no branch name, though main points to the same commit.
    git(d, {"switch", "-q", "--detach", "main"});
    EXPECT_EQ(head_of(d), "HEAD");
}

TEST(LocalRepoState, BareAndOutsideGiveNoState) {
    const fs::path bare = make_temp_dir("barestate");
    git(bare, {"init", "-q", "--bare"});
    EXPECT_FALSE(local_repo_state(bare));
    EXPECT_FALSE(local_repo_state(make_temp_dir("nostate")));
}

TEST(LocalRepoState, AWorkTreeWhoseNameIsNotUtf8KeepsItsBytesAndSwitches) {
    // The byte 0xFF occurs in no UTF-8 text. The parent is made canonical first, since repo_root
    // is compared with this path byte by byte.
    const fs::path d = fs::canonical(make_temp_dir("rawname")) / "wt\xFF";
    fs::create_directories(d / "in");
    git(d, {"init", "-q", "-b", "main"});
    write_file(d, "in/f", "f\n");
    git(d, {"add", "-A"});
    git(d, {"commit", "-q", "-m", "first"});
    git(d, {"branch", "side"});
    auto state = local_repo_state(d / "in");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->repo_root, d.native());
    // The root goes back in as reported, so a byte lost or replaced on the way would make the
    // switch fail.
    auto done = checkout_branch(state->repo_root, "side");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(head_of(d), "side");
}

TEST(CheckoutBranch, SwitchesToPlainAndAwkwardNames) {
    const fs::path d = init_repo("switch", {{"f", "f\n"}});
    // update-ref takes names that the branch command refuses.
    for (const char* name : {"plain", "-dash", "semi;$(>pwned)&|'\"x"}) {
        git(d, {"update-ref", std::string("refs/heads/") + name, "HEAD"});
        auto done = checkout_branch(d, name);
        ASSERT_TRUE(done) << name << ": " << done.error();
        EXPECT_EQ(head_of(d), name);
    }
    // A shell given the third name would run its $(>pwned) part and create that file, either in
    // the repository or in the current folder.
    EXPECT_FALSE(fs::exists(d / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(CheckoutBranch, ANameThatIsAlsoAFileNeverRestoresIt) {
    const fs::path d = init_repo("pathname", {{"notes", "committed\n"}});
    write_file(d, "notes", "uncommitted\n");
    // Only a file is called notes, no branch. A bare git checkout notes would take it as a path
    // and overwrite the uncommitted text, so the call has to fail and leave the file alone.
    auto done = checkout_branch(d, "notes");
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), StartsWith("git checkout notes failed: "));
    EXPECT_EQ(read_text(d / "notes"), "uncommitted\n");
}

TEST(CheckoutBranch, RefusedBecauseOfLocalChangesCarriesGitsMessage) {
    const fs::path d = init_repo("refused", {{"f", "main\n"}});
    git(d, {"switch", "-q", "-c", "other"});
    write_file(d, "f", "other\n");
    git(d, {"commit", "-q", "-am", "other"});
    git(d, {"switch", "-q", "main"});
    // The file differs between the two branches and now has an uncommitted change too, so git
    // cannot switch without losing it.
    write_file(d, "f", "local\n");
    auto done = checkout_branch(d, "other");
    ASSERT_FALSE(done);
    // The part from "error: " on is git's own output, and its final line break must be gone.
    EXPECT_THAT(done.error(), StartsWith("git checkout other failed: error: "));
    EXPECT_NE(done.error().back(), '\n');
    EXPECT_EQ(head_of(d), "main");
}

TEST(CheckoutBranch, WithoutGitOnTheSearchPathSaysSo) {
    const fs::path d = init_repo("nogit", {{"f", "f\n"}});
    // Copied into a string because the pointer from getenv may not survive setenv.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", make_temp_dir("emptypath").c_str(), 1);
    auto done = checkout_branch(d, "main");
    // Put back before the assertions: a failed ASSERT returns at once and would leave the later
    // tests in this process without git.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), StartsWith("failed to run git: "));
}

}  // namespace
}  // namespace orvane::git_plugin::testing
