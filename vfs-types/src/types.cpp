/*
 * Narrows stats to the fields a mask asks for, tells whether a stat change would alter anything,
 * and converts filesystem hints to and from text. Both hint functions index one name table by the
 * enum's numeric value, so the table and the enum must keep the same order.
 */
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs_types {

namespace {

// The assertion below catches a missing or extra name, but not two names in swapped order.
constexpr std::string_view kHintNames[] = {
    "paginated-list",   "lazy-metadata",   "move-via-copy",   "no-host-trash",
    "preview-export",   "network-status",  "read-only-mount", "stream-backed",
    "nested-container", "sequential-read", "random-access",
};
static_assert(std::size(kHintNames) == static_cast<std::size_t>(FsHint::RandomAccess) + 1);

}  // namespace

// is_dir has no mask bit here, so it survives even mask 0.
DescriptorStat filter_descriptor_stat(DescriptorStat stat, StatMask mask) {
    if (!(mask & stat_mask::size)) stat.size.reset();
    if (!(mask & stat_mask::times)) {
        stat.atime.reset();
        stat.mtime.reset();
        stat.btime.reset();
        stat.ctime.reset();
    }
    if (!(mask & stat_mask::mode)) stat.chmod.reset();
    if (!(mask & stat_mask::owner)) stat.owner.reset();
    if (!(mask & stat_mask::group)) stat.group.reset();
    if (!(mask & stat_mask::mime)) stat.mime_type.reset();
    if (!(mask & stat_mask::symlink_target)) stat.symlink_target.reset();
    return stat;
}

// An id counts by presence, not value: gid 0 is a change.
bool StatChange::changes_something() const {
    return chmod || uid || gid || !atime.is_no_change() || !mtime.is_no_change() ||
           !btime.is_no_change() || !ctime.is_no_change();
}

// No range check: hint must be a declared enumerator.
std::string_view fs_hint_name(FsHint hint) {
    return kHintNames[static_cast<std::size_t>(hint)];
}

std::optional<FsHint> fs_hint_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kHintNames); ++i) {
        if (kHintNames[i] == name) return static_cast<FsHint>(i);
    }
    return std::nullopt;
}

}  // namespace orvane::vfs_types
