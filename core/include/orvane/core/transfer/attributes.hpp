#pragma once

// Which attributes of a source a copy carries over: permissions, dates and owner, each
// when its preserve flag (under preserve_attributes) is on and the destination mount can
// take it.
//
// Threads: runs on the worker thread; reads the flags under the shared lock, which it
// holds for nothing else.

#include <optional>

#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::transfer {

// The change to apply to the copy of an entry with the source record, or none when it
// would set nothing. The capabilities are the destination mount's own.
std::optional<vfs::MetadataChange> preserved_metadata(const SharedState& shared,
                                                      const vfs::Mount& dst_fs,
                                                      const vfs::EntryStat& source);

}  // namespace orvane::core::transfer
