/*
 * Opens a path relative to a descriptor by driving the open stream itself, so callers get a plain
 * result or a filesystem error.
 */
#include "orvane/vfs/open_at_blocking.hpp"

#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs {

FsExpected<std::shared_ptr<const vfs_types::Descriptor>> open_at_blocking(
    const vfs_types::Descriptor& descriptor, std::string_view path, vfs_types::OpenFlags open_flags,
    vfs_types::DescriptorFlags flags, const std::optional<vfs_types::StatChange>& change) {
    auto stream = descriptor.open_at(path, open_flags, flags, change);
    auto ready = vfs_types::drive_open(*stream, {}, {});
    // The drive's error is converted here to match the return type; returning early keeps the
    // dereference of ready below valid.
    if (!ready) return std::unexpected(to_fs_error(std::move(ready).error()));
    return std::move(ready->descriptor);
}

}  // namespace orvane::vfs
