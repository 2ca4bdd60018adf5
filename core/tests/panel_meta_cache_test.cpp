#include <gtest/gtest.h>

#include <deque>

#include "orvane/core/panel/meta.hpp"
#include "orvane/core/panel/selection.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using meta::CacheKey;
using meta::EntryMeta;
using meta::MetaCache;

EntryMeta sized(std::uint64_t n) {
    EntryMeta m;
    m.size = n;
    return m;
}

// The fields hold their absence in the room of the value: a zero, the epoch and the
// largest real values must stay values, and absence must survive copies and conversions.
TEST(EntryMetaTest, AbsentFieldsStayApartFromEveryValue) {
    using vfs_types::Timestamp;
    const EntryMeta none;
    EXPECT_FALSE(none.size);
    EXPECT_FALSE(none.modified);
    EXPECT_FALSE(none.created);
    EXPECT_FALSE(none.permissions);
    EXPECT_EQ(std::optional<std::uint64_t>(none.size), std::nullopt);
    EXPECT_EQ(std::optional<Timestamp>(none.modified), std::nullopt);

    struct Case {
        std::uint64_t size;
        std::uint32_t mode;
        Timestamp time;
    };
    const Case cases[] = {
        {0, 0, Timestamp{0, 0}},
        {1, 0100644, Timestamp{-1, 999'999'999}},
        {std::uint64_t{1} << 63, 0177777, Timestamp{INT64_MIN, 0}},
        {~std::uint64_t{0} - 1, ~std::uint32_t{0} - 1, Timestamp{INT64_MAX, 999'999'999}},
    };
    for (const Case& c : cases) {
        EntryMeta m;
        m.size = c.size;
        m.permissions = std::optional<std::uint32_t>(c.mode);
        m.modified = c.time;
        m.created = std::optional<Timestamp>(c.time);
        const EntryMeta copy = m;
        ASSERT_TRUE(copy.size && copy.permissions && copy.modified && copy.created) << c.size;
        EXPECT_EQ(*copy.size, c.size);
        EXPECT_EQ(copy.permissions, c.mode);
        EXPECT_EQ(copy.modified, c.time);
        EXPECT_EQ(std::optional<Timestamp>(copy.created), c.time);
        EXPECT_EQ(copy.modified->nanoseconds, c.time.nanoseconds);
        EXPECT_NE(copy, none);
        m.size = std::nullopt;
        m.created = std::optional<Timestamp>();
        EXPECT_FALSE(m.size) << c.size;
        EXPECT_FALSE(m.created) << c.size;
        EXPECT_EQ(m.size.value_or(5), 5u);
        EXPECT_TRUE(m.modified);
    }
}

TEST(MetaCacheTest, TheBoundEvictsTheOldestOfOtherDirectories) {
    MetaCache cache;
    for (int i = 0; i <= 2048; ++i)
        cache.insert(CacheKey{"m", "/old", "f" + std::to_string(i)}, sized(1));
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_FALSE(cache.get("m", "/old", "f0"));
    EXPECT_TRUE(cache.get("m", "/old", "f1"));
    // Replacing an existing key keeps its place.
    cache.insert(CacheKey{"m", "/old", "f1"}, sized(7));
    cache.insert(CacheKey{"m", "/old", "new"}, sized(1));
    EXPECT_FALSE(cache.get("m", "/old", "f1"));
    EXPECT_TRUE(cache.get("m", "/old", "f2"));
}

TEST(MetaCacheTest, TheCurrentListingIsKeptWhole) {
    MetaCache cache;
    cache.insert_parts("m", "/other", "x", sized(1));
    cache.set_current_dir("m", "/big");
    for (int i = 0; i < 5000; ++i)
        cache.insert_parts("m", "/big", "f" + std::to_string(i), sized(static_cast<unsigned>(i)));
    EXPECT_EQ(cache.size(), 5001u);
    EXPECT_EQ(cache.bounded_size(), 1u);
    EXPECT_EQ(cache.get("m", "/big", "f0")->size, 0u);
    // Leaving the directory puts its entries under the bound.
    cache.set_current_dir("m", "/next");
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_FALSE(cache.get("m", "/other", "x"));
    // Coming back takes the rest out of the bound again.
    cache.set_current_dir("m", "/big");
    for (int i = 0; i < 3000; ++i)
        cache.insert_parts("m", "/x", "g" + std::to_string(i), sized(1));
    EXPECT_EQ(cache.bounded_size(), 2048u);
    EXPECT_EQ(cache.size(), 4096u);
}

TEST(MetaCacheTest, EvictDirRemovesExactlyThatDirectoryOfThatMount) {
    MetaCache cache;
    cache.insert_parts("m", "/a", "x", sized(1));
    cache.insert_parts("m", "/a/b", "x", sized(1));
    cache.insert_parts("n", "/a", "x", sized(1));
    cache.set_current_dir("m", "/a");
    cache.insert_parts("m", "/a", "y", sized(1));
    cache.evict_dir("m", "/a");
    EXPECT_FALSE(cache.get("m", "/a", "x"));
    EXPECT_FALSE(cache.get("m", "/a", "y"));
    EXPECT_TRUE(cache.get("m", "/a/b", "x"));
    EXPECT_TRUE(cache.get("n", "/a", "x"));
    MetaCache moved = std::move(cache);
    moved.insert_parts("m", "/a/b", "z", sized(2));
    EXPECT_EQ(moved.size(), 3u);
}

// The items view names kept in a deque, which never moves them.
std::shared_ptr<const meta::ListingMeta> listing(int from, int to, std::uint64_t size,
                                                 std::deque<std::string>& names) {
    std::vector<meta::StatItem> items;
    for (int i = from; i < to; ++i) {
        const std::string& name = names.emplace_back("f" + std::to_string(i));
        items.push_back({std::string_view(name), false, sized(size)});
    }
    return std::make_shared<const meta::ListingMeta>(items);
}

// Every name is found, whatever its length, and of a name listed twice the later item,
// in listings shorter and longer than the run of slots fetched ahead while indexing.
TEST(ListingMetaTest, FindsEachNameAndTheLaterItemOfARepeatedOne) {
    for (const int count : {1, 15, 16, 17, 2048, 3000}) {
        SCOPED_TRACE(count);
        std::deque<std::string> names;
        std::vector<meta::StatItem> items;
        for (int i = 0; i < count; ++i) {
            // Names of 0 to 43 bytes; every fifth item repeats the name of the one three before.
            std::string name =
                i % 5 == 4 ? names[static_cast<std::size_t>(i - 3)]
                           : std::string(static_cast<std::size_t>(i % 40), 'a') + std::to_string(i);
            if (i == 0) name.clear();
            items.push_back(
                {std::string_view(names.emplace_back(std::move(name))), false, sized(i)});
        }
        const meta::ListingMeta listing(items);
        std::size_t distinct = 0;
        for (int i = 0; i < count; ++i) {
            const std::string& name = names[static_cast<std::size_t>(i)];
            int last = i;
            for (int j = i + 1; j < count; ++j)
                if (names[static_cast<std::size_t>(j)] == name) last = j;
            int first = i;
            for (int j = 0; j < i; ++j)
                if (names[static_cast<std::size_t>(j)] == name) first = std::min(first, j);
            if (first == i) ++distinct;
            const meta::ListingMeta::Record* found = listing.find(std::string(name));
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(found, &listing.record(static_cast<std::size_t>(last))) << i;
            EXPECT_EQ(found->meta.size, static_cast<std::uint64_t>(last)) << i;
            EXPECT_FALSE(listing.find(name + "x")) << i;
        }
        EXPECT_EQ(listing.size(), distinct);
    }
}

// A large listing's blocks, once it is dropped, hold the next one of about its size: what
// that one finds is its own, nothing of the listing before.
TEST(ListingMetaTest, TheBlocksOfADroppedListingHoldTheNextWhole) {
    std::deque<std::string> names;
    const void* first_records = nullptr;
    {
        const auto before = listing(0, 5000, 1, names);
        first_records = before->records().data();
    }
    std::vector<meta::StatItem> items;
    for (int i = 0; i < 4000; ++i) {
        const std::string& name = names.emplace_back("g" + std::to_string(i));
        items.push_back({std::string_view(name), i % 2 == 0, sized(i)});
    }
    const meta::ListingMeta next(items);
    EXPECT_EQ(static_cast<const void*>(next.records().data()), first_records);
    EXPECT_EQ(next.size(), 4000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_FALSE(next.find("f" + std::to_string(i))) << i;
    for (int i = 0; i < 4000; ++i) {
        const meta::ListingMeta::Record* item = next.find("g" + std::to_string(i));
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->meta.size, static_cast<std::uint64_t>(i));
        EXPECT_EQ(item->is_dir, i % 2 == 0);
    }
}

TEST(MetaCacheTest, AStatPassesListingStandsForTheCurrentDirectorysEntries) {
    std::deque<std::string> names;
    MetaCache cache;
    cache.set_current_dir("m", "/big");
    cache.insert_parts("m", "/big", "f1", sized(100));   // before the pass: replaced by it
    cache.insert_parts("m", "/big", "late", sized(100));  // not in the pass: stays
    cache.take_listing("m", "/big", listing(0, 5000, 7, names));
    EXPECT_EQ(cache.size(), 5001u);
    EXPECT_EQ(cache.bounded_size(), 0u);
    EXPECT_EQ(cache.get("m", "/big", "f1")->size, 7u);
    EXPECT_EQ(cache.get("m", "/big", "late")->size, 100u);
    // After the pass, inserts win again.
    cache.insert_parts("m", "/big", "f2", sized(9));
    EXPECT_EQ(cache.get("m", "/big", "f2")->size, 9u);
    EXPECT_EQ(cache.size(), 5001u);
    // A second pass keeps what only the first had, as inserts would.
    cache.take_listing("m", "/big", listing(4000, 6000, 8, names));
    EXPECT_EQ(cache.get("m", "/big", "f0")->size, 7u);
    EXPECT_EQ(cache.get("m", "/big", "f4500")->size, 8u);
    EXPECT_EQ(cache.get("m", "/big", "f2")->size, 9u);
    EXPECT_EQ(cache.size(), 6001u);
    // Leaving the directory puts it under the bound.
    cache.set_current_dir("m", "/next");
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_EQ(cache.bounded_size(), 2048u);
    cache.evict_dir("m", "/big");
    EXPECT_EQ(cache.size(), 0u);
    // The listing of a directory that is not the current one goes in under the bound.
    cache.take_listing("m", "/other", listing(0, 3000, 1, names));
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_TRUE(cache.get("m", "/other", "f2999"));
    EXPECT_FALSE(cache.get("m", "/other", "f0"));
}

TEST(SelectionTest, Operations) {
    Selection s;
    s.insert_range(2, 70, 5);
    EXPECT_EQ(s.size(), 68u);
    s.toggle_range(60, 3);
    EXPECT_EQ(testing::indices(s), "2,5,61,62,63,64,65,66,67,68,69,70");
    s.remove_and_shift(5);
    EXPECT_EQ(testing::indices(s), "2,60,61,62,63,64,65,66,67,68,69");
    s.remove_and_shift(63);
    EXPECT_EQ(testing::indices(s), "2,60,61,62,63,64,65,66,67,68");
    s.truncate(62);
    EXPECT_EQ(testing::indices(s), "2,60,61");
    EXPECT_EQ(s.size(), 3u);
    s.toggle(61);
    s.erase(2);
    EXPECT_EQ(testing::indices(s), "60");
    s.clear();
    EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace orvane::core::panel
