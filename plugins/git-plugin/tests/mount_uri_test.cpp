/*
 * Pins how a repository path and a branch are written as a git mount URI, read back from one, and
 * shown as a title. Parsing is tested by flattening each result into one string, so values and
 * error messages share a table. Building is tested against exact text and then by parsing that
 * text again. Paths with invalid UTF-8 are tested apart, since their bytes are replaced in the
 * text.
 */
#include "orvane/git_plugin/mount_uri.hpp"

#include <gtest/gtest.h>

#include "orvane/git_plugin/git_plugin.hpp"

namespace orvane::git_plugin {
namespace {

struct ParseCase {
    std::string uri;
    std::string expected;  // "path|branch" or "error: message"
};

std::string describe(const std::expected<GitMountUri, std::string>& parsed) {
    if (!parsed) return "error: " + parsed.error();
    return parsed->repo_path + "|" + parsed->branch;
}

TEST(ParseMountUri, CasesAndMessages) {
    // The last colon starts the branch, so "/a:b/repo:feature" keeps "a:b" in its path. The scheme
    // ends at the first "://" and is compared with case and spaces intact. Two or three slashes
    // after "git:" give the same absolute path, while nothing at all before the branch colon is an
    // empty path. Path and branch are otherwise kept as written, down to doubled slashes and a
    // trailing space.
    const std::vector<ParseCase> cases = {
        {"git:///Users/me/repo:main", "/Users/me/repo|main"},
        {"git://Users/me/repo:main", "/Users/me/repo|main"},
        {"git:///a:b/repo:feature", "/a:b/repo|feature"},
        {"git://x://y:dev", "/x://y|dev"},
        {"git:///repo:HEAD", "/repo|HEAD"},
        {"git:///repo:main~1", "/repo|main~1"},
        {"git:///repo:main ", "/repo|main "},
        {"git:///w//repo/./:feature/x", "/w//repo/./|feature/x"},
        {"git:///repo", "error: mount URI missing branch separator: git:///repo"},
        {"git:///repo:", "error: mount URI branch is empty: git:///repo:"},
        {"git://:main", "error: mount URI path is empty: git://:main"},
        {"GIT:///repo:main", "error: expected scheme git, got GIT"},
        {"Git:///repo:main", "error: expected scheme git, got Git"},
        {"file:///tmp", "error: expected scheme git, got file"},
        {"://x:y", "error: expected scheme git, got "},
        {" git:///repo:main", "error: expected scheme git, got  git"},
        {"git:/repo:main", "error: mount URI missing scheme: git:/repo:main"},
        {"", "error: mount URI missing scheme: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(parse_mount_uri(c.uri)), c.expected) << "uri: \"" << c.uri << "\"";
}

TEST(BuildMountUri, ParsesBack) {
    struct Case {
        std::string path;
        std::string branch;
        std::string uri;
    };
    const std::vector<Case> cases = {
        {"/work/repo", "main", "git:///work/repo:main"},
        {"/a:b/repo", "feature/x", "git:///a:b/repo:feature/x"},
        {"/", "HEAD", "git:///:HEAD"},
    };
    for (const auto& c : cases) {
        const std::string uri = build_mount_uri(c.path, c.branch);
        EXPECT_EQ(uri, c.uri) << "path " << c.path << " branch " << c.branch;
        // The parentheses around the braced value are needed: the preprocessor would otherwise
        // split the macro's arguments at the comma inside the braces.
        EXPECT_EQ(parse_mount_uri(uri), (GitMountUri{c.path, c.branch})) << "uri " << uri;
    }
}

TEST(BuildMountUri, ShowsInvalidUtf8AsReplacement) {
    // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, written EF BF BD, so this URI no
    // longer names the original path bytes.
    EXPECT_EQ(build_mount_uri("/w/caf\xE9", "main"), "git:///w/caf\xEF\xBF\xBD:main");
}

TEST(MountTitle, LastComponentOfTheGivenPath) {
    // Trailing slashes are dropped before the last component is taken, and a path of slashes alone
    // shows as "/". A colon in the name stays, so "/a:b" gives "a:b:main".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/work/repo", "repo:main"},
        {"/work/repo/", "repo:main"},
        {"/work/repo//", "repo:main"},
        {"/work/repo/src", "src:main"},
        {"/a:b", "a:b:main"},
        {"/", "/:main"},
        {"//", "/:main"},
        {"/w/caf\xE9", "caf\xEF\xBF\xBD:main"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(mount_title(path, "main"), title) << "path \"" << path << "\"";
}

}  // namespace
}  // namespace orvane::git_plugin
