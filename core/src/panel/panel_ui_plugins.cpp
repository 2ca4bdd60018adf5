/*
 * Applies outside changes to a panel: tones for its entries, a new list of volumes, and the move
 * away from a plug-in's mount. For volumes and mounts, both the live fields and the copies stored
 * in the tabs are corrected, because a later tab switch would bring an old value back.
 */
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

bool PanelState::apply_entry_decorations(
    std::uint64_t generation,
    std::vector<std::pair<std::string, std::vector<ui_model::EntryDecoration>>> decorations) {
    // Decorations made for another listing are refused, and the tones in place stay.
    if (generation != listing_generation) return false;
    std::unordered_map<std::string, ui_model::EntryTone> tones;
    for (auto& [plugin_id, list] : decorations) {
        // The first tone for a name wins, so plug-ins earlier in the list take precedence.
        for (ui_model::EntryDecoration& d : list)
            tones.try_emplace(std::move(d.name), d.tone);
    }
    entry_decorations = std::move(tones);
    return true;
}

void PanelState::set_volumes(std::vector<VolumeEntry> list) {
    volumes = std::move(list);
    if (active_volume >= volumes.size()) active_volume = 0;
    for (TabSession& tab : tabs) {
        if (TabSession::Listing* l = tab.listing(); l && l->active_volume >= volumes.size())
            l->active_volume = 0;
    }
}

void PanelState::leave_plugin_mounts(std::string_view scheme, const MountRef& fallback_mount,
                                     const vfs::VPath& fallback_path, std::size_t fallback_volume) {
    // A mount without a scheme never matches.
    const auto on_plugin = [scheme](const MountRef& m) { return m && m->scheme() == scheme; };
    inline_edit.reset();
    // The live state is stored before the tabs are rewritten; load_active_tab then brings the
    // corrected copy back.
    sync_tab_session();
    for (TabSession& tab : tabs) {
        TabSession::Listing* l = tab.listing();
        if (!l || !on_plugin(l->mount)) continue;
        l->mount = fallback_mount;
        l->path = fallback_path;
        l->active_volume = fallback_volume;
        l->nav_back.clear();
        l->nav_forward.clear();
        l->selection.clear();
        l->cursor = 0;
        l->anchor = 0;
        // The strip would otherwise go on naming the plug-in's folder.
        vfs_types::ChromeTitle t = fallback_mount->title(fallback_path);
        l->title = std::move(t.title);
        l->icon = std::move(t.icon);
    }
    // Loading a preview tab leaves mount and path alone, so the live fields need their own switch
    // even after the tabs are done.
    if (on_plugin(mount)) {
        mount = fallback_mount;
        path = fallback_path;
        active_volume = fallback_volume;
        nav_back.clear();
        nav_forward.clear();
    }
    if (!tabs.empty()) load_active_tab();
    if (active_tab_is_listing()) {
        reload();
        clamp_cursor_and_selection();
    } else {
        entries.clear();
    }
    chrome_stale = true;
}

}  // namespace orvane::core::panel
