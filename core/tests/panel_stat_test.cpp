#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <thread>

#include "orvane/vfs_types/read_dir_result.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using listing_stat::ListingStatContext;
using listing_stat::ListingStatOutcome;
using ui_model::ListColumnId;

// A stat source of n files "f0".. with size i, calling on_item after each item it yields.
class CountingResult final : public ReadDirectoryResult {
  public:
    CountingResult(int n, std::function<void(int)> on_item) : n_(n), on_item_(std::move(on_item)) {}
    DirStreamPair read_stat_all(StatMask) const override {
        auto next = std::make_shared<int>(0);
        return {
            fn_stream<DirectoryEntry>([n = n_, next, on = on_item_](const Waker&) {
                if (*next == n) return StreamPoll<DirectoryEntry>::ended();
                const int i = (*next)++;
                DescriptorStat st;
                st.size = static_cast<std::uint64_t>(i);
                if (on) on(i);
                return StreamPoll<DirectoryEntry>::item(DirectoryEntry{
                    "f" + std::to_string(i), false, std::make_shared<const DescriptorStat>(st)});
            }),
            ready_future<FsResult<void>>({})};
    }

  private:
    int n_;
    std::function<void(int)> on_item_;
};

ListingStatOutcome run(std::shared_ptr<const ReadDirectoryResult> source,
                       listing_stat::CancelFlag flag) {
    return ListingStatContext::run(ListingStatContext(std::move(source), std::move(flag)));
}

TEST(ListingStatRunTest, CancelBeforeAndBetweenBatches) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    const auto before = run(std::make_shared<CountingResult>(1000, nullptr), flag);
    EXPECT_TRUE(before.cancelled);
    EXPECT_TRUE(before.items.empty());

    flag->store(false);
    const auto between = run(std::make_shared<CountingResult>(1000,
                                                              [&](int i) {
                                                                  if (i == 10) flag->store(true);
                                                              }),
                             flag);
    EXPECT_TRUE(between.cancelled);
    EXPECT_FALSE(between.incomplete);
    // The flag is read after each batch of up to 256.
    EXPECT_EQ(between.items.size(), 256u);
}

TEST(ListingStatRunTest, AllItemsAndTheTotal) {
    const auto out = run(std::make_shared<CountingResult>(600, nullptr),
                         std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(out.cancelled);
    EXPECT_FALSE(out.incomplete);
    ASSERT_EQ(out.items.size(), 600u);
    EXPECT_EQ(out.items[599].name, "f599");
    EXPECT_EQ(out.total_bytes, 599u * 600u / 2);
}

TEST(ListingStatRunTest, ItemsViewTheListingsNamesAndOutliveTheSource) {
    // Names past the short-string size, so a dangling view cannot pass by luck.
    const std::vector<std::string> names{"a-rather-long-name-of-a-file.txt",
                                         "another-long-name-of-a-folder", "x"};
    DirNameList list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list.push_back(names[i], i == 1);
    auto source = std::make_shared<DirNamesReadDirectoryResult>(
        std::move(list), [](std::string_view name, StatMask) -> FsResult<DescriptorStat> {
            DescriptorStat st;
            st.size = name.size();
            return st;
        });
    const DirNameList* kept = &source->names();
    auto out = run(std::move(source), std::make_shared<std::atomic<bool>>(false));
    ASSERT_EQ(out.items.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(out.items[i].name, names[i]) << i;
        // A view into the listing the outcome keeps, not a copy.
        EXPECT_EQ(out.items[i].name.view().data(), kept->bytes_data() + kept->offset(i)) << i;
    }
    EXPECT_EQ(out.names.get(), static_cast<const void*>(kept));
    EXPECT_TRUE(out.items[1].is_dir);
    EXPECT_EQ(out.total_bytes, names[0].size() + names[2].size());
}

TEST(EntryMetaFromStatTest, Fields) {
    DescriptorStat st;
    st.size = 7;
    st.chmod = 0100644;
    st.mtime = Timestamp{5, 6};
    st.btime = Timestamp{3, 4};
    st.symlink_target = "elsewhere";
    const auto file =
        listing_stat::entry_meta_from_stat({"a.png", false, std::make_shared<DescriptorStat>(st)});
    EXPECT_EQ(file.size, 7u);
    EXPECT_EQ(file.mime.view(), "image/png");
    EXPECT_EQ(file.permissions, 0100644u);
    EXPECT_EQ(file.modified, (Timestamp{5, 6}));
    EXPECT_EQ(file.created, (Timestamp{3, 4}));
    EXPECT_TRUE(file.is_symlink);
    st.mime_type = "x/own";
    const auto dir =
        listing_stat::entry_meta_from_stat({"d.png", true, std::make_shared<DescriptorStat>(st)});
    EXPECT_FALSE(dir.size);
    EXPECT_EQ(dir.mime.view(), "x/own");
    const auto bare = listing_stat::entry_meta_from_stat({"n.txt", false, nullptr});
    meta::EntryMeta want;
    want.mime = MimeText::intern("text/plain");
    EXPECT_EQ(bare, want);
}

class PanelStatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.fs.add_file("/d/small.txt", "1");
        t.fs.add_file("/d/big.txt", "12345");
        t.fs.add_file("/d/.hidden", "123");
        t.fs.add_dir("/d/sub");
        mount = t.mount();
    }
    PanelState panel() {
        PanelState p = PanelState::open(mount, vp("/d"), {}, 0);
        p.background_listing = true;
        return p;
    }
    TestFs t;
    MountRef mount;
};

TEST_F(PanelStatTest, APassThatPausesStillDeliversEveryEntry) {
    t.script->pending_between = true;
    PanelState p = panel();
    ASSERT_TRUE(run_stat_pass(p));
    EXPECT_EQ(p.listing_summary.total_bytes, 9u);  // hidden names count too
    EXPECT_TRUE(p.listing_summary.stat_elapsed_ms);
    EXPECT_TRUE(p.meta_cache.find(mount->id(), "/d", ".hidden"));
    EXPECT_FALSE(p.stat_pending);
    EXPECT_FALSE(p.meta_cache.stat_pass_pending);
}

TEST_F(PanelStatTest, AFailingCompletionCachesItemsWithoutATotal) {
    t.script->fail_completion = true;
    PanelState p = panel();
    p.meta_cache.evict_dir(mount->id(), "/d");
    ASSERT_TRUE(run_stat_pass(p));
    EXPECT_FALSE(p.listing_summary.total_bytes);
    EXPECT_TRUE(p.listing_summary.stat_elapsed_ms);
    EXPECT_EQ(p.meta_cache.size(), 4u);
}

TEST_F(PanelStatTest, StaleAndCancelledOutcomesAreDropped) {
    PanelState p = panel();
    const std::uint64_t gen = p.stat_generation;
    auto source = p.stat_source;
    ListingStatOutcome cancelled;
    cancelled.cancelled = true;
    cancelled.items.push_back({"small.txt", false, meta::EntryMeta{}});
    EXPECT_FALSE(p.apply_listing_stat_outcome(gen, std::move(cancelled)));
    EXPECT_TRUE(p.stat_pending);
    p.schedule_listing_reload();
    auto late = run(source, std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(p.apply_listing_stat_outcome(gen, std::move(late)));
    EXPECT_FALSE(p.listing_summary.total_bytes);
    EXPECT_EQ(p.meta_cache.size(), 0u);
}

TEST_F(PanelStatTest, ArmingCancelsThePreviousPass) {
    PanelState p = panel();
    auto first = std::make_shared<std::atomic<bool>>(false);
    auto second = std::make_shared<std::atomic<bool>>(false);
    p.arm_listing_stat_cancel(first);
    p.arm_listing_stat_cancel(second);
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(second->load());
    EXPECT_EQ(p.stat_cancel, second);
}

TEST_F(PanelStatTest, TheDirectoryFlagIsCorrectedWithAndWithoutAResort) {
    for (const ListColumnId column : {ListColumnId::Name, ListColumnId::Size}) {
        PanelState p = panel();
        p.sort_column = column;
        ASSERT_EQ(row_names(p.entries), ".. sub/ big.txt small.txt");
        ListingStatOutcome out;
        out.items.push_back({"small.txt", true, meta::EntryMeta{}});
        EXPECT_TRUE(p.apply_listing_stat_outcome(p.stat_generation, std::move(out)));
        // Under Name the rows stay where they are; any other column sorts again.
        EXPECT_EQ(row_names(p.entries), column == ListColumnId::Name ? ".. sub/ big.txt small.txt/"
                                                                     : ".. small.txt/ sub/ big.txt")
            << column;
    }
}

TEST_F(PanelStatTest, APassOnARealListingStatThread) {
    PanelState p = panel();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    p.arm_listing_stat_cancel(flag);
    const std::uint64_t gen = p.stat_generation;
    ListingStatContext ctx(std::exchange(p.stat_source, nullptr), flag);
    std::string thread_name;
    ListingStatOutcome outcome;
    std::thread worker([&, ctx = std::move(ctx)]() mutable {
        pthread_setname_np(pthread_self(), "listing-stat");
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        outcome = ListingStatContext::run(std::move(ctx));
    });
    worker.join();
    EXPECT_EQ(thread_name, "listing-stat");
    EXPECT_TRUE(p.apply_listing_stat_outcome(gen, std::move(outcome)));
    EXPECT_EQ(p.listing_summary.total_bytes, 9u);
}

TEST(PanelStatLargeTest, FiveThousandFilesSortBySizeAfterTheirPass) {
    TestFs t;
    for (int i = 0; i < 5000; ++i) {
        // Sizes in an order unrelated to the names.
        const int size = (i * 7919) % 5003;
        t.fs.add_file("/big/f" + std::to_string(i),
                      std::string(static_cast<std::size_t>(size), 'x'));
    }
    PanelState p = PanelState::open(t.mount(), vp("/big"), {}, 0);
    p.background_listing = true;
    p.cycle_sort(ListColumnId::Size);  // descending; waits for the pass
    EXPECT_TRUE(p.resort_after_stat);
    ASSERT_TRUE(run_stat_pass(p));
    ASSERT_EQ(p.entries.size(), 5001u);
    std::uint64_t previous = UINT64_MAX;
    for (std::size_t i = 1; i < p.entries.size(); ++i) {
        const auto m = p.meta_cache.get(p.mount->id(), "/big", p.entries[i].name);
        ASSERT_TRUE(m && m->size) << "row " << i << " " << p.entries[i].name;
        ASSERT_LE(*m->size, previous) << "row " << i << " " << p.entries[i].name;
        previous = *m->size;
    }
}

}  // namespace
}  // namespace orvane::core::panel
