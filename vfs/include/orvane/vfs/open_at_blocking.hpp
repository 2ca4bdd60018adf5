#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::vfs {

// Opens the node at path (relative to descriptor) and waits for the outcome: the opened
// node's descriptor (its FsInfo is dropped), or the open's ErrorCode as an FsError. Blocks
// the calling thread; no progress reporting, no cancellation.
FsExpected<std::shared_ptr<const vfs_types::Descriptor>> open_at_blocking(
    const vfs_types::Descriptor& descriptor, std::string_view path, vfs_types::OpenFlags open_flags,
    vfs_types::DescriptorFlags flags, const std::optional<vfs_types::StatChange>& change);

}  // namespace orvane::vfs
