#pragma once

// The bookmark tree as flat, indented lists: the bookmarks list as the user left its groups
// open and shut, the same list narrowed by a search, and the group picker of the bookmark
// dialogs. Rows are built afresh from the tree on every call; nothing here changes it.
//
// Walk order is depth-first pre-order. A scope (optional group id) narrows a list to that
// group, shown open; a scope naming a place or no node gives an empty list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/bookmarks/bookmark_types.hpp"

namespace orvane::core::bookmarks_flatten {

using bookmarks_store::BookmarkKind;
using bookmarks_store::BookmarkNode;
using bookmarks_store::IdSet;

// The reserved id of the group picker's first row: the top level, no parent group.
inline constexpr std::string_view kPickerRootId = "__bookmark_picker_root__";

// What the file-type icon lookup needs besides the path.
struct BookmarkIconHint {
    std::string name;
    std::optional<std::string> mime;  // always absent in bookmark rows
    bool is_dir = false;
    friend bool operator==(const BookmarkIconHint&, const BookmarkIconHint&) = default;
};

struct BookmarkVisibleRow {
    std::string id;
    std::string label;
    // A local place's file, for its icon: the target path, joined with the focused entry.
    std::optional<std::filesystem::path> icon_path;
    std::optional<BookmarkIconHint> icon_hint;
    std::uint64_t depth = 0;
    std::optional<std::uint8_t> slot;
    BookmarkKind kind = BookmarkKind::place;
    // A place whose target cannot be used (its id is in invalid_place_ids).
    bool invalid = false;
    // Whether the row's children follow it in this list.
    bool expanded = false;
    // A group with at least one child (also when they are not listed).
    bool has_children = false;
    friend bool operator==(const BookmarkVisibleRow&, const BookmarkVisibleRow&) = default;
};

struct BookmarkGroupPickRow {
    std::string label;
    std::optional<std::string> parent_id;  // the group's own id; always present
    std::uint64_t depth = 0;
    friend bool operator==(const BookmarkGroupPickRow&, const BookmarkGroupPickRow&) = default;
};

// The node's label when not empty; else "Folder" for a group, "Place" for a place without
// a target, or the last "/"-separated segment of the target path with trailing "/" removed
// (the whole path when it has no "/", the empty text for "/").
std::string node_display_label(const BookmarkNode& node);

// The rows of nodes from `depth` on: each node, then the rows of an expanded group's
// children. A group is expanded when its flag is set or its id is `force_open_id`.
std::vector<BookmarkVisibleRow> flatten_visible(const std::vector<BookmarkNode>& nodes,
                                                std::uint64_t depth, const IdSet& invalid_place_ids,
                                                const std::optional<std::string>& force_open_id);

// The scoped list, narrowed to the nodes whose display label contains the query (White_Space
// trimmed, compared after full lower-casing), each with the groups above it shown open. A
// blank query gives the plain scoped list.
std::vector<BookmarkVisibleRow> flatten_visible_search(const std::vector<BookmarkNode>& tree,
                                                       const IdSet& invalid_place_ids,
                                                       const std::optional<std::string>& scope,
                                                       std::string_view query);

// The scoped list without a search.
std::vector<BookmarkVisibleRow> flatten_visible_scoped(const std::vector<BookmarkNode>& tree,
                                                       const IdSet& invalid_place_ids,
                                                       const std::optional<std::string>& scope);

// The root row (kPickerRootId, root_title) and then every group of the tree, open or shut,
// one level deeper than in the tree; places are left out.
std::vector<BookmarkVisibleRow> flatten_group_picker_visible(const std::vector<BookmarkNode>& tree,
                                                             std::string_view root_title);

// None for kPickerRootId (the top level); any other row id as it is.
std::optional<std::string> group_picker_parent_id(std::string_view row_id);

}  // namespace orvane::core::bookmarks_flatten
