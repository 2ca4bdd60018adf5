/*
 * Builds bookmark places and groups from short calls, so that a test can write a whole tree as one
 * nested expression, and turns a tree back into a single line for comparison and failure messages.
 * Ids are taken as given, so keeping them unique is up to the caller.
 */
#pragma once

// Small builders for bookmark trees in tests, and a readable dump of one.

#include <optional>
#include <string>
#include <vector>

#include "orvane/core/bookmarks/bookmark_types.hpp"

namespace orvane::core::bookmarks_testing {

using bookmarks_store::BookmarkKind;
using bookmarks_store::BookmarkNode;
using bookmarks_store::BookmarkTarget;

inline BookmarkTarget local(std::string path, std::optional<std::string> focused = std::nullopt) {
    return BookmarkTarget{std::nullopt, std::move(path), std::move(focused)};
}

inline BookmarkNode place(std::string id, std::optional<BookmarkTarget> target,
                          std::optional<std::string> label = std::nullopt,
                          std::optional<std::uint8_t> slot = std::nullopt) {
    BookmarkNode n;
    n.id = std::move(id);
    n.kind = BookmarkKind::place;
    n.label = std::move(label);
    n.slot = slot;
    n.target = std::move(target);
    return n;
}

// Shorthand without label or slot; to give either, pass local(path) to the overload above.
inline BookmarkNode place(std::string id, std::string path) {
    return place(std::move(id), local(std::move(path)));
}

// The child list is set even when it is empty, so group("g", {}) dumps as "g[]".
inline BookmarkNode group(std::string id, std::vector<BookmarkNode> children, bool expanded = false,
                          std::optional<std::string> label = std::nullopt,
                          std::optional<std::uint8_t> slot = std::nullopt) {
    BookmarkNode n;
    n.id = std::move(id);
    n.kind = BookmarkKind::group;
    n.label = std::move(label);
    n.slot = slot;
    n.children = std::move(children);
    n.expanded = expanded;
    return n;
}

// "id" for a place, "id[...]" for a group with its children, "+" after an expanded group,
// "#n" for a slot: "a#1 G+[b c]".
inline std::string shape(const std::vector<BookmarkNode>& nodes) {
    std::string out;
    for (const BookmarkNode& n : nodes) {
        if (!out.empty()) out += ' ';
        out += n.id;
        if (n.slot) out += "#" + std::to_string(*n.slot);
        if (n.is_group()) {
            if (n.expanded) out += '+';
            // "-" stands for a group whose child list is absent, to tell it from an empty list,
            // "[]".
            out += "[" + (n.children ? shape(*n.children) : std::string("-")) + "]";
        }
    }
    return out;
}

}  // namespace orvane::core::bookmarks_testing
