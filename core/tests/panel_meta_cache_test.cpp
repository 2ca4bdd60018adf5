#include <gtest/gtest.h>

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
