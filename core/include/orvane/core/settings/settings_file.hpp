#pragma once

// settings.json: its records, the strict reader, the canonical writer and the update
// cycle that every save runs.
//
// There is no settings object in memory: every load reads and parses the file, every save
// reads it again, changes one part and rewrites the whole file. Loads may run on any
// thread; saves are serialised by one process-wide lock around the whole
// read-modify-write, so two saves never drop each other's change.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/settings/settings_types.hpp"
#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

using vfs_types::IoError;

// The only version the loaders use and the writer writes.
inline constexpr std::uint32_t kSettingsVersion = 4;

// ---- Records, fields in key order. Maps iterate (and are written) in key order.

struct PanelWidthsFile {
    std::map<std::string, float> left;
    std::map<std::string, float> right;
    friend bool operator==(const PanelWidthsFile&, const PanelWidthsFile&) = default;
};

struct ListColumnsFile {
    std::vector<std::string> visible;
    PanelWidthsFile widths;
    friend bool operator==(const ListColumnsFile&, const ListColumnsFile&) = default;
};

struct PluginsFile {
    std::optional<std::vector<std::string>> paths;
    std::optional<std::map<std::string, PluginUserSettings>> settings;
    friend bool operator==(const PluginsFile&, const PluginsFile&) = default;
};

struct PreviewFile {
    std::optional<std::uint64_t> text_max_bytes;
    friend bool operator==(const PreviewFile&, const PreviewFile&) = default;
};

struct DockProgressFile {
    std::optional<DockProgressMode> mode;
    std::optional<bool> scan;
    std::optional<bool> copy;
    std::optional<bool> move;
    std::optional<bool> delete_;  // "delete"
    friend bool operator==(const DockProgressFile&, const DockProgressFile&) = default;
};

struct DockFile {
    std::optional<DockProgressFile> progress;
    friend bool operator==(const DockFile&, const DockFile&) = default;
};

struct GlyphIconFile {
    std::optional<GlyphIconDisplay> display;
    friend bool operator==(const GlyphIconFile&, const GlyphIconFile&) = default;
};

struct AppearanceFile {
    std::optional<DockFile> dock;
    std::optional<GlyphIconFile> glyph_icon;
    std::optional<bool> hide_action_bar;
    std::optional<bool> hide_hotkey_hints;
    friend bool operator==(const AppearanceFile&, const AppearanceFile&) = default;
};

struct IntegratedTerminalFile {
    std::optional<bool> terminal_follows_panel;
    std::optional<bool> panel_follows_terminal;
    std::optional<bool> pass_hotkeys_to_terminal;
    std::optional<bool> focus_on_run;
    friend bool operator==(const IntegratedTerminalFile&, const IntegratedTerminalFile&) = default;
};

struct PanelFile {
    // Any JSON value is accepted in the file; only a string is kept.
    std::optional<std::string> fast_search;
    friend bool operator==(const PanelFile&, const PanelFile&) = default;
};

struct DebugFile {
    std::optional<bool> show_fps;
    friend bool operator==(const DebugFile&, const DebugFile&) = default;
};

// The parts of the document other than its version: what every save changes and writes.
struct SettingsData {
    std::optional<std::string> locale;
    std::optional<bool> show_hidden_files;
    std::optional<ListColumnsFile> list_columns;
    std::optional<PluginsFile> plugins;
    std::optional<PreviewFile> preview;
    std::optional<std::map<std::string, nlohmann::ordered_json>> previewers;
    std::optional<AppearanceFile> appearance;
    std::optional<IntegratedTerminalFile> integrated_terminal;
    std::optional<PanelFile> panel;
    std::vector<std::string> accepted_agreements;
    std::optional<DebugFile> debug;
    friend bool operator==(const SettingsData&, const SettingsData&) = default;
};

// The document as read: its version and its parts.
struct SettingsFile : SettingsData {
    std::uint32_t version = 0;
    friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

// ---- Text

// Reads a document strictly; any version in range is accepted. The whole text must be
// valid UTF-8.
std::expected<SettingsFile, vfs::json::JsonError> parse_settings_text(std::string_view text);

// The canonical text of a version-4 document holding `data`.
std::string settings_text(const SettingsData& data);

// ---- The file

// The document in the profile directory; nothing when there is no profile directory, the
// file is missing, unreadable, not UTF-8 or not accepted. Reports nothing.
std::optional<SettingsFile> read_settings_file();

// The parts of a usable (version-4) document, or the empty record.
SettingsData load_settings_for_update();

// Writes `data` as the whole settings.json. Fails with NotFound "no home dir" without a
// profile directory, or with the error of creating the folder or writing the file. A file
// that exists but cannot be used is first copied to the first free name of
// settings.json.bak, settings.json.bak.1, ... (with one line on standard error naming it);
// when that copy fails, nothing is written. A text that is not UTF-8 cannot be stored: the
// save fails with InvalidData naming it before anything is written or copied.
std::expected<void, IoError> write_settings_file(const SettingsData& data);

// One save: under the process-wide settings lock, load_settings_for_update, `change`,
// write_settings_file. Returns the write's result.
std::expected<void, IoError> update_settings(const std::function<void(SettingsData&)>& change);

}  // namespace orvane::core
