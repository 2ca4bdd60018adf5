#include "orvane/core/panel/sort.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "job_support.hpp"

namespace orvane::core::panel::sort {

using ui_model::ListColumnId;

namespace {

// One row's place in an order, built once per sort: the row's group and class, two numbers
// and a text, each already turned for the direction where the column reverses. Comparing
// keys is a lexicographic comparison of (rank, a, b, text, index), a strict weak order by
// construction. For a text key, a and b hold its first 16 bytes; the text itself lies
// beside the keys, indexed by `index`, and is read only when those bytes tie.
struct Key {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint32_t rank = 0;  // directory group in bit 8, class below
    std::uint32_t index = 0;
    std::uint32_t text_size = 0;
};

constexpr std::uint32_t kFileGroup = 1u << 8;

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Each of the eight bytes lowered from A to Z, the others as they are: a byte is upper case
// where adding to its low seven bits carries past 'A' - 1 but not past 'Z', and its high bit
// is clear.
constexpr std::uint64_t ascii_lower_bytes(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t low7 = x & (0x7f * kOnes);
    const std::uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t past_z = low7 + (0x7f - 'Z') * kOnes;
    const std::uint64_t upper = (from_a ^ past_z) & ~x & (0x80 * kOnes);
    return x | (upper >> 2);
}

std::uint64_t load_be(const char* p, std::size_t n, bool fold) {
    std::uint64_t v = 0;
    if (n == 8) {
        std::memcpy(&v, p, 8);
    } else {
        std::memcpy(&v, p, n);
    }
    if (fold) v = ascii_lower_bytes(v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// fold: the text is a row's sort_name, whose letters A to Z still lower.
void set_text(Key& k, std::string_view& key_text, std::string_view text, bool reversed, bool fold) {
    key_text = text;
    k.text_size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    k.a = load_be(text.data(), std::min<std::size_t>(text.size(), 8), fold);
    k.b = text.size() > 8
              ? load_be(text.data() + 8, std::min<std::size_t>(text.size() - 8, 8), fold)
              : 0;
    if (reversed) {
        k.a = ~k.a;
        k.b = ~k.b;
    }
}

// Byte order of the texts, with A to Z lowered when fold is set.
int compare_text(std::string_view x, std::string_view y, bool fold) {
    if (!fold) return x.compare(y);
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto cx = static_cast<unsigned char>(ascii_lower(x[i]));
        const auto cy = static_cast<unsigned char>(ascii_lower(y[i]));
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

std::uint64_t time_seconds_key(std::int64_t seconds) {
    return static_cast<std::uint64_t>(seconds) ^ (std::uint64_t{1} << 63);
}

class KeyBuilder {
  public:
    explicit KeyBuilder(const SortContext& ctx)
        : ctx_(ctx),
          cache_(ctx.cache ? ctx.cache->dir(ctx.mount_id, ctx.dir ? ctx.dir->as_str() : "")
                           : meta::MetaCache().dir("", "")) {}

    // Whether texts of this order compare in reverse.
    bool text_reversed() const {
        return ctx_.descending &&
               (ctx_.column == ListColumnId::Name || ctx_.column == ListColumnId::Mime);
    }
    // Whether the texts of this order are names, lowered in ASCII as they are compared.
    bool text_folded() const {
        return ctx_.column == ListColumnId::Name || ctx_.column == ListColumnId::Size;
    }

    // The key of the row; text receives the row's text key (empty for none).
    Key build(const EntryLite& row, std::uint32_t index, std::string_view& text) const {
        Key k;
        k.index = index;
        text = {};
        const bool desc = ctx_.descending;
        std::uint32_t cls = 0;
        // Columns whose classes reverse with the direction have `classes` classes.
        std::uint32_t classes = 0;
        switch (ctx_.column) {
            case ListColumnId::Name:
                set_text(k, text, row.sort_name(), desc, true);
                break;
            case ListColumnId::Size:
                if (auto size = size_key(row)) {
                    k.a = desc ? ~*size : *size;
                } else {
                    cls = 1;
                    set_text(k, text, row.sort_name(), false, true);
                }
                break;
            case ListColumnId::Modified:
            case ListColumnId::Created: {
                classes = 3;
                const meta::EntryMeta* m = cache_.find(row.name);
                const auto& t =
                    !m ? std::nullopt
                       : (ctx_.column == ListColumnId::Modified ? m->modified : m->created);
                if (t) {
                    k.a = time_seconds_key(t->seconds);
                    k.b = t->nanoseconds;
                } else {
                    cls = m ? 1 : 2;
                }
                break;
            }
            case ListColumnId::Permissions: {
                classes = 3;
                const meta::EntryMeta* m = cache_.find(row.name);
                if (m && m->permissions) {
                    k.a = *m->permissions;
                } else {
                    cls = m ? 1 : 2;
                }
                break;
            }
            case ListColumnId::Mime: {
                classes = 3;
                const meta::EntryMeta* m = cache_.find(row.name);
                if (m && m->mime) {
                    set_text(k, text, m->mime.view(), false, false);
                } else {
                    cls = m ? 1 : 2;
                }
                break;
            }
            case ListColumnId::Symlink: {
                classes = 2;
                const meta::EntryMeta* m = cache_.find(row.name);
                if (m) {
                    k.a = m->is_symlink ? 1 : 0;
                } else {
                    cls = 1;
                }
                break;
            }
        }
        if (desc && classes != 0) {
            // Reversed, classes included; a text's tail reverses in KeyOrder.
            cls = classes - 1 - cls;
            k.a = ~k.a;
            k.b = ~k.b;
        }
        k.rank = (row.is_dir ? 0 : kFileGroup) | cls;
        return k;
    }

    std::optional<std::uint64_t> size_key(const EntryLite& row) const {
        if (row.is_dir && !row.is_parent && ctx_.dir_sizes && ctx_.dir) {
            if (auto joined = ctx_.dir->join(row.name)) {
                if (auto total = ctx_.dir_sizes->get(ctx_.mount_id, joined->as_str())) return total;
            }
        }
        const meta::EntryMeta* m = cache_.find(row.name);
        if (!m) return std::nullopt;
        return m->size;
    }

  private:
    const SortContext& ctx_;
    meta::MetaCache::DirView cache_;
};

// The texts of two keys whose first 16 bytes are equal.
int compare_tails(std::string_view x, std::string_view y, bool text_reversed, bool text_folded) {
    // Past the 16 bytes, or from the start when padding is in play.
    const std::size_t from = (x.size() >= 16 && y.size() >= 16) ? 16 : 0;
    const int c = compare_text(x.substr(from), y.substr(from), text_folded);
    if (c == 0) return 0;
    return ((c < 0) != text_reversed) ? -1 : 1;
}

// What a comparison of keys reads besides them.
struct KeyOrder {
    const std::string_view* texts;  // by key index
    bool text_reversed;
    bool text_folded;

    // -1, 0 or 1: the order of the keys without the index.
    int compare(const Key& x, const Key& y) const {
        if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
        if (x.a != y.a) return x.a < y.a ? -1 : 1;
        if (x.b != y.b) return x.b < y.b ? -1 : 1;
        if (x.text_size <= 16 && x.text_size == y.text_size) return 0;
        return compare_tails(texts[x.index], texts[y.index], text_reversed, text_folded);
    }
};

// Below this many rows one thread sorts; above it, a part each on a few threads, merged.
constexpr std::size_t kParallelSortRows = 32768;
// The same for the Name order as a listing is loaded, whose parts also make their keys.
// Measured: a few threads are quicker from about 8,000 rows (a wake costs some microseconds).
constexpr std::size_t kParallelNameRows = 8192;
constexpr std::size_t kSortParts = 4;

template <typename Less>
void sort_keys(std::vector<Key>& keys, const Less& less) {
    const std::size_t n = keys.size();
    const std::size_t parts =
        n < kParallelSortRows ? 1 : std::min<std::size_t>(kSortParts, processor_count());
    if (parts < 2) {
        std::sort(keys.begin(), keys.end(), less);
        return;
    }
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t i = 0; i <= parts; ++i)
        bounds[i] = n * i / parts;
    run_parts(parts, [&](std::size_t i) {
        std::sort(keys.begin() + bounds[i], keys.begin() + bounds[i + 1], less);
    });
    // Pairs of neighbouring parts merge until one is left.
    std::vector<Key> buffer(n);
    for (std::size_t width = 1; width < parts; width *= 2) {
        for (std::size_t i = 0; i < parts; i += 2 * width) {
            const std::size_t lo = bounds[i];
            const std::size_t mid = bounds[std::min(parts, i + width)];
            const std::size_t hi = bounds[std::min(parts, i + 2 * width)];
            std::merge(keys.begin() + lo, keys.begin() + mid, keys.begin() + mid,
                       keys.begin() + hi, buffer.begin() + lo, less);
        }
        keys.swap(buffer);
    }
}

// A row's key in the Name order: as Key for that column, with its text beside it. No
// member initializers: a block of them is written before it is read.
// 32 bytes: a large listing's keys are held beside its names and rows while it is sorted,
// and each byte of a key is a megabyte of a million-entry folder's peak.
struct NameSortKey {
    std::uint64_t a;
    std::uint64_t b;
    const char* text;
    std::uint32_t index;
    // kNameFileBit for a file, the caller's tag in kTagMask, the text's size in kSizeMask.
    std::uint32_t meta;

    std::string_view view() const { return std::string_view(text, meta & kSizeMask); }
    std::uint8_t tag() const { return static_cast<std::uint8_t>((meta & kTagMask) >> kTagShift); }
    static constexpr std::uint32_t kNameFileBit = 1u << 31;
    // While a NameOrderFeed makes keys: text holds an offset into the names' storage, or
    // the row has no key (left out of the order).
    static constexpr std::uint32_t kOffsetBit = 1u << 30;
    static constexpr std::uint32_t kAbsentBit = 1u << 29;
    static constexpr int kTagShift = 21;
    static constexpr std::uint32_t kTagMask = 0xffu << kTagShift;
    // Far beyond any name and its lower-case mapping.
    static constexpr std::uint32_t kSizeMask = (1u << kTagShift) - 1;
};
static_assert(sizeof(NameSortKey) == 32);

NameSortKey make_name_key(const NameKey& key, std::uint32_t index, bool descending) {
    Key k;
    std::string_view text;
    set_text(k, text, key.sort_name, descending, true);
    NameSortKey out;
    out.a = k.a;
    out.b = k.b;
    out.text = text.data();
    out.index = index;
    out.meta = static_cast<std::uint32_t>(
                   std::min<std::size_t>(text.size(), NameSortKey::kSizeMask)) |
               std::uint32_t{key.tag} << NameSortKey::kTagShift |
               (key.is_dir ? 0 : NameSortKey::kNameFileBit);
    return out;
}

// The order of KeyOrder over Name keys, the index last.
struct NameKeyLess {
    bool descending;
    // Where the texts of keys kept as offsets (kOffsetBit) lie now.
    std::uintptr_t texts = 0;

    std::string_view view(const NameSortKey& k) const {
        if (!(k.meta & NameSortKey::kOffsetBit)) return k.view();
        return std::string_view(
            reinterpret_cast<const char*>(texts + reinterpret_cast<std::uintptr_t>(k.text)),
            k.meta & NameSortKey::kSizeMask);
    }

    // The same, with few branches where the first 16 bytes or the group differ (a merge
    // mispredicts a branch for every other key).
    bool before(const NameSortKey& x, const NameSortKey& y) const {
        const std::uint32_t fx = x.meta & NameSortKey::kNameFileBit;
        const std::uint32_t fy = y.meta & NameSortKey::kNameFileBit;
        const bool same = (fx == fy) & (x.a == y.a) & (x.b == y.b);
        if (same) [[unlikely]]
            return (*this)(x, y);
        return (fx < fy) | ((fx == fy) & ((x.a < y.a) | ((x.a == y.a) & (x.b < y.b))));
    }

    bool operator()(const NameSortKey& x, const NameSortKey& y) const {
        const std::uint32_t fx = x.meta & NameSortKey::kNameFileBit;
        const std::uint32_t fy = y.meta & NameSortKey::kNameFileBit;
        if (fx != fy) return fx < fy;
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        const std::uint32_t sx = x.meta & NameSortKey::kSizeMask;
        const std::uint32_t sy = y.meta & NameSortKey::kSizeMask;
        if (!(sx <= 16 && sx == sy)) {
            if (const int c = compare_tails(view(x), view(y), descending, true); c != 0)
                return c < 0;
        }
        return x.index < y.index;
    }
};

// The key as the caller gave it.
NameKey given_key(const NameSortKey& k) {
    return NameKey{k.view(), (k.meta & NameSortKey::kNameFileBit) == 0, k.tag()};
}

// The same for a key whose text may be kept as an offset.
NameKey given_key(const NameSortKey& k, const NameKeyLess& by) {
    return NameKey{by.view(k), (k.meta & NameSortKey::kNameFileBit) == 0, k.tag()};
}

// Of sorted runs [heads[r], ends[r]), the one whose head comes first; runs when all are
// empty.
std::size_t first_head(const NameSortKey* keys, const std::vector<std::size_t>& heads,
                       const std::vector<std::size_t>& ends, const NameKeyLess& less) {
    const std::size_t runs = heads.size();
    std::size_t best = runs;
    for (std::size_t r = 0; r < runs; ++r) {
        if (heads[r] == ends[r]) continue;
        if (best == runs || less(keys[heads[r]], keys[heads[best]])) best = r;
    }
    return best;
}

// Byte digit of key k's place in the Name order: digit 0 its group (directories first),
// digits 1 to 16 the bytes of a and b, highest first.
inline unsigned name_key_digit(const NameSortKey& k, unsigned digit) {
    if (digit == 0) return (k.meta & NameSortKey::kNameFileBit) ? 1 : 0;
    const std::uint64_t word = digit <= 8 ? k.a : k.b;
    return static_cast<unsigned>(word >> (8 * (7 - (digit - 1) % 8))) & 0xff;
}

constexpr unsigned kNameKeyDigits = 17;
// Below this many keys a comparison sort is quicker than counting digits.
constexpr std::size_t kRadixFrom = 48;

// Sorts keys in NameKeyLess order: the keys are spread in place by their digits, highest
// first, as far as the digits go or until a bucket is small; the comparison sort finishes
// each bucket, so ties in the first 16 bytes and the order of a small bucket are as
// NameKeyLess has them. Counting a digit reads each key once, where a comparison sort
// reads each some log2(n) times and mostly mispredicts which way it goes.
void sort_name_keys(NameSortKey* keys, std::size_t n, const NameKeyLess& less, unsigned digit = 0) {
    for (;;) {
        if (n < kRadixFrom || digit == kNameKeyDigits) {
            std::sort(keys, keys + n, less);
            return;
        }
        // Digits that all the keys share spread nothing: the first that differs is found in
        // one pass over the keys.
        {
            std::uint64_t diff_a = 0;
            std::uint64_t diff_b = 0;
            std::uint32_t diff_group = 0;
            for (std::size_t i = 1; i < n; ++i) {
                diff_a |= keys[i].a ^ keys[0].a;
                diff_b |= keys[i].b ^ keys[0].b;
                diff_group |= keys[i].meta ^ keys[0].meta;
            }
            unsigned first = kNameKeyDigits;
            if (diff_group & NameSortKey::kNameFileBit) {
                first = 0;
            } else if (diff_a) {
                first = 1 + static_cast<unsigned>(std::countl_zero(diff_a)) / 8;
            } else if (diff_b) {
                first = 9 + static_cast<unsigned>(std::countl_zero(diff_b)) / 8;
            }
            if (first > digit) {
                digit = first;
                continue;
            }
        }
        // Row indexes are 32 bits wide, and so are the counts (a frame stays small). Names
        // use few of the byte values at any one place (digits, say): the loops over the
        // buckets run from the lowest value seen to the highest.
        std::uint32_t count[256] = {};
        unsigned low = 255;
        unsigned high = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned d = name_key_digit(keys[i], digit);
            ++count[d];
            low = std::min(low, d);
            high = std::max(high, d);
        }
        std::uint32_t next[256];
        std::uint32_t end[256];
        std::uint32_t at = 0;
        for (unsigned d = low; d <= high; ++d) {
            next[d] = at;
            at += count[d];
            end[d] = at;
        }
        // Each key is swapped straight into its bucket.
        for (unsigned d = low; d <= high; ++d) {
            while (next[d] < end[d]) {
                NameSortKey k = keys[next[d]];
                for (unsigned kd = name_key_digit(k, digit); kd != d;
                     kd = name_key_digit(k, digit))
                    std::swap(k, keys[next[kd]++]);
                keys[next[d]++] = k;
            }
        }
        std::size_t from = 0;
        for (unsigned d = low; d <= high; ++d) {
            if (count[d] > 1) sort_name_keys(keys + from, count[d], less, digit + 1);
            from += count[d];
        }
        return;
    }
}

}  // namespace

std::optional<std::uint64_t> sort_size_key(const EntryLite& row, const SortContext& ctx) {
    return KeyBuilder(ctx).size_key(row);
}

std::weak_ordering compare_entries(const EntryLite& a, const EntryLite& b, const SortContext& ctx) {
    const KeyBuilder keys(ctx);
    std::string_view texts[2];
    const Key ka = keys.build(a, 0, texts[0]);
    const Key kb = keys.build(b, 1, texts[1]);
    const int c = KeyOrder{texts, keys.text_reversed(), keys.text_folded()}.compare(ka, kb);
    return c < 0 ? std::weak_ordering::less
                 : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

std::vector<std::uint32_t> sorted_order(std::span<const EntryLite> rows, const SortContext& ctx) {
    const KeyBuilder builder(ctx);
    std::vector<Key> keys(rows.size());
    std::vector<std::string_view> texts(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys[i] = builder.build(rows[i], static_cast<std::uint32_t>(i), texts[i]);
    const KeyOrder by{texts.data(), builder.text_reversed(), builder.text_folded()};
    // The index as the last key makes the order total, so an unstable sort gives the
    // stable result, and sorting parts apart then merging them gives the same order.
    const auto less = [&by](const Key& x, const Key& y) {
        const int c = by.compare(x, y);
        return c != 0 ? c < 0 : x.index < y.index;
    };
    sort_keys(keys, less);
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const Key& k : keys)
        order.push_back(k.index);
    return order;
}

std::vector<std::uint32_t> name_order(std::span<const NameKey> rows, bool descending) {
    NameOrderFeed feed(descending, [&](std::uint32_t i) { return std::optional<NameKey>(rows[i]); });
    std::vector<std::uint32_t> order;
    feed.finish(
        rows.size(), {}, [&](std::size_t max_rows, std::size_t) { order.resize(max_rows); },
        [&](std::size_t, std::size_t position, std::uint32_t i, const NameKey&) {
            order[position] = i;
        });
    return order;
}

namespace {

// Rows told of before this many are keyed by the caller in finish: below it, waking the
// threads costs more than they save.
constexpr std::size_t kFeedFrom = 4096;
// The threads of a feed, the caller's included: more than a sort after the read takes,
// since they start while the directory is read and wake only once.
constexpr std::size_t kFeedParts = 8;
// The rows a thread keys in one go.
constexpr std::size_t kFeedChunk = 256;
// A thread that takes rows wakes one more while at least this many are left for others.
// One thread keys names several times faster than the directory is read, so while it is
// read the rest sleep unless the keying falls well behind: a wake and the sleep after it
// cost about as much as keying a few hundred names.
constexpr std::size_t kWakeAnotherFrom = 64 * kFeedChunk;
// The tasks of the window beside the order's shares, for each part.
constexpr std::size_t kWindowTasksPerPart = 4;
// A window further into the order is left to the caller: it would be found by merging the
// runs from the start.
constexpr std::size_t kWindowFromStartAtMost = 16384;
// Keys sampled from each sorted run to pick the bounds of the parts' shares of the order.
constexpr std::size_t kSamplesPerRun = 64;
// The rows worth an add: each wakes the feed's threads, and a wake and the sleep after it
// cost about as much as keying a few hundred names.
constexpr std::size_t kRowsPerAdd = 4096;
// The same while one thread keys the rows in runs: a few reads of the directory's
// entries, so that little is left to key once the last has come. Measured at 10,000
// names: as quick as an add for each read, for a tenth less processor time.
constexpr std::size_t kHelperRowsPerAdd = 2048;
// The parts that emit the rows, and the tasks of the window, while one thread keys the
// rows in runs.
constexpr std::size_t kHelperParts = 4;
constexpr std::size_t kHelperWindowTasks = 8;


}  // namespace

struct NameOrderFeed::State {
    State(bool descending, KeyOf key_of, Grow grow)
        : descending(descending),
          less{descending},
          key_of(std::move(key_of)),
          grow(std::move(grow)),
          parts(std::min<std::size_t>(kFeedParts, processor_count())) {}

    const bool descending;
    const NameKeyLess less;
    const KeyOf key_of;
    const Grow grow;
    const std::size_t parts;
    // Held while grow or prepare makes room for rows; grown is what grow made room for.
    // A thread waiting for it sleeps: making room may take milliseconds of faults.
    std::mutex rows_mutex;
    std::atomic<std::size_t> grown{0};

    // Key i is row i's until the runs are made.
    MappedArray<NameSortKey> block;
    std::size_t capacity = 0;
    // The rows the caller expects (see expect).
    std::size_t expected = 0;
    // From these counts on, threads key the rows as they come, and sort them.
    std::size_t feed_from = kFeedFrom;
    std::size_t parallel_from = kParallelNameRows;

    // What the threads may key: rows below published, their texts in [texts, texts_end).
    std::atomic<std::size_t> published{0};
    std::atomic<std::size_t> claimed{0};
    std::atomic<std::uintptr_t> texts{0};
    std::atomic<std::uintptr_t> texts_end{0};
    // A thread keying rows holds busy; none starts while paused is set.
    std::atomic<std::uint32_t> busy{0};
    std::atomic<std::uint32_t> paused{0};
    // Moves on whenever there may be more for a waiting thread to do.
    std::atomic<std::uint32_t> signal{0};
    std::atomic<std::uint32_t> sleepers{0};
    // Moves on whenever the rows are all keyed, a run is made, room for the rows is made or
    // the window's keys are found: what a thread waiting for one of those sleeps on.
    std::atomic<std::uint32_t> progress{0};
    std::atomic<bool> closed{false};
    // Set when finish never comes: the threads stop after keying.
    std::atomic<bool> abandoned{false};

    // What finish hands the parts.
    std::size_t count = 0;
    std::uintptr_t final_texts = 0;
    const Emit* emit = nullptr;
    std::vector<std::size_t> run_end;
    std::atomic<std::size_t> keyed{0};
    std::atomic<std::size_t> next_run{0};
    std::atomic<std::size_t> runs_done{0};
    std::atomic<std::size_t> next_task{0};
    const Window* window = nullptr;
    std::vector<NameSortKey> window_at;
    std::atomic<int> window_state{0};  // 1 while window_at is made, 2 once it is
    const PrepareRows* prepare = nullptr;
    std::atomic<bool> prepare_taken{false};
    // Set once the caller has room for the rows.
    std::atomic<bool> prepared{false};
    std::unique_ptr<PartsInFlight> flight;

    // While fewer rows than this are expected, one thread beside the caller's keys the rows
    // as they come, in sorted runs (helped). It owns the state with the feed and is never
    // waited for: a thread the system is slow to run would hold up the caller, who does
    // whatever the helper has not come for.
    std::size_t helper_below = 0;
    bool helped = false;
    bool helper_readied = false;
    bool finished = false;
    // The tasks of finish with the helper, worked out by the caller before the helper may
    // come for them, and how many of them are done.
    std::size_t helped_row_count = 0;
    std::size_t helped_window_from = 0;
    std::size_t helped_window_rows = 0;
    std::size_t helped_tasks = 0;
    std::atomic<std::size_t> tasks_done{0};
    // The first failure of a task or of the helper, which finish throws once all are done.
    std::mutex failure_mutex;
    std::exception_ptr failure;
    void fail() {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
    }
    // Whether a listing of count rows so far, and of the rows expected, is keyed by the
    // helper: from its first rows on, since a thread started in a fresh process may wait
    // milliseconds before the system runs it.
    bool wants_helper(std::size_t count) const {
        const std::size_t rows = std::max(count, expected);
        return parts >= 2 && rows >= kFeedFrom && rows < helper_below;
    }
    // Keys of the block from begin to end, sorted.
    struct Run {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t size() const { return end - begin; }
    };
    // The helper's runs, in the order of their rows, each larger than the next.
    std::vector<Run> runs;
    // The rows keyed once all are told of.
    Run tail;
    MappedArray<NameSortKey> scratch;
    std::size_t scratch_size = 0;
    // Set once the tail is keyed, the runs merged, room for the rows made and the tasks
    // worked out.
    std::atomic<bool> tasks_ready{false};
    // Where the rows no run holds begin; 1 while they are keyed, 2 once they are in tail.
    std::size_t tail_from = 0;
    std::atomic<int> tail_state{0};

    // Only while no thread keys rows.
    void grow_block(std::size_t rows) {
        MappedArray<NameSortKey> grown(rows);
        if (block) std::copy_n(block.get(), claimed.load(std::memory_order_relaxed), grown.get());
        block = std::move(grown);
        capacity = block.size();
    }

    // More rows for one sleeping thread, which wakes the next while enough are left; all
    // of them once the rows are complete or abandoned.
    void wake(bool all = false) {
        signal.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) == 0) return;
        if (all)
            signal.notify_all();
        else
            signal.notify_one();
    }

    void advance() {
        progress.fetch_add(1, std::memory_order_seq_cst);
        progress.notify_all();
    }

    // Sleeps until ready() holds; ready reads what advance() announces.
    template <class Ready>
    void wait_for(const Ready& ready) {
        for (;;) {
            const std::uint32_t seen = progress.load(std::memory_order_seq_cst);
            if (ready()) return;
            progress.wait(seen, std::memory_order_seq_cst);
        }
    }

    // The caller sleeps until the threads keying rows are done with their chunks: one the
    // system does not run for a while would keep a waiter awake that long.
    void hold() {
        paused.store(1, std::memory_order_seq_cst);
        for (std::uint32_t b; (b = busy.load(std::memory_order_seq_cst)) != 0;)
            busy.wait(b, std::memory_order_seq_cst);
    }

    // Ends a thread's turn at keying; the last one out wakes a caller holding the rows.
    void leave_busy() {
        if (busy.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            paused.load(std::memory_order_seq_cst) != 0)
            busy.notify_all();
    }

    void publish(std::size_t rows, std::string_view where) {
        texts.store(reinterpret_cast<std::uintptr_t>(where.data()), std::memory_order_relaxed);
        texts_end.store(reinterpret_cast<std::uintptr_t>(where.data()) + where.size(),
                        std::memory_order_relaxed);
        published.store(rows, std::memory_order_release);
        paused.store(0, std::memory_order_seq_cst);
        wake(closed.load(std::memory_order_relaxed));
    }

    void key_rows(std::size_t from, std::size_t to) {
        const std::uintptr_t begin = texts.load(std::memory_order_relaxed);
        const std::uintptr_t end = texts_end.load(std::memory_order_relaxed);
        NameSortKey* const keys = block.get();
        for (std::size_t i = from; i < to; ++i) {
            const auto index = static_cast<std::uint32_t>(i);
            const std::optional<NameKey> key = key_of(index);
            if (!key) {
                keys[i].meta = NameSortKey::kAbsentBit;
                continue;
            }
            NameSortKey k = make_name_key(*key, index, descending);
            // A text in the storage that may move is kept as its offset there.
            const auto at = reinterpret_cast<std::uintptr_t>(k.text);
            if (at >= begin && at < end) {
                k.text = reinterpret_cast<const char*>(at - begin);
                k.meta |= NameSortKey::kOffsetBit;
            }
            keys[i] = k;
        }
    }

    // Room for rows made while they arrive, by a thread with nothing to key; whether it
    // made any.
    bool grow_rows(std::size_t rows) {
        if (!grow || rows <= grown.load(std::memory_order_relaxed)) return false;
        const std::unique_lock lock(rows_mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        const bool more = rows > grown.load(std::memory_order_relaxed);
        if (more) {
            grow(rows);
            grown.store(rows, std::memory_order_relaxed);
        }
        return more;
    }

    // Takes the published rows through take, which runs while the thread holds busy and
    // nothing is paused and tells whether it took any, until the last has been taken; idle
    // runs when there was nothing to take and tells whether to look again at once. A thread
    // with nothing to do sleeps until more rows come: waiting awake costs a processor that
    // the thread reading the directory may need. False when the feed was abandoned.
    template <class Take, class Idle>
    bool take_published(const Take& take, const Idle& idle) {
        for (;;) {
            const std::uint32_t seen = signal.load(std::memory_order_acquire);
            if (abandoned.load(std::memory_order_seq_cst)) return false;
            // Both take and idle run only while nothing is paused, so that once a caller has
            // held the rows no thread calls back into what the caller gave.
            bool took = false;
            bool again = false;
            {
                busy.fetch_add(1, std::memory_order_seq_cst);
                struct Leave {
                    State& s;
                    ~Leave() { s.leave_busy(); }
                } leave{*this};
                if (paused.load(std::memory_order_seq_cst) == 0) {
                    took = take();
                    again = !took && !closed.load(std::memory_order_acquire) && idle();
                }
            }
            if (took) continue;
            if (closed.load(std::memory_order_acquire) &&
                claimed.load(std::memory_order_relaxed) >= count)
                return true;
            if (again) continue;
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            signal.wait(seen, std::memory_order_acquire);
            sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // Keys rows as they are published, until the last has been taken.
    void key_published() {
        take_published(
            [&] {
                const std::size_t available = published.load(std::memory_order_acquire);
                std::size_t from = claimed.load(std::memory_order_relaxed);
                while (from < available) {
                    const std::size_t to = std::min(available, from + kFeedChunk);
                    if (claimed.compare_exchange_weak(from, to, std::memory_order_relaxed)) {
                        if (available - to >= kWakeAnotherFrom &&
                            sleepers.load(std::memory_order_relaxed) != 0)
                            signal.notify_one();
                        key_rows(from, to);
                        keyed.fetch_add(to - from, std::memory_order_seq_cst);
                        if (closed.load(std::memory_order_seq_cst)) advance();
                        return true;
                    }
                }
                return grow_rows(available);
            },
            [] { return false; });
    }

    // The keys of rows lo to hi that have one, moved to the front, their texts where they
    // lie now, sorted; returns where they end.
    std::size_t make_run(std::size_t lo, std::size_t hi) {
        NameSortKey* const keys = block.get();
        NameSortKey* out = keys + lo;
        for (std::size_t i = lo; i < hi; ++i) {
            NameSortKey k = keys[i];
            if (k.meta & NameSortKey::kAbsentBit) continue;
            if (k.meta & NameSortKey::kOffsetBit) {
                k.text = reinterpret_cast<const char*>(final_texts +
                                                       reinterpret_cast<std::uintptr_t>(k.text));
                k.meta &= ~NameSortKey::kOffsetBit;
            }
            *out++ = k;
        }
        const auto end = static_cast<std::size_t>(out - keys);
        sort_name_keys(keys + lo, end - lo, less);
        return end;
    }

    std::size_t run_begin(std::size_t r) const { return count * r / parts; }

    // Part p's share of the order: the keys between two bounds picked from a sample of
    // every run, the same for every part. The bounds are keys of the runs, and each part
    // takes the keys from its lower bound (or the start) to below its upper one.
    void emit_share(std::size_t p) {
        const NameSortKey* const keys = block.get();
        std::vector<NameSortKey> bounds;
        if (parts > 1) {
            std::vector<NameSortKey> sample;
            for (std::size_t r = 0; r < parts; ++r) {
                const std::size_t n = run_end[r] - run_begin(r);
                for (std::size_t j = 0; j < kSamplesPerRun && j < n; ++j)
                    sample.push_back(keys[run_begin(r) + n * (2 * j + 1) / (2 * kSamplesPerRun)]);
            }
            std::sort(sample.begin(), sample.end(), less);
            if (!sample.empty()) {
                for (std::size_t b = 1; b < parts; ++b)
                    bounds.push_back(sample[sample.size() * b / parts]);
            }
        }
        // Where share b begins in run r: the first key not below bound b - 1.
        const auto share_start = [&](std::size_t r, std::size_t b) -> std::size_t {
            if (b == 0) return run_begin(r);
            if (bounds.empty() || b >= parts) return run_end[r];
            return static_cast<std::size_t>(
                std::lower_bound(keys + run_begin(r), keys + run_end[r], bounds[b - 1], less) -
                keys);
        };
        std::vector<std::size_t> heads(parts);
        std::vector<std::size_t> ends(parts);
        std::size_t position = 0;
        for (std::size_t r = 0; r < parts; ++r) {
            heads[r] = share_start(r, p);
            ends[r] = share_start(r, p + 1);
            position += heads[r] - run_begin(r);
        }
        for (std::size_t best; (best = first_head(keys, heads, ends, less)) != parts;) {
            const NameSortKey& k = keys[heads[best]++];
            (*emit)(p, position++, k.index, given_key(k));
        }
    }

    // Once every row is keyed: the runs, then the shares of the order, each taken by the
    // first thread to come for it, so that a thread the system is slow to run holds up
    // nothing but what it took.
    void run_tasks() {
        wait_for([&] { return keyed.load(std::memory_order_seq_cst) >= count; });
        for (;;) {
            // Room for the rows is made by the first thread here, beside the runs.
            if (!prepare_taken.load(std::memory_order_relaxed) &&
                !prepare_taken.exchange(true, std::memory_order_relaxed)) {
                {
                    const std::lock_guard lock(rows_mutex);
                    (*prepare)(count, parts);
                }
                prepared.store(true, std::memory_order_seq_cst);
                advance();
                continue;
            }
            std::size_t r = next_run.load(std::memory_order_relaxed);
            if (r < parts) {
                if (next_run.compare_exchange_weak(r, r + 1, std::memory_order_relaxed)) {
                    run_end[r] = make_run(run_begin(r), run_begin(r + 1));
                    runs_done.fetch_add(1, std::memory_order_seq_cst);
                    advance();
                }
                continue;
            }
            wait_for([&] {
                return runs_done.load(std::memory_order_seq_cst) >= parts &&
                       prepared.load(std::memory_order_seq_cst);
            });
            // The shares of the order, then the window's tasks, smaller than a share so
            // that a thread the system is slow to run leaves less behind.
            const std::size_t window_rows = window_size();
            const std::size_t window_tasks = window_rows ? kWindowTasksPerPart * parts : 0;
            std::size_t t = next_task.load(std::memory_order_relaxed);
            if (t >= parts + window_tasks) return;
            if (!next_task.compare_exchange_weak(t, t + 1, std::memory_order_relaxed)) continue;
            if (t < parts) {
                emit_share(t);
                continue;
            }
            const std::size_t task = t - parts;
            const std::vector<NameSortKey>& keys = window_keys();
            for (std::size_t j = window_rows * task / window_tasks;
                 j < window_rows * (task + 1) / window_tasks; ++j) {
                const NameSortKey& k = keys[j];
                window->visit(window->from + j, k.index, given_key(k));
            }
        }
    }

    // The window's positions that there are rows for.
    std::size_t window_size() const {
        if (!window || !window->visit || window->to > kWindowFromStartAtMost) return 0;
        const std::size_t n = kept();
        return std::min(window->to, n) - std::min(window->from, n);
    }

    // The keys at the window's positions, worked out once by the first task to want them:
    // the runs' heads merged from the start.
    const std::vector<NameSortKey>& window_keys() {
        int state = 0;
        if (window_state.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
            const NameSortKey* const keys = block.get();
            std::vector<std::size_t> heads(parts);
            for (std::size_t r = 0; r < parts; ++r)
                heads[r] = run_begin(r);
            const std::size_t to = window->from + window_size();
            for (std::size_t position = 0; position < to; ++position) {
                const std::size_t best = first_head(keys, heads, run_end, less);
                if (position >= window->from) window_at.push_back(keys[heads[best]]);
                ++heads[best];
            }
            window_state.store(2, std::memory_order_seq_cst);
            advance();
        } else {
            wait_for([&] { return window_state.load(std::memory_order_seq_cst) == 2; });
        }
        return window_at;
    }

    std::size_t kept() const {
        std::size_t n = 0;
        for (std::size_t r = 0; r < parts; ++r)
            n += run_end[r] - run_begin(r);
        return n;
    }

    void run_part() {
        key_published();
        if (abandoned.load(std::memory_order_acquire)) return;
        run_tasks();
    }

    // Keys rows from to to and sorts those with a key: a run from `from`.
    Run sorted_run(std::size_t from, std::size_t to, const NameKeyLess& by) {
        key_rows(from, to);
        NameSortKey* const keys = block.get();
        NameSortKey* out = keys + from;
        for (std::size_t i = from; i < to; ++i) {
            if (!(keys[i].meta & NameSortKey::kAbsentBit)) *out++ = keys[i];
        }
        const auto end = static_cast<std::size_t>(out - keys);
        sort_name_keys(keys + from, end - from, by);
        return Run{from, end};
    }

    // The last run merged into the one before it, in place: only the smaller of the two is
    // copied out, and the merge goes from the end that keeps the other's unread keys ahead
    // of what it writes. The scratch then holds at most half the keys, nothing is copied
    // back, and in a fresh process half as many of its pages are touched for the first time.
    void merge_last_runs(const NameKeyLess& by) {
        const Run b = runs.back();
        runs.pop_back();
        Run& a = runs.back();
        const std::size_t n = a.size() + b.size();
        const std::size_t copied = std::min(a.size(), b.size());
        if (scratch_size < copied) {
            scratch = MappedArray<NameSortKey>(std::max(copied, capacity / 2 + 1));
            scratch_size = scratch.size();
        }
        NameSortKey* const keys = block.get();
        NameSortKey* const out = keys + a.begin;
        const NameSortKey* const saved = scratch.get();
        if (a.size() <= b.size()) {
            // From the front: a's keys are read from the scratch, b's where they lie, which
            // stays ahead of the writing while any of a's are left.
            std::copy(keys + a.begin, keys + a.end, scratch.get());
            const NameSortKey* x = saved;
            const NameSortKey* const x_end = saved + a.size();
            const NameSortKey* y = keys + b.begin;
            const NameSortKey* const y_end = keys + b.end;
            NameSortKey* to = out;
            while (x != x_end && y != y_end) {
                const bool take_y = by.before(*y, *x);
                *to++ = *(take_y ? y : x);
                y += take_y;
                x += !take_y;
            }
            to = std::copy(x, x_end, to);
            // What is left of b moves down over the gap of left-out rows, if any.
            if (to != y) std::copy(y, y_end, to);
        } else {
            // From the back: b's keys are read from the scratch, a's where they lie, which
            // stays behind the writing while any of b's are left.
            std::copy(keys + b.begin, keys + b.end, scratch.get());
            std::size_t x = a.size();
            std::size_t y = b.size();
            while (x != 0 && y != 0) {
                const bool take_x = by.before(saved[y - 1], out[x - 1]);
                out[x + y - 1] = take_x ? out[x - 1] : saved[y - 1];
                x -= take_x;
                y -= !take_x;
            }
            // Whatever of a is left is in place already.
            std::copy(saved, saved + y, out);
        }
        a.end = a.begin + n;
    }

    // The helper's part: runs of the rows as they are published, merged as a binary
    // counter adds (a run merges into the one before once as large), so that each key is
    // merged some log2 of the runs times and few runs are left; once the rows are all
    // told of, the rows after its last run, then its share of the rows and the window.
    void help() {
        const bool closed_rows = take_published(
            [&] {
                const std::size_t available = published.load(std::memory_order_acquire);
                std::size_t from = claimed.load(std::memory_order_relaxed);
                if (from >= available ||
                    !claimed.compare_exchange_strong(from, available, std::memory_order_relaxed))
                    return false;
                const NameKeyLess by{descending, texts.load(std::memory_order_relaxed)};
                runs.push_back(sorted_run(from, available, by));
                while (runs.size() > 1 && runs[runs.size() - 2].size() <= runs.back().size())
                    merge_last_runs(by);
                return true;
            },
            [&] { return grow_rows(published.load(std::memory_order_relaxed)); });
        if (!closed_rows) return;
        key_tail();
        run_helped_tasks();
    }

    // The rows no run holds, keyed and sorted by the first thread to come for them once
    // the rows are all told of: the helper, else the caller after merging the runs.
    void key_tail() {
        int state = 0;
        if (tail_state.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
            const NameKeyLess by{descending, final_texts};
            tail = tail_from < count ? sorted_run(tail_from, count, by) : Run{count, count};
            tail_state.store(2, std::memory_order_seq_cst);
            advance();
        } else {
            wait_for([&] { return tail_state.load(std::memory_order_seq_cst) == 2; });
        }
    }

    // The helper's runs merged into one, by the caller while the helper keys the tail: the
    // thread the system may be slow to wake holds up the smaller part.
    void merge_helped_runs() {
        const NameKeyLess by{descending, final_texts};
        while (runs.size() > 1)
            merge_last_runs(by);
    }

    // How many of the first `position` rows of the order come from the helper's run.
    std::size_t from_helper(std::size_t position, const NameKeyLess& by) const {
        const NameSortKey* const keys = block.get();
        const Run a = runs.empty() ? Run{} : runs.front();
        std::size_t lo = position > tail.size() ? position - tail.size() : 0;
        std::size_t hi = std::min(position, a.size());
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (by(keys[tail.begin + (position - mid - 1)], keys[a.begin + mid]))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }

    // Hands the rows at positions from to to, in order, to put.
    template <class Put>
    void walk(std::size_t from, std::size_t to, const NameKeyLess& by, const Put& put) const {
        const NameSortKey* const keys = block.get();
        const Run a = runs.empty() ? Run{} : runs.front();
        std::size_t i = a.begin + from_helper(from, by);
        std::size_t j = tail.begin + (from - (i - a.begin));
        for (std::size_t position = from; position < to; ++position) {
            const bool take_tail = j < tail.end && (i == a.end || by.before(keys[j], keys[i]));
            put(position, keys[take_tail ? j : i]);
            j += take_tail;
            i += !take_tail;
        }
    }

    // Once the helper's run and the caller's are made: the parts of the order, then the
    // window's tasks, each taken by the first thread to come for it.
    void run_helped_tasks() {
        wait_for([&] { return tasks_ready.load(std::memory_order_seq_cst); });
        const NameKeyLess by{descending, final_texts};
        const std::size_t rows = helped_row_count;
        const std::size_t window_from = helped_window_from;
        const std::size_t window_rows = helped_window_rows;
        const std::size_t tasks = helped_tasks;
        for (;;) {
            const std::size_t t = next_task.fetch_add(1, std::memory_order_relaxed);
            if (t >= tasks) return;
            try {
                if (t < kHelperParts) {
                    walk(rows * t / kHelperParts, rows * (t + 1) / kHelperParts, by,
                         [&](std::size_t position, const NameSortKey& k) {
                             (*emit)(t, position, k.index, given_key(k, by));
                         });
                } else {
                    const std::size_t task = t - kHelperParts;
                    walk(window_from + window_rows * task / kHelperWindowTasks,
                         window_from + window_rows * (task + 1) / kHelperWindowTasks, by,
                         [&](std::size_t position, const NameSortKey& k) {
                             window->visit(position, k.index, given_key(k, by));
                         });
                }
            } catch (...) {
                fail();
            }
            if (tasks_done.fetch_add(1, std::memory_order_seq_cst) + 1 == tasks) advance();
        }
    }

    // finish with the helper: the helper's chunk in hand done and none taken after it, the
    // caller merges the helper's runs while the helper keys the rest, then both threads
    // emit the rows and visit the window; whatever the helper has not come for when the
    // caller gets to it, the caller does.
    std::size_t finish_helped(std::size_t rows, std::string_view where,
                              const PrepareRows& prepare_rows, const Emit& emit_row,
                              const Window& window_rows) {
        hold();
        if (rows > capacity) grow_block(rows);
        set_final_texts(rows, where);
        window = &window_rows;
        emit = &emit_row;
        tail_from = claimed.load(std::memory_order_relaxed);
        claimed.store(rows, std::memory_order_seq_cst);
        closed.store(true, std::memory_order_seq_cst);
        wake(true);
        {
            const std::lock_guard lock(rows_mutex);
            prepare_rows(rows, kHelperParts);
        }
        merge_helped_runs();
        key_tail();
        helped_row_count = (runs.empty() ? 0 : runs.front().size()) + tail.size();
        const std::size_t window_to =
            window_rows.visit ? std::min(window_rows.to, helped_row_count) : 0;
        helped_window_from = std::min(window_to, window_rows.from);
        helped_window_rows = window_to - helped_window_from;
        helped_tasks = kHelperParts + (helped_window_rows ? kHelperWindowTasks : 0);
        // The tasks are the helper's to take from here on.
        tasks_ready.store(true, std::memory_order_seq_cst);
        advance();
        run_helped_tasks();
        // Only the tasks the helper took and is still at are waited for.
        wait_for([&] { return tasks_done.load(std::memory_order_seq_cst) == helped_tasks; });
        finished = true;
        {
            const std::lock_guard lock(failure_mutex);
            if (failure) std::rethrow_exception(failure);
        }
        return helped_row_count;
    }

    // All rows have come, their texts now in where.
    void set_final_texts(std::size_t rows, std::string_view where) {
        count = rows;
        final_texts = reinterpret_cast<std::uintptr_t>(where.data());
        texts.store(final_texts, std::memory_order_relaxed);
        texts_end.store(final_texts + where.size(), std::memory_order_relaxed);
    }

    // Whether a thread came for the rows beside the caller.
    bool start_helper(std::shared_ptr<State> self) {
        helped = run_beside([self = std::move(self)] {
            try {
                self->help();
            } catch (...) {
                // Rows the helper took may be in no run: finish fails with this.
                self->fail();
            }
        });
        if (!helped) helper_below = 0;
        return helped;
    }

    void start_threads() {
        if (flight || parts < 2) return;
        run_end.assign(parts, 0);
        flight = std::make_unique<PartsInFlight>(parts, [this](std::size_t) { run_part(); });
    }
};

NameOrderFeed::NameOrderFeed(bool descending, KeyOf key_of, Grow grow)
    : state_(std::make_shared<State>(descending, std::move(key_of), std::move(grow))) {}

NameOrderFeed::~NameOrderFeed() {
    State& s = *state_;
    if (s.helped && !s.finished) {
        // finish never came: the helper keys nothing more and leaves when it next runs.
        s.hold();
        s.abandoned.store(true, std::memory_order_seq_cst);
        s.wake(true);
    }
    if (s.flight) {
        // finish never came: the names may be gone, so nothing is keyed any more.
        s.hold();
        s.abandoned.store(true, std::memory_order_seq_cst);
        s.wake(true);
        s.flight->join();
    }
}

void NameOrderFeed::add(std::size_t count, std::string_view texts) {
    State& s = *state_;
    if (!s.flight && !s.helped) {
        const std::size_t room = std::max(count + count / 2, s.expected);
        if (s.wants_helper(count)) {
            if (s.capacity < room) s.grow_block(room);
            s.publish(count, texts);
            if (s.start_helper(state_)) return;
        }
        if (count < s.feed_from || s.parts < 2) return;
        // A block taken for a helper that no thread was free to be is kept.
        if (s.capacity < room) s.grow_block(room);
        s.publish(count, texts);
        s.start_threads();
        return;
    }
    if (count > s.capacity) {
        s.hold();
        s.grow_block(2 * count);
    }
    s.publish(count, texts);
}

void NameOrderFeed::expect(std::size_t rows) {
    State& s = *state_;
    s.expected = std::max(s.expected, rows);
    if (!s.helper_readied && !s.helped && !s.flight && s.wants_helper(0)) {
        s.helper_readied = true;
        ready_beside();
    }
}

void NameOrderFeed::one_thread_below(std::size_t rows) {
    State& s = *state_;
    s.feed_from = std::max(s.feed_from, rows);
    s.parallel_from = std::max(s.parallel_from, rows);
}

void NameOrderFeed::one_helper_below(std::size_t rows) {
    state_->helper_below = std::max(state_->helper_below, rows);
}

std::size_t NameOrderFeed::rows_per_add() const {
    const State& s = *state_;
    return s.helped || (!s.flight && s.wants_helper(0)) ? kHelperRowsPerAdd : kRowsPerAdd;
}

void NameOrderFeed::pause() {
    if (state_->flight || state_->helped) state_->hold();
}

std::size_t NameOrderFeed::finish(std::size_t count, std::string_view texts,
                                  const PrepareRows& prepare, const Emit& emit) {
    return finish(count, texts, prepare, emit, Window());
}

std::size_t NameOrderFeed::finish(std::size_t count, std::string_view texts,
                                  const PrepareRows& prepare, const Emit& emit,
                                  const Window& window) {
    State& s = *state_;
    if (s.helped) return s.finish_helped(count, texts, prepare, emit, window);
    if (!s.flight && count >= s.parallel_from) {
        if (s.capacity < count) s.grow_block(count);
        s.start_threads();
    }
    if (!s.flight) {
        // On this thread alone.
        if (s.capacity < count) s.grow_block(count);
        s.set_final_texts(count, texts);
        s.key_rows(0, count);
        const std::size_t n = s.make_run(0, count);
        prepare(n, 1);
        const NameSortKey* const keys = s.block.get();
        for (std::size_t i = 0; i < n; ++i) {
            const NameSortKey& k = keys[i];
            emit(0, i, k.index, given_key(k));
        }
        if (window.visit) {
            for (std::size_t i = window.from; i < std::min(window.to, n); ++i) {
                const NameSortKey& k = keys[i];
                window.visit(i, k.index, given_key(k));
            }
        }
        return n;
    }
    if (count > s.capacity) {
        s.hold();
        s.grow_block(count);
    }
    s.count = count;
    s.final_texts = reinterpret_cast<std::uintptr_t>(texts.data());
    s.emit = &emit;
    s.window = &window;
    s.prepare = &prepare;
    s.closed.store(true, std::memory_order_release);
    s.publish(count, texts);
    s.flight->join();
    s.flight.reset();
    return s.kept();
}

void sort_entries(std::span<EntryLite> rows, const SortContext& ctx) {
    if (rows.size() < 2) return;
    const std::vector<std::uint32_t> order = sorted_order(rows, ctx);
    // Each row is moved out once in the new order, then back in one sequential sweep:
    // far fewer cache misses than following the permutation's cycles in place.
    std::vector<EntryLite> sorted;
    sorted.reserve(rows.size());
    for (const std::uint32_t from : order)
        sorted.push_back(std::move(rows[from]));
    std::move(sorted.begin(), sorted.end(), rows.begin());
}

}  // namespace orvane::core::panel::sort
