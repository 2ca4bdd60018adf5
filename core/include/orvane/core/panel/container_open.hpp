#pragma once

// Opening a container (an archive or another file opened as a file system) in a panel:
// the request the open-selected command stores and the work the hand-off runs.

#include <string>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/nav_location.hpp"
#include "orvane/vfs/container.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::panel {

struct ContainerOpenRequest {
    vfs::VPath container_path = vfs::VPath::root();
    // The protocol that claimed the container's name.
    vfs::ResolvedProto proto;
    // Where the panel was: its mount, directory and volume.
    nav_location::NavLocation origin;
    std::string entry_name;
    MountRef mount;
};

// What the container-open job needs: the file, the mount that holds it and the protocol.
struct ContainerOpenWork {
    vfs::VPath container_path = vfs::VPath::root();
    MountRef mount;
    vfs::ResolvedProto proto;
};

}  // namespace orvane::core::panel
