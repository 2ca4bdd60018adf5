#pragma once

// bookmarks.yml in the profile directory: read once when the application state is built
// (or seeded on the first run), repaired as it is read, and rewritten whole after every
// change. Runs on the caller's thread (the UI thread); there are no locks and no
// background writes.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "orvane/core/bookmarks/bookmark_types.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core::bookmarks_store {

using vfs_types::IoError;
using SlotSet = std::set<std::uint8_t>;

// The explicit file when given, otherwise bookmarks.yml in the profile directory; none
// when there is no profile directory.
std::optional<std::filesystem::path> bookmarks_path(
    const std::optional<std::filesystem::path>& explicit_file = std::nullopt);

// Reads and repairs the file. Without a path: the seeded tree, never written. A missing
// file: the seeded tree, written at once (Io with the write's error when that fails). Any
// other metadata or read failure, and text that is not UTF-8: Io. A text the reader
// refuses: Parse. A version other than 1: UnsupportedVersion. The repaired tree is not
// written back here.
std::expected<BookmarksState, BookmarksLoadError> load_state(
    const std::optional<std::filesystem::path>& explicit_file = std::nullopt);

// Rewrites the whole file from the tree (version 1), creating missing parent folders and
// replacing the file atomically (through a link, which stays a link). Without a path:
// success, nothing written.
std::expected<void, IoError> save(
    const std::vector<BookmarkNode>& tree,
    const std::optional<std::filesystem::path>& explicit_file = std::nullopt);

// The load's clean-up pass, in pre-order: a node whose id was seen is dropped with its
// subtree; a slot outside 1 to 10 or already used is removed; a place loses its children
// and expansion, and goes into invalid_place_ids when its target is missing or its path is
// empty or not an in-mount path (its target stays as it is); a group loses its target and
// always gets a children list.
std::vector<BookmarkNode> sanitize_nodes(std::vector<BookmarkNode> nodes, IdSet& seen_ids,
                                         SlotSet& used_slots, IdSet& invalid_place_ids);

// The first-run tree: Home, Documents, Downloads, Desktop and Applications in slots 1 to 5,
// then the desktop's sidebar bookmarks that lead elsewhere, all at the top level, each
// with a new UUID.
BookmarksState autoseed_state();

}  // namespace orvane::core::bookmarks_store
