/*
 * Builds panels from tabs, switches between tabs, and keeps the status line, cursor and background
 * work in step with them. The panel's own fields are the live state of the active tab:
 * sync_tab_session writes them into a listing tab, and load_active_tab reads them from the tab
 * that becomes active. A switch therefore syncs, changes active_tab, loads, and for a listing
 * reloads the rows and clamps the indices, in that order. New panels start in assemble and then
 * get their rows from a read-ahead result, from another panel showing the same folder, or from a
 * reload.
 */
#include "orvane/core/panel/panel_state.hpp"

#include <cstdio>
#include <limits>

#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

namespace {

// Tab ids stop at this value instead of wrapping round to 0, which marks a tab without an id.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Copied field by field, so a field added to ListingOutcome must be added here too, or the copy
// will hold its default value.
listing_load::ListingOutcome copy_listing(const listing_load::ListingOutcome& read) {
    listing_load::ListingOutcome copy;
    copy.summary = read.summary;
    copy.entries = read.entries;
    copy.sorted_by_name = read.sorted_by_name;
    copy.supported_columns = read.supported_columns;
    copy.error = read.error;
    copy.stat_source = read.stat_source;
    return copy;
}

PanelState PanelState::open(MountRef mount, vfs::VPath path, std::vector<VolumeEntry> volumes,
                            std::size_t active_volume) {
    std::vector<TabSession> tabs;
    tabs.push_back(
        TabSession::for_mount_with_history(std::move(mount), std::move(path), active_volume, 30));
    return from_tabs(std::move(tabs), 0, std::move(volumes), false);
}

// Does everything short of reading rows: numbers the tabs, seeds the panel from a listing tab and
// loads the active one. from_tabs, first_load and from_tabs_like share it, so they agree on which
// tab is active.
PanelState PanelState::assemble(std::vector<TabSession> tabs, std::size_t active_tab,
                                 std::vector<VolumeEntry> volumes, bool show_hidden_files) {
    PanelState p;
    std::uint64_t counter = 1;
    for (TabSession& tab : tabs) {
        // The counter stays above the ids seen so far, up to kMaxId. Tabs with ids 7 and 0 keep 7,
        // get 8 for the second, and leave next_tab_id at 9.
        if (const std::uint64_t id = tab.id(); id != 0) {
            const std::uint64_t next = id == kMaxId ? kMaxId : id + 1;
            counter = std::max(counter, next);
        } else {
            tab.set_id(counter);
            counter = counter == kMaxId ? kMaxId : counter + 1;
        }
    }
    p.next_tab_id = counter;
    p.active_tab = tabs.empty() ? 0 : std::min(active_tab, tabs.size() - 1);
    // If the active tab is a preview, load_active_tab sets no mount or path, so the first listing
    // tab supplies them. An active listing tab overwrites these values.
    for (const TabSession& tab : tabs) {
        if (const TabSession::Listing* l = tab.listing()) {
            p.mount = l->mount;
            p.path = l->path;
            p.visible_count = l->visible_count;
            p.active_volume = l->active_volume;
            break;
        }
    }
    p.tabs = std::move(tabs);
    p.volumes = std::move(volumes);
    p.show_hidden_files = show_hidden_files;
    // Reads from p.tabs, so the tabs must have been moved in first.
    p.load_active_tab();
    return p;
}

PanelState PanelState::from_tabs(std::vector<TabSession> tabs, std::size_t active_tab,
                                 std::vector<VolumeEntry> volumes, bool show_hidden_files,
                                 const ListingSource& read_ahead) {
    PanelState p = assemble(std::move(tabs), active_tab, std::move(volumes), show_hidden_files);
    if (p.active_tab_is_listing()) {
        std::optional<listing_load::ListingOutcome> ahead;
        // A panel that lists in the background does not ask for a read-ahead and goes through
        // reload.
        if (read_ahead && !p.background_listing) ahead = read_ahead(p.listing_load_context());
        if (ahead) {
            // As the read of reload_listing_now lands.
            if (p.chrome_subscribed(kListingReloaded)) p.chrome_stale = true;
            // Metadata cached from an earlier look at this folder is dropped before the new rows
            // land, so the two do not mix.
            p.meta_cache.evict_dir(p.mount->id(), p.path.str());
            p.apply_listing_outcome(p.listing_generation, std::move(*ahead));
        } else {
            p.reload();
        }
        // A restored tab may hold a cursor or selection that reaches past the rows the folder has
        // now.
        p.clamp_cursor_and_selection();
    }
    return p;
}

// Gives the load context of the tab that would be active, without reading anything. It goes
// through a temporary panel so that the context is made the same way as the one from_tabs hands to
// read_ahead.
std::optional<listing_load::ListingLoadContext> PanelState::first_load(std::vector<TabSession> tabs,
                                                                       std::size_t active_tab,
                                                                       bool show_hidden_files) {
    if (tabs.empty()) return std::nullopt;
    const PanelState p = assemble(std::move(tabs), active_tab, {}, show_hidden_files);
    if (!p.active_tab_is_listing() || !p.mount) return std::nullopt;
    return p.listing_load_context();
}

PanelState PanelState::from_tabs_like(std::vector<TabSession> tabs, std::size_t active_tab,
                                      std::vector<VolumeEntry> volumes, bool show_hidden_files,
                                      const PanelState& listed, const ListingSource& read_ahead) {
    // Only a listing tab is worth a look: any other is opened as from_tabs opens it.
    const auto same_folder = [&](const TabSession& tab) {
        // Tabs inside a container are ruled out on both sides, even if mount and path agree.
        const TabSession::Listing* l = tab.listing();
        return l && l->mount == listed.mount && l->path == listed.path &&
               !l->container_parent && !listed.container_parent;
    };
    // Clamped as in assemble, so the tab tested here is the one that will be active.
    const std::size_t active = tabs.empty() ? 0 : std::min(active_tab, tabs.size() - 1);
    // One failed condition is enough to give up the shortcut: the listed rows must be fully
    // loaded, not empty, without a status message or a running edit, and made with the same
    // hidden-files setting.
    if (tabs.empty() || !same_folder(tabs[active]) || !listed.active_tab_is_listing() ||
        listed.listing_loading || listed.entries.empty() || listed.status_message ||
        listed.show_hidden_files != show_hidden_files || listed.inline_edit) {
        return from_tabs(std::move(tabs), active_tab, std::move(volumes), show_hidden_files,
                         read_ahead);
    }
    // Built as from_tabs builds it; the copy then lands as the panel's own read would.
    PanelState built = assemble(std::move(tabs), active_tab, std::move(volumes), show_hidden_files);
    std::optional<listing_load::ListingOutcome> ahead;
    // A read-ahead result is still preferred; the listed panel's rows are used when there is none.
    if (read_ahead && !built.background_listing) ahead = read_ahead(built.listing_load_context());
    listing_load::ListingOutcome copy;
    if (ahead) {
        copy = std::move(*ahead);
    } else {
        copy.summary = listed.listing_summary;
        // The byte total and the stat time of the listed panel are not carried over to the new
        // one.
        copy.summary.total_bytes.reset();
        copy.summary.stat_elapsed_ms.reset();
        copy.entries = listed.entries;
        // The rows are in the listed panel's order; its Name order needs no second sort.
        if (listed.sort_column == ui_model::ListColumnId::Name)
            copy.sorted_by_name = listed.sort_descending;
        copy.supported_columns = listed.supported_columns;
        copy.stat_source = listed.stat_source;
    }
    if (built.chrome_subscribed(kListingReloaded)) built.chrome_stale = true;
    built.meta_cache.evict_dir(built.mount->id(), built.path.str());
    built.apply_listing_outcome(built.listing_generation, std::move(copy));
    built.clamp_cursor_and_selection();
    return built;
}

// Hands out the id and steps the counter: 4 returns 4 and leaves 5. A counter of 0 is taken as 1,
// and at kMaxId the same id is returned again.
std::uint64_t PanelState::take_next_tab_id() {
    const std::uint64_t id = next_tab_id == 0 ? 1 : next_tab_id;
    next_tab_id = id == kMaxId ? kMaxId : id + 1;
    return id;
}

// An index out of range counts as a listing, so a false result also proves that tabs[active_tab]
// exists. Code that goes on to use the preview relies on this.
bool PanelState::active_tab_is_listing() const {
    return active_tab >= tabs.size() || tabs[active_tab].is_listing();
}

// active_tab must be a valid index. For a listing tab the rows are not touched, so entries still
// belong to the previous folder until the caller reloads.
void PanelState::load_active_tab() {
    TabSession& tab = tabs[active_tab];
    if (const TabSession::Listing* l = tab.listing()) {
        mount = l->mount;
        path = l->path;
        active_volume = l->active_volume;
        nav_back = l->nav_back;
        nav_forward = l->nav_forward;
        container_parent = l->container_parent;
        container_parent_mount = l->container_parent_mount;
        container_parent_focus = l->container_parent_focus;
        cursor = l->cursor;
        selection = l->selection;
        anchor = l->anchor;
        extending_selection = l->extending_selection;
        visible_start = l->visible_start;
        visible_count = l->visible_count;
        title = l->title;
        icon = l->icon;
        sort_column = l->sort_column;
        sort_descending = l->sort_descending;
        return;
    }
    // Mount, path, history and sort order are left as they were, so they go on describing the last
    // listing while the preview is shown.
    const TabSession::Preview& pv = *tab.preview();
    title = pv.title;
    icon = pv.icon;
    entries.clear();
    cursor = 0;
    anchor = 0;
    visible_start = 0;
    selection.clear();
    extending_selection = false;
    status_message.reset();
}

void PanelState::sync_tab_session() {
    if (active_tab >= tabs.size()) return;
    TabSession::Listing* l = tabs[active_tab].listing();
    // A preview tab has nowhere to store listing state, so the live fields are not written.
    if (!l) return;
    // The fields set here mirror those read in load_active_tab; one that is added to a single side
    // is lost on a tab switch.
    TabSession::Listing fresh;
    fresh.mount = mount;
    fresh.path = path;
    fresh.nav_back = nav_back;
    fresh.nav_forward = nav_forward;
    fresh.container_parent = container_parent;
    fresh.container_parent_mount = container_parent_mount;
    fresh.container_parent_focus = container_parent_focus;
    fresh.selection = selection;
    fresh.title = title;
    fresh.icon = icon;
    // The id, like the modified flag below, has no live copy in the panel and is taken over from
    // the old record.
    fresh.id = l->id;
    fresh.active_volume = active_volume;
    fresh.cursor = cursor;
    fresh.anchor = anchor;
    fresh.visible_start = visible_start;
    fresh.visible_count = visible_count;
    fresh.sort_column = sort_column;
    fresh.sort_descending = sort_descending;
    fresh.modified = l->modified;
    fresh.extending_selection = extending_selection;
    *l = std::move(fresh);
}

void PanelState::refresh_tab_title() {
    if (active_tab >= tabs.size() || !tabs[active_tab].is_listing()) return;
    vfs_types::ChromeTitle t = mount->title(path);
    // Going through the id lets the setters update the tab and the panel's live copy together.
    const std::uint64_t id = tabs[active_tab].id();
    set_tab_title(id, std::move(t.title));
    set_tab_icon(id, std::move(t.icon));
}

void PanelState::new_tab() {
    if (tabs.empty()) return;
    inline_edit.reset();
    // Stored first, so that a new tab made from the active one starts in the folder shown now.
    sync_tab_session();
    const TabSession::Listing* tmpl = tabs[std::min(active_tab, tabs.size() - 1)].listing();
    if (!tmpl) {
        // With a preview active, the first listing tab serves as the model.
        for (const TabSession& t : tabs) {
            if ((tmpl = t.listing())) break;
        }
    }
    if (!tmpl) return;
    // The model is copied before the push_back below, which may move the tabs and leave tmpl
    // dangling.
    TabSession tab = TabSession::for_mount(TabSession::Listing(*tmpl));
    // The copy carries the model's id and needs one of its own, as the setters find tabs by id.
    tab.set_id(take_next_tab_id());
    tabs.push_back(std::move(tab));
    active_tab = tabs.size() - 1;
    load_active_tab();
    reload();
    chrome_stale = true;
}

void PanelState::close_tab(std::size_t index) {
    if (index >= tabs.size() || tabs.size() < 2) return;
    if (tabs[index].is_listing()) {
        std::size_t listing_tabs = 0;
        for (const TabSession& t : tabs)
            listing_tabs += t.is_listing() ? 1 : 0;
        // A listing tab must remain, even if previews are open beside it.
        if (listing_tabs < 2) return;
    }
    inline_edit.reset();
    const bool was_active = index == active_tab;
    if (was_active) {
        abandon_dir_size_work();
        sync_tab_session();
    }
    if (TabSession::Preview* pv = tabs[index].preview(); pv && pv->session) pv->session->clear();
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    if (was_active) {
        // The left neighbour takes over: closing tab 2 activates tab 1, and closing tab 0
        // activates the one that moves into its place.
        active_tab = index == 0 ? 0 : index - 1;
        load_active_tab();
        reload();
        clamp_cursor_and_selection();
    } else if (index < active_tab) {
        // The active tab has moved one place to the left: with tab 3 active, closing tab 1 makes
        // it tab 2. Its rows are still right, so there is no reload.
        --active_tab;
    }
    chrome_stale = true;
}

void PanelState::select_tab(std::size_t index) {
    if (tabs.empty()) {
        active_tab = 0;
        return;
    }
    index = std::min(index, tabs.size() - 1);
    if (index == active_tab) return;
    abandon_dir_size_work();
    inline_edit.reset();
    // Must run before active_tab changes, or the old tab's state would be written into the new
    // one.
    sync_tab_session();
    active_tab = index;
    load_active_tab();
    if (tabs[active_tab].is_listing()) {
        reload();
        clamp_cursor_and_selection();
    } else {
        entries.clear();
        status_message.reset();
    }
    chrome_stale = true;
}

void PanelState::set_tab_title(std::uint64_t tab_id, std::string text) {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].id() != tab_id) continue;
        std::string& tab_title = tabs[i].title();
        // The active tab's title exists twice, in the tab and in the panel. Both are compared, so
        // a difference in either one updates both. An unknown id changes nothing.
        if (i != active_tab) {
            if (tab_title != text) tab_title = std::move(text);
        } else if (tab_title != text || title != text) {
            tab_title = text;
            title = std::move(text);
        }
        return;
    }
}

void PanelState::set_tab_icon(std::uint64_t tab_id, std::optional<std::string> new_icon) {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].id() != tab_id) continue;
        // Works like the title; an empty value removes the icon.
        std::optional<std::string>& tab_icon = tabs[i].icon();
        if (i != active_tab) {
            if (tab_icon != new_icon) tab_icon = std::move(new_icon);
        } else if (tab_icon != new_icon || icon != new_icon) {
            tab_icon = new_icon;
            icon = std::move(new_icon);
        }
        return;
    }
}

void PanelState::set_tab_modified(std::uint64_t tab_id, bool modified) {
    for (TabSession& tab : tabs) {
        if (tab.id() != tab_id) continue;
        if (tab.modified() != modified) tab.modified() = modified;
        return;
    }
}

void PanelState::set_status(std::string text) {
    std::string line = "orvane [panel status]: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    status_message = std::move(text);
    // The old detail belongs to the message just replaced.
    status_detail.reset();
}

void PanelState::set_status(std::string text, std::string detail) {
    std::string line = "orvane [panel status]: " + text + "\n" + detail + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    status_message = text;
    // The message is stored with its detail as a key for current_status_detail.
    status_detail.emplace(std::move(text), std::move(detail));
}

std::optional<std::string> PanelState::current_status_detail() const {
    // A detail counts just while its own message is showing. Code that resets or replaces
    // status_message alone, as load_active_tab does, thus hides the detail without clearing it.
    if (!status_message || !status_detail || status_detail->first != *status_message)
        return std::nullopt;
    return status_detail->second;
}

void PanelState::clamp_cursor_and_selection() {
    if (entries.empty()) {
        cursor = 0;
        selection.clear();
        anchor = 0;
    } else {
        const std::size_t last = entries.size() - 1;
        cursor = std::min(cursor, last);
        anchor = std::min(anchor, last);
        // With 4 rows, a parent row in front, the cursor at 9 and rows 0, 2 and 6 selected, the
        // cursor ends at 3 and row 2 alone stays selected.
        selection.truncate(last + 1);
        if (entries.front().is_parent) selection.erase(0);
    }
    scroll_cursor_into_view();
}

void PanelState::scroll_cursor_into_view() {
    if (entries.empty()) return;
    // A window of 0 rows is treated as 1; otherwise the start could land one past the cursor.
    const std::size_t m = std::max<std::size_t>(visible_count, 1);
    if (cursor < visible_start) {
        visible_start = cursor;
    } else if (cursor >= visible_start + m) {
        // Moves just far enough to make the cursor the last visible row: start 10, 5 rows and
        // cursor 17 give start 13, which shows 13 to 17.
        visible_start = cursor + 1 - m;
    }
}

void PanelState::cancel_stat_pass() {
    // Raising the flag asks the pass to stop but does not wait for it. The handle is then dropped,
    // so a later cancel does not reach this flag again.
    if (stat_cancel) stat_cancel->store(true, std::memory_order_release);
    stat_cancel.reset();
}

void PanelState::abandon_dir_size_work() {
    // The queue is emptied at once, but dir_size_in_flight is left alone, as the running job may
    // not have stopped yet.
    if (dir_size_cancel) dir_size_cancel->store(true, std::memory_order_release);
    dir_size_requests.clear();
    dir_size_current.reset();
}

// The pending marks are cleared together with the source. If stat_pass_pending stayed set,
// cycle_sort would go on postponing its sort. The cancel flag is not raised here; that is the work
// of cancel_stat_pass.
void PanelState::drop_stat_source() {
    stat_source.reset();
    stat_pending = false;
    meta_cache.stat_pass_pending = false;
    stat_generation = 0;
}

}  // namespace orvane::core::panel
