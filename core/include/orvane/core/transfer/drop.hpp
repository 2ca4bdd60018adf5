#pragma once

// Host paths dropped onto a panel from another application, as paths of the local mount.

#include <filesystem>
#include <span>
#include <vector>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::transfer {

// One VPath per host path, in order; the first path that VPath::from_host_path refuses
// gives its error and nothing else (the paths after it are not looked at).
vfs::FsExpected<std::vector<vfs::VPath>> external_paths_to_vpaths(
    std::span<const std::filesystem::path> paths);

}  // namespace orvane::core::transfer
