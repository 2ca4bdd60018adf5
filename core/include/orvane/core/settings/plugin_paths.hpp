#pragma once

// Where plug-in files are looked for, and the path operations on the extra locations of
// the settings. All functions compute afresh at each call and may run on any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

// ---- The two plug-in folders

// <data directory>/plugins; empty without a data directory. Nothing creates it.
std::optional<std::filesystem::path> user_plugins_path();
// The same as user_plugins_path.
std::optional<std::filesystem::path> user_plugins_dir();
// The install's plug-in folder: the running executable's path up two levels, then
// share/orvane/plugins (so /usr/bin/orvane gives /usr/share/orvane/plugins). Empty when
// the executable path cannot be read, has fewer than two parent levels, or the folder is
// not an existing directory (links followed).
std::optional<std::filesystem::path> bundled_plugins_dir();

// ---- Extra locations

// "~" is the home directory ("/" without one); "~/rest" is the home directory joined with
// rest (unchanged without a home directory); any other text is taken as it is.
std::filesystem::path expand_plugin_path(std::string_view location);

// The locations to store: each expanded; blank ones, the user plug-in folder and any whose
// canonical form was met before are dropped. The kept paths are the expanded ones, in order.
std::vector<std::filesystem::path> normalize_plugin_paths(std::span<const std::string> locations);

// ---- Path order

// Whether two paths have the same components ("/a//b/" and "/a/b" do); nothing is resolved.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Orders paths component by component, each component byte-wise.
bool path_component_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::core
