/*
 * Builds transfer plans over a real directory tree on the host and checks which entries come out,
 * in which order and with which totals. The fixture turns relative names into mount paths and
 * gives them to build_plan, with the same mount as source and destination. Because the host
 * decides the listing order, exact contents are compared as sorted text lines, and the order that
 * does matter, parents before children, is checked on the unsorted plan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "integration/transfer_local_fixture.hpp"
#include "orvane/core/transfer/scan.hpp"

namespace orvane::core::transfer::testing {
namespace {

class transfer_plan_local : public LocalTransferTest {
  protected:
    std::expected<TransferPlan, std::string> plan_of(const std::vector<std::string>& rels,
                                                     const std::string& destination) {
        std::vector<vfs::VPath> sources;
        for (const auto& r : rels)
            sources.push_back(at(r));
        return build_plan(*mount_, sources, *mount_, at(destination), shared_, cancel_, pause_);
    }
    // "index rel [dir|link] size" per entry, sorted, for trees whose listing order is the
    // host's.
    static std::vector<std::string> sorted_lines(const TransferPlan& plan) {
        std::vector<std::string> out;
        for (const PlannedEntry& e : plan.files) {
            const char* kind = e.file.is_dir ? " dir" : e.file.is_symlink() ? " link" : "";
            out.push_back(std::to_string(e.index) + " " + e.file.rel_path.str() + kind + " " +
                          std::to_string(e.file.size));
        }
        // The sort is by text, so expected lists must follow character order: a space sorts before
        // '/', which puts "0 /sub dir 0" ahead of "0 /sub/b.bin 8".
        std::sort(out.begin(), out.end());
        return out;
    }

    SharedState shared_ = [] {
        SharedInner inner;
        return std::make_shared<vfs_types::PoisonableMutex<SharedInner>>(
            std::string(kSharedStatePoisoned), std::move(inner));
    }();
    // build_plan gets both flags by name; the tests here leave them false, so planning runs
    // through without a stop or a pause.
    std::atomic<bool> cancel_{false};
    std::atomic<bool> pause_{false};
};

TEST_F(transfer_plan_local, TreeWithLinksPlansEachLinkAsItself) {
    write_file("src/a.txt", "hello");
    write_file("src/sub/b.bin", "12345678");
    write_file("elsewhere/inside", "x");
    fs::create_directories(host("dst"));
    // The target is resolved from src/sub, so it reaches elsewhere with its one-byte file. A plan
    // that followed the link would gain an entry for inside and a 14th byte.
    fs::create_symlink("../../elsewhere", host("src/sub/to_dir"));
    // The target does not exist, so planning succeeds only if the link itself is examined.
    fs::create_symlink("missing", host("src/dangling"));
    fs::create_symlink("src/sub", host("selected"));

    auto plan = plan_of({"src", "selected"}, "dst");
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->top_items.size(), 2u);
    EXPECT_TRUE(plan->top_items[0].is_dir);
    EXPECT_TRUE(plan->top_items[1].is_symlink);
    EXPECT_FALSE(plan->top_items[1].is_dir) << "a selected link to a directory stays a link";
    EXPECT_EQ(
        sorted_lines(*plan),
        (std::vector<std::string>{"0 / dir 0", "0 /a.txt 5", "0 /dangling link 0", "0 /sub dir 0",
                                  "0 /sub/b.bin 8", "0 /sub/to_dir link 0", "1 / link 0"}));
    // Directories are left out of the count: a.txt, b.bin and the three links make 5. Links add no
    // bytes, so the total is 5 + 8 = 13.
    EXPECT_EQ(plan->file_count, 5u);
    EXPECT_EQ(plan->total_bytes, 13u);
    EXPECT_TRUE(plan->multi_item);
    // Every directory comes before what lies beneath it.
    for (std::size_t i = 0; i < plan->files.size(); ++i) {
        const auto parent = plan->files[i].file.path.parent();
        for (std::size_t j = i + 1; j < plan->files.size(); ++j) {
            ASSERT_NE(plan->files[j].file.path, *parent) << plan->files[i].file.path;
        }
    }
}

TEST_F(transfer_plan_local, LargeDirectoryGivesEveryEntry) {
    constexpr int kFiles = 40000;
    fs::create_directories(host("big"));
    // Each unnamed stream creates an empty file and closes it at the end of the statement, so the
    // loop does not pile up 40000 open handles.
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(host("big/f" + std::to_string(i)));
    fs::create_directories(host("dst"));
    auto plan = plan_of({"big"}, "dst");
    ASSERT_TRUE(plan) << plan.error();
    // The selected directory is an entry of its own, with the path "/", hence 40001 entries but a
    // file_count of 40000.
    ASSERT_EQ(plan->files.size(), kFiles + 1u);
    EXPECT_EQ(plan->files.front().file.rel_path.str(), "/");
    EXPECT_EQ(plan->file_count, static_cast<std::uint64_t>(kFiles));
    EXPECT_TRUE(std::all_of(plan->files.begin(), plan->files.end(),
                            [](const PlannedEntry& e) { return e.index == 0; }));
}

}  // namespace
}  // namespace orvane::core::transfer::testing
