#pragma once

// The application's plug-in runtime: builds the plug-in catalog at start from the built-in
// plug-ins and the WebAssembly files found on disk, follows changed plug-in paths, and
// enables, approves and activates plug-ins, keeping the settings, the catalog, the mount
// registry and the UI plug-in registry in step.
//
// Threads: UI thread only, with exclusive access to the runtime and the application state.
// Activation runs plug-in code while the mount registry is locked.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/core/app/ui_registry.hpp"
#include "orvane/core/plugin_catalog.hpp"
#include "orvane/core/plugin_runtime/builtin_plugins.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/plugin_registry.hpp"
#include "orvane/plugin_host/session.hpp"
#include "orvane/plugin_host/ui_facet.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::core::app {
class AppState;
}

namespace orvane::app::plugin_runtime {

using BuiltinPlugin = core::plugin_runtime::BuiltinPlugin;
using Result = std::expected<void, std::string>;

// Makes the UI facet of a WebAssembly plug-in whose manifest has a ui section, or says why
// it cannot.
using UiActivation = std::function<std::expected<std::shared_ptr<plugin_host::ui::UiFacet>,
                                                 std::string>(
    const std::shared_ptr<plugin_host::RegisteredPlugin>& plugin,
    const vfs::ChromeSubscriptions& subscriptions, bool entry_decorations)>;

using HostMaker = std::function<std::expected<plugin_host::PluginHost, plugin_host::Error>()>;

// What the runtime keeps of a registered WebAssembly plug-in.
struct WasmPluginState {
    std::filesystem::path path;
    std::shared_ptr<plugin_host::RegisteredPlugin> plugin;
    std::shared_ptr<plugin_host::MountSessionRegistry> sessions;
    vfs::ChromeSubscriptions chrome_subscriptions;
    bool has_ui = false;
    bool entry_decorations = false;
};

// Activates the plug-in's UI section in the plug-in host and makes its WebAssembly facet.
UiActivation wasm_ui_activation();

struct RuntimeParts {
    // In catalog order.
    std::vector<BuiltinPlugin> builtins;
    // None: WebAssembly plug-ins get no UI facet.
    UiActivation activate_ui;
    // None: the plug-in host of the process.
    HostMaker make_host;
    // The plug-in files to register for the extra locations; none: the folders' files.
    std::function<std::vector<std::filesystem::path>(std::span<const std::string>)> enumerate;
};

// Puts the plug-in's file-system factory, then its UI facet, into the registries, unless
// a factory of its id is there. Gives the line it wrote on standard error when the factory
// could not be made ("wasm plugin vfs skipped …", and then no facet) or the facet could
// not be activated ("wasm ui activate skipped …", the file system staying active).
std::optional<std::string> activate_wasm_plugin(const WasmPluginState& state,
                                                vfs::MountRegistry& registry,
                                                core::ui_plugins::UiRegistry& ui_registry,
                                                const UiActivation& activate_ui);

class PluginRuntime {
  public:
    // Creates the plug-in host ("wasm plugin host init failed: …" on standard error when it
    // cannot be, and no WebAssembly plug-in is registered then) and loads the plug-in
    // settings.
    static std::unique_ptr<PluginRuntime> make(RuntimeParts parts = {});

    // At start, before the application state takes the three over: the built-ins, then
    // every WebAssembly file found, with the settings as they are now.
    void build_plugin_catalog(vfs::MountRegistry& registry,
                              core::ui_plugins::UiRegistry& ui_registry,
                              core::plugin_catalog::PluginCatalog& catalog);

    // One WebAssembly file: its catalog entry, its state and, when enabled and approved,
    // its activation. Each refusal writes its line on standard error.
    void register_wasm_plugin(const std::filesystem::path& path, vfs::MountRegistry& registry,
                              core::ui_plugins::UiRegistry& ui_registry,
                              core::plugin_catalog::PluginCatalog& catalog,
                              const std::map<std::string, core::PluginUserSettings>& snapshot);

    // After the plug-in paths changed: plug-ins whose file is no longer found leave the
    // catalog, the registries and the settings; new files are registered.
    void rescan_user_plugins(core::app::AppState& state);

    // Takes the plug-in's factory, live mounts and facet out; its catalog entry, settings
    // and state stay, with a fresh session registry. Always succeeds.
    Result unregister_plugin(core::app::AppState& state, std::string_view id);

    // The operations of the settings window. Errors: "unknown plugin id {}", "plugin {}
    // requires grant approval", "plugin {} is not a WASM plugin", "no WASM state for plugin
    // {}", "no runtime state for plugin {}", the settings file's write error, or the line
    // an activation wrote.
    Result set_plugin_enabled(core::app::AppState& state, std::string_view id, bool enabled);
    Result approve_plugin_grants(core::app::AppState& state, std::string_view id);
    Result activate_plugin(core::app::AppState& state, std::string_view id);

    bool has_host() const { return host_.has_value(); }
    const std::vector<BuiltinPlugin>& builtins() const { return builtins_; }
    const core::PluginsSettings& settings() const { return settings_; }
    // Null for an id without state.
    const WasmPluginState* wasm_plugin(std::string_view id) const;

  private:
    explicit PluginRuntime(RuntimeParts parts);

    void reload_settings();

    std::vector<BuiltinPlugin> builtins_;
    UiActivation activate_ui_;
    std::function<std::vector<std::filesystem::path>(std::span<const std::string>)> enumerate_;
    core::PluginsSettings settings_;
    std::unordered_map<std::string, WasmPluginState> wasm_plugins_;
    std::optional<plugin_host::PluginHost> host_;
};

}  // namespace orvane::app::plugin_runtime
