/*
 * Collects the application state into one value for display. snapshot() brings the preview tabs up
 * to date first, while snapshot_cached() is const and reports them as they stand. Chrome is
 * included only for a panel whose active tab is a listing.
 */
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/panel/panel_snapshot.hpp"
#include "orvane/core/transfer/task_snapshot.hpp"

namespace orvane::core::app {

PanelSnapshot AppState::panel_snapshot(const PanelState& p) const {
    if (p.active_tab_is_listing()) return p.snapshot(p.chrome_top, p.chrome_bottom);
    return p.snapshot({}, {});
}

AppSnapshot AppState::snapshot() {
    sync_preview_tabs();
    return snapshot_cached();
}

AppSnapshot AppState::snapshot_cached() const {
    AppSnapshot s;
    s.left = panel_snapshot(left);
    s.right = panel_snapshot(right);
    const std::optional<std::uint64_t> modal = tasks.modal_id();
    if (modal) {
        // The modal id may name a task that is gone or has no handle; transfer then keeps its
        // default.
        if (const transfer::TaskEntry* entry = tasks.find(*modal); entry && entry->handle)
            s.transfer = entry->handle->snapshot();
    }
    s.background_tasks = transfer::task_rows(tasks);
    s.action_bar = action_bar;
    s.list_columns = list_columns;
    s.plugin_dialog = plugin_dialog;
    s.bookmarks_view_root = bookmarks_view_root;
    s.active_side = active_side;
    s.show_hidden_files = show_hidden_files;
    s.bookmarks_available = bookmarks_available();
    return s;
}

}  // namespace orvane::core::app
