/*
 * Checks launch_kind against a table of rows, folders and links, and the real host test against a
 * few system paths. The table swaps the system test for a counting probe, so a case fixes both the
 * resulting pair of flags and whether the system was asked at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/app/panel/launch_kind.hpp"

namespace orvane::app::panel::list {
namespace {

using core::panel::ListingRow;
using core::panel::MetaValue;

// An empty optional becomes a not_loaded value, which differs from a known mode or a known false:
// a known 0644 settles the answer without the probe, while unknown bits lead to it.
ListingRow row_with(std::optional<std::uint32_t> mode, std::optional<bool> link) {
    ListingRow row;
    row.permissions =
        mode ? MetaValue<std::uint32_t>::of(*mode) : MetaValue<std::uint32_t>::not_loaded();
    row.symlink = link ? MetaValue<bool>::of(*link) : MetaValue<bool>::not_loaded();
    return row;
}

TEST(LaunchKind, BundlesFilesAndLinks) {
    const ListingRow plain = row_with(0644, false);
    const ListingRow exec = row_with(0755, false);
    const ListingRow link = row_with(0755, true);
    const ListingRow link_plain = row_with(0644, true);
    const ListingRow unknown = row_with(std::nullopt, std::nullopt);
    const std::optional<std::string> host = "/bin/tool";

    // A null row means that no metadata exists, and an empty host means that the entry has no path
    // on the local disk. system_says is the probe's scripted answer, and system_calls is how often
    // the probe must run. Where no call is expected system_says is true, so a result that wrongly
    // relied on it would tend to show.
    struct Case {
        const char* what;
        const char* scheme;
        const char* name;
        bool dir, parent;
        const ListingRow* row;
        std::optional<std::string> host;
        bool system_says;
        LaunchKind expected;
        int system_calls;
    };
    // Some cases work in pairs. "Foo.APP" counts as a bundle despite its capitals, but ".app" has
    // no name before the suffix and does not. A refused local 0755 file keeps its first flag,
    // giving {true, false}, while a refused link with the same bits gives {false, false}, because
    // the bits of a link say nothing about its target.
    const Case cases[] = {
        {"parent row", "file", "..", true, true, nullptr, std::nullopt, true, {false, false}, 0},
        {"bundle on disk",
         "file",
         "Foo.APP",
         true,
         false,
         nullptr,
         std::nullopt,
         true,
         {true, true},
         0},
        {"bundle on a plug-in",
         "git",
         "Foo.app",
         true,
         false,
         nullptr,
         std::nullopt,
         true,
         {true, false},
         0},
        {"just .app", "file", ".app", true, false, nullptr, std::nullopt, true, {false, false}, 0},
        {"plain folder",
         "file",
         "docs",
         true,
         false,
         nullptr,
         std::nullopt,
         true,
         {false, false},
         0},
        {"local 0644 not asked",
         "file",
         "a.sh",
         false,
         false,
         &plain,
         host,
         true,
         {false, false},
         0},
        {"plug-in 0755", "zip", "run", false, false, &exec, std::nullopt, true, {true, false}, 0},
        {"local 0755 executable", "file", "run", false, false, &exec, host, true, {true, true}, 1},
        {"local 0755 refused", "file", "run", false, false, &exec, host, false, {true, false}, 1},
        {"plug-in link", "zip", "run", false, false, &link, std::nullopt, true, {false, false}, 0},
        {"local link to an executable",
         "file",
         "run",
         false,
         false,
         &link_plain,
         host,
         true,
         {true, true},
         1},
        {"local link refused", "file", "run", false, false, &link, host, false, {false, false}, 1},
        {"unknown bits asked", "file", "run", false, false, &unknown, host, true, {true, true}, 1},
        {"no metadata asked", "file", "run", false, false, nullptr, host, false, {false, false}, 1},
        {"no host path",
         "file",
         "run",
         false,
         false,
         &unknown,
         std::nullopt,
         true,
         {false, false},
         0},
    };
    for (const Case& c : cases) {
        int calls = 0;
        const HostExecutable probe = [&](const std::string& path) {
            ++calls;
            EXPECT_EQ(path, *c.host);
            return c.system_says;
        };
        // The case's text is streamed into both checks because the loop would otherwise not show
        // which entry failed.
        EXPECT_EQ(launch_kind(c.scheme, c.name, c.dir, c.parent, c.row, c.host, probe), c.expected)
            << c.what;
        EXPECT_EQ(calls, c.system_calls) << c.what;
    }
}

TEST(LaunchKind, TheSystemTestWantsARegularExecutableFile) {
    EXPECT_TRUE(host_path_executable("/bin/sh"));
    // Directories normally carry execute bits as well, so this shows that the bits alone are not
    // enough. The absent path below must give a plain false.
    EXPECT_FALSE(host_path_executable("/bin"));
    EXPECT_FALSE(host_path_executable("/etc/hostname-that-is-not-there"));
}

}  // namespace
}  // namespace orvane::app::panel::list
