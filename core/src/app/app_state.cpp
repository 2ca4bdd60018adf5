/*
 * Builds the application state at start-up and keeps both panels in step with the plug-ins.
 * with_registries restores the stored tabs or opens both panels on a fallback location, then moves
 * the registries into the state. From then on the mount registry is reached through registry(),
 * which returns a guard holding its lock. When a plug-in comes or goes, the volumes and chrome
 * subscriptions of both panels are renewed and their chrome is marked stale, so that
 * take_panel_chrome_work asks for it again.
 */
#include "orvane/core/app/app_state.hpp"

#include <cstdio>

#include "orvane/core/app/action_bar.hpp"
#include "orvane/core/app/tabs_restore.hpp"
#include "orvane/core/app/volumes.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::app {

namespace {

// The stored switch of a version-4 settings.json; shown when there is none.
bool stored_show_hidden_files() {
    const std::optional<SettingsFile> file = read_settings_file();
    // A file of another version is passed over even if it contains the switch, and so is a current
    // one without it; both give true.
    if (!file || file->version != kSettingsVersion || !file->show_hidden_files) return true;
    return *file->show_hidden_files;
}

// The list has exactly one tab, which is why the callers give 0 as the active index.
std::vector<panel::TabSession> tabs_at(const FallbackLocation& at) {
    std::vector<panel::TabSession> tabs;
    tabs.push_back(panel::TabSession::for_mount_with_history(at.mount, at.path, at.volume,
                                                             tabs_store::kRestoredVisibleRows));
    return tabs;
}

PanelState open_at(const FallbackLocation& at, std::vector<panel::VolumeEntry> volumes,
                   bool show_hidden_files, const panel::ListingSource& read_ahead) {
    return PanelState::from_tabs(tabs_at(at), 0, std::move(volumes), show_hidden_files, read_ahead);
}

// The second panel on the same place: the folder is read once for both.
PanelState open_beside(const PanelState& listed, const FallbackLocation& at,
                       std::vector<panel::VolumeEntry> volumes, bool show_hidden_files,
                       const panel::ListingSource& read_ahead) {
    return PanelState::from_tabs_like(tabs_at(at), 0, std::move(volumes), show_hidden_files, listed,
                                      read_ahead);
}

}  // namespace

std::vector<ActionBarItem> make_action_bar() {
    namespace m = i18n::messages;
    return {
        {m::action_orvane_help(), 1},          {m::action_file_list_rename(), 2},
        {m::action_file_list_view(), 3},       {m::action_file_list_edit(), 4},
        {m::action_file_list_copy(), 5},       {m::action_file_list_move(), 6},
        {m::action_file_list_new_folder(), 7}, {m::action_file_list_delete(), 8},
    };
}

// --- Start-up ----------------------------------------------------------------------------------

AppState::AppState(RegistryHandle registry, ui_plugins::UiRegistry ui_registry_in,
                   plugin_catalog::PluginCatalog plugin_catalog_in, PanelState left_in,
                   PanelState right_in, bookmarks_store::BookmarksModel bookmarks_in)
    : mount_registry(std::move(registry)),
      ui_registry(std::move(ui_registry_in)),
      plugin_catalog(std::move(plugin_catalog_in)),
      left(std::move(left_in)),
      right(std::move(right_in)),
      bookmarks(std::move(bookmarks_in)) {}

std::unique_ptr<AppState> AppState::with_registries(vfs::MountRegistry registry,
                                                    ui_plugins::UiRegistry ui_registry,
                                                    plugin_catalog::PluginCatalog plugin_catalog,
                                                    const panel::ListingSource& read_ahead) {
    // The volumes, the restored tabs and the fallback location all read the registry, so they must
    // come before it is moved into the handle below.
    std::vector<panel::VolumeEntry> volumes = build_volume_list(registry);
    // Panels open with the stored switch already in place, so each start directory is
    // read once; the state is the one a later switch of the flag would have made.
    const bool show_hidden = stored_show_hidden_files();
    auto restored = tabs_store::load_tabs(registry, volumes, std::nullopt, show_hidden, read_ahead);
    std::vector<ui_model::ListColumnId> columns = load_list_columns().layout.visible;
    if (!restored) {
        const FallbackLocation home = plugin_fallback_location(registry);
        // The left panel must be built first, because open_beside takes its listing for the right
        // one. It copies the volumes, and the right panel does too.
        PanelState l = open_at(home, volumes, show_hidden, read_ahead);
        PanelState r = open_beside(l, home, volumes, show_hidden, read_ahead);
        restored.emplace(std::move(l), std::move(r));
    }
    bookmarks_store::BookmarksModel bookmarks = bookmarks_store::BookmarksModel::load();
    std::unique_ptr<AppState> state(
        new AppState(make_registry_handle(std::move(registry)), std::move(ui_registry),
                     std::move(plugin_catalog), std::move(restored->first),
                     std::move(restored->second), std::move(bookmarks)));
    state->action_bar = make_action_bar();
    state->list_columns = std::move(columns);
    state->previewer_catalog =
        ui_model::preview::builtin_previewer_specs(load_preview_policy().text_max_bytes);
    state->show_hidden_files = show_hidden;
    // Needs the finished state: it reads the registry of UI plug-ins and writes into both panels,
    // which were moved in by the constructor.
    state->store_chrome_subscriptions();
    return state;
}

// Works out the first listing to load from the registry alone, before there is a state. It reads
// the same stored switch and falls back to the same location as with_registries, so the load fits
// the panel opened later.
std::optional<panel::listing_load::ListingLoadContext> AppState::first_listing_load(
    const vfs::MountRegistry& registry) {
    const bool show_hidden = stored_show_hidden_files();
    tabs_store::FirstLoad restored = tabs_store::restored_first_load(registry, show_hidden);
    // Restored tabs settle the answer, whatever their load holds; the fallback is only for when
    // nothing was restored.
    if (restored.restored) return std::move(restored.load);
    return PanelState::first_load(tabs_at(plugin_fallback_location(registry)), 0, show_hidden);
}

// Both panels get the union over the plug-ins, so it has to be stored anew after each activation
// or deactivation; otherwise they would go on with the old set.
void AppState::store_chrome_subscriptions() {
    const ui_plugins::ChromeSubscriptions all = ui_registry.subscription_union();
    left.chrome_subscriptions = all;
    right.chrome_subscriptions = all;
}

// --- Application-wide --------------------------------------------------------------------------

RegistryGuard AppState::registry() const {
    // The lock lasts as long as the returned guard, so callers keep the guard in a small scope.
    return lock_registry(*mount_registry);
}

std::string AppState::local_mount_id() const {
    const RegistryGuard guard = registry();
    // The id is copied into the returned string before the guard is released.
    return guard->local_mount()->id();
}

void AppState::queue_toast(std::string text) {
    // There is a single slot: a second toast queued before the first is taken replaces it.
    pending_toast = std::move(text);
}

void AppState::set_panel_status(bool side, std::string text) {
    panel(side).set_status(std::move(text));
}

bool AppState::has_background_tasks() const {
    const std::optional<std::uint64_t> modal = tasks.modal_id();
    for (const transfer::TaskEntry& entry : tasks.tasks()) {
        // The modal task does not count. With tasks 3 and 5 and modal 5, task 3 makes this true;
        // with 5 alone it is false. Without a modal, one task is enough.
        if (!modal || entry.id != *modal) return true;
    }
    return false;
}

void AppState::set_previewer_catalog(std::vector<PreviewerSpec> catalog) {
    previewer_catalog = std::move(catalog);
}

// --- UI plug-ins -------------------------------------------------------------------------------

void AppState::refresh_volumes_after_plugin_change() {
    std::vector<panel::VolumeEntry> volumes;
    {
        // The guard's scope ends before the panels are touched, so the registry is not locked
        // while they take the new volumes.
        const RegistryGuard guard = registry();
        volumes = build_volume_list(*guard);
    }
    left.set_volumes(volumes);
    right.set_volumes(std::move(volumes));
}

void AppState::after_plugin_activated() {
    refresh_volumes_after_plugin_change();
    store_chrome_subscriptions();
    // The subscriptions tell only which later changes concern the chrome; the new plug-in's part
    // appears because the chrome is marked stale here.
    left.chrome_stale = true;
    right.chrome_stale = true;
}

void AppState::after_plugin_deactivated(std::string_view plugin_scheme) {
    std::vector<panel::VolumeEntry> volumes;
    {
        const RegistryGuard guard = registry();
        volumes = build_volume_list(*guard);
    }
    FallbackLocation home;
    {
        // The fallback is looked up once for both panels, and the lock is released before either
        // of them leaves a mount.
        const RegistryGuard guard = registry();
        home = plugin_fallback_location(*guard);
    }
    // Chrome nodes are annotated with the scheme of their plug-in, so only the nodes of the one
    // going away are removed and the others stay visible until the new answer.
    const auto of_plugin = [plugin_scheme](const ui_model::AnnotatedUiNode& n) {
        return n.annotation == plugin_scheme;
    };
    for (const bool side : {false, true}) {
        PanelState& p = panel(side);
        p.set_volumes(volumes);
        // The panel is given the new volumes first, then the place to go to if it stands on a
        // mount of this plug-in.
        p.leave_plugin_mounts(plugin_scheme, home.mount, home.path, home.volume);
        std::erase_if(p.chrome_top, of_plugin);
        std::erase_if(p.chrome_bottom, of_plugin);
        // An answer out was asked of the facets as they were; the chrome is asked again of
        // those left, as after an activation.
        ++p.chrome_generation;
        // While an answer is out, chrome_asked holds the new question back. When that answer
        // arrives with generation 7 against the panel's 8, apply_panel_chrome clears chrome_asked
        // and rejects it, and the next take can ask again.
        p.chrome_stale = true;
    }
    store_chrome_subscriptions();
}

}  // namespace orvane::core::app
