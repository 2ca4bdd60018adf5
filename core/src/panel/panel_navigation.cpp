/*
 * Moves the panel between directories, mounts and containers, and keeps the back and forward
 * history. Most moves record current_location first and then reach set_location, which replaces
 * mount, path and volume and reloads the listing. Recording has to come first because it reads the
 * very fields that set_location overwrites. Opening a container takes three steps:
 * begin_container_open locks the panel, take_container_open_request hands out the work, and
 * finish_container_open switches to the resulting mount if listing_generation is still the same.
 */
#include "orvane/core/panel/mount_for_uri.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

namespace {
constexpr std::size_t kHistoryLimit = 50;
}

// The focused entry stays unset when the cursor is on no row, as in an empty listing.
NavLocation PanelState::current_location() const {
    NavLocation here = NavLocation::make(*mount, path, active_volume);
    if (cursor < entries.size()) here.focused_entry = entries[cursor].name;
    return here;
}

// The three fields describe one way out of a container, so they are dropped together.
void PanelState::clear_container_parent() {
    container_parent.reset();
    container_parent_mount.reset();
    container_parent_focus.reset();
}

// Does not touch the history, so callers record the old location themselves.
void PanelState::set_location(MountRef to, vfs::VPath dir, std::size_t volume,
                              std::optional<std::string> focus) {
    abandon_dir_size_work();
    if (chrome_subscribed(kDirectoryChanged)) chrome_stale = true;
    mount = std::move(to);
    path = std::move(dir);
    active_volume = volume;
    cursor = 0;
    visible_start = 0;
    refresh_tab_title();
    // Set before the reload, because the reload or a later background listing uses it to place the
    // cursor.
    pending_focus_name = std::move(focus);
    reload();
    if (background_listing) return;
    // Read at once: the name is still pending only when the reload was refused.
    if (std::optional<std::string> name = std::exchange(pending_focus_name, std::nullopt))
        place_cursor_on_name(*name);
}

// With 50 entries stored, the new one makes 51 and the oldest is erased. A fresh move also empties
// the forward list, whose locations no longer follow from here.
void PanelState::push_history() {
    const bool full = nav_back.size() >= kHistoryLimit;
    nav_back.push_back(current_location());
    if (full) nav_back.erase(nav_back.begin());
    nav_forward.clear();
}

void PanelState::navigate_to(vfs::VPath dir) {
    if (interaction_lock || dir == path) return;
    push_history();
    set_location(mount, std::move(dir), active_volume, std::nullopt);
}

void PanelState::enter_selected(const vfs::MountRegistry& registry) {
    if (interaction_lock || cursor >= entries.size()) return;
    const EntryLite& row = entries[cursor];
    if (row.is_parent) {
        go_up(registry);
        return;
    }
    if (!row.is_dir) return;
    if (auto joined = path.join(row.name)) navigate_to(std::move(*joined));
}

// Goes to the parent directory, or from a container's root to the place it was opened from. At a
// root without a container parent it does nothing.
void PanelState::go_up(const vfs::MountRegistry& registry) {
    if (interaction_lock) return;
    if (std::optional<vfs::VPath> parent = path.parent()) {
        // Copied out because path is replaced during the move; the name then highlights the
        // directory just left.
        std::string child(*path.file_name());
        const NavLocation candidate = NavLocation::make(*mount, *parent, active_volume);
        // Going up to the place just come from counts as going back: after `/a` then `/a/b`, going
        // up removes `/a` from the back list and puts `/a/b` on the forward list, instead of
        // adding another entry.
        if (!nav_back.empty() && nav_back.back().same_place(candidate)) {
            go_back(registry, std::move(child));
        } else {
            push_history();
            set_location(mount, std::move(*parent), active_volume, std::move(child));
        }
        return;
    }
    if (!container_parent) return;
    // Moved out first, because clear_container_parent resets these fields.
    NavLocation outer = std::move(*container_parent);
    std::optional<std::string> focus = std::move(container_parent_focus);
    // Held until the outer mount is resolved, so that a live plug-in mount is found again.
    const MountRef keep = std::move(container_parent_mount);
    clear_container_parent();
    if (!nav_back.empty() && nav_back.back().same_place(outer)) {
        go_back(registry, std::move(focus));
    } else {
        push_history();
        open_location_uri(registry, outer, std::move(focus));
    }
}

void PanelState::go_back(const vfs::MountRegistry& registry, std::optional<std::string> focus) {
    if (nav_back.empty()) return;
    NavLocation to = std::move(nav_back.back());
    nav_back.pop_back();
    // Recorded while the panel still shows the old place, so that go_forward can return to it.
    nav_forward.push_back(current_location());
    restore_location(registry, to, std::move(focus));
}

void PanelState::go_forward(const vfs::MountRegistry& registry) {
    if (interaction_lock || nav_forward.empty()) return;
    NavLocation to = std::move(nav_forward.back());
    nav_forward.pop_back();
    nav_back.push_back(current_location());
    restore_location(registry, to, std::nullopt);
}

// The row to highlight is the given focus, else the entry remembered with the location, else the
// name of the directory being left: from `/a/b` back to `/a`, that is `b`.
void PanelState::restore_location(const vfs::MountRegistry& registry, const NavLocation& location,
                                  std::optional<std::string> focus) {
    std::optional<std::string> name = std::move(focus);
    if (!name) name = location.focused_entry;
    if (!name) {
        if (auto leaf = path.file_name()) name = std::string(*leaf);
    }
    // A location on the current mount reuses it, so nothing has to be connected again.
    if (location.mount_uri == mount->uri()) {
        set_location(mount, location.cwd, location.active_volume, std::move(name));
    } else {
        open_location_uri(registry, location, std::move(name));
    }
}

void PanelState::open_location_uri(const vfs::MountRegistry& registry, const NavLocation& location,
                                   std::optional<std::string> focus) {
    auto resolved = mount_for_uri(registry, location.mount_uri);
    // On failure the panel stays on its current mount and directory and shows the error.
    if (!resolved) {
        set_status(i18n::messages::error_connect(resolved.error()));
        return;
    }
    // The way out of a container is kept only when the location is in the nested container already
    // shown; elsewhere it would lead go_up to the wrong place.
    if (!(registry.is_nested_container_uri(location.mount_uri) &&
          location.mount_uri == mount->uri())) {
        clear_container_parent();
    }
    set_location(std::move(*resolved), location.cwd,
                 static_cast<std::size_t>(location.active_volume), std::move(focus));
}

// An origin marks the new mount as a container opened from that location; without one, an earlier
// container parent is forgotten. A switch to the place already shown is ignored only when there is
// neither an origin nor a container parent to change.
void PanelState::switch_mount(MountRef to, vfs::VPath dir, std::size_t volume,
                              std::optional<NavLocation> origin, std::optional<std::string> entry) {
    if (to->id() == mount->id() && dir == path && volume == active_volume && !origin &&
        !container_parent) {
        return;
    }
    push_history();
    // Taken before set_location replaces mount; it keeps the outer mount alive while the container
    // is shown.
    container_parent_mount = origin ? mount : nullptr;
    container_parent = std::move(origin);
    container_parent_focus = std::move(entry);
    set_location(std::move(to), std::move(dir), volume, std::nullopt);
}

void PanelState::switch_mount_highlighted(MountRef to, vfs::VPath dir, std::size_t volume,
                                          std::optional<std::string> focus) {
    if (to->id() == mount->id() && dir == path && volume == active_volume && !focus) return;
    push_history();
    set_location(std::move(to), std::move(dir), volume, std::move(focus));
}

void PanelState::begin_container_open(ContainerOpenRequest request) {
    container_open_request = std::move(request);
    if (!active_tab_is_listing() || inline_edit) return;
    // Raising the generation makes results that carry the older number count as stale.
    ++listing_generation;
    entry_decorations.clear();
    listing_loading = true;
    interaction_lock = ++lock_counter;
    if (chrome_subscribed(kListingReloaded)) chrome_stale = true;
}

// Splits the request: the origin and the entry name stay in container_open_target for
// finish_container_open, while the path, mount and protocol go out with the work. A second call
// without a new request returns nullopt.
std::optional<ContainerOpenWork> PanelState::take_container_open_request() {
    if (!container_open_request) return std::nullopt;
    ContainerOpenRequest request = std::move(*container_open_request);
    container_open_request.reset();
    container_open_target =
        ContainerOpenTarget{std::move(request.origin), std::move(request.entry_name)};
    return ContainerOpenWork{std::move(request.container_path), std::move(request.mount),
                             std::move(request.proto)};
}

void PanelState::finish_container_open(std::uint64_t generation,
                                       std::expected<MountRef, std::string> result) {
    // cancel_interaction_lock also raises the generation, so the result of an opening cancelled
    // meanwhile ends here without switching mounts.
    if (generation != listing_generation) {
        container_open_target.reset();
        return;
    }
    listing_loading = false;
    container_open_progress.reset();
    container_open_label.reset();
    interaction_lock.reset();
    if (!container_open_target) return;
    ContainerOpenTarget target = std::move(*container_open_target);
    container_open_target.reset();
    if (!result) {
        set_status(i18n::messages::error_connect(result.error()));
        return;
    }
    status_message.reset();
    // Read beforehand, since the call below moves target.origin and the order in which arguments
    // are evaluated is not fixed.
    const auto volume = static_cast<std::size_t>(target.origin.active_volume);
    switch_mount(std::move(*result), vfs::VPath::root(), volume, std::move(target.origin),
                 std::move(target.entry_name));
}

// Unlocks the panel and forgets both a waiting request and one already handed out. The caller gets
// the new generation.
std::uint64_t PanelState::cancel_interaction_lock() {
    interaction_lock.reset();
    ++listing_generation;
    ++lock_counter;
    listing_loading = false;
    container_open_request.reset();
    container_open_target.reset();
    return listing_generation;
}

}  // namespace orvane::core::panel
