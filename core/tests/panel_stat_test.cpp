/*
 * Exercises the pass that stats a whole directory listing, and what a panel does with its outcome.
 * The first tests run ListingStatContext directly on sources built here and check items, totals
 * and cancellation. The panel tests then read stat_generation, run the pass on stat_source and
 * hand the outcome to apply_listing_stat_outcome with that generation, which takes it or refuses
 * it as stale. The last tests follow the smaller row jobs: take_row_meta_work, RowMetaWork::run on
 * another thread, then apply_row_meta_outcome on the panel's thread. The generation has to be read
 * before the panel changes, or a stale outcome could not be told apart.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "orvane/vfs/uri.hpp"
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
    // Passing nullptr for on_item gives an empty std::function, which the stream tests for before
    // calling.
    CountingResult(int n, std::function<void(int)> on_item) : n_(n), on_item_(std::move(on_item)) {}
    DirStreamPair read_stat_all(StatMask) const override {
        // The position sits behind a shared_ptr because the stream's lambda is not mutable and may
        // be copied; copies then go on from the same place. A new call to read_stat_all starts
        // again at 0.
        auto next = std::make_shared<int>(0);
        return {
            fn_stream<DirectoryEntry>([n = n_, next, on = on_item_](const Waker&) {
                if (*next == n) return StreamPoll<DirectoryEntry>::ended();
                const int i = (*next)++;
                DescriptorStat st;
                st.size = static_cast<std::uint64_t>(i);
                // Runs before the item is handed over, so a flag raised here for item i is already
                // set when the consumer receives that item.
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

// A link's stat with every field an item takes from it.
DescriptorStat sample_link_stat() {
    // The symlink target is what makes an item made from this stat count as a symlink. No MIME
    // type is set, so a test that wants the stat's own type adds it.
    DescriptorStat st;
    st.size = 7;
    st.chmod = 0100644;
    st.mtime = Timestamp{5, 6};
    st.btime = Timestamp{3, 4};
    st.symlink_target = "elsewhere";
    return st;
}

// Items made by hand.
std::shared_ptr<const meta::ListingMeta> listing_of(std::vector<meta::StatItem> items) {
    return std::make_shared<const meta::ListingMeta>(items);
}

// Runs the pass to its end on the calling thread, so callbacks may capture the caller's locals by
// reference. Tests that need no cancellation may pass a null flag.
ListingStatOutcome run(std::shared_ptr<const ReadDirectoryResult> source,
                       listing_stat::CancelFlag flag) {
    return ListingStatContext::run(ListingStatContext(std::move(source), std::move(flag)));
}

// Covers a flag that is up before the start, where none of the 1000 items is kept, and one raised
// while the first batch is being read.
TEST(ListingStatRunTest, CancelBeforeAndBetweenBatches) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    const auto before = run(std::make_shared<CountingResult>(1000, nullptr), flag);
    EXPECT_TRUE(before.cancelled);
    EXPECT_EQ(before.count(), 0u);

    flag->store(false);
    const auto between = run(std::make_shared<CountingResult>(1000,
                                                              [&](int i) {
                                                                  // Item 10 raises the flag in the middle of the first
                                                                  // batch. The batch still fills up with items 0 to
                                                                  // 255, and the pass stops before the second.
                                                                  if (i == 10) flag->store(true);
                                                              }),
                             flag);
    EXPECT_TRUE(between.cancelled);
    // A cancelled pass is not reported as incomplete, although 744 items were left unread: the two
    // flags tell different endings apart.
    EXPECT_FALSE(between.incomplete);
    // The flag is read after each batch of up to 256.
    EXPECT_EQ(between.count(), 256u);
}

// 600 items make two full batches of 256 and a last one of 88, so a partly filled final batch has
// to be kept too.
TEST(ListingStatRunTest, AllItemsAndTheTotal) {
    const auto out = run(std::make_shared<CountingResult>(600, nullptr),
                         std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(out.cancelled);
    EXPECT_FALSE(out.incomplete);
    ASSERT_EQ(out.count(), 600u);
    EXPECT_EQ(out.item(599).name, "f599");
    // The sizes are 0 to 599, which add up to 179700.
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
    // Taken before the source is moved into the pass. Reading through it afterwards is valid
    // because the outcome shares ownership of this same list, as the comparison with names() below
    // confirms.
    const DirNameList* kept = &source->names();
    auto out = run(std::move(source), std::make_shared<std::atomic<bool>>(false));
    ASSERT_EQ(out.count(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(out.item(i).name, names[i]) << i;
        // A view into the listing the outcome keeps, not a copy.
        EXPECT_EQ(out.item(i).name.view().data(), kept->bytes_data() + kept->offset(i)) << i;
    }
    EXPECT_EQ(out.meta->names().get(), kept);
    EXPECT_TRUE(out.item(1).is_dir);
    // Directories add nothing to the total: the names are 32, 29 and 1 bytes long, and the
    // folder's 29 are left out, giving 33.
    EXPECT_EQ(out.total_bytes, names[0].size() + names[2].size());
}

// A large listing's items come in the listing's order, each with its own stat, and a
// cancelled pass keeps an unbroken start of them.
TEST(ListingStatRunTest, ALargeListingKeepsItsOrder) {
    for (const std::size_t count : {std::size_t{257}, std::size_t{100001}}) {
        for (const bool cancel_midway : {false, true}) {
            // Three quarters of the way in: "n192" for 257 names and "n75000" for 100001. Statting
            // that name raises the flag.
            const std::string name_of_stop = "n" + std::to_string(count * 3 / 4);
            auto flag = std::make_shared<std::atomic<bool>>(false);
            DirNameList list;
            for (std::size_t i = 0; i < count; ++i)
                list.push_back("n" + std::to_string(i), i % 7 == 0);
            auto source = std::make_shared<DirNamesReadDirectoryResult>(
                std::move(list), [&](std::string_view name, StatMask) -> FsResult<DescriptorStat> {
                    if (cancel_midway && name == name_of_stop) flag->store(true);
                    DescriptorStat st;
                    // The size is read back out of the name, "n42" giving 42, so a stat stored
                    // with the wrong entry shows up as a mismatch.
                    st.size = std::stoull(std::string(name.substr(1)));
                    return st;
                });
            const auto out = run(std::move(source), flag);
            SCOPED_TRACE(::testing::Message() << count << (cancel_midway ? " cancelled" : ""));
            EXPECT_EQ(out.cancelled, cancel_midway);
            if (cancel_midway) {
                // Just how many items a cancelled pass keeps is left open; it must be fewer than
                // the listing holds.
                EXPECT_LT(out.count(), count);
            } else {
                ASSERT_EQ(out.count(), count);
            }
            std::uint64_t bytes = 0;
            // Runs for the cancelled pass as well. Item i has to be name i up to the last one
            // kept, so a gap or a swapped stretch fails here.
            for (std::size_t i = 0; i < out.count(); ++i) {
                const meta::StatItem item = out.item(i);
                ASSERT_EQ(item.name, "n" + std::to_string(i));
                ASSERT_EQ(item.is_dir, i % 7 == 0);
                // Indexed by name.
                ASSERT_EQ(out.meta->find(item.name), &out.meta->record(i)) << i;
                // Every seventh entry, starting with entry 0, is listed as a directory; its size
                // is kept out of the expected total.
                if (i % 7 != 0) {
                    ASSERT_EQ(item.meta.size, i);
                    bytes += i;
                }
            }
            if (!cancel_midway) {
                EXPECT_EQ(out.total_bytes, bytes);
                EXPECT_EQ(out.meta->size(), count);
                EXPECT_EQ(out.meta->find("n" + std::to_string(count - 1)),
                          &out.meta->records().back());
                // One past the last name, such as "n257" in a listing of 257, must not be found.
                EXPECT_FALSE(out.meta->find("n" + std::to_string(count)));
            }
        }
    }
}

// A pass over as many names as one dropped before writes its items where that one had them:
// each item holds what its own stat gave, nothing left of the pass before.
TEST(ListingStatRunTest, APassOverTheItemsOfAnEarlierOneKeepsNothingOfIt) {
    // Both passes use the same number of names, and ".png" and ".txt" are equally long, so the two
    // listings need the same amount of memory.
    constexpr std::size_t kCount = 5000;
    const auto source = [&](bool statted) {
        DirNameList list;
        for (std::size_t i = 0; i < kCount; ++i)
            list.push_back("n" + std::to_string(i) + (statted ? ".png" : ".txt"), false);
        return std::make_shared<DirNamesReadDirectoryResult>(
            std::move(list), [statted](std::string_view, StatMask) -> FsResult<DescriptorStat> {
                // A failed stat does not drop the entry: it still yields an item, with nothing but
                // the type its name gives.
                if (!statted) return std::unexpected(ErrorCode::NoEntry);
                DescriptorStat st = sample_link_stat();
                st.mime_type = "x/own";
                return st;
            });
    };
    // Kept for comparing addresses and not read through, since the records it points to are gone
    // once the block below ends. That block is needed so that the first outcome lets go of its
    // memory before the second pass starts.
    const void* first_items = nullptr;
    {
        const auto full = run(source(true), nullptr);
        ASSERT_EQ(full.count(), kCount);
        // Shows that the first pass did fill in fields the second must not have; without this the
        // comparison at the end could pass for the wrong reason.
        EXPECT_TRUE(full.item(0).meta.is_symlink);
        first_items = full.meta->records().data();
    }
    const auto bare = run(source(false), nullptr);
    ASSERT_EQ(bare.count(), kCount);
    // The same memory, so that what is left over would show.
    EXPECT_EQ(static_cast<const void*>(bare.meta->records().data()), first_items);
    // Compared as a whole, so a size, permission, time or symlink mark left over from the first
    // pass makes an item differ.
    meta::EntryMeta want;
    want.mime = MimeText::intern("text/plain");
    for (std::size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(bare.item(i).name, "n" + std::to_string(i) + ".txt");
        ASSERT_EQ(bare.item(i).meta, want) << i;
    }
}

// Where the listing's stats carry no MIME type, for it is the name's, each item has the type
// its name gives for the kind its stat found, one name after another with like suffixes.
TEST(ListingStatRunTest, TypesByNameFollowTheStatsKind) {
    // One entry as the listing gives it and as its stat answers. With statted false the stat
    // fails, and what it wrote must not count.
    struct Name {
        const char* name;
        bool listed_dir;
        bool stat_dir;
        bool statted;
    };
    // The order matters: names ending alike follow each other with different kinds, so a type
    // carried over from the previous name would be wrong. Among the entries are "folder.txt", a
    // directory both ways, "was-dir.txt", which the stat finds to be a file, and "gone.txt", whose
    // stat fails.
    const Name names[] = {
        {"x.txt", false, false, true},      {".txt", false, false, true},
        {"y.txt", false, false, true},      {"a/.txt", false, false, true},
        {"b.TXT", false, false, true},      {"folder.txt", true, true, true},
        {"c.txt", false, false, true},      {"gone.txt", true, false, false},
        {"d.tar.gz", false, false, true},   {"e.gz", false, false, true},
        {"was-dir.txt", true, false, true}, {"f.png", false, true, true},
        {"noext", false, false, true},      {"g.png", false, false, true},
    };
    DirNameList list;
    for (const Name& n : names)
        list.push_back(n.name, n.listed_dir);
    // Calling start gives the stat function for a pass. That function writes into the caller's
    // DescriptorStat and reports success as a bool instead of returning an FsResult.
    DirStatPassFn start = [&] {
        return DirStatIntoFn([&](std::string_view name, StatMask wanted, DescriptorStat& out) {
            // With mime_by_name set, the pass must not ask the stat for a type.
            EXPECT_FALSE(wanted & stat_mask::mime);
            const Name& n = *std::find_if(std::begin(names), std::end(names),
                                          [&](const Name& x) { return name == x.name; });
            // The whole struct is reset first, as the caller may pass one that still holds an
            // earlier entry's values.
            out = DescriptorStat{};
            out.is_dir = n.stat_dir;
            return n.statted;
        });
    };
    auto source = std::make_shared<DirNamesReadDirectoryResult>(std::move(list), std::move(start),
                                                                DirStatHints{.mime_by_name = true});
    const auto out = run(std::move(source), nullptr);
    ASSERT_EQ(out.count(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Name& n = names[i];
        SCOPED_TRACE(n.name);
        // The type follows a directory if listing and stat agree on it; a failed stat leaves the
        // listing's word. So "was-dir.txt" is typed as a file, "gone.txt" as a directory, and
        // "f.png", a directory by its stat alone, still as a file.
        const bool dir = n.statted ? n.stat_dir && n.listed_dir : n.listed_dir;
        EXPECT_EQ(out.item(i).meta.mime, MimeText::from(vfs::mime_from_name(n.name, dir)));
    }
}

TEST(EntryMetaFromStatTest, Fields) {
    DescriptorStat st = sample_link_stat();
    const auto file =
        listing_stat::entry_meta_from_stat({"a.png", false, std::make_shared<DescriptorStat>(st)});
    EXPECT_EQ(file.size, 7u);
    EXPECT_EQ(file.mime.view(), "image/png");
    EXPECT_EQ(file.permissions, 0100644u);
    EXPECT_EQ(file.modified, (Timestamp{5, 6}));
    EXPECT_EQ(file.created, (Timestamp{3, 4}));
    EXPECT_TRUE(file.is_symlink);
    st.mime_type = "x/own";
    // The same stat on a directory entry: its size of 7 is dropped, and the type the stat carries
    // wins over what "d.png" would suggest.
    const auto dir =
        listing_stat::entry_meta_from_stat({"d.png", true, std::make_shared<DescriptorStat>(st)});
    EXPECT_FALSE(dir.size);
    EXPECT_EQ(dir.mime.view(), "x/own");
    // A null stat is allowed and leaves the name's type as the one field set.
    const auto bare = listing_stat::entry_meta_from_stat({"n.txt", false, nullptr});
    meta::EntryMeta want;
    want.mime = MimeText::intern("text/plain");
    EXPECT_EQ(bare, want);
}

// A directory of four entries whose files hold 1, 5 and 3 bytes, hence the total of 9 expected
// below. The subdirectory has no size, and the hidden file is cached and counted though it has no
// row.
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
    // Emptied first, so that the four entries counted below, "sub" and ".hidden" among them, are
    // those this pass cached.
    p.meta_cache.evict_dir(mount->id(), "/d");
    ASSERT_TRUE(run_stat_pass(p));
    // The items arrived but the listing's completion failed, so a sum could be too low and is left
    // unset. The elapsed time is recorded all the same.
    EXPECT_FALSE(p.listing_summary.total_bytes);
    EXPECT_TRUE(p.listing_summary.stat_elapsed_ms);
    EXPECT_EQ(p.meta_cache.size(), 4u);
}

TEST_F(PanelStatTest, StaleAndCancelledOutcomesAreDropped) {
    PanelState p = panel();
    const std::uint64_t gen = p.stat_generation;
    // Copied rather than taken, so that the old listing's pass can still be run after the reload
    // has been scheduled.
    auto source = p.stat_source;
    ListingStatOutcome cancelled;
    cancelled.cancelled = true;
    // Carries an item on purpose: were the cancelled outcome applied, the cache would not be empty
    // at the end.
    cancelled.meta = listing_of({{"small.txt", false, meta::EntryMeta{}}});
    EXPECT_FALSE(p.apply_listing_stat_outcome(gen, std::move(cancelled)));
    // Refusing a cancelled outcome leaves the panel still waiting for its pass.
    EXPECT_TRUE(p.stat_pending);
    // Scheduling the reload is enough to make the old generation stale; the new listing need not
    // have landed.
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
        // Assigned directly instead of through cycle_sort, so the rows are still in name order
        // when the outcome arrives.
        p.sort_column = column;
        ASSERT_EQ(row_names(p.entries), ".. sub/ big.txt small.txt");
        ListingStatOutcome out;
        // The listing and the panel hold "small.txt" as a file; the outcome says it is a
        // directory, and says nothing of the other rows.
        out.meta = listing_of({{"small.txt", true, meta::EntryMeta{}}});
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
    // The source is moved out of the panel, leaving stat_source null, so this pass cannot be
    // started a second time.
    ListingStatContext ctx(std::exchange(p.stat_source, nullptr), flag);
    std::string thread_name;
    ListingStatOutcome outcome;
    // The lambda is mutable because it moves its captured context into run. The locals it writes
    // by reference are read after join, which makes those writes visible here.
    std::thread worker([&, ctx = std::move(ctx)]() mutable {
        pthread_setname_np(pthread_self(), "listing-stat");
        // Linux limits a thread name to 16 bytes with its terminator; "listing-stat" needs 13.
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
    // The 5000 files and the parent row, which stays first and is skipped by the loop below.
    ASSERT_EQ(p.entries.size(), 5001u);
    // The largest value, so that the first file passes whatever its size.
    std::uint64_t previous = UINT64_MAX;
    for (std::size_t i = 1; i < p.entries.size(); ++i) {
        const auto m = p.meta_cache.get(p.mount->id(), "/big", p.entries[i].name);
        ASSERT_TRUE(m && m->size) << "row " << i << " " << p.entries[i].name;
        ASSERT_LE(*m->size, previous) << "row " << i << " " << p.entries[i].name;
        previous = *m->size;
    }
}

// Sorted by a metadata column after the pass, the rows keep showing what the pass found,
// without a job of their own.
TEST(PanelStatLargeTest, RowsSortedBySizeAfterThePassShowItsMetadata) {
    TestFs t;
    for (int i = 0; i < 3000; ++i)
        t.fs.add_file("/big/f" + std::to_string(i), std::string(static_cast<std::size_t>(i % 500), 'x'));
    PanelState p = PanelState::open(t.mount(), vp("/big"), {}, 0);
    p.background_listing = true;
    ASSERT_TRUE(run_stat_pass(p));
    p.visible_count = 40;
    p.cycle_sort(ListColumnId::Size);
    // The cache already holds the sizes, so the sort happens at once and waits for no pass.
    EXPECT_FALSE(p.resort_after_stat);
    EXPECT_FALSE(p.take_row_meta_work()) << "rows asked for again";
    const auto rows = p.visible_rows();
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].size.value.has_value()) << "row " << i << " " << rows[i].name;
    // Sizes run from 0 to 499 and six files share each, so the first row after the parent must
    // have 499.
    EXPECT_EQ(rows[1].size.value.value_or(0), 499u);
}

// Stale passes of every kind leave the rows of a newer listing as that listing's own pass
// finds them.
TEST_F(PanelStatTest, AStaleOutcomeNeverReachesNewerRows) {
    struct Case {
        const char* what;
        // Brings the panel from the pass's listing to a newer one, or past the pass.
        std::function<void(PanelState&, TestFs&)> then;
    };
    const Case cases[] = {
        {"a reload landed",
         [](PanelState& p, TestFs& t) {
             t.fs.add_file("/d/big.txt", "123456789");
             p.schedule_listing_reload();
             ASSERT_TRUE(run_background_load(p));
         }},
        {"a reload is still loading",
         [](PanelState& p, TestFs& t) {
             t.fs.add_file("/d/big.txt", "123456789");
             p.schedule_listing_reload();
         }},
        {"the listing's pass was taken already",
         [](PanelState& p, TestFs& t) {
             // Here the listing itself stays the same. Its pass is run again after the file grew,
             // and the outcome computed earlier must not replace the newer result.
             t.fs.add_file("/d/big.txt", "123456789");
             p.meta_cache.evict_dir(p.mount->id(), "/d");
             ASSERT_TRUE(run_stat_pass(p));
         }},
    };
    for (const Case& c : cases) {
        TestFs fresh;
        fresh.fs.add_file("/d/big.txt", "12345");
        fresh.fs.add_file("/d/small.txt", "1");
        PanelState p = PanelState::open(fresh.mount(), vp("/d"), {}, 0);
        p.background_listing = true;
        const std::uint64_t gen = p.stat_generation;
        // Computed in full before the panel moves on, so it holds 5 bytes for "big.txt" where the
        // later state has 9. The panel keeps its own reference to the source.
        ListingStatOutcome old = run(p.stat_source, std::make_shared<std::atomic<bool>>(false));
        c.then(p, fresh);
        // Taken after the step under test, so a difference found below can come from nothing but
        // the refused outcome.
        const auto summary = p.listing_summary;
        EXPECT_FALSE(p.apply_listing_stat_outcome(gen, std::move(old))) << c.what;
        EXPECT_EQ(p.listing_summary, summary) << c.what;
        const meta::EntryMeta* big = p.meta_cache.find(p.mount->id(), "/d", "big.txt");
        // The entry may be missing while a pass is still due; if it is there, it must have the new
        // size.
        if (big) {
            EXPECT_EQ(big->size, 9u) << c.what;
        }
        // Where the panel still has a source, its own pass must go through despite the refused
        // outcome.
        if (p.stat_source) {
            ASSERT_TRUE(run_stat_pass(p)) << c.what;
            EXPECT_EQ(p.meta_cache.get(p.mount->id(), "/d", "big.txt")->size, 9u) << c.what;
        }
    }
}

TEST_F(PanelStatTest, APassTakenBeforeTheRowsMovedFollowsTheirNames) {
    PanelState p = panel();
    const std::uint64_t gen = p.stat_generation;
    ListingStatOutcome out = run(p.stat_source, std::make_shared<std::atomic<bool>>(false));
    // Sorting again reorders the rows but keeps the generation, so the outcome is still accepted.
    // Matched by position instead of name, "small.txt" would get the size of "big.txt".
    p.cycle_sort(ListColumnId::Name);  // descending now
    ASSERT_EQ(row_names(p.entries), ".. sub/ small.txt big.txt");
    // Clears what was cached, so the sizes checked below must come from the outcome.
    p.meta_cache.evict_dir(p.mount->id(), "/d");
    ASSERT_TRUE(p.apply_listing_stat_outcome(gen, std::move(out)));
    for (const auto& [name, size] : {std::pair{"small.txt", 1u}, {"big.txt", 5u}, {".hidden", 3u}})
        EXPECT_EQ(p.meta_cache.get(p.mount->id(), "/d", name)->size, size) << name;
    EXPECT_FALSE(p.meta_cache.get(p.mount->id(), "/d", "sub")->size);
}

// Records the thread of every stat of a path.
class StatThreads final : public core::testing::ForwardingDescriptor {
  public:
    using ForwardingDescriptor::ForwardingDescriptor;
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view p) const override {
        {
            // The lock covers the record alone and is released before the call is passed on to the
            // inner descriptor.
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        return inner_->stat_at(p);
    }
    // Returns the recorded threads and empties the list, so a call covers the stats made since the
    // one before it.
    std::vector<std::thread::id> take() const {
        std::lock_guard lock(mutex_);
        return std::exchange(threads_, {});
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::thread::id> threads_;
};

// Rows that come into view, under the cursor or into an order by a metadata column
// without their metadata get it from their job, on the job's thread: the panel's thread
// stats nothing.
TEST(PanelRowMetaTest, RowsWithoutMetadataAreStattedOnTheirJobsThreadOnly) {
    struct Case {
        const char* what;
        std::function<void(PanelState&)> act;
        // The rows after the parent row, by name, once the metadata has come.
        std::function<void(const PanelState&)> check;
    };
    // Gives nullopt both when nothing is cached for the row and when the cached entry has no size.
    const auto size_of = [](const PanelState& p, std::size_t row) {
        const auto m = p.meta_cache.get(p.mount->id(), "/d", p.entries[row].name);
        return m ? m->size : std::nullopt;
    };
    const Case cases[] = {
        {"the cursor moved far down",
         [](PanelState& p) { p.move_cursor(150, false); },
         [&](const PanelState& p) {
             ASSERT_EQ(p.cursor, 150u);
             EXPECT_EQ(size_of(p, 150), 149u);  // "f149"
         }},
        {"a click far down",
         [](PanelState& p) { p.select_entry(190, 0); },
         [&](const PanelState& p) { EXPECT_EQ(size_of(p, 190), 189u); }},
        {"sorted by size",
         [](PanelState& p) { p.cycle_sort(ListColumnId::Size); },
         [&](const PanelState& p) {
             // Descending, once every size is there.
             for (std::size_t row = 1; row < p.entries.size(); ++row)
                 ASSERT_EQ(size_of(p, row), 200 - row) << row;
         }},
    };
    for (const Case& c : cases) {
        vfs::testing::MemoryFs fs;
        for (int i = 0; i < 200; ++i) {
            char name[16];
            // Zero padding makes name order the same as number order. Behind the parent row, row r
            // is then file r - 1, which holds r - 1 bytes.
            std::snprintf(name, sizeof name, "f%03d", i);
            fs.add_file(std::string("/d/") + name, std::string(static_cast<std::size_t>(i), 'x'));
        }
        auto recording = std::make_shared<StatThreads>(fs.root());
        PanelState p = PanelState::open(
            std::make_shared<vfs::Mount>("mem-1", "mem://test", recording, fs.fs_info()), vp("/d"),
            {}, 0);
        // A pass that found nothing the rows need: the panel waits for no pass.
        ListingStatOutcome none;
        // A name the listing does not have: the outcome is accepted and ends the wait for the
        // pass, yet the rows stay without metadata.
        const std::vector<meta::StatItem> elsewhere{{"elsewhere", false, {}}};
        none.meta = std::make_shared<const meta::ListingMeta>(elsewhere);
        ASSERT_TRUE(p.apply_listing_stat_outcome(p.stat_generation, std::move(none)));
        (void)recording->take();

        c.act(p);
        // The action may ask for metadata but must not stat on this thread; the recorder was
        // emptied just before it.
        EXPECT_TRUE(recording->take().empty()) << c.what;
        auto work = p.take_row_meta_work();
        ASSERT_TRUE(work) << c.what;
        EXPECT_FALSE(p.take_row_meta_work()) << c.what << ": one job at a time";
        listing_stat::RowMetaOutcome outcome;
        std::thread::id job_thread;
        std::thread job([&] {
            job_thread = std::this_thread::get_id();
            outcome = listing_stat::RowMetaWork::run(std::move(*work));
        });
        job.join();
        const std::vector<std::thread::id> threads = recording->take();
        // Without this the loop below would pass on an empty list.
        EXPECT_FALSE(threads.empty()) << c.what;
        for (const std::thread::id id : threads)
            EXPECT_EQ(id, job_thread) << c.what;
        ASSERT_TRUE(p.apply_row_meta_outcome(std::move(outcome))) << c.what;
        c.check(p);
        // Once the job's metadata is applied, no sort is left waiting for it.
        EXPECT_FALSE(p.resort_after_stat) << c.what;
    }
}

TEST(PanelRowMetaTest, AJobOfAnEarlierListingIsDropped) {
    TestFs t;
    t.fs.add_file("/d/a.txt", "12");
    PanelState p = PanelState::open(t.mount(), vp("/d"), {}, 0);
    // Without its cached metadata the row counts as missing, so that the request below has
    // something to hand out as a job.
    p.meta_cache.evict_dir(p.mount->id(), "/d");
    p.request_meta_window();
    auto work = p.take_row_meta_work();
    ASSERT_TRUE(work);
    t.fs.add_file("/d/a.txt", "1234");
    p.reload_listing_now();
    // Cleared again after the reload, so that an entry found below could only have come from the
    // dropped job.
    p.meta_cache.evict_dir(p.mount->id(), "/d");
    // The job runs after the file has changed and might read the new size, but it belongs to the
    // earlier listing and is refused whatever it found.
    EXPECT_FALSE(p.apply_row_meta_outcome(listing_stat::RowMetaWork::run(std::move(*work))));
    EXPECT_FALSE(p.meta_cache.find(p.mount->id(), "/d", "a.txt"));
    // The new listing's rows are asked for afresh.
    p.request_meta_window();
    ASSERT_TRUE(run_row_meta(p));
    EXPECT_EQ(p.meta_cache.get(p.mount->id(), "/d", "a.txt")->size, 4u);
}

}  // namespace
}  // namespace orvane::core::panel
