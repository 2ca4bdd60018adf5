#pragma once

// The object database of every repository object the plug-in opens, assembled by us in
// place of the library's own, so that damaged files on disk give errors and never a
// loop or a read past a mapped file. Asked in order:
//   1. one pack reader per pack whose index passed check_pack_index (a damaged index
//      leaves its pack out: its objects are then not found);
//   2. the checked loose reader (loose_objects.hpp);
//   3. the library's loose reader, which then only ever finds nothing;
// then the same for each folder of objects/info/alternates.
//
// The packs are those present when the repository object opened; pack_stamp tells when
// the set may have changed. Checked indexes are remembered process-wide by path, size,
// time and inode, under a mutex of their own; everything else is per call.

#include <git2.h>

#include <cstdint>
#include <expected>
#include <string>

namespace orvane::git_plugin {

// The repository's objects folder, without a trailing "/". Fails with the library's message.
std::expected<std::string, std::string> objects_folder(git_repository* repo);

// Gives repo the object database above. Fails with the library's message.
std::expected<void, std::string> install_object_database(git_repository* repo,
                                                         const std::string& objects_dir);

// Changes whenever a pack is added to or removed from objects_dir/pack.
std::uint64_t pack_stamp(const std::string& objects_dir);

// Changes also when a pack or pack index is rewritten in place, or the list of alternates,
// here or in an alternate: what an installed database holds open or chose from.
std::uint64_t object_store_stamp(const std::string& objects_dir);

}  // namespace orvane::git_plugin
