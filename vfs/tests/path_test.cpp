/*
 * Checks how VPath turns text and host paths into one normal form, and the exact error text when
 * it refuses. Three helpers flatten a result into a string, either the path or "error: " and the
 * message, so a single table can hold accepted and refused input side by side. The later tests
 * rely on that normal form for parents, file names, equality and hashing.
 */
#include "orvane/vfs/path.hpp"

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

namespace orvane::vfs {
namespace {

std::string made(std::string_view text) {
    auto p = VPath::make(text);
    return p ? p->str() : "error: " + p.error().to_string();
}

std::string hosted(const std::filesystem::path& host) {
    auto p = VPath::from_host_path(host);
    return p ? p->str() : "error: " + p.error().to_string();
}

// The base is dereferenced unchecked, so it must be a valid absolute path; only the join itself
// may fail here.
std::string joined(std::string_view base, std::string_view name) {
    auto p = VPath::make(base)->join(name);
    return p ? p->str() : "error: " + p.error().to_string();
}

TEST(VPath, MakeNormalisesAndRefuses) {
    // Empty and "." segments are dropped, so "/./a/." becomes "/a", while "..." and ".hidden" are
    // ordinary names. ".." is refused rather than resolved. Input holding a NUL is built with an
    // explicit length, because a plain literal would be cut at the NUL: "/a\0b/c" counts 6 bytes.
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"/", "/"},
        {"/./", "/"},
        {"/.", "/"},
        {"//a///b/", "/a/b"},
        {"/./a/.", "/a"},
        {"/a/b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"/...", "/..."},
        {"/.hidden/a b\\c:d", "/.hidden/a b\\c:d"},
        {"/\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0", "/\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"},
        {"", "error: invalid path: empty path"},
        {"relative", "error: invalid path: path must be absolute: relative"},
        {"a/b", "error: invalid path: path must be absolute: a/b"},
        {"/a/../b", "error: invalid path: path must not contain '..'"},
        {"/a/..", "error: invalid path: path must not contain '..'"},
        {std::string_view("/a\0b/c", 6), "error: invalid path: path contains NUL"},
        // The leftmost bad segment decides.
        {std::string_view("/x\0/..", 6), "error: invalid path: path contains NUL"},
        {std::string_view("/../x\0", 6), "error: invalid path: path must not contain '..'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(made(c.in), c.out) << "input: " << c.in;
}

TEST(VPath, OwnedTextGivesTheSameResult) {
    // The string is moved into make, so a copy is kept first, both for the comparison through the
    // view route and for the failure message.
    for (std::string s : {"/a/b", "//a/./b//", "/"}) {
        const std::string copy = s;
        EXPECT_EQ(VPath::make(std::move(s))->str(), made(copy)) << copy;
    }
}

TEST(VPath, JoinQuotesTheName) {
    const struct {
        std::string_view base, name;
        std::string out;
    } cases[] = {
        {"/", "x", "/x"},
        {"/a", "b", "/a/b"},
        {"/a", ".b", "/a/.b"},
        {"/a", ".", R"(error: invalid path: invalid name for join: ".")"},
        {"/a", "..", R"(error: invalid path: invalid name for join: "..")"},
        {"/a", "", R"(error: invalid path: invalid name for join: "")"},
        {"/a", "b/c", R"(error: invalid path: name must be a single segment: "b/c")"},
        {"/a", std::string_view("n\0\t\x01", 4),
         R"(error: invalid path: name must be a single segment: "n\0\t\u{1}")"},
        {"/a", "q\"/\n", R"(error: invalid path: name must be a single segment: "q\"/\n")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(c.base, c.name), c.out) << c.base << " + " << c.name;
    }
}

// The root has neither parent nor file name, so a walk upwards ends there; "/a" still has the root
// as its parent.
TEST(VPath, ParentAndFileName) {
    const VPath root = VPath::root();
    EXPECT_FALSE(root.parent());
    EXPECT_FALSE(root.file_name());
    EXPECT_EQ(VPath::make("/a")->parent(), root);
    EXPECT_EQ(VPath::make("/a/b/c")->parent()->str(), "/a/b");
    EXPECT_EQ(VPath::make("/a/b")->file_name(), "b");
}

TEST(VPath, FromHostPath) {
    // Host paths may be relative or empty and are anchored at the root, so "a/b" gives "/a/b". A
    // "." is dropped inside a path but refused at the start of a relative one. A byte that is not
    // UTF-8 becomes U+FFFD, the bytes EF BF BD. That literal is split before "c" because c is a
    // hex digit and would otherwise join the escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/", "/"},
        {"", "/"},
        {"a/b", "/a/b"},
        {"/Users/x/", "/Users/x"},
        {"/a/./b", "/a/b"},
        {"a/.", "/a"},
        {"//a//b", "/a/b"},
        {"/.", "/"},
        {".profile", "/.profile"},
        {".", "error: invalid path: host path has unsupported component"},
        {"./a", "error: invalid path: host path has unsupported component"},
        {"/a/../b", "error: invalid path: host path has unsupported component"},
        {"..", "error: invalid path: host path has unsupported component"},
        {"/a/b\xff"
         "c",
         "/a/b\xEF\xBF\xBD"
         "c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hosted(c.in), c.out) << "input: " << c.in;
}

TEST(VPath, EqualPathsHashAlike) {
    const VPath a = *VPath::make("/a//b");
    const VPath b = *VPath::make("/a/b");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<VPath>{}(a), std::hash<VPath>{}(b));
    // Unordered containers need equal keys to hash alike; a hash that differed between the two
    // spellings could make these lookups miss.
    std::unordered_set<VPath> set{a};
    EXPECT_TRUE(set.contains(b));
    std::unordered_map<VPath, std::uint64_t> sizes{{a, 3}};
    EXPECT_EQ(sizes.at(b), 3u);
}

}  // namespace
}  // namespace orvane::vfs
