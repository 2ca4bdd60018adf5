#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "../src/panel/job_support.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using ui_model::ListColumnId;

// A row: name, "/" suffix for a directory, and its cached meta (none: not cached).
struct Row {
    std::string name;
    std::optional<meta::EntryMeta> meta;
};

meta::EntryMeta with_size(std::uint64_t size) {
    meta::EntryMeta m;
    m.size = size;
    return m;
}
meta::EntryMeta with_time(std::int64_t s, std::uint32_t ns = 0) {
    meta::EntryMeta m;
    m.modified = vfs_types::Timestamp{s, ns};
    m.created = m.modified;
    return m;
}
meta::EntryMeta with_mode(std::uint32_t mode) {
    meta::EntryMeta m;
    m.permissions = mode;
    return m;
}
meta::EntryMeta with_mime(std::string_view mime) {
    meta::EntryMeta m;
    m.mime = MimeText::intern(mime);
    return m;
}
meta::EntryMeta with_link(bool link) {
    meta::EntryMeta m;
    m.is_symlink = link;
    return m;
}

class SortTest : public ::testing::Test {
  protected:
    std::string sorted(const std::vector<Row>& rows, ListColumnId column, bool descending) {
        meta::MetaCache cache;
        std::vector<EntryLite> entries;
        for (const Row& r : rows) {
            const bool dir = r.name.ends_with('/');
            std::string name = dir ? r.name.substr(0, r.name.size() - 1) : r.name;
            if (r.meta) cache.insert_parts("m-1", "/d", name, *r.meta);
            entries.push_back(EntryLite::make(std::move(name), MimeText(), dir));
        }
        const vfs::VPath dir = vp("/d");
        sort::sort_entries(entries, {descending, column, "m-1", &dir, &cache, &sizes});
        return row_names(entries);
    }
    dir_size::DirSizes sizes;
};

TEST_F(SortTest, TheTablesOfEveryColumn) {
    struct Case {
        ListColumnId column;
        std::vector<Row> rows;
        std::string ascending, descending;
    };
    const std::optional<meta::EntryMeta> none;
    const meta::EntryMeta empty;
    const Case cases[] = {
        {ListColumnId::Name,
         {{"B", none}, {"a", none}, {"C", none}, {"dir/", none}},
         "dir/ a B C",
         "dir/ C B a"},
        {ListColumnId::Name,
         {{"readme", none}, {"README", none}},
         "readme README",
         "readme README"},
        {ListColumnId::Name,
         {{"ab", none}, {"abc", none}, {"Ab_", none}},
         "ab Ab_ abc",
         "abc Ab_ ab"},
        {ListColumnId::Size,
         {{"z", with_size(5)}, {"n2", empty}, {"a", with_size(9)}, {"n1", none}, {"d/", none}},
         "d/ z a n1 n2",
         "d/ a z n1 n2"},
        {ListColumnId::Modified,
         {{"old", with_time(1)},
          {"nan", with_time(2, 5)},
          {"new", with_time(2, 9)},
          {"untimed", empty},
          {"unknown", none}},
         "old nan new untimed unknown",
         "unknown untimed new nan old"},
        {ListColumnId::Modified,
         {{"neg", with_time(-5)}, {"zero", with_time(0)}},
         "neg zero",
         "zero neg"},
        {ListColumnId::Created,
         {{"b", with_time(3)}, {"a", with_time(1)}, {"c", none}},
         "a b c",
         "c b a"},
        {ListColumnId::Permissions,
         {{"x", with_mode(0755)}, {"r", with_mode(0644)}, {"e", empty}, {"u", none}},
         "r x e u",
         "u e x r"},
        {ListColumnId::Mime,
         {{"p", with_mime("text/plain")},
          {"h", with_mime("text/html")},
          {"t", with_mime("text")},
          {"U", with_mime("Text")},
          {"e", empty},
          {"u", none}},
         "U t h p e u",
         "u e p h t U"},
        {ListColumnId::Symlink,
         {{"l", with_link(true)}, {"f", with_link(false)}, {"u", none}},
         "f l u",
         "u l f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(c.rows, c.column, false), c.ascending) << c.column << " ascending";
        EXPECT_EQ(sorted(c.rows, c.column, true), c.descending) << c.column << " descending";
    }
}

TEST_F(SortTest, CaseOnlyDifferencesTieInEveryLetter) {
    // ASCII names lower as they are compared, others through their stored key.
    const std::vector<Row> rows = {
        {"Zeta", std::nullopt},  {"ÉCOLE-SUPÉRIEURE-DES-ARTS-b", std::nullopt},
        {"alpha", std::nullopt}, {"école-supérieure-des-arts-A", std::nullopt},
        {"ZETA", std::nullopt},  {"École-Supérieure-des-Arts-a", std::nullopt}};
    EXPECT_EQ(sorted(rows, ListColumnId::Name, false),
              "alpha Zeta ZETA école-supérieure-des-arts-A École-Supérieure-des-Arts-a "
              "ÉCOLE-SUPÉRIEURE-DES-ARTS-b");
    EXPECT_EQ(sorted(rows, ListColumnId::Name, true),
              "ÉCOLE-SUPÉRIEURE-DES-ARTS-b école-supérieure-des-arts-A "
              "École-Supérieure-des-Arts-a Zeta ZETA alpha");
}

TEST_F(SortTest, LongNamesThatShareTheirFirstBytes) {
    const std::vector<Row> rows = {{"document-000000000-b.txt", std::nullopt},
                                   {"document-000000000-a.txt", std::nullopt},
                                   {"document-000000000-", std::nullopt},
                                   {"DOCUMENT-000000000-a.txt", std::nullopt}};
    EXPECT_EQ(sorted(rows, ListColumnId::Name, false),
              "document-000000000- document-000000000-a.txt DOCUMENT-000000000-a.txt "
              "document-000000000-b.txt");
    EXPECT_EQ(sorted(rows, ListColumnId::Name, true),
              "document-000000000-b.txt document-000000000-a.txt DOCUMENT-000000000-a.txt "
              "document-000000000-");
}

TEST_F(SortTest, AMeasuredDirectoryTotalIsItsSizeKey) {
    sizes.set("m-1", "/d/big", 100);
    sizes.set("other-1", "/d/small", 1);  // another mount's total does not count here
    const std::vector<Row> rows = {
        {"small/", std::nullopt}, {"big/", std::nullopt}, {"f", with_size(5)}};
    EXPECT_EQ(sorted(rows, ListColumnId::Size, false), "big/ small/ f");
    EXPECT_EQ(sorted(rows, ListColumnId::Size, true), "big/ small/ f");
    sizes.set("m-1", "/d/small", 1);
    EXPECT_EQ(sorted(rows, ListColumnId::Size, false), "small/ big/ f");
}

TEST(SortOrderTest, TheComparatorIsAStrictWeakOrder) {
    std::mt19937 rng(20240611);
    meta::MetaCache cache;
    dir_size::DirSizes sizes;
    const vfs::VPath dir = vp("/d");
    // Short names, and long ones whose first 16 bytes tie up to case.
    std::vector<std::string> names = {"a", "A", "b", "ab", "Ab", "é", "É", "z", "", "a.txt"};
    for (const char* long_name :
         {"Long-name-over-sixteen-A", "long-NAME-over-sixteen-a", "long-name-over-sixteen-b",
          "Émile-and-a-long-tail-É", "émile-and-a-long-tail-é"})
        names.push_back(long_name);
    std::vector<EntryLite> rows;
    for (int i = 0; i < 40; ++i) {
        std::string name = names[rng() % names.size()] + std::to_string(rng() % 3);
        const bool is_dir = rng() % 4 == 0;
        const int kind = static_cast<int>(rng() % 4);
        meta::EntryMeta m;
        if (kind >= 1) m.size = rng() % 3;
        if (kind >= 2)
            m.modified = vfs_types::Timestamp{static_cast<std::int64_t>(rng() % 3) - 1,
                                              static_cast<std::uint32_t>(rng() % 2)};
        if (kind >= 2) m.permissions = rng() % 2;
        if (kind == 3) m.mime = MimeText::intern(rng() % 2 ? "a/b" : "a");
        m.is_symlink = rng() % 2;
        if (kind != 0) cache.insert_parts("m", "/d", name + "#" + std::to_string(i), m);
        rows.push_back(EntryLite::make(name + "#" + std::to_string(i), MimeText(), is_dir));
    }
    for (const ListColumnId column :
         {ListColumnId::Name, ListColumnId::Size, ListColumnId::Modified, ListColumnId::Created,
          ListColumnId::Permissions, ListColumnId::Mime, ListColumnId::Symlink}) {
        for (const bool desc : {false, true}) {
            const sort::SortContext ctx{desc, column, "m", &dir, &cache, &sizes};
            const auto cmp = [&](const EntryLite& a, const EntryLite& b) {
                const std::weak_ordering o = sort::compare_entries(a, b, ctx);
                return o < 0 ? -1 : (o > 0 ? 1 : 0);
            };
            for (const EntryLite& a : rows) {
                for (const EntryLite& b : rows) {
                    ASSERT_EQ(cmp(a, b), -cmp(b, a))
                        << column << " desc " << desc << ": " << a.name << " vs " << b.name;
                    for (const EntryLite& c : rows) {
                        if (cmp(a, b) < 0 && cmp(b, c) < 0) {
                            ASSERT_LT(cmp(a, c), 0) << column << " desc " << desc << ": " << a.name
                                                    << " < " << b.name << " < " << c.name;
                        }
                        if (cmp(a, b) == 0 && cmp(b, c) == 0) {
                            ASSERT_EQ(cmp(a, c), 0) << column << " desc " << desc << ": " << a.name
                                                    << " ~ " << b.name << " ~ " << c.name;
                        }
                    }
                }
            }
        }
    }
}

// What the comparator's stable sort makes of the rows, and the keys the Name order takes.
std::vector<std::uint32_t> stable_order(const std::vector<EntryLite>& rows,
                                        const sort::SortContext& ctx) {
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return sort::compare_entries(rows[a], rows[b], ctx) < 0;
    });
    return order;
}

std::vector<sort::NameKey> name_keys(const std::vector<EntryLite>& rows) {
    std::vector<sort::NameKey> keys;
    for (const EntryLite& row : rows)
        keys.push_back({row.sort_name(), row.is_dir});
    return keys;
}

// Enough rows for the sort to split the work between threads: the order is still the one
// a stable sort by the comparator gives, and the job's Name order is the same.
TEST(SortOrderTest, ALargeListingSortsAsAStableSortByTheComparator) {
    std::mt19937 rng(20250301);
    const char* stems[] = {"Document", "document", "Émile", "émile", "zeta", "ZETA", ".hidden"};
    std::vector<EntryLite> rows;
    for (int i = 0; i < 50000; ++i) {
        std::string name = std::string(stems[rng() % 7]) + "-" + std::to_string(rng() % 20000);
        rows.push_back(EntryLite::make(std::move(name), MimeText(), rng() % 10 == 0));
    }
    meta::MetaCache cache;
    dir_size::DirSizes sizes;
    const vfs::VPath dir = vp("/d");
    for (const bool desc : {false, true}) {
        const sort::SortContext ctx{desc, ListColumnId::Name, "m", &dir, &cache, &sizes};
        const std::vector<std::uint32_t> expected = stable_order(rows, ctx);
        EXPECT_EQ(sort::sorted_order(rows, ctx), expected) << "desc " << desc;
        EXPECT_EQ(sort::name_order(name_keys(rows), desc), expected) << "desc " << desc;
    }
}

// Names that share long beginnings, differ in case or past their 16th byte, or repeat:
// the Name order of listings of several sizes is still the comparator's, stable.
// Every byte value, at places across the first sixteen bytes (which the keys compare eight
// at a time) and past them, lowers from A to Z alone: the order is that of the names'
// sort texts with each byte lowered on its own.
TEST(SortOrderTest, OnlyTheLettersAToZFoldWhereverTheyStand) {
    std::vector<EntryLite> rows;
    for (const std::size_t at : {0, 3, 7, 8, 12, 15, 16, 21}) {
        for (int b = 1; b < 256; ++b) {
            if (b == '/') continue;
            std::string name(at, 'q');
            name.push_back(static_cast<char>(b));
            name += "m";
            rows.push_back(EntryLite::make(std::move(name), MimeText(), false));
        }
    }
    const auto lowered = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    };
    std::vector<std::uint32_t> expected(rows.size());
    for (std::uint32_t i = 0; i < expected.size(); ++i)
        expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t x, std::uint32_t y) {
        return lowered(rows[x].sort_name()) < lowered(rows[y].sort_name());
    });
    EXPECT_EQ(sort::name_order(name_keys(rows), false), expected);
}

TEST(SortOrderTest, NamesSharingLongBeginningsSortAsTheComparatorSays) {
    std::mt19937 rng(20251218);
    const char* stems[] = {"IMG_20240101_1230", "img_20240101_123", "Report final version",
                           "report", "a", "ÄRGER-über-längen", "zz", "b.txt"};
    for (const int count : {60, 3000, 20000}) {
        std::vector<EntryLite> rows;
        for (int i = 0; i < count; ++i) {
            std::string name = stems[rng() % 8];
            if (rng() % 4 != 0) name += std::to_string(rng() % (count / 3 + 1));
            if (rng() % 3 == 0) name += ".jpg";
            rows.push_back(EntryLite::make(std::move(name), MimeText(), rng() % 7 == 0));
        }
        meta::MetaCache cache;
        dir_size::DirSizes sizes;
        const vfs::VPath dir = vp("/d");
        for (const bool desc : {false, true}) {
            const sort::SortContext ctx{desc, ListColumnId::Name, "m", &dir, &cache, &sizes};
            EXPECT_EQ(sort::name_order(name_keys(rows), desc), stable_order(rows, ctx))
                << count << " desc " << desc;
        }
    }
}

// The keys' blocks: a small one from the heap on a cache line, a larger one mapped for
// itself in whole pages, a large one on a huge page boundary; each has room for at least
// what was asked and is written and read through after a move. The sizes either side of
// the heap's bound are freed as what they were taken from.
TEST(SortOrderTest, AMappedBlockHasRoomForWhatWasAsked) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{513}, (std::size_t{1} << 17) - 9,
                                (std::size_t{1} << 17) - 8, std::size_t{3} << 17,
                                std::size_t{5} << 17}) {
        MappedArray<std::uint64_t> block(n);
        ASSERT_TRUE(block) << n;
        EXPECT_GE(block.size(), n);
        const std::size_t bytes = block.size() * sizeof(std::uint64_t);
        const auto at = reinterpret_cast<std::uintptr_t>(block.get());
        if (bytes >= (std::size_t{4} << 20)) {
            EXPECT_EQ(at % (std::size_t{2} << 20), 0u) << n;
            EXPECT_EQ(bytes % (std::size_t{2} << 20), 0u) << n;
        } else if (n * sizeof(std::uint64_t) < (std::size_t{1} << 20) - 64) {
            EXPECT_EQ(at % 64, 0u) << n;
            EXPECT_LT(bytes, std::size_t{1} << 20) << n;
        } else {
            EXPECT_EQ(at % 4096, 0u) << n;
            EXPECT_EQ(bytes % 4096, 0u) << n;
        }
        for (std::size_t i = 0; i < block.size(); ++i)
            block.get()[i] = i * 3;
        MappedArray<std::uint64_t> moved = std::move(block);
        EXPECT_FALSE(block);
        bool kept = true;
        for (std::size_t i = 0; i < moved.size(); ++i)
            kept = kept && moved.get()[i] == i * 3;
        EXPECT_TRUE(kept) << n;
    }
}

// Two listings sorted at once share the sort's threads or start their own: each gets its
// own order, again and again.
TEST(SortOrderTest, LargeSortsOnSeveralThreadsAtOnceEachGetTheirOrder) {
    std::mt19937 rng(7);
    std::vector<std::string> names[2];
    std::vector<sort::NameKey> keys[2];
    std::vector<std::uint32_t> expected[2];
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < 20000; ++i)
            names[side].push_back((side ? "b-" : "A-") + std::to_string(rng() % 100000));
        for (const std::string& name : names[side])
            keys[side].push_back({name, false});
        // Sorted alone first.
        expected[side] = sort::name_order(keys[side], side == 1);
    }
    std::vector<std::uint32_t> got[2][5];
    {
        std::vector<std::jthread> threads;
        for (int side = 0; side < 2; ++side) {
            threads.emplace_back([&, side] {
                for (auto& order : got[side])
                    order = sort::name_order(keys[side], side == 1);
            });
        }
    }
    for (int side = 0; side < 2; ++side) {
        for (const auto& order : got[side])
            EXPECT_EQ(order, expected[side]) << side;
    }
}

// What a feed of rows arriving in batches emits, with each position's part, checked
// as it comes: every position once, each part's positions rising, each key with its row's
// directory flag and the tag given for the row.
struct FedOrder {
    std::vector<std::uint32_t> order;
    std::size_t parts = 0;
    bool positions_rise = true;
    bool keys_kept = true;
    // The rows the window visited by position (UINT32_MAX: none), and whether one came twice.
    std::vector<std::uint32_t> window;
    bool window_twice = false;
};

// The rows' names are kept in one buffer, as a listing keeps them, copied to a new place
// at some batches (after a pause); the hidden names and the non-ASCII ones (whose keys
// lie elsewhere) are keyed as a listing keys them. helped: the feed expects the rows'
// count and keys them in runs on one thread beside the caller's.
FedOrder feed_rows(const std::vector<EntryLite>& rows, bool desc, std::size_t batch,
                   bool move_storage, bool helped = false) {
    std::string storage;
    std::vector<std::size_t> starts;
    std::atomic<const char*> base{nullptr};
    std::deque<std::string> lowered;
    std::mutex lowered_mutex;
    const auto tag_of = [](std::uint32_t i) { return static_cast<std::uint8_t>(i * 37 + 11); };
    const auto key_of = [&](std::uint32_t i) -> std::optional<sort::NameKey> {
        const std::string_view name(base.load() + starts[i], rows[i].name.size());
        if (name.front() == '.') return std::nullopt;
        if (rows[i].lower_name.empty()) return sort::NameKey{name, rows[i].is_dir, tag_of(i)};
        const std::lock_guard lock(lowered_mutex);
        return sort::NameKey{lowered.emplace_back(rows[i].lower_name), rows[i].is_dir, tag_of(i)};
    };
    const auto kept_key = [&](std::uint32_t i, const sort::NameKey& key) {
        return key.tag == tag_of(i) && key.is_dir == rows[i].is_dir &&
               key.sort_name == rows[i].sort_name();
    };
    sort::NameOrderFeed feed(desc, key_of);
    if (helped) {
        feed.one_helper_below(std::size_t{1} << 20);
        feed.expect(rows.size());
    }
    storage.reserve(16);
    starts.reserve(rows.size());  // read by the feed's threads while rows come
    for (std::size_t from = 0; from < rows.size(); from += batch) {
        const std::size_t to = std::min(rows.size(), from + batch);
        for (std::size_t i = from; i < to; ++i) {
            if (storage.size() + rows[i].name.size() > storage.capacity()) {
                feed.pause();
                std::string moved;
                moved.reserve(move_storage ? 2 * storage.capacity() + 64 : 64 << 20);
                moved = storage;
                storage.swap(moved);
                std::fill(moved.begin(), moved.end(), '#');  // the old place is no longer read
            }
            starts.push_back(storage.size());
            storage.append(rows[i].name.view());
        }
        base = storage.data();
        feed.add(to, storage);
    }
    feed.pause();
    std::string last = storage;  // where the names end up
    std::fill(storage.begin(), storage.end(), '#');
    base = last.data();
    FedOrder out;
    std::vector<std::size_t> last_position;
    std::mutex mutex;
    std::vector<std::uint32_t> at;
    sort::NameOrderFeed::Window window;
    window.from = 3;
    window.to = 70;
    out.window.assign(window.to, UINT32_MAX);
    window.visit = [&](std::size_t position, std::uint32_t index, const sort::NameKey& key) {
        const std::lock_guard lock(mutex);
        if (!kept_key(index, key)) out.keys_kept = false;
        if (out.window[position] != UINT32_MAX) out.window_twice = true;
        out.window[position] = index;
    };
    const std::size_t kept = feed.finish(
        rows.size(), last,
        [&](std::size_t max_rows, std::size_t parts) {
            at.assign(max_rows, UINT32_MAX);
            out.parts = parts;
            last_position.assign(parts, SIZE_MAX);
        },
        [&](std::size_t part, std::size_t position, std::uint32_t index,
            const sort::NameKey& key) {
            const std::lock_guard lock(mutex);
            if (!kept_key(index, key)) out.keys_kept = false;
            if (at[position] != UINT32_MAX) out.positions_rise = false;
            if (last_position[part] != SIZE_MAX && position <= last_position[part])
                out.positions_rise = false;
            last_position[part] = position;
            at[position] = index;
        },
        window);
    at.resize(kept);
    out.order = std::move(at);
    return out;
}

// Rows fed in batches, their names' storage moving now and then, give the order that a
// stable sort by the comparator gives, hidden rows left out, at sizes on one thread and on
// several, and the window sees the rows at its positions; a feed dropped before finish
// stops its threads.
TEST(SortOrderTest, RowsFedInBatchesSortAsTheComparatorSays) {
    std::mt19937 rng(20261218);
    const char* stems[] = {"Document", "document", "Émile", "ÉMILE", "zeta", ".hidden", "b.txt"};
    struct Case {
        int count;
        std::size_t batch;
        bool move_storage;
        bool helped = false;
    };
    for (const Case c : {Case{60, 7, true}, Case{5000, 650, false}, Case{5000, 650, true},
                         Case{30000, 680, true}, Case{30000, 30000, false},
                         Case{60, 7, true, true}, Case{4700, 650, true, true},
                         Case{12000, 680, true, true}, Case{30000, 512, false, true}}) {
        std::vector<EntryLite> rows;
        for (int i = 0; i < c.count; ++i) {
            std::string name = std::string(stems[rng() % 7]) + "-" + std::to_string(rng() % 9000);
            rows.push_back(EntryLite::make(std::move(name), MimeText(), rng() % 9 == 0));
        }
        meta::MetaCache cache;
        dir_size::DirSizes sizes;
        const vfs::VPath dir = vp("/d");
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.count << " rows in batches of " << c.batch
                                            << (c.move_storage ? ", moving" : "")
                                            << (c.helped ? ", helped" : "") << ", desc " << desc);
            const sort::SortContext ctx{desc, ListColumnId::Name, "m", &dir, &cache, &sizes};
            std::vector<std::uint32_t> expected = stable_order(rows, ctx);
            std::erase_if(expected, [&](std::uint32_t i) { return rows[i].name.front() == '.'; });
            const FedOrder got = feed_rows(rows, desc, c.batch, c.move_storage, c.helped);
            EXPECT_EQ(got.order, expected);
            EXPECT_TRUE(got.positions_rise);
            EXPECT_TRUE(got.keys_kept);
            // The window holds the rows at its positions, those past the rows left out.
            std::vector<std::uint32_t> window(70, UINT32_MAX);
            for (std::size_t p = 3; p < std::min<std::size_t>(70, expected.size()); ++p)
                window[p] = expected[p];
            EXPECT_EQ(got.window, window);
            EXPECT_FALSE(got.window_twice);
            if (c.count >= 30000 || (c.helped && c.count > 4096)) {
                EXPECT_GT(got.parts, std::thread::hardware_concurrency() > 1 ? 1u : 0u);
            }
        }
    }
    // Dropped while its threads wait for more rows.
    std::vector<std::string> names;
    for (int i = 0; i < 9000; ++i)
        names.push_back("n" + std::to_string(i));
    std::string storage;
    std::vector<std::size_t> starts;
    for (const std::string& n : names) {
        starts.push_back(storage.size());
        storage += n;
    }
    for (const bool helped : {false, true}) {
        sort::NameOrderFeed feed(false, [&](std::uint32_t i) -> std::optional<sort::NameKey> {
            return sort::NameKey{std::string_view(storage).substr(starts[i], names[i].size())};
        });
        if (helped) feed.one_helper_below(std::size_t{1} << 20);
        feed.add(5000, storage);
    }
}

// With every thread that could help taken by other work, a feed that wants a helper makes
// the order without one, and the rows are as a stable sort has them.
TEST(SortOrderTest, AFeedWithNoThreadFreeToHelpStillGivesTheOrder) {
    std::mutex gate_mutex;
    std::condition_variable gate_open;
    bool open = false;
    int taken = 0;
    while (taken < 64 && run_beside([&] {
               std::unique_lock lock(gate_mutex);
               gate_open.wait(lock, [&] { return open; });
           }))
        ++taken;
    ASSERT_LT(taken, 64);
    std::mt19937 rng(20261219);
    std::vector<EntryLite> rows;
    for (int i = 0; i < 12000; ++i)
        rows.push_back(EntryLite::make("Name-" + std::to_string(rng() % 50000), MimeText(),
                                       rng() % 7 == 0));
    meta::MetaCache cache;
    dir_size::DirSizes sizes;
    const vfs::VPath dir = vp("/d");
    const sort::SortContext ctx{false, ListColumnId::Name, "m", &dir, &cache, &sizes};
    const FedOrder got = feed_rows(rows, false, 2048, true, true);
    {
        const std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_open.notify_all();
    EXPECT_EQ(got.order, stable_order(rows, ctx));
}

class PanelSortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.fs.add_file("/d/c.txt", "123");
        t.fs.add_file("/d/a.txt", "1");
        t.fs.add_file("/d/b.txt", "12345");
        t.fs.add_dir("/d/sub");
        mount = t.mount();
    }
    TestFs t;
    MountRef mount;
};

TEST_F(PanelSortTest, CycleSortDirections) {
    PanelState p = PanelState::open(mount, vp("/d"), {}, 0);
    ASSERT_TRUE(run_stat_pass(p));
    ASSERT_EQ(row_names(p.entries), ".. sub/ a.txt b.txt c.txt");
    p.cycle_sort(ListColumnId::Size);
    EXPECT_TRUE(p.sort_descending);
    EXPECT_EQ(row_names(p.entries), ".. sub/ b.txt c.txt a.txt");
    p.cycle_sort(ListColumnId::Size);
    EXPECT_FALSE(p.sort_descending);
    EXPECT_EQ(row_names(p.entries), ".. sub/ a.txt c.txt b.txt");
    p.cycle_sort(ListColumnId::Name);
    EXPECT_FALSE(p.sort_descending);
    EXPECT_EQ(row_names(p.entries), ".. sub/ a.txt b.txt c.txt");
    for (const ListColumnId c :
         {ListColumnId::Modified, ListColumnId::Created, ListColumnId::Permissions}) {
        p.cycle_sort(c);
        EXPECT_TRUE(p.sort_descending) << c;
    }
    for (const ListColumnId c : {ListColumnId::Mime, ListColumnId::Symlink, ListColumnId::Name}) {
        p.cycle_sort(c);
        EXPECT_FALSE(p.sort_descending) << c;
    }
}

TEST_F(PanelSortTest, AMetadataColumnWaitsForThePendingPass) {
    PanelState p = PanelState::open(mount, vp("/d"), {}, 0);
    p.background_listing = true;
    ASSERT_TRUE(p.meta_cache.stat_pass_pending);
    p.cycle_sort(ListColumnId::Size);
    EXPECT_EQ(p.sort_column, ListColumnId::Size);
    EXPECT_TRUE(p.resort_after_stat);
    EXPECT_EQ(row_names(p.entries), ".. sub/ a.txt b.txt c.txt");
    ASSERT_TRUE(run_stat_pass(p));
    EXPECT_FALSE(p.resort_after_stat);
    EXPECT_EQ(row_names(p.entries), ".. sub/ b.txt c.txt a.txt");
}

TEST_F(PanelSortTest, CursorSelectionAnchorAndEditRowFollowTheirNames) {
    PanelState p = PanelState::open(mount, vp("/d"), {}, 0);
    p.cursor = 2;  // a.txt
    p.anchor = 3;  // b.txt
    p.selection.insert(2);
    p.selection.insert(4);  // c.txt
    p.selection.insert(9);  // outside the rows: dropped
    p.inline_edit = InlineEdit{"c.txt", 4, InlineEditKind::Rename};
    p.sort_descending = true;
    p.resort_entries();
    ASSERT_EQ(row_names(p.entries), ".. sub/ c.txt b.txt a.txt");
    EXPECT_EQ(p.entries[p.cursor].name, "a.txt");
    EXPECT_EQ(p.entries[p.anchor].name, "b.txt");
    EXPECT_EQ(indices(p.selection), "2,4");
    EXPECT_EQ(p.inline_edit->row, 2u);
    EXPECT_EQ(p.entries[0].name, "..");
}

}  // namespace
}  // namespace orvane::core::panel
