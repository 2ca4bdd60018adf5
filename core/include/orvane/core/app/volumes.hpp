#pragma once

// The volume list every panel carries (one connect entry per file-system plug-in that
// offers one) and the place a panel goes when it has nowhere else: the home directory of
// the local disk. Both read the registry; the caller holds or owns it.

#include <cstddef>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::core::app {

// One connect entry per factory, in registration order, for the first protocol that has
// the volume-connect flag and a URI scheme: "{scheme}://{home}/tmp/{plug-in id}", labelled
// "Connect: {plug-in name}". The home directory is "/" when it cannot be determined.
std::vector<panel::VolumeEntry> build_volume_list(const vfs::MountRegistry& registry);

struct FallbackLocation {
    panel::MountRef mount;
    vfs::VPath path = vfs::VPath::root();
    std::size_t volume = 0;
};

// The local mount at the home directory: the root when the home directory cannot be
// determined or is no valid path.
FallbackLocation plugin_fallback_location(const vfs::MountRegistry& registry);

}  // namespace orvane::core::app
