#include "orvane/core/panel/listing_load.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "job_support.hpp"
#include "orvane/core/panel/listing_stat.hpp"
#include "orvane/core/panel/sort.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel::listing_load {

using ui_model::ListColumnId;

namespace {

// Below this many names one thread makes the Name order beside the read (from some
// thousands), else several. Measured on a busy machine: at 10,000 names eight threads took
// a tenth off the wall time for half as much processor time again; at 100,000 they paid
// for themselves.
constexpr std::size_t kNameOrderThreadsFrom = 32768;

bool is_hidden_name(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

constexpr std::uint32_t kNoName = UINT32_MAX;

template <class NameAt>
void stat_window(const vfs::Mount& mount, const vfs::VPath& dir,
                 const vfs_types::ReadDirectoryResult* result,
                 const vfs_types::DirNameList* row_names, const NameAt& name_at,
                 const std::vector<std::uint32_t>& names, const std::vector<MimeText>& mimes,
                 std::vector<std::optional<meta::EntryMeta>>& out) {
    const auto* listed = dynamic_cast<const vfs_types::DirNamesReadDirectoryResult*>(result);
    if (listed && row_names && listed->shared_names().get() == row_names) {
        std::vector<std::uint32_t> asked;
        std::vector<std::size_t> rows;
        for (std::size_t j = 0; j < names.size(); ++j) {
            if (names[j] == kNoName) continue;
            asked.push_back(names[j]);
            rows.push_back(j);
        }
        listing_stat::stat_listed_rows(*listed, asked, [&](std::size_t k, meta::EntryMeta m) {
            out[rows[k]] = std::move(m);
        });
        return;
    }
    for (std::size_t j = 0; j < names.size(); ++j) {
        if (names[j] == kNoName) continue;
        auto joined = dir.join(name_at(names[j]));
        if (!joined) continue;
        if (auto st = mount.stat(*joined)) out[j] = entry_meta_from_stat(*st, mimes[j]);
    }
}

ListingOutcome failure(const vfs::FsError& error, std::chrono::steady_clock::time_point start) {
    ListingOutcome out;
    out.error = error.to_string();
    out.supported_columns = {ListColumnId::Name};
    out.summary.load_elapsed_ms = elapsed_ms(start);
    return out;
}

// The MIME texts of one load's rows by numbers small enough to travel in a Name key's tag
// beside its lowered bit: a key stays 32 bytes. Each thread that keys rows remembers the
// numbers it handed out; a load of more texts than there are numbers gives the rest
// kUnnumbered, and their rows look their texts up again.
class MimeNumbers {
  public:
    static constexpr std::uint8_t kLowered = 0x80;
    static constexpr std::uint8_t kUnnumbered = kLowered - 1;

    // What one thread has handed out; owned by that thread.
    struct Seen {
        MimeText last;
        std::uint8_t last_number = 0;
        std::vector<std::pair<MimeText, std::uint8_t>> all;
    };

    std::uint8_t number(MimeText mime, Seen& seen) {
        if (mime == seen.last) return seen.last_number;
        std::uint8_t n = kUnnumbered;
        const auto known = std::find_if(seen.all.begin(), seen.all.end(),
                                        [&](const auto& p) { return p.first == mime; });
        if (known != seen.all.end()) {
            n = known->second;
        } else {
            {
                const std::lock_guard lock(mutex_);
                const auto end = texts_.begin() + count_;
                const auto at = std::find(texts_.begin(), end, mime);
                if (at != end) {
                    n = static_cast<std::uint8_t>(at - texts_.begin());
                } else if (count_ < kUnnumbered) {
                    texts_[count_] = mime;
                    n = static_cast<std::uint8_t>(count_++);
                }
            }
            seen.all.emplace_back(mime, n);
        }
        seen.last = mime;
        seen.last_number = n;
        return n;
    }

    // The text of a number handed out; the keys that carry it were made after it.
    MimeText text(std::uint8_t n) const { return texts_[n]; }

  private:
    std::mutex mutex_;
    std::array<MimeText, kUnnumbered> texts_{};
    std::size_t count_ = 1;  // 0 is the absent text
};

// Hands the names of a listing to the Name order's feed as they are read, as many at a
// time as the feed finds worth a wake of its threads.
class FeedWatcher final : public vfs_types::DirNamesWatcher {
  public:
    FeedWatcher(sort::NameOrderFeed& feed, std::atomic<const vfs_types::DirNameList*>& reading,
                std::atomic<std::size_t>& expected)
        : feed_(feed), reading_(reading), expected_(expected) {}

    void added(const vfs_types::DirNameList& names, std::size_t, std::size_t to) override {
        reading_.store(&names, std::memory_order_relaxed);
        // The list's room is the read's guess of the folder's size: the keys and rows are
        // made room for once, not grown and copied as the names come.
        expected_.store(names.capacity(), std::memory_order_relaxed);
        feed_.expect(names.capacity());
        if (to - told_ < feed_.rows_per_add()) return;
        told_ = to;
        feed_.add(to, std::string_view(names.bytes_data(), names.offset(to)));
    }
    void expecting(std::size_t names) override {
        expected_.store(names, std::memory_order_relaxed);
        feed_.expect(names);
    }
    void moving() override { feed_.pause(); }

  private:
    sort::NameOrderFeed& feed_;
    std::atomic<const vfs_types::DirNameList*>& reading_;
    std::atomic<std::size_t>& expected_;
    std::size_t told_ = 0;
};

}  // namespace

ListingLoadContext::ListingLoadContext(std::string path, MountRef mount, bool show_hidden_files,
                                       bool parent_row_at_root)
    : path(std::move(path)),
      mount(std::move(mount)),
      show_hidden_files(show_hidden_files),
      parent_row_at_root(parent_row_at_root) {}

ListingOutcome ListingLoadContext::run(ListingLoadContext context) {
    const auto start = std::chrono::steady_clock::now();
    const MountRef mount = std::move(context.mount);
    auto path = vfs::VPath::make(std::move(context.path));
    if (!path) return failure(path.error(), start);
    const bool show_hidden = context.show_hidden_files;

    // The names, in the list being read or, once read, the listing's.
    std::atomic<const vfs_types::DirNameList*> reading{nullptr};
    std::shared_ptr<const std::vector<vfs_types::DirectoryEntry>> held;
    const auto name_at = [&](std::uint32_t i) -> std::string_view {
        const vfs_types::DirNameList* names = reading.load(std::memory_order_relaxed);
        return names ? names->name(i) : std::string_view((*held)[i].name);
    };
    const auto is_dir_at = [&](std::uint32_t i) {
        const vfs_types::DirNameList* names = reading.load(std::memory_order_relaxed);
        return names ? names->is_dir(i) : (*held)[i].is_dir;
    };
    const auto mime_at = [&](std::uint32_t i, std::string_view name, MimeMemo& mimes) {
        const vfs_types::DescriptorStat* stat = held ? (*held)[i].stat.get() : nullptr;
        return stat && stat->mime_type ? mimes.for_text(*stat->mime_type)
                                       : mimes.for_name(name, is_dir_at(i));
    };

    // The Name order's keys are made on a few threads while the directory is read. The
    // lower-case keys that differ from their names (a few non-ASCII names) stay put while
    // the keys point at them; each thread has its memo of MIME texts, and a key carries its
    // row's MIME text by number, so the rows are made without going back to the names.
    std::mutex lowered_mutex;
    std::deque<std::string> lowered;
    struct Memo {
        MimeMemo mimes;
        MimeNumbers::Seen numbers;
    };
    std::mutex memo_mutex;
    std::deque<Memo> memos;
    MimeNumbers mime_numbers;
    static std::atomic<std::uint64_t> loads{0};
    const std::uint64_t load = ++loads;
    const auto memo = [&]() -> Memo& {
        thread_local std::uint64_t mine_for = 0;
        thread_local Memo* mine = nullptr;
        if (mine_for != load) {
            const std::lock_guard lock(memo_mutex);
            mine = &memos.emplace_back();
            mine_for = load;
        }
        return *mine;
    };
    // A key's tag is its row's MIME text by number, with MimeNumbers::kLowered when the
    // key's text is a lower-case mapping rather than the name.
    const auto key_mime = [&](std::uint32_t i, std::uint8_t tag) {
        const std::uint8_t n = tag & ~MimeNumbers::kLowered;
        if (n != MimeNumbers::kUnnumbered) return mime_numbers.text(n);
        return mime_at(i, name_at(i), memo().mimes);
    };
    ListingOutcome out;
    std::vector<EntryLite> rows;
    const bool parent_row = path->parent() || context.parent_row_at_root;
    const std::size_t first = parent_row ? 1 : 0;
    // Room for the rows in the Name order, made while the directory is read.
    std::atomic<std::size_t> expected{0};
    const auto room_for = [&](std::size_t n) {
        const std::size_t want = first + n;
        if (rows.capacity() < want) {
            const std::size_t guess = first + expected.load(std::memory_order_relaxed);
            std::vector<EntryLite> more =
                rows_with_room(std::max({want, 2 * rows.capacity(), guess}));
            std::move(rows.begin(), rows.end(), std::back_inserter(more));
            rows = std::move(more);
        }
        if (rows.size() < want) rows.resize(want);
    };
    std::optional<sort::NameOrderFeed> feed;
    std::optional<FeedWatcher> watcher;
    if (context.name_order_descending) {
        if (parent_row) rows.push_back(EntryLite::parent_row());
        feed.emplace(*context.name_order_descending,
                     [&](std::uint32_t i) -> std::optional<sort::NameKey> {
                         const std::string_view name = name_at(i);
                         if (!show_hidden && is_hidden_name(name)) return std::nullopt;
                         Memo& mine = memo();
                         const std::uint8_t tag = mime_numbers.number(
                             mime_at(i, name, mine.mimes), mine.numbers);
                         std::string lower = lower_name_key(name);
                         if (lower.empty()) return sort::NameKey{name, is_dir_at(i), tag};
                         const std::lock_guard lock(lowered_mutex);
                         return sort::NameKey{
                             lowered.emplace_back(std::move(lower)), is_dir_at(i),
                             static_cast<std::uint8_t>(tag | MimeNumbers::kLowered)};
                     },
                     room_for);
        feed->one_thread_below(kNameOrderThreadsFrom);
        feed->one_helper_below(kNameOrderThreadsFrom);
        watcher.emplace(*feed, reading, expected);
    }

    auto listing = mount->read_dir_listing_at(*path, watcher ? &*watcher : nullptr);
    if (!listing) return failure(listing.error(), start);

    out.summary.load_elapsed_ms = elapsed_ms(start);
    // The rows' names stay where the listing put them: in its buffer of names when it has
    // one, else in its entries, held for the rows; no row allocates a name of its own.
    const std::shared_ptr<const vfs_types::DirNameList> names = listing->entries.shared_names();
    std::shared_ptr<const void> block = names;
    if (!names) {
        held = std::make_shared<const std::vector<vfs_types::DirectoryEntry>>(
            listing->entries.take_entries());
        block = held;
    }
    reading.store(names.get(), std::memory_order_relaxed);
    const std::size_t count = names ? names->size() : held->size();
    for (std::uint32_t i = 0; i < count; ++i)
        ++(is_dir_at(i) ? out.summary.dir_count : out.summary.file_count);

    if (!feed) {
        rows = rows_with_room(count + 1);
        if (parent_row) rows.push_back(EntryLite::parent_row());
    }
    // The rows the panel shows first are statted here, once the order is known: row
    // window_from + j of the window is the listing's name window_names[j].
    const std::size_t window_from = std::min(context.meta_window_from, count + 1);
    out.window_from = window_from;
    out.window_meta.resize(std::min(context.meta_window_to, count + 1) - window_from);
    std::vector<std::uint32_t> window_names(out.window_meta.size(), kNoName);
    std::vector<MimeText> window_mimes(out.window_meta.size());
    const auto note_window_row = [&](std::size_t j, std::uint32_t i, MimeText mime) {
        window_names[j] = i;
        window_mimes[j] = mime;
    };
    if (feed) {
        // Each part that makes rows holds the names through a reference of its own, so
        // that the parts do not all count on one word.
        std::vector<std::shared_ptr<const void>> owners;
        const auto prepare = [&](std::size_t max_rows, std::size_t parts) {
            room_for(max_rows);
            owners.assign(parts, block);
            if (parts < 2) return;
            for (auto& owner : owners) {
                auto holder = std::make_shared<const std::shared_ptr<const void>>(block);
                owner = std::shared_ptr<const void>(holder, block.get());
            }
        };
        const auto emit = [&](std::size_t part, std::size_t position, std::uint32_t i,
                              const sort::NameKey& key) {
            EntryLite& row = rows[first + position];
            row.is_dir = key.is_dir;
            row.mime = key_mime(i, key.tag);
            // Only a lowered key sends the row back to the listing for its name.
            if (key.tag & MimeNumbers::kLowered) {
                row.name = RowName(owners[part], name_at(i));
                row.lower_name = key.sort_name;
            } else {
                row.name = RowName(owners[part], key.sort_name);
            }
        };
        const std::string_view texts =
            names ? std::string_view(names->bytes_data(), names->offset(count)) : std::string_view();
        sort::NameOrderFeed::Window window;
        // The window in the order's positions, which leave out the parent row.
        window.from = std::max(window_from, first) - first;
        window.to = std::max(std::min(context.meta_window_to, count + first), first) - first;
        window.visit = [&](std::size_t position, std::uint32_t i, const sort::NameKey& key) {
            note_window_row(first + position - window_from, i, key_mime(i, key.tag));
        };
        const std::size_t kept = feed->finish(count, texts, prepare, emit, window);
        rows.resize(first + kept);
        out.sorted_by_name = context.name_order_descending;
    } else {
        // key is the row's Name key when it is not the name itself: its full lower-case
        // mapping.
        MimeMemo mimes;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view name = name_at(i);
            if (!show_hidden && is_hidden_name(name)) continue;
            const std::size_t r = rows.size();
            EntryLite& row = rows.emplace_back();
            row.name = RowName(block, name);
            row.is_dir = is_dir_at(i);
            row.mime = mime_at(i, name, mimes);
            if (std::string lower = lower_name_key(name); !lower.empty())
                row.lower_name = std::move(lower);
            if (r >= window_from && r - window_from < window_names.size())
                note_window_row(r - window_from, i, row.mime);
        }
    }
    stat_window(*mount, *path, listing->result.get(), names.get(), name_at, window_names,
                window_mimes, out.window_meta);
    out.window_meta.resize(std::min(context.meta_window_to, rows.size()) -
                           std::min(window_from, rows.size()));
    listing->entries = vfs::OwnedDirStream(std::vector<vfs_types::DirectoryEntry>{});

    out.supported_columns = supported_columns(*mount, *path, rows);
    out.entries = std::move(rows);
    out.stat_source = std::move(listing->result);
    return out;
}

meta::EntryMeta entry_meta_from_stat(const vfs::EntryStat& stat, MimeText row_mime) {
    meta::EntryMeta m;
    if (!stat.is_dir) m.size = stat.size;
    m.mime = stat.mime ? MimeText::intern(*stat.mime) : row_mime;
    m.permissions = stat.mode;
    m.modified = stat.modified;
    m.created = stat.created;
    m.is_symlink = stat.is_symlink;
    return m;
}

std::vector<ListColumnId> supported_columns(const vfs::Mount& mount, const vfs::VPath& path,
                                            std::span<const EntryLite> rows) {
    const std::optional<std::string_view> scheme = mount.scheme();
    if (scheme == "file" || scheme == "git") {
        return {ListColumnId::Name,    ListColumnId::Size,        ListColumnId::Modified,
                ListColumnId::Created, ListColumnId::Permissions, ListColumnId::Mime,
                ListColumnId::Symlink};
    }
    const EntryLite* first = nullptr;
    for (const EntryLite& row : rows) {
        if (!row.is_parent) {
            first = &row;
            break;
        }
    }
    std::optional<vfs::EntryStat> sample;
    if (first) {
        if (auto joined = path.join(first->name)) {
            if (auto st = mount.stat(*joined)) sample = std::move(*st);
        }
    }
    if (!sample) {
        if (auto st = mount.stat(path)) sample = std::move(*st);
    }
    const bool row_mime = first && first->mime;
    std::vector<ListColumnId> columns = {ListColumnId::Name};
    if (!sample) {
        if (row_mime) columns.push_back(ListColumnId::Mime);
        return columns;
    }
    columns.push_back(ListColumnId::Size);
    if (sample->modified) columns.push_back(ListColumnId::Modified);
    if (sample->created) columns.push_back(ListColumnId::Created);
    if (sample->mode) columns.push_back(ListColumnId::Permissions);
    if (sample->mime || row_mime) columns.push_back(ListColumnId::Mime);
    columns.push_back(ListColumnId::Symlink);
    return columns;
}

}  // namespace orvane::core::panel::listing_load
