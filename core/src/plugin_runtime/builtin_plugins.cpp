/*
 * Enters the built-in plugins in the catalog and activates the enabled ones. For each plugin the
 * manifest is parsed, the enabled state worked out from the user settings, and the catalog entry
 * made before its factory and UI facet reach their registries. A plugin that fails a step is
 * reported on standard error and skipped, and the loop goes on with the next.
 */
#include "orvane/core/plugin_runtime/builtin_plugins.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "orvane/core/settings/settings.hpp"

namespace orvane::core::plugin_runtime {

namespace {

void report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

// Registers the factory first and the facet second. A facet that is missing or has the wrong id
// leaves the factory registered, so the plugin then works without its UI.
void activate_builtin_plugin(const std::shared_ptr<vfs::VfsPluginFactory>& factory,
                             std::shared_ptr<plugin_host::ui::UiFacet> facet,
                             vfs::MountRegistry& registry, ui_plugins::UiRegistry& ui_registry) {
    const vfs::PluginManifest manifest = factory->manifest();
    // A repeated call for the same plugin ends here silently, before the facet is looked at.
    if (registry.is_factory_registered(factory->plugin_id())) return;
    if (!registry.register_factory(factory)) {
        report(fmt::format("builtin plugin vfs skipped: scheme for {} already registered",
                           manifest.id));
        return;
    }
    if (!manifest.ui) return;
    if (!facet) {
        report(fmt::format(
            "builtin plugin ui skipped ({}): manifest declares ui but no facet provided",
            manifest.id));
        return;
    }
    if (facet->plugin_id() != manifest.id) {
        report(fmt::format("builtin plugin ui skipped ({}): facet id {} does not match manifest",
                           manifest.id, facet->plugin_id()));
        return;
    }
    if (ui_registry.is_registered(manifest.id)) return;
    ui_registry.register_facet(std::move(facet));
}

void register_builtin_plugins(std::span<const BuiltinPlugin> builtins,
                              const std::map<std::string, PluginUserSettings>& settings,
                              vfs::MountRegistry& registry, ui_plugins::UiRegistry& ui_registry,
                              plugin_catalog::PluginCatalog& catalog) {
    for (const BuiltinPlugin& builtin : builtins) {
        auto manifest = vfs::parse_plugin_manifest_json(builtin.factory->manifest_json());
        if (!manifest) {
            report(fmt::format("builtin plugin manifest invalid ({}): {}",
                               builtin.factory->plugin_id(), manifest.error().message));
            continue;
        }
        // Worked out before the manifest is moved into the catalog on the next step.
        const bool enabled = effective_plugin_enabled(manifest->id, false, settings);
        if (!catalog.register_plugin(std::move(*manifest), false, enabled, false)) {
            // The manifest has been moved from by now, so the id comes from the factory.
            report(fmt::format("builtin plugin catalog skipped: id {} already registered",
                               builtin.factory->plugin_id()));
            continue;
        }
        // A disabled plugin stays listed in the catalog but reaches neither registry.
        if (enabled) activate_builtin_plugin(builtin.factory, builtin.ui, registry, ui_registry);
    }
}

}  // namespace orvane::core::plugin_runtime
