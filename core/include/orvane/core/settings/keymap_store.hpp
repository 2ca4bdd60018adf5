#pragma once

// keymap.json: the user's changes to the default key map, kept as a normalised delta per
// key context and chord, and the bindings in force computed from defaults and delta.
// Chords are texts in the UI framework's notation ("cmd-shift-c"), compared exactly.
// Synchronous, no state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

// The only version read and written.
inline constexpr std::uint32_t kKeymapVersion = 1;

// One row of a key map: an action of a key context and its chords (an empty chord is none).
struct KeymapBinding {
    std::string context;
    std::string action;
    std::vector<std::string> chords;
    friend bool operator==(const KeymapBinding&, const KeymapBinding&) = default;
};

struct KeymapContext {
    std::string context;
    // Chord to action id, or null for a chord that is unbound; ordered byte-wise.
    std::map<std::string, std::optional<std::string>> bindings;
    friend bool operator==(const KeymapContext&, const KeymapContext&) = default;
};

struct KeymapFile {
    std::uint32_t version = kKeymapVersion;
    std::vector<KeymapContext> keymap;
    friend bool operator==(const KeymapFile&, const KeymapFile&) = default;
};

// The written form (keymap_text).
std::ostream& operator<<(std::ostream& os, const KeymapFile& file);

struct KeyConflict {
    std::string chord;
    std::vector<std::string> actions;  // the actions that already use the chord
    friend bool operator==(const KeyConflict&, const KeyConflict&) = default;
};

// ---- The file; `override_path` replaces keymap.json in the profile directory

// Version 1; each context once, none unnamed, in name order; no empty chord; an empty
// action id becomes null; a later entry for the same context and chord wins.
KeymapFile normalize_keymap(const KeymapFile& file);

// The normalised key map of a valid version-1 text; none otherwise.
std::optional<KeymapFile> parse_keymap(std::string_view text);
// The stored key map, or the empty one when there is none that can be used.
KeymapFile load_keymap(const std::optional<std::filesystem::path>& override_path = std::nullopt);

// The written form of the normalised key map.
std::string keymap_text(const KeymapFile& file);
// Writes the normalised key map atomically; success without writing when there is no path.
// A context, chord or action that is not UTF-8 cannot be stored: the save fails with
// InvalidData naming it, and the file stays as it was.
std::expected<void, vfs_types::IoError> save_keymap(
    const KeymapFile& file,
    const std::optional<std::filesystem::path>& override_path = std::nullopt);

// ---- Key maps in use

// What to store so that `effective(defaults, ...)` gives `edited`: default chords no row
// of their context uses any more become null; chords added to a row (among its first
// three) bind to that row's action. Rows without a default counterpart add nothing.
KeymapFile delta(std::span<const KeymapBinding> defaults, std::span<const KeymapBinding> edited);

// One row per default row, in order, with the stored changes applied and at most three
// chords.
std::vector<KeymapBinding> effective(std::span<const KeymapBinding> defaults,
                                     const KeymapFile& file);

// For each proposed chord, the actions of the other rows of the context that already
// use it.
std::vector<KeyConflict> chord_conflicts(std::span<const KeymapBinding> rows,
                                         std::string_view context, std::string_view action,
                                         std::span<const std::string> chords);

}  // namespace orvane::core
