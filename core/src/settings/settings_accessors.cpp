/*
 * Translates between the stored settings document and the values the program works with. Each load
 * reads the file again through usable_settings and falls back to a default when the file, the
 * section or the field is absent. Each save hands update_settings a small function that changes
 * its own part of the data, so the other parts of a usable document are kept. These functions
 * capture locals by reference, which works because update_settings runs them before it returns.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

using ui_model::ListColumnId;
using ui_model::ListColumnLayout;

namespace {

// read_settings_file also returns documents of another version. They are treated here like a
// missing file, so the loads give their defaults.
std::optional<SettingsFile> usable_settings() {
    auto file = read_settings_file();
    if (!file || file->version != kSettingsVersion) return std::nullopt;
    return file;
}

// The section is created only when absent, so saving one appearance field keeps its neighbours,
// such as the dock settings.
AppearanceFile& appearance_of(SettingsData& data) {
    if (!data.appearance) data.appearance.emplace();
    return *data.appearance;
}

// A width that is infinite or not a number is left out, so that column simply has no stored width
// at the next load.
std::map<std::string, float> stored_widths(const std::map<ListColumnId, float>& widths) {
    std::map<std::string, float> out;
    for (const auto& [column, width] : widths)
        if (std::isfinite(width)) out.emplace(column.id_str(), width);
    return out;
}

// Ids that name no column are skipped. If two ids stood for the same column, the later one in key
// order would win.
std::map<ListColumnId, float> column_widths(const std::map<std::string, float>& stored) {
    std::map<ListColumnId, float> out;
    for (const auto& [id, width] : stored)
        if (auto column = ListColumnId::from_id_str(id)) out.insert_or_assign(*column, width);
    return out;
}

}  // namespace

// ---- Loads

bool load_show_fps() {
    auto file = usable_settings();
    if (!file || !file->debug) return false;
    return file->debug->show_fps.value_or(false);
}

FastSearchMode load_fast_search() {
    auto file = usable_settings();
    if (!file || !file->panel || !file->panel->fast_search) return FastSearchMode::Fuzzy;
    const std::string& text = *file->panel->fast_search;
    if (text == "prefix") return FastSearchMode::Prefix;
    if (text == "contains") return FastSearchMode::Contains;
    // An unknown text ends here too, so a mistyped mode acts like an unset one.
    return FastSearchMode::Fuzzy;
}

ListColumnsSettings load_list_columns() {
    auto file = usable_settings();
    if (!file || !file->list_columns) return {};
    const ListColumnsFile& stored = *file->list_columns;
    ListColumnsSettings out;
    // The default columns are removed first, so a stored empty list stays empty instead of turning
    // into the defaults.
    out.layout.visible.clear();
    for (const auto& id : stored.visible) {
        auto column = ListColumnId::from_id_str(id);
        // Unknown ids and the Name column are skipped; the others keep their stored order, repeats
        // included.
        if (column && *column != ListColumnId::Name) out.layout.visible.push_back(*column);
    }
    out.widths.left = column_widths(stored.widths.left);
    out.widths.right = column_widths(stored.widths.right);
    return out;
}

PreviewPolicy load_preview_policy() {
    PreviewPolicy policy;
    auto file = usable_settings();
    if (file && file->preview && file->preview->text_max_bytes)
        policy.text_max_bytes = *file->preview->text_max_bytes;
    return policy;
}

bool load_hide_action_bar() {
    auto file = usable_settings();
    if (!file || !file->appearance) return false;
    return file->appearance->hide_action_bar.value_or(false);
}

bool load_hide_hotkey_hints() {
    auto file = usable_settings();
    if (!file || !file->appearance) return false;
    return file->appearance->hide_hotkey_hints.value_or(false);
}

GlyphIconDisplay load_glyph_icon_display() {
    auto file = usable_settings();
    if (!file || !file->appearance || !file->appearance->glyph_icon) return GlyphIconDisplay::Left;
    return file->appearance->glyph_icon->display.value_or(GlyphIconDisplay::Left);
}

DockProgressSettings load_dock_progress_settings() {
    DockProgressSettings out;
    auto file = usable_settings();
    if (!file || !file->appearance || !file->appearance->dock || !file->appearance->dock->progress)
        return out;
    const DockProgressFile& stored = *file->appearance->dock->progress;
    // Each field falls back on its own: a document that stores only the mode still gets the
    // struct's defaults for the four flags.
    out.scan = stored.scan.value_or(out.scan);
    out.copy = stored.copy.value_or(out.copy);
    out.move = stored.move.value_or(out.move);
    out.delete_ = stored.delete_.value_or(out.delete_);
    out.mode = stored.mode.value_or(out.mode);
    return out;
}

IntegratedTerminalSettings load_integrated_terminal_settings() {
    IntegratedTerminalSettings out;
    auto file = usable_settings();
    if (!file || !file->integrated_terminal) return out;
    const IntegratedTerminalFile& stored = *file->integrated_terminal;
    out.terminal_follows_panel = stored.terminal_follows_panel.value_or(false);
    out.panel_follows_terminal = stored.panel_follows_terminal.value_or(false);
    out.pass_hotkeys_to_terminal = stored.pass_hotkeys_to_terminal.value_or(false);
    out.focus_on_run = stored.focus_on_run.value_or(false);
    return out;
}

// A missing file, section or entry gives JSON null, which a caller cannot tell apart from a stored
// null.
nlohmann::ordered_json load_previewer_settings(std::string_view previewer_id) {
    auto file = usable_settings();
    if (!file || !file->previewers) return nullptr;
    auto it = file->previewers->find(std::string(previewer_id));
    if (it == file->previewers->end()) return nullptr;
    return it->second;
}

// ---- Saves

SaveResult save_show_fps(bool show) {
    // The whole debug section is replaced, so a field added to DebugFile would be reset by this
    // save unless it is carried over here.
    return update_settings([&](SettingsData& data) { data.debug = DebugFile{show}; });
}

SaveResult save_fast_search(FastSearchMode mode) {
    return update_settings(
        [&](SettingsData& data) { data.panel = PanelFile{std::string(to_string(mode))}; });
}

SaveResult save_list_columns(const ListColumnLayout& layout, const ColumnWidths& widths) {
    ListColumnsFile stored;
    for (const auto column : layout.visible)
        stored.visible.emplace_back(column.id_str());
    stored.widths.left = stored_widths(widths.left);
    stored.widths.right = stored_widths(widths.right);
    // The list is moved out of the local, which relies on update_settings calling the function no
    // more than once.
    return update_settings([&](SettingsData& data) { data.list_columns = std::move(stored); });
}

SaveResult save_plugin_paths(std::span<const std::string> locations) {
    std::vector<std::string> texts;
    // The paths must become valid UTF-8 text, because parse_settings_text refuses the whole
    // document otherwise.
    for (const auto& path : normalize_plugin_paths(locations))
        texts.push_back(vfs_types::utf8_lossy(path.native()));
    return update_settings([&](SettingsData& data) {
        // Only the paths are replaced; the per-plugin settings in the same section survive.
        if (!data.plugins) data.plugins.emplace();
        data.plugins->paths = std::move(texts);
    });
}

SaveResult save_hide_action_bar(bool hide) {
    return update_settings([&](SettingsData& data) { appearance_of(data).hide_action_bar = hide; });
}

SaveResult save_hide_hotkey_hints(bool hide) {
    return update_settings(
        [&](SettingsData& data) { appearance_of(data).hide_hotkey_hints = hide; });
}

SaveResult save_show_hidden_files(bool show) {
    return update_settings([&](SettingsData& data) { data.show_hidden_files = show; });
}

SaveResult save_glyph_icon_display(GlyphIconDisplay display) {
    return update_settings(
        [&](SettingsData& data) { appearance_of(data).glyph_icon = GlyphIconFile{display}; });
}

SaveResult save_previewer_settings(std::string_view previewer_id,
                                   const nlohmann::ordered_json& value) {
    return update_settings([&](SettingsData& data) {
        if (!data.previewers) data.previewers.emplace();
        // The new value replaces the previewer's entry as a whole, without merging old keys;
        // entries of other previewers stay.
        data.previewers->insert_or_assign(std::string(previewer_id), value);
    });
}

SaveResult save_dock_progress_settings(const DockProgressSettings& settings) {
    // The values are matched by position with the fields of DockProgressFile. The four flags share
    // a type, so a changed field order would still compile and store them under the wrong keys.
    DockProgressFile progress{settings.mode, settings.scan, settings.copy, settings.move,
                              settings.delete_};
    return update_settings(
        [&](SettingsData& data) { appearance_of(data).dock = DockFile{std::move(progress)}; });
}

SaveResult save_integrated_terminal_settings(const IntegratedTerminalSettings& settings) {
    // Matched by position as well: four flags in the field order of IntegratedTerminalFile.
    IntegratedTerminalFile stored{settings.terminal_follows_panel, settings.panel_follows_terminal,
                                  settings.pass_hotkeys_to_terminal, settings.focus_on_run};
    return update_settings(
        [&](SettingsData& data) { data.integrated_terminal = std::move(stored); });
}

}  // namespace orvane::core
