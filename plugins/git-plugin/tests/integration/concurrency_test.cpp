// One git mount used from many threads at once gives what one thread gets.

#include <fmt/format.h>

#include <thread>

#include "integration/git_fixture.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::git_plugin::testing {
namespace {

using namespace vfs_types;

// Lists, stats and reads everything below src and at the root, as one text.
std::string walk(const vfs::Mount& mount) {
    // Each failure returns a text that contains "failed", which the test looks for before it
    // compares anything.
    std::string out;
    for (const char* dir : {"/", "/src", "/src/lib"}) {
        auto listing = mount.read_dir_listing_at(*vfs::VPath::make(dir));
        if (!listing) return "listing failed: " + listing.error().to_string();
        out += describe_entries(listing->entries.entries()) + "\n";
        auto stats = drain(listing->result->read_stat_all(stat_mask::all));
        if (!stats) return "stats failed";
        for (const auto& e : *stats)
            out += e.name + " " + (e.stat ? describe_stat(*e.stat) : "-") + "\n";
    }
    for (const char* file : {"/bin.dat", "/big.bin", "/link", "/src/lib/util.c"}) {
        auto node = mount.open_file_descriptor_at(*vfs::VPath::make(file));
        if (!node) return "open failed";
        auto bytes = read_from(**node, 0);
        if (!bytes) return "read failed";
        // Size and hash stand for the content, which keeps the text short. The hash need only
        // agree within one process, as here.
        out += fmt::format("{} {} {}\n", file, bytes->size(), std::hash<std::string>{}(*bytes));
    }
    auto scan = drain(mount.root()->scan_directories_at(std::vector<std::string>{"src"}, 0));
    if (!scan) return "scan failed";
    out += describe_entries(*scan);
    return out;
}

TEST_F(GitMountTest, EightThreadsSeeWhatOneThreadSees) {
    const auto mount = connect_sample("main");
    ASSERT_TRUE(mount);
    const std::string expected = walk(*mount);
    // Without this check, a walk that failed in the same way in each thread would count as
    // agreement.
    ASSERT_TRUE(expected.find("failed") == std::string::npos) << expected;

    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    // Sized before the threads start, so that each walk writes a slot of its own and no lock is
    // needed: thread 2, round 3 writes slot 2 * 5 + 3 = 13.
    std::vector<std::string> results(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                results[t * kRounds + r] = walk(*mount);
        });
    // The results may be read only after all threads have ended.
    for (auto& thread : threads)
        thread.join();
    // Division and remainder turn the slot back into its origin: 13 is thread 2, round 3.
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], expected) << "thread " << i / kRounds << " round " << i % kRounds;
}

}  // namespace
}  // namespace orvane::git_plugin::testing
