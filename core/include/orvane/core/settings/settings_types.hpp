#pragma once

// The values the setting accessors hand out and take. Plain values.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ui_model/list_column.hpp"

namespace orvane::core {

// The quick-search matching mode; stored as "fuzzy", "prefix", "contains".
enum class FastSearchMode : std::uint8_t { Fuzzy, Prefix, Contains };
// Where the file list shows a glyph icon; stored as "left", "overlay", "never".
enum class GlyphIconDisplay : std::uint8_t { Left, Overlay, Never };
// When the dock tile shows transfer progress; stored as "never", "always", "queued_only".
enum class DockProgressMode : std::uint8_t { Never, Always, QueuedOnly };

// The stored texts.
std::string_view to_string(FastSearchMode mode);
std::string_view to_string(GlyphIconDisplay display);
std::string_view to_string(DockProgressMode mode);
std::ostream& operator<<(std::ostream& os, FastSearchMode mode);
std::ostream& operator<<(std::ostream& os, GlyphIconDisplay display);
std::ostream& operator<<(std::ostream& os, DockProgressMode mode);

// For which kinds of work, and when, the dock tile shows progress.
struct DockProgressSettings {
    bool scan = true;
    bool copy = true;
    bool move = true;
    bool delete_ = true;  // deleting ("delete" in the file)
    DockProgressMode mode = DockProgressMode::Always;
    friend bool operator==(const DockProgressSettings&, const DockProgressSettings&) = default;
};

struct IntegratedTerminalSettings {
    bool terminal_follows_panel = false;
    bool panel_follows_terminal = false;
    bool pass_hotkeys_to_terminal = false;
    bool focus_on_run = false;
    friend bool operator==(const IntegratedTerminalSettings&,
                           const IntegratedTerminalSettings&) = default;
};

struct PreviewPolicy {
    // The largest file, in bytes, that the text preview reads.
    std::uint64_t text_max_bytes = 2097152;
    friend bool operator==(const PreviewPolicy&, const PreviewPolicy&) = default;
};

// The stored width of each column, per panel; a column without an entry has none.
struct ColumnWidths {
    std::map<ui_model::ListColumnId, float> left;
    std::map<ui_model::ListColumnId, float> right;
    friend bool operator==(const ColumnWidths&, const ColumnWidths&) = default;
};

// One plug-in's stored decisions: whether it runs, and the grants hash the user approved.
struct PluginUserSettings {
    bool enabled = false;
    std::optional<std::string> grants_hash;
    friend bool operator==(const PluginUserSettings&, const PluginUserSettings&) = default;
};

// The extra plug-in locations and the per-plug-in decisions, empty where nothing is stored.
struct PluginsSettings {
    std::vector<std::string> paths;
    std::map<std::string, PluginUserSettings> settings;
    friend bool operator==(const PluginsSettings&, const PluginsSettings&) = default;
};

}  // namespace orvane::core
