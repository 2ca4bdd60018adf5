#include "orvane/core/panel/listing_load.hpp"

#include <chrono>

#include "job_support.hpp"
#include "orvane/core/panel/sort.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel::listing_load {

using ui_model::ListColumnId;

namespace {

constexpr std::uint32_t kNoLower = UINT32_MAX;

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
    std::vector<EntryLite>& rows = out.entries;
    rows.reserve(listing->entries.size() + 1);
    if (path->parent() || context.parent_row_at_root) rows.push_back(EntryLite::parent_row());
    // The rows' names stay where the listing put them: in its buffer of names when it has
    // one, else in one block for the whole listing; no row allocates a name of its own.
    std::shared_ptr<const void> block = listing->entries.shared_names();
    std::shared_ptr<std::string> copied;
    if (!block) {
        std::size_t bytes = 0;
        listing->entries.for_each(
            [&](std::string_view name, bool, const vfs_types::DescriptorStat*) {
                bytes += name.size();
            });
        copied = std::make_shared<std::string>();
        copied->reserve(bytes);
        block = copied;
    }
    // What a row needs of each listed name, gathered in directory order.
    struct Listed {
        std::string_view name;
        MimeText mime;
        std::uint32_t lower = kNoLower;  // index in lowers, for a name whose key differs
        bool is_dir = false;
    };
    std::vector<Listed> listed;
    listed.reserve(listing->entries.size());
    std::vector<std::string> lowers;
    MimeMemo mimes;
    listing->entries.for_each(
        [&](std::string_view name, bool is_dir, const vfs_types::DescriptorStat* stat) {
            if (copied) {
                // Reserved in full above, so the text never moves while names point into it.
                const std::size_t at = copied->size();
                copied->append(name);
                name = std::string_view(copied->data() + at, name.size());
            }
            ++(is_dir ? out.summary.dir_count : out.summary.file_count);
            if (!context.show_hidden_files && is_hidden_name(name)) return;
            Listed& l = listed.emplace_back();
            l.name = name;
            l.is_dir = is_dir;
            l.mime = stat && stat->mime_type ? mimes.for_text(*stat->mime_type)
                                             : mimes.for_name(name, is_dir);
            if (std::string lower = lower_name_key(name); !lower.empty()) {
                l.lower = static_cast<std::uint32_t>(lowers.size());
                lowers.push_back(std::move(lower));
            }
        });
    const auto add_row = [&](Listed& l) {
        EntryLite& row = rows.emplace_back();
        row.name = RowName(block, l.name);
        row.mime = l.mime;
        row.is_dir = l.is_dir;
        if (l.lower != kNoLower) row.lower_name = std::move(lowers[l.lower]);
    };
    if (context.name_order_descending) {
        std::vector<sort::NameKey> keys;
        keys.reserve(listed.size());
        for (const Listed& l : listed)
            keys.push_back({l.lower != kNoLower ? std::string_view(lowers[l.lower]) : l.name,
                            l.is_dir});
        const std::vector<std::uint32_t> order =
            sort::name_order(keys, *context.name_order_descending);
        keys = {};
        for (const std::uint32_t i : order)
            add_row(listed[i]);
        out.sorted_by_name = context.name_order_descending;
    } else {
        for (Listed& l : listed)
            add_row(l);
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
