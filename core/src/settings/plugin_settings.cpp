/*
 * Reads and updates the stored per-plug-in entries, each holding an enabled flag and a grants
 * hash. Every change runs as a callback that update_settings calls with the record to edit, while
 * loading falls back to default settings. The effective_ functions let a stored entry override the
 * default passed by the caller.
 */
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"

namespace orvane::core {

namespace {

// The plug-in entries of the update record, created with the sections above them.
std::map<std::string, PluginUserSettings>& plugin_entries(SettingsData& data) {
    // Each section is created only when absent, because emplace on a filled optional would discard
    // the entries already there.
    if (!data.plugins) data.plugins.emplace();
    if (!data.plugins->settings) data.plugins->settings.emplace();
    return *data.plugins->settings;
}

const PluginUserSettings* find_entry(const std::map<std::string, PluginUserSettings>& entries,
                                     std::string_view plugin_id) {
    auto it = entries.find(std::string(plugin_id));
    return it == entries.end() ? nullptr : &it->second;
}

}  // namespace

PluginsSettings load_plugins_settings() {
    PluginsSettings out;
    auto file = read_settings_file();
    // A file with another version is treated like an absent one.
    if (!file || file->version != kSettingsVersion || !file->plugins) return out;
    if (file->plugins->paths) out.paths = std::move(*file->plugins->paths);
    if (file->plugins->settings) out.settings = std::move(*file->plugins->settings);
    return out;
}

bool effective_plugin_enabled(std::string_view plugin_id, bool disabled_by_default,
                              const std::map<std::string, PluginUserSettings>& entries) {
    const auto* entry = find_entry(entries, plugin_id);
    return entry ? entry->enabled : !disabled_by_default;
}

bool effective_wasm_plugin_enabled(std::string_view plugin_id, bool default_enabled,
                                   const std::map<std::string, PluginUserSettings>& entries) {
    const auto* entry = find_entry(entries, plugin_id);
    return entry ? entry->enabled : default_enabled;
}

SaveResult save_plugin_enabled(std::string_view plugin_id, bool enabled) {
    return update_settings([&](SettingsData& data) {
        // operator[] creates a missing entry, and on an existing one only the flag changes, so its
        // grants hash is kept.
        plugin_entries(data)[std::string(plugin_id)].enabled = enabled;
    });
}

SaveResult save_plugin_grants_approval(std::string_view plugin_id, std::string_view grants_hash,
                                       bool enabled) {
    return update_settings([&](SettingsData& data) {
        // Replaces the whole entry, so flag and hash are stored together in one update.
        plugin_entries(data).insert_or_assign(
            std::string(plugin_id), PluginUserSettings{enabled, std::string(grants_hash)});
    });
}

SaveResult remove_plugin_user_settings(std::span<const std::string> plugin_ids) {
    // Returning here keeps an empty list from starting an update, which would also create the
    // missing sections.
    if (plugin_ids.empty()) return {};
    return update_settings([&](SettingsData& data) {
        auto& entries = plugin_entries(data);
        for (const auto& id : plugin_ids)
            entries.erase(id);
    });
}

}  // namespace orvane::core
