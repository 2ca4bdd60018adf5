#pragma once

// The order of a panel's rows. Directories come first in either direction; then the sort
// column's key decides, with its classes of rows without a value. Each row's key is built
// once per sort (from the row and the metadata cache), and comparisons read only those
// keys, so no cache lookup, path join or Unicode case mapping happens inside a comparison.
// A name key holds its first 16 bytes lowered; only two names that tie on them compare
// their rest, with the letters A to Z of an ASCII name lowered byte by byte. Ties keep
// their previous order.

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/core/panel/dir_size.hpp"
#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/meta.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::panel::sort {

// What an order reads besides the rows.
struct SortContext {
    bool descending = false;
    ui_model::ListColumnId column = ui_model::ListColumnId::Name;
    std::string_view mount_id;
    const vfs::VPath* dir = nullptr;
    const meta::MetaCache* cache = nullptr;
    const dir_size::DirSizes* dir_sizes = nullptr;
};

// The order of two rows (less: a comes first).
std::weak_ordering compare_entries(const EntryLite& a, const EntryLite& b, const SortContext& ctx);

// Stable-sorts the rows in place.
void sort_entries(std::span<EntryLite> rows, const SortContext& ctx);

// The new position of each row: order[i] is the index, in rows, of the row that goes to i.
std::vector<std::uint32_t> sorted_order(std::span<const EntryLite> rows, const SortContext& ctx);

// A row known by its Name key alone: EntryLite::sort_name and the directory flag.
struct NameKey {
    std::string_view sort_name;
    bool is_dir = false;
    // The caller's own byte about the row, handed back with it by NameOrderFeed.
    std::uint8_t tag = 0;
};

// The order sort_entries gives rows of these keys by Name: order[i] is the index, in rows,
// of the row that goes to i.
std::vector<std::uint32_t> name_order(std::span<const NameKey> rows, bool descending);

// The same order for rows that may still be arriving, worked out on a few threads: the
// keys of the rows told of by add are made at once, while the caller goes on reading, and
// finish sorts them and hands the rows out in order from those threads.
class NameOrderFeed {
  public:
    using KeyOf = std::function<std::optional<NameKey>(std::uint32_t)>;
    // Called once, on any of the threads, before any emit, with the most rows there can be
    // and the number of parts that will emit.
    using PrepareRows = std::function<void(std::size_t max_rows, std::size_t parts)>;
    // The row at position (its place in the order) is row index with its key; each part
    // (0 to parts - 1) emits on a thread of its own, its positions rising.
    using Emit = std::function<void(std::size_t part, std::size_t position, std::uint32_t index,
                                    const NameKey& key)>;

    // key_of(i) is row i's key, or none for a row left out of the order; it is called from
    // several threads at once from some thousands of rows on. A text it answers lies
    // either in the storage given with the rows (and may move with it, see pause) or where
    // it stays until finish returns.
    // grow, when given, may be called while rows arrive, on one of the threads, with the
    // number told of so far, so that room for the rows is made before finish; it never runs
    // at the same time as itself or prepare.
    using Grow = std::function<void(std::size_t rows)>;
    NameOrderFeed(bool descending, KeyOf key_of, Grow grow = {});
    ~NameOrderFeed();
    NameOrderFeed(const NameOrderFeed&) = delete;
    NameOrderFeed& operator=(const NameOrderFeed&) = delete;

    // Fewer rows than this are keyed and sorted on the caller's thread alone, when the
    // threads' wake-ups would cost more processor time than their wall time saves. Only
    // ever raises the count (from some thousands).
    void one_thread_below(std::size_t rows);
    // While some thousands but fewer rows than this are expected (see expect, told before
    // the first add), one thread beside the caller's keys and sorts the rows in runs as they
    // are told of, from the first add on, and finish merges the runs: such a listing is read
    // in milliseconds, and one thread keeps up with the read at a fraction of the processor
    // time of several.
    void one_helper_below(std::size_t rows);
    // How many more rows are worth an add: each add may wake a thread.
    std::size_t rows_per_add() const;
    // About this many rows are expected in all: room for their keys is made once, rather
    // than grown and copied as they come. Only ever raises the figure.
    void expect(std::size_t rows);
    // Rows below count may be keyed; their texts lie in texts as it is now.
    void add(std::size_t count, std::string_view texts);
    // Returns once no row is being keyed; none is until the next add or finish.
    void pause();
    // A few positions of the order that the caller wants early (the rows first in view),
    // handed to visit with their row and key once, spread over the threads, while the rows
    // are emitted; positions past the rows kept are left out.
    struct Window {
        std::size_t from = 0;
        std::size_t to = 0;
        std::function<void(std::size_t position, std::uint32_t index, const NameKey& key)> visit;
    };
    // All count rows have come, their texts now in texts. Returns the number of rows
    // emitted (those with a key).
    std::size_t finish(std::size_t count, std::string_view texts, const PrepareRows& prepare,
                       const Emit& emit, const Window& window);
    std::size_t finish(std::size_t count, std::string_view texts, const PrepareRows& prepare,
                       const Emit& emit);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A directory's measured total, else the cached size; none without either.
std::optional<std::uint64_t> sort_size_key(const EntryLite& row, const SortContext& ctx);

}  // namespace orvane::core::panel::sort
