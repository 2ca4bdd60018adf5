#pragma once

// NavLocation: one entry of a panel's navigation history. A plain value.

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/vfs/path.hpp"

namespace orvane::vfs {
class Mount;
}

namespace orvane::core::nav_location {

struct NavLocation {
    std::string mount_uri;
    vfs::VPath cwd = vfs::VPath::root();
    // The name of the row the cursor was on.
    std::optional<std::string> focused_entry;
    std::uint64_t active_volume = 0;

    // The mount's URI, the directory and the volume index, no focused entry.
    static NavLocation make(const vfs::Mount& mount, const vfs::VPath& cwd,
                            std::uint64_t active_volume);
    // Same URI, directory and volume; the focused entry does not count.
    bool same_place(const NavLocation& other) const;

    friend bool operator==(const NavLocation&, const NavLocation&) = default;
};

}  // namespace orvane::core::nav_location
