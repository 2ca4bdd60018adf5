#pragma once

// One load and one save operation per setting of settings.json.
//
// A load reads the file afresh and never fails: without a usable version-4 document, or
// where the key is absent, it gives the setting's default. A save is one run of the update
// cycle (settings_file.hpp): it rereads the file, changes its one part, rewrites the whole
// file and returns the write's result. Loads may run on any thread; saves are serialised.

#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/core/settings/settings_types.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

using SaveResult = std::expected<void, vfs_types::IoError>;

// ---- View, panel, preview, dock, terminal and debug settings

struct ListColumnsSettings {
    ui_model::ListColumnLayout layout;  // Size, Modified by default
    ColumnWidths widths;                // no stored widths by default
    friend bool operator==(const ListColumnsSettings&, const ListColumnsSettings&) = default;
};

bool load_show_fps();                                // false
FastSearchMode load_fast_search();                   // Fuzzy; the stored text compared exactly
ListColumnsSettings load_list_columns();             // unknown ids and "name" leave the layout
PreviewPolicy load_preview_policy();                 // 2 MiB
bool load_hide_action_bar();                         // false
bool load_hide_hotkey_hints();                       // false
GlyphIconDisplay load_glyph_icon_display();          // Left
DockProgressSettings load_dock_progress_settings();  // field by field
IntegratedTerminalSettings load_integrated_terminal_settings();  // field by field
// A copy of the previewer's stored value (of any kind); JSON null when none is stored.
nlohmann::ordered_json load_previewer_settings(std::string_view previewer_id);

SaveResult save_show_fps(bool show);
SaveResult save_fast_search(FastSearchMode mode);
// Replaces the stored columns whole; widths that are not finite are left out.
SaveResult save_list_columns(const ui_model::ListColumnLayout& layout, const ColumnWidths& widths);
// Stores normalize_plugin_paths of the locations; the plug-in entries stay.
SaveResult save_plugin_paths(std::span<const std::string> locations);
SaveResult save_hide_action_bar(bool hide);
SaveResult save_hide_hotkey_hints(bool hide);
SaveResult save_show_hidden_files(bool show);
SaveResult save_glyph_icon_display(GlyphIconDisplay display);
// Replaces the previewer's value whole; other previewers' values stay.
SaveResult save_previewer_settings(std::string_view previewer_id,
                                   const nlohmann::ordered_json& value);
SaveResult save_dock_progress_settings(const DockProgressSettings& settings);
SaveResult save_integrated_terminal_settings(const IntegratedTerminalSettings& settings);

// ---- Interface language

// ORVANE_LOCALE when it names a language, else the stored choice (of a document of any
// version), else the system's language.
i18n::Locale resolve_locale();
// The stored choice of a version-4 document.
std::optional<std::string> load_locale_override();
// Stores the choice unchanged, or removes it (automatic) when none is given.
SaveResult save_locale_override(const std::optional<std::string>& choice);

// ---- Accepted agreements; ids compare byte for byte

// Appends the id unless it is there already, and rewrites the file in either case.
SaveResult accept_agreement(std::string_view agreement_id);
bool has_accepted_agreement(std::string_view agreement_id);

// ---- Plug-in enablement and grant approvals

// The stored locations and entries; empty without a usable document.
PluginsSettings load_plugins_settings();
// The entry's flag; without an entry, enabled unless the plug-in is disabled by default.
bool effective_plugin_enabled(std::string_view plugin_id, bool disabled_by_default,
                              const std::map<std::string, PluginUserSettings>& entries);
// The entry's flag; without an entry, the default.
bool effective_wasm_plugin_enabled(std::string_view plugin_id, bool default_enabled,
                                   const std::map<std::string, PluginUserSettings>& entries);
// Sets the entry's flag (a new entry has no grants hash); an existing hash stays.
SaveResult save_plugin_enabled(std::string_view plugin_id, bool enabled);
// Replaces the entry whole with the flag and the approved hash.
SaveResult save_plugin_grants_approval(std::string_view plugin_id, std::string_view grants_hash,
                                       bool enabled);
// Removes the entries of the ids; an empty list neither reads nor writes the file.
SaveResult remove_plugin_user_settings(std::span<const std::string> plugin_ids);

}  // namespace orvane::core
