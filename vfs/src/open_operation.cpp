/*
 * Runs a protocol's open stream to its end and builds a Mount from the ready status it yields.
 * Each step hands its result to the next, and a failure comes back as an FsError in place of the
 * mount.
 */
#include "orvane/vfs/open_operation.hpp"

namespace orvane::vfs {

FsExpected<Mount> open_mount_blocking(const std::shared_ptr<const VfsProto>& proto,
                                      OpenSource source, MountTarget target,
                                      std::optional<std::string> plugin_id) {
    // target is passed without a move, as its id and uri are still needed for the Mount.
    StreamPtr<OpenStatus> stream = proto->open(std::move(source), target);
    return drive_to_mount(std::move(stream), std::move(target), std::move(plugin_id), {}, {});
}

FsExpected<Mount> drive_to_mount(StreamPtr<OpenStatus> stream, MountTarget target,
                                 std::optional<std::string> plugin_id,
                                 const vfs_types::OpenProgressFn& progress,
                                 const vfs_types::CancelFn& cancelled) {
    auto ready = vfs_types::drive_open(*stream, progress, cancelled);
    stream.reset();
    if (!ready) return std::unexpected(to_fs_error(std::move(ready).error()));
    return mount_from_ready(std::move(target), std::move(*ready), std::move(plugin_id));
}

FsExpected<Mount> mount_from_ready(MountTarget target, OpenStatus::Ready ready,
                                   std::optional<std::string> plugin_id) {
    // fs_info is dereferenced below, so a ready status without it must end here.
    if (!ready.fs_info)
        return std::unexpected(FsError::invalid_argument("mount open missing fs-info"));
    return Mount(std::move(target.id), std::move(target.uri), std::move(ready.descriptor),
                 std::move(*ready.fs_info), std::nullopt, std::move(plugin_id));
}

}  // namespace orvane::vfs
