#pragma once

// The open operations: turning a protocol's open-status stream into a Mount. Each blocks
// the calling thread until the outcome is known, waiting (not spinning) while the stream
// is pending; none needs an executor or holds a lock.

#include <memory>
#include <optional>
#include <string>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/factory.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs {

// Opens the source with the protocol and drives the stream to its end, ignoring progress
// and never cancelling.
FsExpected<Mount> open_mount_blocking(const std::shared_ptr<const VfsProto>& proto,
                                      OpenSource source, MountTarget target,
                                      std::optional<std::string> plugin_id);

// Drives the stream to its end: progress gets every in-progress item, cancelled is asked
// before every poll. A failed item, a cancellation or a stream that ends without a result
// gives its ErrorCode as an FsError ("open stream ended" for the last); a ready item goes
// to mount_from_ready. The stream is released before the function returns.
FsExpected<Mount> drive_to_mount(StreamPtr<OpenStatus> stream, MountTarget target,
                                 std::optional<std::string> plugin_id,
                                 const vfs_types::OpenProgressFn& progress,
                                 const vfs_types::CancelFn& cancelled);

// The mount of a ready item: the target's id and URI, the item's FsInfo and descriptor
// as root, the plug-in id. Fails with InvalidArgument "mount open missing fs-info" when
// the item carries no FsInfo.
FsExpected<Mount> mount_from_ready(MountTarget target, OpenStatus::Ready ready,
                                   std::optional<std::string> plugin_id);

}  // namespace orvane::vfs
