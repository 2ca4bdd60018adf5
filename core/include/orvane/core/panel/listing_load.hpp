#pragma once

// The listing job: reads one directory of a mount into rows. The work record owns copies
// of what it needs, so the job may run on any thread while the panel goes on changing;
// it takes no lock of the mount registry.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/meta.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::core::panel::listing_load {

// The result of one load.
struct ListingOutcome {
    ListingSummary summary;
    // Parent row first when there is one, then the directory order, or the Name order when
    // the load was asked for one (see sorted_by_name).
    RowList entries;
    // Set when the rows after the parent row come in the Name order of this direction
    // (true: descending).
    std::optional<bool> sorted_by_name;
    std::vector<ui_model::ListColumnId> supported_columns;
    // The display text of the error when the read failed.
    std::optional<std::string> error;
    // Where the stat pass takes the stats of all listed names from.
    std::shared_ptr<const vfs_types::ReadDirectoryResult> stat_source;
    // The metadata of the rows from window_from on that the panel shows first (see
    // ListingLoadContext::meta_window), where their stat succeeded.
    std::size_t window_from = 0;
    std::vector<std::optional<meta::EntryMeta>> window_meta;
};

// The work record of one load. Move-only.
struct ListingLoadContext {
    std::string path;
    MountRef mount;
    bool show_hidden_files = false;
    // The path is "/" inside an opened container: its root still gets a ".." row.
    bool parent_row_at_root = false;
    // When set, the rows come sorted by Name in this direction (true: descending), as the
    // panel would sort them, so that each row is built once, in its place.
    std::optional<bool> name_order_descending;
    // The rows (by their place in entries) whose metadata the panel asks for as soon as the
    // rows land: taken here, so that no stat waits on the panel's thread.
    std::size_t meta_window_from = 0;
    std::size_t meta_window_to = 0;

    ListingLoadContext(std::string path, MountRef mount, bool show_hidden_files,
                       bool parent_row_at_root);
    ListingLoadContext(ListingLoadContext&&) noexcept = default;
    ListingLoadContext& operator=(ListingLoadContext&&) noexcept = default;
    ListingLoadContext(const ListingLoadContext&) = delete;
    ListingLoadContext& operator=(const ListingLoadContext&) = delete;

    // Reads the directory; never fails (a failure is an outcome with its error). Blocks for
    // as long as the file system takes; the stats of the column choice run here too.
    static ListingOutcome run(ListingLoadContext context);
};

// The metadata a row gets from its stat; row_mime is the row's own MIME text.
meta::EntryMeta entry_meta_from_stat(const vfs::EntryStat& stat, MimeText row_mime);

// The columns the mount can fill: all seven for "file" and "git", otherwise decided by a
// sample stat (the first row that is not the parent row, else the directory itself).
std::vector<ui_model::ListColumnId> supported_columns(const vfs::Mount& mount,
                                                      const vfs::VPath& path,
                                                      std::span<const EntryLite> rows);

}  // namespace orvane::core::panel::listing_load
