#include "orvane/vfs/local_fs.hpp"

namespace orvane::vfs {

std::shared_ptr<const HostNativeDescriptor> local_root_descriptor() {
    auto fields = std::make_shared<HostNativeFields>();
    fields->root = "/";
    fields->label = "/";
    fields->capabilities = vfs_types::FsCapabilities::all();
    fields->paths_are_host_paths = true;
    fields->allow_trash = true;
    return std::make_shared<const HostNativeDescriptor>(std::move(fields), "/");
}

FsExpected<std::shared_ptr<Mount>> mount_local_file(std::string id) {
    vfs_types::FsInfo info;
    info.kind = vfs_types::FsKind::Local;
    // The descriptor is given the same set, so what the mount reports matches it; change both
    // together.
    info.capabilities = vfs_types::FsCapabilities::all();
    return std::make_shared<Mount>(std::move(id), "file:///", local_root_descriptor(),
                                   std::move(info));
}

}  // namespace orvane::vfs
