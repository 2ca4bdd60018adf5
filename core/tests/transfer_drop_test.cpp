/*
 * Converts each row's host paths in one call and compares the result as a single string, so order,
 * rewriting and failure are all checked the same way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/core/transfer/drop.hpp"

namespace orvane::core::transfer {
namespace {

// The VPaths as text, or "error: " and the error's display text.
std::string converted(const std::vector<std::filesystem::path>& paths) {
    auto result = external_paths_to_vpaths(paths);
    if (!result) return "error: " + result.error().to_string();
    std::string out;
    for (const vfs::VPath& p : *result)
        out += (out.empty() ? "" : " ") + p.str();
    return out;
}

TEST(transfer_drop, ConvertsHostPathsInOrder) {
    struct Case {
        std::vector<std::filesystem::path> paths;
        std::string expected;
    };
    // A relative path gains a leading slash. The byte E9 is not valid UTF-8 and becomes EF BF BD,
    // the replacement character. In the last row "/a" is fine alone, but one path with ".." fails
    // the whole call.
    const Case cases[] = {
        {{}, ""},
        {{"/"}, "/"},
        {{"/home/u/a.txt", "/tmp/b"}, "/home/u/a.txt /tmp/b"},
        {{"docs/notes"}, "/docs/notes"},
        {{std::string("/tmp/caf\xe9")}, "/tmp/caf\xef\xbf\xbd"},
        {{"/a", "/b/../c", "/d/../e"}, "error: invalid path: host path has unsupported component"},
    };
    for (const Case& c : cases) {
        std::string input;
        for (const auto& p : c.paths)
            input += p.string() + ";";
        EXPECT_EQ(converted(c.paths), c.expected) << "paths: " << input;
    }
}

}  // namespace
}  // namespace orvane::core::transfer
