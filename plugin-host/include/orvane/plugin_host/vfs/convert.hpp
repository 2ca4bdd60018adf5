#pragma once

// Conversions between the plug-in interface's values and the host's descriptor types:
// error codes both ways, stats and their times, directory entries, stat changes, open
// statuses and file-system descriptions, and the packing of flags and masks.
//
// All are pure and none fails: a guest error the host has no case for travels as Other
// with the guest case's name; a time the host cannot hold saturates.

#include <cstdint>
#include <functional>
#include <memory>

#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::plugin_host::vfs::convert {

// ---- error codes

// The host case of a guest code; the eighteen guest cases without a host case become
// Other("ErrorCode::<Case>"), e.g. Other("ErrorCode::Deadlock").
vfs_types::ErrorCode error_code_from_guest(wit::ErrorCode code);
// The guest case that maps to the host case; Other keeps its optional text.
wit::ErrorCode error_code_to_guest(vfs_types::ErrorCode code);

// ---- times, stats and entries

// The host time of a guest time: nanoseconds of a billion or more carry into the seconds;
// a time past the host's last representable instant saturates there.
vfs_types::Timestamp host_time_from_guest(wit::Datetime time);
// The guest time of a host time, nanoseconds in [0, 1e9): the inverse of
// host_time_from_guest, so times before the epoch keep their negative seconds.
wit::Datetime guest_time_from_host(vfs_types::Timestamp time);

// The stat with the given directory flag; a directory has no size.
vfs_types::DescriptorStat descriptor_stat_from_guest(wit::FileStat stat, bool is_directory);
// The entry with its directory flag from the guest's type (directory or not) and its stat.
vfs_types::DirectoryEntry directory_entry_from_guest(wit::DirectoryEntry entry);
// The guest's stat change: timestamps converted, mode, owner and group ids copied.
wit::StatChange stat_change_to_guest(const vfs_types::StatChange& change);

// ---- open statuses

vfs_types::FsInfo fs_info_from_guest(const wit::FsInfo& info);

// Makes the host's node for the descriptor of a ready status; the caller decides what
// the node holds (instance, root, mount session).
using ReadyDescriptorFn = std::function<std::shared_ptr<const vfs_types::Descriptor>(
    wit::Own<wit::FsDescriptorResource> descriptor)>;

// The host's open status. Only a ready status calls make_descriptor, exactly once; its
// description is copied when present.
vfs_types::OpenStatus open_status_from_guest(wit::OpenStatus status,
                                             const ReadyDescriptorFn& make_descriptor);

// ---- flags and masks

wit::OpenFlags open_flags_to_guest(const vfs_types::OpenFlags& flags);
wit::DescriptorFlags descriptor_flags_to_guest(const vfs_types::DescriptorFlags& flags);
// Bit k into the k-th of the six booleans; higher bits are ignored.
vfs_types::DescriptorFlags descriptor_flags_from_guest(wit::DescriptorFlags flags);
wit::RemoveFlags remove_flags_to_guest(bool recursive, bool trash);
// The mask's low seven bits.
wit::StatFields stat_fields_to_guest(vfs_types::StatMask mask);

}  // namespace orvane::plugin_host::vfs::convert
