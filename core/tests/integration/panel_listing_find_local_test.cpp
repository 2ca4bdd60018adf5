// A panel's listing and stat pass of real folders of 10,000 and 40,000 entries against what
// `find -L` reports for the same folder: every name (by its bytes), whether it is a
// directory, and for files the size and the modification time to the nanosecond.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "orvane/core/panel/listing_load.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/panel/sort.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "orvane/vfs_types/debug_quote.hpp"
#include "panel_test_support.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace orvane::core::panel {
namespace {

namespace fs = std::filesystem;

// What one entry looks like from outside: "d" for a directory, else "f <size> <mtime>".
using Listing = std::map<std::string, std::string>;

std::string file_line(std::uint64_t size, std::int64_t seconds, std::uint32_t nanoseconds) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "f %llu %lld.%09u", static_cast<unsigned long long>(size),
                  static_cast<long long>(seconds), nanoseconds);
    return buf;
}

// find -L DIR -mindepth 1 -maxdepth 1, run without a shell: links followed as the panel
// follows them; a link that leads nowhere is shown as itself (kind "l"), as the panel shows it.
Listing find_listing(const fs::path& dir) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string d = dir.native();
    const char* argv[] = {"find",      "-L", d.c_str(), "-mindepth",
                          "1",         "-maxdepth", "1", "-printf",
                          "%P\\0%y\\0%s\\0%T@\\0", nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    Listing listing;
    std::size_t at = 0;
    const auto field = [&] {
        const std::size_t end = text.find('\0', at);
        std::string f = text.substr(at, end - at);
        at = end + 1;
        return f;
    };
    while (at < text.size()) {
        const std::string name = field();
        const std::string kind = field();
        const std::string size = field();
        const std::string time = field();  // seconds, a dot, ten digits of fraction
        if (kind == "d") {
            listing[name] = "d";
        } else if (kind == "f" || kind == "l") {
            const std::size_t dot = time.find('.');
            listing[name] = file_line(std::stoull(size), std::stoll(time.substr(0, dot)),
                                      static_cast<std::uint32_t>(std::stoul(time.substr(dot + 1, 9))));
        }
    }
    return listing;
}

// The same from the panel: its rows, and the metadata its stat pass cached for them.
Listing panel_listing(PanelState& p) {
    Listing listing;
    for (const EntryLite& row : p.entries) {
        if (row.is_parent) continue;
        const auto meta = p.meta_cache.get(p.mount->id(), p.path.str(), row.name);
        if (row.is_dir) {
            listing[row.name] = "d";
        } else if (meta && meta->size && meta->modified) {
            listing[row.name] = file_line(*meta->size, meta->modified->seconds,
                                          meta->modified->nanoseconds);
        }
    }
    return listing;
}

bool row_names_equal(const std::vector<EntryLite>& a, const std::vector<EntryLite>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const EntryLite& x, const EntryLite& y) {
                          return x.name == y.name && x.is_dir == y.is_dir && x.mime == y.mime;
                      });
}

std::string differences(const Listing& want, const Listing& got) {
    std::string out;
    for (const auto& [name, line] : want) {
        const auto it = got.find(name);
        if (it == got.end()) {
            out += "missing " + vfs_types::quote_debug(name) + " (" + line + ")\n";
        } else if (it->second != line) {
            out += vfs_types::quote_debug(name) + ": find " + line + ", panel " + it->second + "\n";
        }
    }
    for (const auto& [name, line] : got) {
        if (!want.contains(name)) out += "extra " + vfs_types::quote_debug(name) + " (" + line + ")\n";
    }
    return out.substr(0, 4000);
}

// count entries in dir: files of many sizes with times to the nanosecond, folders, links
// to either, a link that leads nowhere (the last), names that are not UTF-8, and hidden names.
void make_entries(const fs::path& dir, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = (i % 7 == 0 ? "Entry-" : "entry-") + std::to_string(i);
        if (i % 500 == 1) name += "-\xFF\xFE";
        if (i % 1000 == 2) name = "." + name;
        const fs::path p = dir / name;
        if (i % 10 == 0) {
            ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << name;
            continue;
        }
        if (i % 250 == 3) {
            ASSERT_EQ(::symlink(i % 500 == 3 ? "entry-10" : "entry-11", p.c_str()), 0);
            continue;
        }
        if (i == count - 1) {
            ASSERT_EQ(::symlink("nowhere", p.c_str()), 0);
            continue;
        }
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        const std::string content(static_cast<std::size_t>(i * 37 % 5000), 'x');
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        const timespec times[2] = {{1'600'000'000 + i, i * 7919 % 1'000'000'000},
                                   {1'600'000'000 + i, i * 7919 % 1'000'000'000}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
}

TEST(PanelListingAgainstFind, TenThousandEntriesMatchNamesKindsSizesAndTimes) {
    const fs::path dir = core::testing::make_temp_dir("orvane-find-listing");
    make_entries(dir, 10000);
    if (HasFatalFailure()) return;

    auto mount = *vfs::mount_local_file("file-0");
    PanelState p = PanelState::open(mount, *vfs::VPath::from_host_path(dir.native()), {}, 0);
    p.set_show_hidden_files(true);
    ASSERT_TRUE(testing::run_stat_pass(p));

    const Listing want = find_listing(dir);
    const Listing got = panel_listing(p);
    EXPECT_EQ(want.size(), 10000u);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(differences(want, got), "");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Large enough that the keys are sorted, and the stats taken, in parts on several threads;
// hidden names left out of the rows, in the descending Name order.
TEST(PanelListingAgainstFind, ALargeListingMatchesInEitherOrderWithHiddenNamesLeftOut) {
    const fs::path dir = core::testing::make_temp_dir("orvane-find-listing-large");
    make_entries(dir, 40000);
    if (HasFatalFailure()) return;

    auto mount = *vfs::mount_local_file("file-0");
    PanelState p = PanelState::open(mount, *vfs::VPath::from_host_path(dir.native()), {}, 0);
    ASSERT_TRUE(testing::run_stat_pass(p));
    Listing want = find_listing(dir);
    std::erase_if(want, [](const auto& entry) { return entry.first.front() == '.'; });
    EXPECT_EQ(want.size(), 39960u);  // all but 40 hidden names
    EXPECT_EQ(differences(want, panel_listing(p)), "");

    // Rows in the Name order as the panel's own sort would put them.
    const auto in_panel_order = [&] {
        const std::vector<EntryLite> rows(p.entries.begin() + 1, p.entries.end());
        std::vector<EntryLite> sorted = rows;
        sort::sort_entries(sorted, p.sort_context());
        return row_names_equal(rows, sorted);
    };
    EXPECT_TRUE(in_panel_order());
    p.sort_descending = true;
    p.reload_listing_now();
    EXPECT_TRUE(in_panel_order());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The rows in view and around it come with their metadata, taken by the listing job (not
// the panel's thread) as find sees them, whether the order was worked out while the folder
// was read (the larger folder) or after, and with the view further down; the panel keeps
// them.
TEST(PanelListingAgainstFind, TheRowsAroundTheViewComeWithTheirMetadata) {
    for (const int count : {300, 9000}) {
        SCOPED_TRACE(count);
        const fs::path dir = core::testing::make_temp_dir("orvane-find-window");
        make_entries(dir, count);
        if (HasFatalFailure()) return;
        const Listing want = find_listing(dir);
        auto mount = *vfs::mount_local_file("file-0");
        PanelState p = PanelState::open(mount, *vfs::VPath::from_host_path(dir.native()), {}, 0);
        for (const std::size_t start : {std::size_t{0}, static_cast<std::size_t>(count / 2)}) {
            SCOPED_TRACE(start);
            p.visible_start = start;
            listing_load::ListingOutcome out =
                listing_load::ListingLoadContext::run(p.listing_load_context());
            const auto [from, to] = p.meta_window();
            ASSERT_EQ(out.window_from, from);
            ASSERT_EQ(out.window_meta.size(), to - from);
            std::size_t checked = 0;
            for (std::size_t j = 0; j < out.window_meta.size(); ++j) {
                const EntryLite& row = out.entries[from + j];
                const auto it = want.find(row.name.str());
                if (row.is_parent || it == want.end()) continue;
                const std::optional<meta::EntryMeta>& meta = out.window_meta[j];
                ASSERT_TRUE(meta) << row.name;
                ++checked;
                if (row.is_dir) continue;
                ASSERT_TRUE(meta->size && meta->modified) << row.name;
                EXPECT_EQ(file_line(*meta->size, meta->modified->seconds, meta->modified->nanoseconds),
                          it->second)
                    << row.name;
            }
            EXPECT_GT(checked, 40u);
            const std::string first_name = out.entries[to - 1].name.str();
            ASSERT_TRUE(p.apply_listing_outcome(p.listing_generation, std::move(out)));
            EXPECT_NE(p.meta_cache.find(p.mount->id(), p.path.str(), first_name), nullptr);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// Processor time of every thread of this process so far, in milliseconds.
double process_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A folder large enough that threads key and sort its names while it is read: once the
// rows are made (and a reload has handed the old ones away), every thread sleeps, none
// keeps a processor busy waiting for the next listing.
TEST(PanelListingAgainstFind, NoThreadStaysBusyOnceTheRowsAreMade) {
    const fs::path dir = core::testing::make_temp_dir("orvane-listing-idle");
    for (int i = 0; i < 40000; ++i) {
        const fs::path p = dir / ("name-" + std::to_string(i));
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << p;
        ::close(fd);
    }
    auto mount = *vfs::mount_local_file("file-0");
    PanelState p = PanelState::open(mount, *vfs::VPath::from_host_path(dir.native()), {}, 0);
    ASSERT_EQ(p.entries.size(), 40001u);
    p.reload_listing_now();
    ASSERT_EQ(p.entries.size(), 40001u);
    // The old rows are freed elsewhere first; then a spinning thread would use all of the
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LT(process_cpu_ms() - before, 120.0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvane::core::panel
