#pragma once

// The desktop's per-user folders as the XDG base-directory and user-dirs conventions name
// them. Everything is read afresh from the environment and the files at each call (GLib's
// own functions cache the first answer of the process). May be called from any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::platform {

// $XDG_CONFIG_HOME when it is an absolute path, otherwise <home>/.config; none when
// neither applies.
std::optional<std::filesystem::path> xdg_config_home(
    const std::optional<std::filesystem::path>& home);

// The folder that <config_home>/user-dirs.dirs gives for key ("XDG_DOCUMENTS_DIR",
// "XDG_DOWNLOAD_DIR", "XDG_DESKTOP_DIR", ...): a quoted value that is "$HOME" or starts
// with "$HOME/" (taken relative to home) or is absolute. None when the file, the key or a
// usable value is missing.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key,
                                                  const std::filesystem::path& home,
                                                  const std::filesystem::path& config_home);

// The same, read from the text of a user-dirs.dirs file.
std::optional<std::filesystem::path> parse_xdg_user_dir(std::string_view text, std::string_view key,
                                                        const std::filesystem::path& home);

}  // namespace orvane::platform
