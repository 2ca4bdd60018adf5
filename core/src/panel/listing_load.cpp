#include "orvane/core/panel/listing_load.hpp"

#include <atomic>
#include <bit>
#include <chrono>
#include <deque>
#include <mutex>

#include "job_support.hpp"
#include "orvane/core/panel/sort.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel::listing_load {

using ui_model::ListColumnId;

namespace {

bool is_hidden_name(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

ListingOutcome failure(const vfs::FsError& error, std::chrono::steady_clock::time_point start) {
    ListingOutcome out;
    out.error = error.to_string();
    out.supported_columns = {ListColumnId::Name};
    out.summary.load_elapsed_ms = elapsed_ms(start);
    return out;
}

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
    auto listing = mount->read_dir_listing_at(*path);
    if (!listing) return failure(listing.error(), start);

    ListingOutcome out;
    out.summary.load_elapsed_ms = elapsed_ms(start);
    // The rows' names stay where the listing put them: in its buffer of names when it has
    // one, else in its entries, held for the rows; no row allocates a name of its own.
    const std::shared_ptr<const vfs_types::DirNameList> names = listing->entries.shared_names();
    std::shared_ptr<const void> block = names;
    std::shared_ptr<const std::vector<vfs_types::DirectoryEntry>> held;
    if (!names) {
        held = std::make_shared<const std::vector<vfs_types::DirectoryEntry>>(
            listing->entries.take_entries());
        block = held;
    }
    const std::size_t count = names ? names->size() : held->size();
    const auto name_at = [&](std::uint32_t i) -> std::string_view {
        return names ? names->name(i) : std::string_view((*held)[i].name);
    };
    const auto is_dir_at = [&](std::uint32_t i) {
        return names ? names->is_dir(i) : (*held)[i].is_dir;
    };
    for (std::uint32_t i = 0; i < count; ++i)
        ++(is_dir_at(i) ? out.summary.dir_count : out.summary.file_count);
    const bool show_hidden = context.show_hidden_files;

    std::vector<EntryLite>& rows = out.entries;
    reserve_large(rows, count + 1);
    if (path->parent() || context.parent_row_at_root) rows.push_back(EntryLite::parent_row());
    // key is the row's Name key when it is not the name itself: its full lower-case mapping.
    const auto add_row = [&](std::string_view name, bool is_dir, MimeText mime,
                             std::string_view lower) {
        // The rows are written in order into memory not yet in the cache, and each takes a
        // reference to the block with a locked add, which waits for the writes before it:
        // the lines a few rows on are asked for ahead.
        constexpr std::size_t kAhead = 8;
        if (rows.size() + kAhead < rows.capacity())
            __builtin_prefetch(rows.data() + rows.size() + kAhead, 1);
        EntryLite& row = rows.emplace_back();
        row.name = RowName(block, name);
        row.is_dir = is_dir;
        row.mime = mime;
        if (!lower.empty()) row.lower_name = lower;
    };
    const auto mime_at = [&](std::uint32_t i, std::string_view name, MimeMemo& mimes) {
        const vfs_types::DescriptorStat* stat = held ? (*held)[i].stat.get() : nullptr;
        return stat && stat->mime_type ? mimes.for_text(*stat->mime_type)
                                       : mimes.for_name(name, is_dir_at(i));
    };
    if (context.name_order_descending) {
        // The lower-case keys that differ from their names (a few non-ASCII names), where
        // they stay put while the keys point at them.
        std::mutex lowered_mutex;
        std::deque<std::string> lowered;
        // The keys are made on a few threads, each with its memo of MIME texts; a key
        // carries its row's MIME text, so the rows are made without going back to the names.
        std::mutex memo_mutex;
        std::deque<MimeMemo> memos;
        static std::atomic<std::uint64_t> loads{0};
        const std::uint64_t load = ++loads;
        const auto memo = [&]() -> MimeMemo& {
            thread_local std::uint64_t mine_for = 0;
            thread_local MimeMemo* mine = nullptr;
            if (mine_for != load) {
                const std::lock_guard lock(memo_mutex);
                mine = &memos.emplace_back();
                mine_for = load;
            }
            return *mine;
        };
        // A key's tag is its row's MIME text, its lowest bit set when the key's text is a
        // lower-case mapping rather than the name.
        constexpr std::uint64_t kLowered = 1;
        static_assert(alignof(std::string) > 1);
        sort::emit_name_order(
            count,
            [&](std::uint32_t i) -> std::optional<sort::NameKey> {
                const std::string_view name = name_at(i);
                if (!show_hidden && is_hidden_name(name)) return std::nullopt;
                const auto tag = std::bit_cast<std::uint64_t>(mime_at(i, name, memo()));
                std::string lower = lower_name_key(name);
                if (lower.empty()) return sort::NameKey{name, is_dir_at(i), tag};
                const std::lock_guard lock(lowered_mutex);
                return sort::NameKey{lowered.emplace_back(std::move(lower)), is_dir_at(i),
                                     tag | kLowered};
            },
            *context.name_order_descending,
            [&](std::uint32_t i, const sort::NameKey& key) {
                const MimeText mime = std::bit_cast<MimeText>(key.tag & ~kLowered);
                // Only a lowered key sends the row back to the listing for its name.
                if (key.tag & kLowered) {
                    add_row(name_at(i), key.is_dir, mime, key.sort_name);
                } else {
                    add_row(key.sort_name, key.is_dir, mime, {});
                }
            });
        out.sorted_by_name = context.name_order_descending;
    } else {
        MimeMemo mimes;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view name = name_at(i);
            if (!show_hidden && is_hidden_name(name)) continue;
            std::string lower = lower_name_key(name);
            add_row(name, is_dir_at(i), mime_at(i, name, mimes), lower);
        }
    }
    listing->entries = vfs::OwnedDirStream(std::vector<vfs_types::DirectoryEntry>{});

    out.supported_columns = supported_columns(*mount, *path, rows);
    out.stat_source = std::move(listing->result);
    return out;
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
