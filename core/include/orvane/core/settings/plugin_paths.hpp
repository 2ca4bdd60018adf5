#pragma once

// Where plug-in files are looked for, and the path operations on the extra locations of
// the settings. All functions compute afresh at each call and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/settings/semver.hpp"

namespace orvane::core {

// ---- The two plug-in folders

// <data directory>/plugins; empty without a data directory. Nothing creates it.
std::optional<std::filesystem::path> user_plugins_path();
// The same as user_plugins_path.
std::optional<std::filesystem::path> user_plugins_dir();
// The install's plug-in folder: "plugins" in the program's data folder, found from the
// running executable's folder through the install layout (platform::data_dir_from_binary, so
// /usr/bin/orvane gives /usr/share/orvane/plugins). Empty when the executable path cannot be
// read, the layout climbs above its root, or the folder is not an existing directory (links
// followed).
std::optional<std::filesystem::path> bundled_plugins_dir();

// ---- Extra locations

// "~" is the home directory ("/" without one); "~/rest" is the home directory joined with
// rest (unchanged without a home directory); any other text is taken as it is.
std::filesystem::path expand_plugin_path(std::string_view location);

// The locations to store: each expanded; blank ones, the user plug-in folder and any whose
// canonical form was met before are dropped. The kept paths are the expanded ones, in order.
std::vector<std::filesystem::path> normalize_plugin_paths(std::span<const std::string> locations);

// ---- Discovery. Problems with single files go to standard error; nothing fails.

// Where a plug-in file was found; a lower rank wins between equal versions.
enum class WasmPluginSource : std::uint8_t { User = 0, Settings = 1, Bundled = 2 };

struct WasmFileCandidate {
    std::filesystem::path path;     // as found, not resolved
    std::optional<SemVer> version;  // none when the manifest's version is not a semver
    WasmPluginSource source = WasmPluginSource::User;
};

// The plug-in files directly in the folder: regular files (links followed) whose name
// ends in ".wasm", exactly; sorted by path_component_less. Empty when it cannot be listed.
std::vector<std::filesystem::path> wasm_files_in_dir(const std::filesystem::path& dir);

// The plug-in files to load, one per plug-in id, sorted by path_component_less. Searched:
// the user plug-in folder, then each extra location (a .wasm file, or a folder), then
// the bundled plug-in folder; a file reached twice counts once, for the first place.
// Per id the newest version wins (pick_newest_candidate). A file whose manifest cannot
// be read is left out with "wasm plugin manifest skipped (<path>): <error>"; a version
// that is not a semver keeps the file without a version, with "wasm plugin version
// skipped (<path>): invalid semver '<version>'".
std::vector<std::filesystem::path> enumerate_wasm_files(std::span<const std::string> locations);

// The best of one plug-in id's candidates, in the order they were found: a version beats
// none, a higher version (build metadata included) beats a lower one, and between equal
// versions, or two without one, a lower source rank wins; otherwise the earlier stays.
std::optional<std::filesystem::path> pick_newest_candidate(
    std::span<const WasmFileCandidate> candidates);

// Whether the path lies inside the bundled plug-in folder (both resolved; the folder
// itself does not count). False when there is no such folder.
bool is_bundled_wasm_path(const std::filesystem::path& path);

// ---- Path order

// Whether two paths have the same components ("/a//b/" and "/a/b" do); nothing is resolved.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Orders paths component by component, each component byte-wise.
bool path_component_less(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the first components of `path` are those of `prefix`.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);
// The path with every link resolved, or the path itself when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

}  // namespace orvane::core
