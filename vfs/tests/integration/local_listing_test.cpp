/*
 * Checks how the local mount lists folders and delivers the stats of their entries. A folder can
 * be read in batches through read_dir, or whole through read_dir_listing_at, which returns the
 * names first and a result object from which stats are fetched later; a watcher can follow the
 * names while they are read. The tests build a folder, list it, and hold the outcome against known
 * names or against a stat of each path. Names are compared as raw bytes throughout, including ones
 * that are not valid UTF-8.
 */
#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <vector>

#include "local_fixture.hpp"
#include "orvane/vfs_types/debug_quote.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::testing {
namespace {

using namespace vfs_types;

// Name -> is_dir of every listed entry.
std::map<std::string, bool> listed(const Mount& m, const VPath& dir) {
    std::map<std::string, bool> out;
    auto listing = m.read_dir_listing_at(dir);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves with an empty map. The map also drops the listing order, which the
    // host decides.
    EXPECT_TRUE(listing) << listing.error();
    if (!listing) return out;
    for (const auto& e : listing->entries.entries())
        out[e.name] = e.is_dir;
    return out;
}

TEST_F(LocalFsTest, EmptyDirectoryListsNothing) {
    auto stream = mount_->read_dir(at());
    ASSERT_TRUE(stream);
    // An empty batch, rather than an error, says that nothing is left. A second stream is opened
    // below because this one has been read to its end.
    EXPECT_TRUE((*stream)->next_batch(256)->empty());
    auto again = mount_->read_dir(at());
    EXPECT_TRUE(collect_all(**again)->empty());
}

TEST_F(LocalFsTest, ListingKindsAndNames) {
    write_file("plain.txt", "x");
    fs::create_directory(host("sub"));
    fs::create_directory_symlink(host("sub"), host("link-to-sub"));
    fs::create_symlink(host("plain.txt"), host("link-to-file"));
    fs::create_symlink(host("nowhere"), host("dangling"));
    write_file(std::string("bad\xff") + "name", "");
    // is_dir follows links: the link to a folder counts as a folder, the link to a file does not,
    // and a dangling link is still listed, as a non-folder.
    const std::map<std::string, bool> expected = {
        {"plain.txt", false},    {"sub", true},       {"link-to-sub", true},
        {"link-to-file", false}, {"dangling", false}, {"bad\xFFname", false},
    };
    EXPECT_EQ(listed(*mount_, at()), expected);
}

TEST_F(LocalFsTest, ListingIsPastTheBatchSize) {
    for (int i = 0; i < 600; ++i)
        write_file("f" + std::to_string(i), "");
    auto stream = mount_->read_dir(at());
    ASSERT_TRUE(stream);
    // One batch takes 256 of the 600 names and collect_all goes on from there, so 600 - 256 = 344
    // remain; a restart from the top would give 600.
    EXPECT_EQ((*stream)->next_batch(256)->size(), 256u);
    auto rest = collect_all(**stream);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 344u);
}

// Checks what a watcher of a listing may rely on: ranges in order and without gaps, names
// readable when told of, and no move of the storage without moving() before it.
class RecordingWatcher final : public DirNamesWatcher {
  public:
    void added(const DirNameList& names, std::size_t from, std::size_t to) override {
        // Everything before "from" has been reported already, so each range must begin exactly
        // where the last one ended; the next check rules out empty ranges.
        EXPECT_EQ(from, seen.size());
        EXPECT_LT(from, to);
        // The first batch has no earlier address to compare with. Later a changed address needs a
        // moving() since the previous batch, as the flag is cleared below after each one. A
        // moving() after which the address stays the same is accepted.
        if (base && names.bytes_data() != base) {
            EXPECT_TRUE(moved) << "moved without notice";
        }
        base = names.bytes_data();
        moved = false;
        // The names are copied out, because a later move may invalidate pointers into the list's
        // storage.
        for (std::size_t i = from; i < to; ++i)
            seen.emplace_back(names.name(i), names.is_dir(i));
        ++batches;
    }
    void moving() override {
        moved = true;
        ++moves;
    }
    std::vector<std::pair<std::string, bool>> seen;
    // Address of the name bytes at the last batch, kept for comparison only and never read
    // through.
    const char* base = nullptr;
    bool moved = false;
    int batches = 0;
    int moves = 0;
};

TEST_F(LocalFsTest, WatcherHearsEveryNameAsItIsRead) {
    // Long names outgrow the room the folder's size suggests, so the names move mid-read.
    for (const std::size_t length : {8u, 200u}) {
        SCOPED_TRACE(length);
        // The second round needs an empty folder again, or the 3000 names of the first would be
        // counted too. It is recreated at the same path, so at() stays valid.
        fs::remove_all(host(""));
        fs::create_directories(host(""));
        for (int i = 0; i < 3000; ++i) {
            std::string name = std::to_string(i);
            // Pads the number to the full length, so 12 becomes "12nnnnnn" at length 8. Numbers
            // have at most four digits, so the padding keeps the names distinct.
            name.resize(length, 'n');
            // Every seventh entry is a folder, which lets the comparison catch an is_dir flag
            // reported for the wrong name.
            if (i % 7 == 0) {
                fs::create_directory(host(name));
            } else {
                write_file(name, "");
            }
        }
        RecordingWatcher watcher;
        auto listing = mount_->read_dir_listing_at(at(), &watcher);
        ASSERT_TRUE(listing) << listing.error();
        std::vector<std::pair<std::string, bool>> names;
        for (const auto& e : listing->entries.entries())
            names.emplace_back(e.name, e.is_dir);
        // Comparing vectors demands the same order as well as the same names: the watcher must
        // hear them in the order of the final listing.
        EXPECT_EQ(watcher.seen, names);
        EXPECT_EQ(names.size(), 3000u);
        EXPECT_GT(watcher.batches, 1);
        // The names alone take 3000 * 200 = 600000 bytes here, against 24000 in the short round,
        // for which no move is required.
        if (length == 200) {
            EXPECT_GT(watcher.moves, 1);
        }
    }
}

TEST_F(LocalFsTest, StatsAreDeferredToTheDirectoryResult) {
    write_file("a.txt", "12345");
    fs::create_directory(host("d"));
    write_file(std::string("bad\xff"), "zz");
    auto listing = mount_->read_dir_listing_at(at());
    ASSERT_TRUE(listing);
    for (const auto& e : listing->entries.entries())
        EXPECT_FALSE(e.stat) << e.name;

    // Only size and times are requested; the checks below expect the MIME type and owner to stay
    // unset.
    auto pair = listing->result->read_stat_all(stat_mask::size | stat_mask::times);
    std::map<std::string, std::shared_ptr<const DescriptorStat>> stats;
    for (;;) {
        auto p = pair.stream->poll_next(Waker());
        // The stream must have each answer ready. Stopping at a pending poll also keeps this loop,
        // which passes an empty waker, from spinning forever.
        ASSERT_FALSE(p.is_pending());
        if (p.is_ended()) break;
        stats[p.item().name] = p.item().stat;
    }
    ASSERT_EQ(stats.size(), 3u);
    ASSERT_TRUE(stats["a.txt"]);
    EXPECT_EQ(stats["a.txt"]->size, 5u);
    EXPECT_TRUE(stats["a.txt"]->mtime);
    EXPECT_FALSE(stats["a.txt"]->mime_type);  // not asked for
    EXPECT_FALSE(stats["a.txt"]->owner);
    ASSERT_TRUE(stats["d"]);
    EXPECT_TRUE(stats["d"]->is_dir);
    // A folder gets no size even though the mask asks for one.
    EXPECT_FALSE(stats["d"]->size);
    // A name that is not UTF-8 is listed as its bytes, so its stat is found.
    ASSERT_TRUE(stats["bad\xFF"]);
    EXPECT_EQ(stats["bad\xFF"]->size, 2u);
    EXPECT_TRUE(block_on(*pair.completion));
}

// A stat visit hands out one record refilled for each entry, and a pass of records fills a
// block of them at a time: every entry must show what the stat by path shows through the
// same mask, nothing left over from the entry before.
TEST_F(LocalFsTest, StatVisitMatchesTheStatByPathOfEachEntry) {
    // Kinds and MIME types mixed (the host's order interleaves them), so that any field
    // an entry leaves behind shows on a later one.
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        // Sizes run from 0 to 7, so a size left over from another entry would not match.
        write_file("notes-" + n + ".txt", std::string(i, 'x'));
        fs::create_directory(host("folder-" + n + ".txt"));
        write_file("archive-" + n + ".tar.gz", "zz");
        write_file("plain-" + n, "");
        // Links with an odd number dangle, and those with an even number lead to notes-0.txt, so
        // entries with and without a reachable target alternate.
        fs::create_symlink(host(i % 2 ? "nowhere" : "notes-0.txt"), host("link-" + n));
    }
    write_file(std::string("bad\xff.png"), "png");
    const Descriptor& root = *mount_->root();
    // The masks range from several fields at once through single ones down to 0, where an entry is
    // still visited but the comparison allows no requested field to appear.
    const StatMask masks[] = {
        stat_mask::size | stat_mask::times | stat_mask::mode | stat_mask::mime |
            stat_mask::symlink_target,
        stat_mask::all,
        stat_mask::size,
        stat_mask::mime,
        0,
    };
    auto listing = mount_->read_dir_listing_at(at());
    ASSERT_TRUE(listing);
    for (const StatMask mask : masks) {
        std::size_t visited = 0;
        const auto visit = [&](std::string_view name, bool, const DescriptorStat* st) {
            ++visited;
            const std::string rel(name);
            auto by_path = block_on(*root.stat_at(descriptor_path(rel)));
            // Where the stat by path fails, the visit must still name the entry, with a null stat.
            if (!by_path) {
                EXPECT_EQ(st, nullptr) << rel;
                return true;
            }
            // A plain EXPECT does not stop the lambda, so the pointer is tested again before it is
            // dereferenced.
            EXPECT_NE(st, nullptr) << rel;
            if (st) {
                // The stat by path is fetched without a mask and then cut down to this one, so a
                // field the visit fills without being asked fails the comparison just as a missing
                // one does.
                EXPECT_EQ(*st, filter_descriptor_stat(*by_path, mask))
                    << quote_debug(rel) << " mask " << +mask;
            }
            return true;
        };
        EXPECT_TRUE(listing->result->visit_stats(mask, visit));
        // Eight rounds of five entries plus the one PNG name make 41.
        EXPECT_EQ(visited, 41u);

        // The same names as records, in blocks of a few taken from the end backwards, so
        // that a record of another index or block shows.
        const auto* names = dynamic_cast<const DirNamesReadDirectoryResult*>(listing->result.get());
        ASSERT_TRUE(names);
        const DirNameList& list = names->names();
        // One records function serves all blocks of this mask, so state it carries from block to
        // block is put to the test.
        const DirStatRecordsFn records = names->start_records_pass();
        std::vector<std::uint32_t> order(list.size());
        // Indices run from 40 down to 0, so a record's place in its block never stands in for its
        // index in the list.
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<std::uint32_t>(order.size() - 1 - i);
        for (std::size_t first = 0; first < order.size(); first += 6) {
            // Blocks of six do not divide 41 entries: six full ones are followed by one of five,
            // which the minimum cuts to size.
            const auto block =
                std::span(order).subspan(first, std::min<std::size_t>(6, order.size() - first));
            std::vector<DirStatRecord> out(block.size());
            records(list, block, mask, out);
            for (std::size_t k = 0; k < block.size(); ++k) {
                const std::string rel(list.name(block[k]));
                auto by_path = block_on(*root.stat_at(descriptor_path(rel)));
                if (!by_path) {
                    // A record has no null form, so a failed stat shows as the missing kStatted
                    // flag.
                    EXPECT_FALSE(out[k].has(DirStatRecord::kStatted)) << quote_debug(rel);
                    continue;
                }
                const DescriptorStat want = filter_descriptor_stat(*by_path, mask);
                EXPECT_TRUE(out[k] == dir_stat_record(want))
                    << quote_debug(rel) << " mask " << +mask;
            }
        }
    }
}

// Names that look alike once shown ("x\xFF" shows as the real "x\uFFFD") stay two entries,
// each reached by its own bytes.
TEST_F(LocalFsTest, NamesThatAreNotUtf8AreReachedByTheirBytes) {
    const std::map<std::string, std::string> files = {{"x\xFF", "raw"},
                                                      {"x\xEF\xBF\xBD", "replacement"},
                                                      {"caf\xE9.txt", "latin"},
                                                      {"plain.txt", "plain"}};
    for (const auto& [name, content] : files)
        write_file(name, content);
    const std::map<std::string, bool> expected = {
        {"x\xFF", false}, {"x\xEF\xBF\xBD", false}, {"caf\xE9.txt", false}, {"plain.txt", false}};
    EXPECT_EQ(listed(*mount_, at()), expected);
    for (const auto& [name, content] : files) {
        // The name is joined to the mount path as raw bytes. Each file's content has a different
        // length, so the size tells which of the look-alike names was reached.
        auto st = mount_->stat(*at().join(name));
        ASSERT_TRUE(st) << quote_debug(name) << ": " << st.error();
        EXPECT_EQ(st->size, content.size()) << quote_debug(name);
    }

    // Renames from the single Latin-1 byte to the two-byte UTF-8 form of the same letter; the
    // source must be found by its exact bytes.
    ASSERT_TRUE(mount_->rename(*at().join("caf\xE9.txt"), *at().join("caf\xC3\xA9.txt")));
    EXPECT_EQ(read_file("caf\xC3\xA9.txt"), "latin");
    EXPECT_FALSE(fs::exists(host("caf\xE9.txt")));
    ASSERT_TRUE(mount_->remove(*at().join("x\xFF"), false));
    EXPECT_FALSE(fs::exists(host("x\xFF")));
    // Removing the raw name must leave its look-alike, a separate file, in place.
    EXPECT_EQ(read_file("x\xEF\xBF\xBD"), "replacement");
    EXPECT_EQ(read_file("plain.txt"), "plain");
}

TEST_F(LocalFsTest, ListingAFileOrAMissingFolderFails) {
    write_file("f", "");
    // The error comes from read_dir itself, before any batch is requested.
    auto file = mount_->read_dir(at("f"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), FsError(FsError::NotDirectory));
    auto missing = mount_->read_dir(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), FsError(FsError::NotFound));
}

TEST_F(LocalFsTest, ScanListsOnlyTheDirectories) {
    write_file("d/one", "");
    write_file("d/two", "");
    write_file("file", "");
    // The missing path and the plain file add no names and do not make the scan fail: completion
    // still reports success.
    const std::vector<std::string> paths = {descriptor_path("d"), descriptor_path("missing"),
                                            descriptor_path("file")};
    auto pair = mount_->root()->scan_directories_at(paths, 0);
    std::set<std::string> names;
    for (;;) {
        auto p = pair.stream->poll_next(Waker());
        // Leaves at the first poll without an item, whether the stream has ended or is pending.
        if (!p.has_item()) break;
        names.insert(p.item().name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"one", "two"}));
    EXPECT_TRUE(block_on(*pair.completion));
}

}  // namespace
}  // namespace orvane::vfs::testing
