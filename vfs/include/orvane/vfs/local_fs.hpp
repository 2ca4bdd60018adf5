#pragma once

#include <memory>
#include <string>

#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/native_descriptor.hpp"

namespace orvane::vfs {

// The local disk's root descriptor: host path "/", label "/", no icon, every capability,
// mount paths taken as host paths, removals may use the desktop Trash.
std::shared_ptr<const HostNativeDescriptor> local_root_descriptor();

// The local disk as a mount: the given id, URI "file:///", a local file system with all
// six capabilities and no hints. Never fails.
FsExpected<std::shared_ptr<Mount>> mount_local_file(std::string id);

}  // namespace orvane::vfs
