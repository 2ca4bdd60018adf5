#pragma once

// The built-in plug-ins' half of building the plug-in catalog: each built-in gets its
// catalog entry and, when enabled, its file-system factory and UI facet.
//
// Thread safety: start-up work on the UI thread, with the registries not yet shared.

#include <map>
#include <memory>
#include <span>
#include <string>

#include "orvane/core/app/ui_registry.hpp"
#include "orvane/core/plugin_catalog.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::core::plugin_runtime {

// A plug-in compiled into the application.
struct BuiltinPlugin {
    std::shared_ptr<vfs::VfsPluginFactory> factory;  // its plugin_id is the plug-in's id
    std::shared_ptr<plugin_host::ui::UiFacet> ui;    // may be null
};

// Puts the factory, then the facet, into the registries. Nothing when a factory of the id
// is there already; lines on standard error when the registry refuses the factory or the
// facet does not fit the manifest.
void activate_builtin_plugin(const std::shared_ptr<vfs::VfsPluginFactory>& factory,
                             std::shared_ptr<plugin_host::ui::UiFacet> facet,
                             vfs::MountRegistry& registry, ui_plugins::UiRegistry& ui_registry);

// Each built-in in order: a catalog entry (built in, enabled as the settings say, enabled
// without an entry), then activation when enabled. A manifest that does not parse or an id
// already in the catalog is reported on standard error and skipped.
void register_builtin_plugins(std::span<const BuiltinPlugin> builtins,
                              const std::map<std::string, PluginUserSettings>& settings,
                              vfs::MountRegistry& registry, ui_plugins::UiRegistry& ui_registry,
                              plugin_catalog::PluginCatalog& catalog);

}  // namespace orvane::core::plugin_runtime
