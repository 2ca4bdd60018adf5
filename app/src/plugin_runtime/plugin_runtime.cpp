/*
 * Brings built-in and WebAssembly plug-ins into the catalog and the file-system and UI registries,
 * and keeps these in step with the saved settings. build_plugin_catalog() does the first pass,
 * rescan_user_plugins() adds and removes plug-ins after the search paths change, and the enable
 * and approve calls act on one id. They share settings_, which is reloaded after it is written,
 * and wasm_plugins_, which holds the runtime state of inactive plug-ins too so that they can be
 * activated later. Changes to one plug-in are saved first and only then applied to the catalog and
 * registries.
 */
#include "orvane/app/plugin_runtime/plugin_runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/plugin_grants.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/ui/factory.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::app::plugin_runtime {

namespace {

namespace fs = std::filesystem;
using core::plugin_catalog::CatalogEntry;

// Paths are raw bytes on some platforms; the lossy conversion keeps messages valid UTF-8, so the
// text may differ from the real name.
std::string shown(const fs::path& path) {
    return vfs_types::utf8_lossy(path.native());
}

void report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Nothing comes back both for a plug-in without settings and for one whose settings hold no hash.
std::optional<std::string> stored_hash(
    const std::map<std::string, core::PluginUserSettings>& snapshot, const std::string& id) {
    const auto found = snapshot.find(id);
    if (found == snapshot.end()) return std::nullopt;
    return found->second.grants_hash;
}

bool is_factory_registered(const core::app::AppState& state, std::string_view id) {
    const core::app::RegistryGuard guard = state.registry();
    return guard->is_factory_registered(id);
}

// The schemes of the plug-in's mounts: its id, as the built-in git plug-in's mounts have,
// and every scheme its protocols declare, as a WebAssembly plug-in's have.
std::vector<std::string> mount_schemes(const core::app::AppState& state, std::string_view id) {
    // Needs the catalog entry for the declared schemes, so callers ask before they remove it;
    // without an entry only the id comes back. An id "a" whose protocols declare "a" and "b" gives
    // "a", "b", with the repeat left out.
    std::vector<std::string> schemes{std::string(id)};
    const CatalogEntry* entry = state.plugin_catalog.entry(id);
    if (!entry || !entry->manifest.vfs) return schemes;
    for (const auto& protocol : entry->manifest.vfs->protocols)
        for (const std::string& scheme : protocol.uri_schemes)
            if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
                schemes.push_back(scheme);
    return schemes;
}

Result saved(const core::SaveResult& result) {
    if (!result) return std::unexpected(result.error().to_string());
    return {};
}

}  // namespace

UiActivation wasm_ui_activation() {
    return [](const std::shared_ptr<plugin_host::RegisteredPlugin>& plugin,
              const vfs::ChromeSubscriptions& subscriptions,
              bool entry_decorations) -> std::expected<std::shared_ptr<plugin_host::ui::UiFacet>,
                                                       std::string> {
        // The two subscription types are separate, and the fields are matched by position, so
        // their order here must follow the target struct.
        const plugin_host::ui::ChromeSubscriptions wanted{
            subscriptions.directory_changed, subscriptions.cursor_changed,
            subscriptions.selection_changed, subscriptions.listing_reloaded};
        auto facet = plugin_host::ui::WasmUiFactory::activate(*plugin, wanted, entry_decorations);
        if (!facet) return std::unexpected(std::move(facet.error()));
        return std::shared_ptr<plugin_host::ui::UiFacet>(std::move(*facet));
    };
}

// Returns nothing on success and the reported line on failure. The file system comes first: if its
// factory cannot be made, the UI is not tried, but if the UI fails, the file system stays
// registered. An id that is already registered counts as success and its UI is not activated a
// second time.
std::optional<std::string> activate_wasm_plugin(const WasmPluginState& state,
                                                vfs::MountRegistry& registry,
                                                core::ui_plugins::UiRegistry& ui_registry,
                                                const UiActivation& activate_ui) {
    if (registry.is_factory_registered(state.plugin->manifest().id)) return std::nullopt;
    auto factory = plugin_host::vfs::WasmPluginFactory::make(state.plugin, state.sessions);
    if (!factory) {
        std::string line =
            "wasm plugin vfs skipped (" + shown(state.path) + "): " + factory.error().to_string();
        report(line);
        return line;
    }
    (void)registry.register_factory(std::move(*factory));
    // An empty activate_ui leaves a plug-in with its file system alone, and that is a success.
    if (!state.has_ui || !activate_ui) return std::nullopt;
    auto facet = activate_ui(state.plugin, state.chrome_subscriptions, state.entry_decorations);
    if (!facet) {
        std::string line = "wasm ui activate skipped (" + shown(state.path) + "): " + facet.error();
        report(line);
        return line;
    }
    ui_registry.register_facet(std::move(*facet));
    return std::nullopt;
}

PluginRuntime::PluginRuntime(RuntimeParts parts)
    : builtins_(std::move(parts.builtins)),
      activate_ui_(std::move(parts.activate_ui)),
      enumerate_(std::move(parts.enumerate)) {
    // The default scan is filled in here, so the later calls can use enumerate_ without testing
    // it.
    if (!enumerate_) enumerate_ = [](std::span<const std::string> locations) {
        return core::enumerate_wasm_files(locations);
    };
}

std::unique_ptr<PluginRuntime> PluginRuntime::make(RuntimeParts parts) {
    // make_host is taken out of parts first, because the constructor call below moves parts away.
    HostMaker make_host = parts.make_host ? std::move(parts.make_host) : HostMaker([] {
        return plugin_host::PluginHost::make();
    });
    std::unique_ptr<PluginRuntime> runtime(new PluginRuntime(std::move(parts)));
    auto host = make_host();
    // A failed host does not stop the start: host_ stays empty, built-in plug-ins work as usual,
    // and register_wasm_plugin() returns at once.
    if (host)
        runtime->host_.emplace(std::move(*host));
    else
        report("wasm plugin host init failed: " + host.error().to_string());
    runtime->reload_settings();
    return runtime;
}

void PluginRuntime::reload_settings() {
    settings_ = core::load_plugins_settings();
}

// The pointer leads into wasm_plugins_, so it must not be kept across a rescan, which can erase
// the entry.
const WasmPluginState* PluginRuntime::wasm_plugin(std::string_view id) const {
    const auto found = wasm_plugins_.find(std::string(id));
    return found == wasm_plugins_.end() ? nullptr : &found->second;
}

void PluginRuntime::build_plugin_catalog(vfs::MountRegistry& registry,
                                         core::ui_plugins::UiRegistry& ui_registry,
                                         core::plugin_catalog::PluginCatalog& catalog) {
    reload_settings();
    const std::map<std::string, core::PluginUserSettings> snapshot = settings_.settings;
    // Built-ins go first, so a WebAssembly file that claims the id of a catalogued built-in is
    // turned down by the duplicate check.
    core::plugin_runtime::register_builtin_plugins(builtins_, snapshot, registry, ui_registry,
                                                   catalog);
    for (const fs::path& path : enumerate_(settings_.paths))
        register_wasm_plugin(path, registry, ui_registry, catalog, snapshot);
}

// Adds one file to the catalog and keeps its runtime state, and activates it if it is enabled and
// needs no approval. A file that is turned down is reported or passed over, and the scan goes on
// with the next one.
void PluginRuntime::register_wasm_plugin(
    const fs::path& path, vfs::MountRegistry& registry, core::ui_plugins::UiRegistry& ui_registry,
    core::plugin_catalog::PluginCatalog& catalog,
    const std::map<std::string, core::PluginUserSettings>& snapshot) {
    if (!host_) return;
    auto bundle = plugin_host::read_manifest_bundle_from_wasm_path(path);
    if (!bundle) {
        report("wasm plugin manifest skipped (" + shown(path) + "): " + bundle.error().to_string());
        return;
    }
    const vfs::PluginManifest& manifest = bundle->manifest;
    if (!manifest.vfs) {
        report("wasm plugin skipped (" + shown(path) + "): manifest has no vfs facet");
        return;
    }
    // A copy, because the manifest behind the reference is moved away further down while the id is
    // still needed as the map key.
    const std::string id = manifest.id;
    // The first file with an id wins. In a rescan this also passes over the plug-ins that stayed,
    // so a changed file under a known id is not loaded again.
    if (catalog.contains_id(id)) {
        report("wasm plugin catalog skipped (" + shown(path) + "): id " + id +
               " already registered");
        return;
    }
    const auto entry = snapshot.find(id);
    const bool has_entry = entry != snapshot.end();
    const std::optional<std::string> hash = stored_hash(snapshot, id);
    const bool approval_needed = core::wasm_grants_need_approval(
        manifest, hash ? std::optional<std::string_view>(*hash) : std::nullopt);
    // The saved flag is switched off, but the snapshot still says enabled. Activation is held back
    // by approval_needed in the expression for active, not by this save.
    if (has_entry && approval_needed && entry->second.enabled) {
        report("wasm plugin " + id + " disabled: required grants changed or need approval");
        (void)core::save_plugin_enabled(id, false);
    }
    // Without saved settings a bundled plug-in starts enabled, while one from a user path is
    // listed but stays off until it is switched on.
    const bool enabled = has_entry ? entry->second.enabled : core::is_bundled_wasm_path(path);
    const bool active = enabled && !approval_needed;
    if (!catalog.register_plugin(manifest, true, active, approval_needed)) return;

    WasmPluginState state;
    state.path = path;
    state.has_ui = manifest.ui.has_value();
    // The UI fields have to be read before the manifest is moved into the registered plug-in.
    if (manifest.ui) {
        state.chrome_subscriptions = manifest.ui->chrome_subscriptions;
        state.entry_decorations = manifest.ui->entry_decorations;
    }
    state.plugin = plugin_host::RegisteredPlugin::make(std::move(bundle->manifest), path,
                                                       bundle->manifest_json, *host_);
    state.sessions = plugin_host::MountSessionRegistry::make();
    // Stored whether active or not, since activate_plugin() and approve_plugin_grants() look it up
    // later. Activation uses the stored element because the local state has been moved from.
    WasmPluginState& stored = wasm_plugins_.insert_or_assign(id, std::move(state)).first->second;
    if (active) (void)activate_wasm_plugin(stored, registry, ui_registry, activate_ui_);
}

// Works in two passes: catalogued WebAssembly plug-ins whose id was not found are taken out first,
// then the files are offered to register_wasm_plugin(), which accepts the new ids.
void PluginRuntime::rescan_user_plugins(core::app::AppState& state) {
    reload_settings();
    // A copy, so the reload after the prune below does not change the settings the second pass
    // works with.
    const std::map<std::string, core::PluginUserSettings> snapshot = settings_.settings;
    const std::vector<fs::path> files = enumerate_(settings_.paths);

    std::map<std::string, fs::path> found;
    for (const fs::path& path : files) {
        auto bundle = plugin_host::read_manifest_bundle_from_wasm_path(path);
        if (!bundle) {
            report("wasm rescan manifest skipped (" + shown(path) + "): " +
                   bundle.error().to_string());
            continue;
        }
        found.insert_or_assign(bundle->manifest.id, path);
    }

    // The ids are gathered first because removing entries inside the loop would change the list it
    // walks through.
    std::vector<std::string> vanished;
    for (const CatalogEntry& entry : state.plugin_catalog.entries())
        if (entry.wasm && !found.contains(entry.manifest.id)) vanished.push_back(entry.manifest.id);
    for (const std::string& id : vanished) {
        // Both values must be read before the removal: afterwards the factory is gone, and so is
        // the catalog entry that names the schemes.
        const bool was_active = is_factory_registered(state, id);
        const std::vector<std::string> schemes = mount_schemes(state, id);
        (void)unregister_plugin(state, id);
        wasm_plugins_.erase(id);
        state.plugin_catalog.remove(id);
        // Panels on the plug-in's mounts go home, as when it is disabled.
        if (was_active)
            for (const std::string& scheme : schemes) state.after_plugin_deactivated(scheme);
    }
    // The saved settings of vanished plug-ins go too, so one that returns later starts with the
    // defaults. A failed prune is reported and does not stop the rescan.
    if (!vanished.empty()) {
        if (auto pruned = core::remove_plugin_user_settings(vanished); !pruned)
            report("plugin settings prune failed: " + pruned.error().to_string());
        reload_settings();
    }

    {
        // The inner block ends the guard's life before after_plugin_activated() is called on the
        // same state.
        const core::app::RegistryGuard guard = state.registry();
        for (const fs::path& path : files)
            register_wasm_plugin(path, *guard, state.ui_registry, state.plugin_catalog, snapshot);
    }
    // New volumes and chrome for plug-ins that came with the new paths.
    state.after_plugin_activated();
}

// Takes the plug-in out of both registries but leaves its catalog entry and runtime state, so it
// can be activated again. Calling it for an inactive plug-in is allowed.
Result PluginRuntime::unregister_plugin(core::app::AppState& state, std::string_view id) {
    const std::vector<std::string> schemes = mount_schemes(state, id);
    const core::app::RegistryGuard guard = state.registry();
    // Live mounts are evicted only when a factory was really removed, and under the same guard.
    if (guard->unregister_factory(id))
        for (const std::string& scheme : schemes) guard->evict_live_mounts_for_scheme(scheme);
    state.ui_registry.unregister(id);
    // A new session registry keeps a later activation apart from the sessions of the factory just
    // removed.
    if (auto found = wasm_plugins_.find(std::string(id)); found != wasm_plugins_.end())
        found->second.sessions = plugin_host::MountSessionRegistry::make();
    return {};
}

// Looks among the built-ins first and then in wasm_plugins_. An id that is registered already is a
// success with nothing done. The guard is taken anew for each step and not held throughout.
Result PluginRuntime::activate_plugin(core::app::AppState& state, std::string_view id) {
    {
        const core::app::RegistryGuard guard = state.registry();
        if (guard->is_factory_registered(id)) return {};
    }
    for (const BuiltinPlugin& builtin : builtins_) {
        if (builtin.factory->plugin_id() != id) continue;
        const core::app::RegistryGuard guard = state.registry();
        core::plugin_runtime::activate_builtin_plugin(builtin.factory, builtin.ui, *guard,
                                                      state.ui_registry);
        return {};
    }
    const auto found = wasm_plugins_.find(std::string(id));
    // Reached, for example, when the WebAssembly host could not be made, since no runtime state is
    // stored then.
    if (found == wasm_plugins_.end())
        return std::unexpected("no runtime state for plugin " + std::string(id));
    std::optional<std::string> failed;
    {
        const core::app::RegistryGuard guard = state.registry();
        failed = activate_wasm_plugin(found->second, *guard, state.ui_registry, activate_ui_);
    }
    if (failed) return std::unexpected(std::move(*failed));
    return {};
}

// Saves the choice, reloads the settings, updates the catalog and then activates or unregisters
// the plug-in. If saving fails, the catalog and registries stay as they were. Asking for the
// present state returns early and writes nothing.
Result PluginRuntime::set_plugin_enabled(core::app::AppState& state, std::string_view id,
                                         bool enabled) {
    const CatalogEntry* entry = state.plugin_catalog.entry(id);
    if (!entry) return std::unexpected("unknown plugin id " + std::string(id));
    if (entry->enabled == enabled) return {};
    if (enabled) {
        if (entry->grants_approve_required)
            return std::unexpected("plugin " + std::string(id) + " requires grant approval");
        // A WebAssembly plug-in with required grants saves the hash of its manifest's grants along
        // with the flag, so that a later scan can compare the two. Other plug-ins save the flag
        // alone.
        const bool grants = entry->wasm && !entry->manifest.required_grants.empty();
        if (auto result = grants ? saved(core::save_plugin_grants_approval(
                                       id, core::wasm_grants_hash(entry->manifest), true))
                                 : saved(core::save_plugin_enabled(id, true));
            !result)
            return result;
    } else if (auto result = saved(core::save_plugin_enabled(id, false)); !result) {
        return result;
    }
    reload_settings();
    state.plugin_catalog.set_enabled(id, enabled);
    if (!enabled) {
        // The schemes are listed once more for the panels, which are told only after the mounts
        // have been evicted.
        const std::vector<std::string> schemes = mount_schemes(state, id);
        (void)unregister_plugin(state, id);
        for (const std::string& scheme : schemes) state.after_plugin_deactivated(scheme);
        return {};
    }
    // On failure the error is returned, but the saved flag and the catalog keep saying enabled.
    Result activated = activate_plugin(state, id);
    // A file system whose facet failed is active all the same: the panels learn of it.
    if (activated || is_factory_registered(state, id)) state.after_plugin_activated();
    return activated;
}

// Records the user's consent to the grants and enables the plug-in in one step. If no approval is
// outstanding, this is the same as enabling it.
Result PluginRuntime::approve_plugin_grants(core::app::AppState& state, std::string_view id) {
    const CatalogEntry* entry = state.plugin_catalog.entry(id);
    if (!entry) return std::unexpected("unknown plugin id " + std::string(id));
    if (!entry->wasm) return std::unexpected("plugin " + std::string(id) + " is not a WASM plugin");
    if (!entry->grants_approve_required) return set_plugin_enabled(state, id, true);
    // Checked before anything is saved, so a missing runtime state leaves the settings unchanged.
    const WasmPluginState* wasm = wasm_plugin(id);
    if (!wasm) return std::unexpected("no WASM state for plugin " + std::string(id));
    if (auto result = saved(core::save_plugin_grants_approval(
            id, core::wasm_grants_hash(wasm->plugin->manifest()), true));
        !result)
        return result;
    reload_settings();
    // Both catalog flags are updated before activation, so the entry is current when the panels
    // are told.
    state.plugin_catalog.set_grants_approve_required(id, false);
    state.plugin_catalog.set_enabled(id, true);
    Result activated = activate_plugin(state, id);
    // As in set_plugin_enabled(), the panels are also told when only the UI part failed, because
    // the file system is registered by then.
    if (activated || is_factory_registered(state, id)) state.after_plugin_activated();
    return activated;
}

}  // namespace orvane::app::plugin_runtime
