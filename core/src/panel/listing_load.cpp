#include "orvane/core/panel/listing_load.hpp"

#include <chrono>

#include "job_support.hpp"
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
    std::vector<EntryLite>& rows = out.entries;
    rows.reserve(listing->entries.size() + 1);
    if (path->parent() || context.parent_row_at_root) rows.push_back(EntryLite::parent_row());
    // Each name is made into its row's text once, straight from the listing.
    MimeMemo mimes;
    listing->entries.for_each(
        [&](std::string_view name, bool is_dir, const vfs_types::DescriptorStat* stat) {
            ++(is_dir ? out.summary.dir_count : out.summary.file_count);
            if (!context.show_hidden_files && is_hidden_name(name)) return;
            const MimeText mime = stat && stat->mime_type ? mimes.for_text(*stat->mime_type)
                                                          : mimes.for_name(name, is_dir);
            rows.push_back(EntryLite::make(std::string(name), mime, is_dir));
        });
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
