/*
 * Builds navigation locations from a mount's URI, a directory and a volume, and compares them.
 */
#include "orvane/core/panel/nav_location.hpp"

#include "orvane/vfs/mount.hpp"

namespace orvane::core::nav_location {

NavLocation NavLocation::make(const vfs::Mount& mount, const vfs::VPath& cwd,
                              std::uint64_t active_volume) {
    return NavLocation{mount.uri(), cwd, std::nullopt, active_volume};
}

// Leaves focused_entry out, so two visits with different highlighted rows still match.
bool NavLocation::same_place(const NavLocation& other) const {
    return mount_uri == other.mount_uri && cwd == other.cwd && active_volume == other.active_volume;
}

}  // namespace orvane::core::nav_location
