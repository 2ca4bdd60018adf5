#pragma once

// The per-user folder that holds copies of previewed files exported for previewers that
// need a host path. Nobody but the user may enter it, so no other account can read the
// copies or plant links where an export is about to be written.
//
// May be called from any thread; the environment is read afresh at each call.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvane::platform {

// The folder name under the runtime directory.
inline constexpr std::string_view kPreviewDirName = "orvane-preview";

// $XDG_RUNTIME_DIR/orvane-preview when XDG_RUNTIME_DIR is an absolute path, else the
// folder "orvane-preview-{uid}" in the system temporary folder. Touches nothing.
std::filesystem::path preview_export_dir();

// The same choice from given values.
std::filesystem::path preview_export_dir_for(std::optional<std::string_view> runtime_dir,
                                             const std::filesystem::path& temp_dir, uid_t uid);

// Opens dir as a directory descriptor (close-on-exec), creating it with mode 0700 when
// it is missing. Fails with ELOOP when dir is a symbolic link, ENOTDIR when it is not a
// directory and EPERM when another user owns it. A folder of the user that others may
// enter loses group and other access. The caller closes the descriptor.
std::expected<int, std::error_code> open_private_dir(const std::filesystem::path& dir);

}  // namespace orvane::platform
