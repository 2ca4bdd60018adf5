/*
 * Puts a panel's rows in order by the chosen column, with a leading parent row fixed in front. A
 * sort first computes a list of positions and then moves the rows to match. sort_rows stops there,
 * while resort_entries also carries the cursor, anchor, inline edit and selection along by name,
 * since they are stored as row indices. cycle_sort sets the column and direction, then either
 * sorts at once or sets resort_after_stat when metadata is still on its way.
 */
#include <unordered_map>
#include <vector>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

using ui_model::ListColumnId;

namespace {

// Each row moves once, into its place in a new list; the rows before `first` stay in front.
// Rows shared with another panel are copied instead, and that panel keeps its order.
void move_into_order(RowList& entries, std::size_t first, const std::vector<std::uint32_t>& order) {
    std::vector<EntryLite> rows = entries.take_unshared();
    // Rows still in the list after the take are shared with another panel and have to be copied.
    const bool shared = !entries.empty();
    const std::vector<EntryLite>& from_rows = shared ? entries.rows() : rows;
    std::vector<EntryLite> sorted;
    sorted.reserve(from_rows.size());
    const auto place = [&](std::size_t i) {
        if (shared) {
            sorted.push_back(from_rows[i]);
        } else {
            sorted.push_back(std::move(rows[i]));
        }
    };
    for (std::size_t i = 0; i < first; ++i)
        place(i);
    // Positions count from the first sortable row: with a parent row and an order of 2, 0, 1, the
    // new list is old rows 0, 3, 1, 2.
    for (const std::uint32_t from : order)
        place(first + from);
    entries = std::move(sorted);
}

}  // namespace

// The context points into this panel, so it must be used before the panel moves or goes away.
sort::SortContext PanelState::sort_context() const {
    return sort::SortContext{sort_descending, sort_column, mount->id(),
                             &path,           &meta_cache, &dir_sizes};
}

void PanelState::sort_rows() {
    const std::size_t first = !entries.empty() && entries.front().is_parent ? 1 : 0;
    if (entries.size() - first < 2) return;
    const std::vector<std::uint32_t> order =
        sort::sorted_order(std::span<const EntryLite>(entries).subspan(first), sort_context());
    move_into_order(entries, first, order);
}

void PanelState::resort_entries() {
    if (entries.empty()) return;
    const std::size_t first = entries.front().is_parent ? 1 : 0;
    if (entries.size() - first < 2) return;
    std::vector<std::uint32_t> order =
        sort::sorted_order(std::span<const EntryLite>(entries).subspan(first), sort_context());

    // The names at the followed indices, taken before the rows move.
    const auto name_at = [&](std::size_t i) -> std::optional<std::string> {
        if (i >= entries.size()) return std::nullopt;
        return entries[i].name.str();
    };
    const std::optional<std::string> cursor_name = name_at(cursor);
    const std::optional<std::string> anchor_name = name_at(anchor);
    std::optional<std::string> edit_name;
    if (inline_edit) edit_name = name_at(inline_edit->row);
    std::vector<std::string> selected;
    selected.reserve(selection.size());
    selection.for_each([&](std::size_t i) {
        if (i < entries.size()) selected.push_back(entries[i].name.str());
    });

    move_into_order(entries, first, order);

    // The first row of each name.
    std::unordered_map<std::string_view, std::size_t> first_of;
    // The keys are views of the names in entries, so the map is built after the move, and the list
    // must stay unchanged while the map is in use.
    first_of.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        first_of.try_emplace(entries[i].name, i);
    // An index that was past the end had no name to follow and keeps its value.
    const auto follow = [&](const std::optional<std::string>& name, std::size_t& index) {
        if (!name) return;
        if (const auto it = first_of.find(*name); it != first_of.end()) index = it->second;
    };
    follow(cursor_name, cursor);
    follow(anchor_name, anchor);
    if (inline_edit) follow(edit_name, inline_edit->row);
    selection.clear();
    // Selected rows that share a name fold into the first row of that name.
    for (const std::string& name : selected) {
        if (const auto it = first_of.find(name); it != first_of.end()) selection.insert(it->second);
    }
}

void PanelState::cycle_sort(ListColumnId column) {
    if (!active_tab_is_listing() || inline_edit) return;
    if (column == sort_column) {
        sort_descending = !sort_descending;
    } else {
        sort_column = column;
        // A newly chosen column of these kinds starts descending and the others ascending;
        // choosing Size twice gives descending, then ascending.
        sort_descending = column == ListColumnId::Size || column == ListColumnId::Modified ||
                          column == ListColumnId::Created || column == ListColumnId::Permissions;
    }
    if (column != ListColumnId::Name && meta_cache.stat_pass_pending) {
        resort_after_stat = true;
    } else {
        if (column != ListColumnId::Name) {
            // Metadata is requested for the whole list, not just the visible rows, because each
            // row's place depends on the values of the others.
            for (std::size_t i = 0; i < entries.size(); ++i)
                request_entry_meta(i);
        }
        // Rows without metadata wait for their job, and the order for them.
        if (column != ListColumnId::Name && !row_meta.idle()) {
            resort_after_stat = true;
        } else {
            resort_entries();
        }
    }
    if (!entries.empty()) {
        // Scrolling comes first, as it can change which rows are in the window.
        scroll_cursor_into_view();
        request_meta_window();
    }
}

}  // namespace orvane::core::panel
