#pragma once

// Where the program keeps the user's files. Every function computes its path afresh from
// the environment at each call; nothing here creates, caches or (apart from the resource
// plug-in folder) tests anything. May be called from any thread.
//
//   data directory     $XDG_DATA_HOME/Orvane when XDG_DATA_HOME is absolute,
//                      otherwise <home>/.local/share/Orvane
//   profile directory  <data directory>/profiles/default
//   home directory     HOME when set and not empty, otherwise the user database entry of
//                      the real user id; none when neither gives a non-empty path

#include <filesystem>
#include <functional>
#include <optional>

namespace orvane::core {

// ---- Directories

std::optional<std::filesystem::path> home_dir();
// Empty when there is no home directory (and XDG_DATA_HOME is not absolute).
std::optional<std::filesystem::path> data_dir();
// Empty when data_dir is empty.
std::optional<std::filesystem::path> profile_dir();

// ---- Store files
// The override, when given, is returned unchanged (also without a home directory);
// otherwise the file in the profile directory, or empty when there is none.

std::optional<std::filesystem::path> history_path(
    const std::optional<std::filesystem::path>& override_path = std::nullopt);
std::optional<std::filesystem::path> keymap_path(
    const std::optional<std::filesystem::path>& override_path = std::nullopt);
std::optional<std::filesystem::path> layout_path(
    const std::optional<std::filesystem::path>& override_path = std::nullopt);
std::optional<std::filesystem::path> bookmarks_path(
    const std::optional<std::filesystem::path>& override_path = std::nullopt);
// settings.json has no override.
std::optional<std::filesystem::path> settings_path();

// ---- Replacing system queries in tests
// An empty function restores the system's query. Not for use while other threads call
// the functions above.

using PathQuery = std::function<std::optional<std::filesystem::path>()>;

// Replaces the user database lookup of the home directory.
void set_user_database_home_query(PathQuery query);
// Replaces the running executable's path (normally /proc/self/exe).
void set_executable_path_query(PathQuery query);

// The running executable's path through the current query; empty when it cannot be read.
std::optional<std::filesystem::path> executable_path();

}  // namespace orvane::core
