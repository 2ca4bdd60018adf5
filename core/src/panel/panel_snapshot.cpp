/*
 * Copies a panel's state into one snapshot value for display. Volumes, tabs and the window size
 * are filled for either kind of tab. A preview tab then takes its fields from the tab and its
 * preview session and returns early, while a listing tab goes on with its location, status,
 * visible rows and the flags for what can be done. The selection count leaves out the parent row,
 * and so does the total it is shown against.
 */
#include "orvane/core/panel/panel_snapshot.hpp"

#include <algorithm>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "orvane/i18n/plural.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::panel {

namespace {

// The folder under which exports of files of other mounts are kept.
constexpr std::string_view kExportFolderName = "orvane-preview";

// Looking at the front is enough, as sorting keeps a leading parent row in place.
bool has_parent_row(const std::vector<EntryLite>& entries) {
    return !entries.empty() && entries.front().is_parent;
}

// A host file the previewer may read in place: not a directory and not one of our exports.
bool host_file_direct(const preview::session::PreviewSession& session) {
    if (!session.host_file || session.host_file->is_directory) return false;
    // Parts are compared whole and at any depth, so a folder named orvane-preview-old does not
    // match.
    for (const auto& part : session.host_file->path) {
        if (part == kExportFolderName) return false;
    }
    return true;
}

std::vector<TabRow> tab_rows(const PanelState& p) {
    const auto listing_tabs = static_cast<std::size_t>(std::count_if(
        p.tabs.begin(), p.tabs.end(), [](const TabSession& t) { return t.is_listing(); }));
    std::vector<TabRow> rows;
    rows.reserve(p.tabs.size());
    for (std::size_t i = 0; i < p.tabs.size(); ++i) {
        const TabSession& tab = p.tabs[i];
        TabRow row;
        const bool active = i == p.active_tab;
        // For the active tab the panel's own title and icon are the live ones; the tab's copy may
        // lag behind until sync_tab_session.
        row.title = active ? p.title : tab.title();
        row.icon = active ? p.icon : tab.icon();
        row.id = tab.id();
        row.is_preview = !tab.is_listing();
        // Matches close_tab, which refuses to remove the last listing tab: with one listing and
        // two previews, just the previews can be closed.
        row.closable = row.is_preview || listing_tabs >= 2;
        row.modified = tab.modified();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<VolumeRow> volume_rows(const std::vector<VolumeEntry>& volumes) {
    std::vector<VolumeRow> rows;
    rows.reserve(volumes.size());
    for (const VolumeEntry& v : volumes)
        rows.push_back(VolumeRow{v.label, v.display_uri});
    return rows;
}

}  // namespace

std::size_t selected_entry_count(const PanelState& panel) {
    const std::size_t rows = panel.entries.size();
    // Indices past the end of the list do not count. With 5 rows, a parent row in front and a
    // selection of 0, 2 and 7, this gives 3 - 1 = 2, and the parent row then brings it down to 1.
    std::size_t count = panel.selection.size() - panel.selection.count_from(rows);
    if (has_parent_row(panel.entries) && panel.selection.contains(0)) --count;
    return count;
}

PanelSnapshot PanelState::snapshot(std::vector<ui_model::AnnotatedUiNode> top,
                                   std::vector<ui_model::AnnotatedUiNode> bottom) const {
    PanelSnapshot s;
    s.chrome_top = std::move(top);
    s.chrome_bottom = std::move(bottom);
    s.volumes = volume_rows(volumes);
    s.tabs = tab_rows(*this);
    s.active_volume = active_volume;
    s.visible_count = visible_count;
    s.active_tab = active_tab;

    if (!active_tab_is_listing()) {
        // active_tab_is_listing is true for an index out of range, so at this point the tab exists
        // and is a preview.
        const TabSession::Preview& tab = *tabs[active_tab].preview();
        const preview::session::PreviewSession* session = preview_session(tab);
        s.uri = tab.location;
        s.location = tab.title;
        s.scheme = "preview";
        s.status = status_message;
        s.status_detail = current_status_detail();
        s.supported_columns = {ui_model::ListColumnId::Name};
        s.listing_summary = ListingSummary{};
        s.is_preview = true;
        s.browsable = false;
        s.preview_source_side = tab.source_side == ui_model::PanelId::Right;
        s.preview_host_file_direct = false;
        // Without a session, the location and title stored in the tab are what is shown.
        if (session) {
            s.preview = session->content();
            if (const auto* ready =
                    std::get_if<preview::session::PreviewContent::Ready>(&s.preview->value)) {
                s.location = ready->display_name;
            }
            s.preview_file_size = session->status_file_size();
            s.previewer_id = std::string(session->previewer_id);
            s.preview_host_file_direct = host_file_direct(*session);
        }
        return s;
    }

    s.uri = mount->uri();
    s.location = mount->display_path(path);
    s.scheme = std::string(mount->scheme().value_or("mount"));
    s.path = path.str();
    s.selected_count = selected_entry_count(*this);
    // A status message takes the place of the selection count; with neither, the status is left
    // unset.
    if (status_message) {
        s.status = status_message;
        s.status_detail = current_status_detail();
    } else if (s.selected_count > 0) {
        const std::size_t total = entries.size() - (has_parent_row(entries) ? 1 : 0);
        s.status = i18n::status_bar(total, s.selected_count);
    }
    // Just the visible window is built; entry_count below carries the full length of the list.
    s.rows = visible_rows();
    s.inline_edit = inline_edit;
    // The field shows the name as text; the commit compares with that text.
    if (s.inline_edit) s.inline_edit->text = vfs_types::utf8_lossy(s.inline_edit->text);
    s.supported_columns = supported_columns;
    s.container_open_label = container_open_label;
    s.listing_summary = listing_summary;
    s.container_open_progress = container_open_progress;
    s.cursor = cursor;
    s.visible_start = visible_start;
    s.entry_count = entries.size();
    s.sort_descending = sort_descending;
    s.sort_column = sort_column;
    s.writable = mount->fs_info().capabilities.writable;
    s.modifiable = s.writable;
    // At the root of a container there is still a way up, to the folder parent_target names.
    s.can_go_up = !path.is_root() || container_parent.has_value();
    s.can_go_back = !nav_back.empty();
    s.can_go_forward = !nav_forward.empty();
    s.stat_pending = stat_pending;
    s.listing_loading = listing_loading;
    s.interaction_locked = interaction_lock.has_value();
    return s;
}

}  // namespace orvane::core::panel
