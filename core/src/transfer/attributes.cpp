/*
 * Works out which attributes of a source go to its copy: those the run's settings ask for and the
 * destination mount can set.
 */
#include "orvane/core/transfer/attributes.hpp"

namespace orvane::core::transfer {

std::optional<vfs::MetadataChange> preserved_metadata(const SharedState& shared,
                                                      const vfs::Mount& dst_fs,
                                                      const vfs::EntryStat& source) {
    const vfs_types::FsCapabilities& can = dst_fs.fs_info().capabilities;
    // The lock is held to the return, so all the switches are read from one state.
    auto inner = shared->lock();
    if (!inner->preserve_attributes) return std::nullopt;
    vfs::MetadataChange change;
    if (inner->preserve_permissions && can.chmod) change.mode = source.mode;
    if (inner->preserve_timestamps && can.set_times) {
        change.modified = source.modified;
        change.created = source.created;
    }
    if (inner->preserve_owner && can.chown) {
        if (source.owner) change.uid = source.owner->id;
        if (source.group) change.gid = source.group->id;
    }
    // An empty change becomes nullopt, so a caller has nothing to apply.
    if (change.empty()) return std::nullopt;
    return change;
}

}  // namespace orvane::core::transfer
