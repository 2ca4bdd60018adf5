#pragma once

// The host side of orvane:host/container-file: the file a container protocol is opened on,
// as a resource of the plug-in instance. Each handle stands for one shared ContainerFile;
// the open lends one for the guest's `open` call, and `duplicate` gives the guest handles
// of its own that outlive it. A guest's read streams pull their chunks only while it reads.
//
// Before a plug-in sees a container file, `readable_without_plugins` makes sure that its
// reads never enter a plug-in: those run under the store lock of the reading instance,
// where another guest call is refused.
//
// Threads: the imports run on the thread that calls into the plug-in, under its store
// lock. The table of files behind the handles is shared by every instance and locked
// only for a lookup, an insert or an erase.

#include <cstdint>
#include <expected>
#include <memory>

#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/vfs/container_file.hpp"

namespace orvane::plugin_host::vfs {

// "orvane:host/container-file#descriptor"; dropping an owned handle releases its file.
component::ResourceTypeRef container_file_type();

// Defines the interface's instance, its resource and the four functions.
std::expected<void, Error> link_container_file(component::Linker& linker);

// Puts the file into the host's table as an owned handle and gives its index; the caller
// drops it with Instance::drop once the call it was lent to has returned.
uint32_t add_container_file(component::HandleTable& table,
                            std::shared_ptr<const ::orvane::vfs::ContainerFile> file);

// Files that some handle still holds, in every instance.
size_t live_container_files();

// The file itself unless its reads would call into a plug-in (a DescriptorFile over a
// plug-in's descriptor); then a copy of its bytes in an unnamed file of the per-user
// private folder of preview exports, which is gone once the last holder lets it go, or
// the process ends. A directory is not copied: it answers as a directory with no bytes. Fails with the read's error, or Other "cannot copy the container:
// <why>" when the folder or the copy cannot be made.
vfs_types::FsResult<std::shared_ptr<const ::orvane::vfs::ContainerFile>> readable_without_plugins(
    std::shared_ptr<const ::orvane::vfs::ContainerFile> file);

}  // namespace orvane::plugin_host::vfs
