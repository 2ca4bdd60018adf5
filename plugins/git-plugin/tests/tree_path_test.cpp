/*
 * Pins the rules for paths inside a git tree: cleaning user input, joining it to a node's path,
 * and splitting a path into components. Results and errors are turned into text so that each table
 * compares plain strings. Cleaning and splitting differ on purpose in these tables: the first
 * keeps inner "." and doubled slashes, the second drops them.
 */
#include "orvane/git_plugin/tree_path.hpp"

#include <gtest/gtest.h>

namespace orvane::git_plugin {
namespace {

// The quotes make an empty path and any leftover space visible in a failure.
std::string describe(const vfs::FsExpected<std::string>& path) {
    if (!path) return "error: " + path.error().debug_string();
    return "\"" + *path + "\"";
}

constexpr const char* kDots = R"(error: InvalidPath("path must not contain '..'"))";

TEST(NormalizeTreePath, Cases) {
    // Unicode spaces at both ends are trimmed, then leading slashes; trailing slashes stay. A "."
    // alone means the root, but "./a" is kept. Two dots in a row are refused anywhere, even within
    // a name such as "a..b". A byte that is not UTF-8 passes unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {".", R"("")"},
        {"/", R"("")"},
        {"//", R"("")"},
        {"  /  ", R"("")"},
        {"\u00A0\u2003.\u3000", R"("")"},
        {" \t/src/lib\n", R"("src/lib")"},
        {"///a", R"("a")"},
        {"a//b/", R"("a//b/")"},
        {"./a", R"("./a")"},
        {"a/./b", R"("a/./b")"},
        {"..", kDots},
        {"a/../b", kDots},
        {"a..b", kDots},
        {"/..", kDots},
        {"caf\xE9 ", "\"caf\xE9\""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(describe(normalize_tree_path(input)), expected) << "input: \"" << input << "\"";
}

TEST(JoinTreePath, Cases) {
    struct Case {
        std::string node;
        std::string path;
        std::string expected;
    };
    // The path is cleaned before it is joined, so "/", "." and "" all give the node itself, and an
    // empty node adds no leading slash.
    const std::vector<Case> cases = {
        {"", ".", R"("")"},
        {"", "a", R"("a")"},
        {"x", "", R"("x")"},
        {"x", ".", R"("x")"},
        {"x", "/", R"("x")"},
        {"x", "/a", R"("x/a")"},
        {"x/y", "a/b", R"("x/y/a/b")"},
        {"x", " a ", R"("x/a")"},
        {"x", "a..b", kDots},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(join_tree_path(c.node, c.path)), c.expected)
            << "node \"" << c.node << "\" path \"" << c.path << "\"";
}

TEST(SplitTreePath, FollowsTheWalkRules) {
    // Empty parts and later "." parts are skipped, but a "." at the very start gives no result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "[a]"},   {"a//b", "[a,b]"}, {"a/b/", "[a,b]"}, {"a/./b", "[a,b]"},
        {"a/.", "[a]"}, {"./a", "none"},   {"./", "none"},    {"src/lib", "[src,lib]"},
    };
    for (const auto& [input, expected] : cases) {
        const auto parts = split_tree_path(input);
        std::string got = "none";
        if (parts) {
            got = "[";
            for (std::size_t i = 0; i < parts->size(); ++i)
                got += (i ? "," : "") + std::string((*parts)[i]);
            got += "]";
        }
        EXPECT_EQ(got, expected) << "input: \"" << input << "\"";
    }
    EXPECT_EQ(last_tree_component("src/lib/"), "lib");
    EXPECT_EQ(last_tree_component("src/."), "src");
}

}  // namespace
}  // namespace orvane::git_plugin
