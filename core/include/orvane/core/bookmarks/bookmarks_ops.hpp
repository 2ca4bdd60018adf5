#pragma once

// The changes of a bookmark tree: one BookmarkMutation (move, remove, add a group, add a
// place, rename) applied in memory, and the choice of a parent for a new group. Callers
// save the tree themselves.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/core/bookmarks/bookmark_types.hpp"

namespace orvane::core::bookmarks_ops {

using bookmarks_store::BookmarkNode;
using bookmarks_store::BookmarkTarget;

enum class BookmarkMovePosition : std::uint8_t {
    Before = 0,  // in the target's list, just before it
    After = 1,   // in the target's list, just after it
    Into = 2,    // the target group's last child
};

struct BookmarkMutation {
    // Moves a node with its subtree next to or into another node.
    struct Move {
        std::string node_id;
        std::string target_id;
        BookmarkMovePosition position = BookmarkMovePosition::Before;
        friend bool operator==(const Move&, const Move&) = default;
    };
    // Removes nodes, each with its subtree, in list order.
    struct Remove {
        std::vector<std::string> ids;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    // Adds an empty group (labelled "Folder" without a label; a new UUID without an id).
    struct AddGroup {
        std::optional<std::string> parent_id;
        std::optional<std::string> label;
        std::optional<std::string> id;
        friend bool operator==(const AddGroup&, const AddGroup&) = default;
    };
    // Adds a place with a new UUID and optionally gives it a slot.
    struct AddPlace {
        std::string label;
        BookmarkTarget target;
        std::optional<std::string> parent_id = std::nullopt;
        std::optional<std::uint8_t> slot = std::nullopt;
        bool replace_slot = false;
        friend bool operator==(const AddPlace&, const AddPlace&) = default;
    };
    // Sets a node's label to the given text with White_Space trimmed.
    struct Rename {
        std::string id;
        std::string label;
        friend bool operator==(const Rename&, const Rename&) = default;
    };

    std::variant<Move, Remove, AddGroup, AddPlace, Rename> value;
    friend bool operator==(const BookmarkMutation&, const BookmarkMutation&) = default;
};

class BookmarkOpError {
  public:
    enum Kind : std::uint8_t {
        NotFound,        // a named node is missing; for adds also a missing or place parent
        Invalid,         // a move onto itself, an empty rename, a refused slot number, ...
        IntoOwnSubtree,  // a move whose target lies inside the moved node
        NotAGroup,       // a move Into a place
        InvalidPath,     // an added place whose path is not a valid in-mount path
        SlotTaken,       // an added place asked for a slot another node holds
    };

    BookmarkOpError(Kind kind) : kind_(kind) {}  // NOLINT: implicit, for payload-free cases
    static BookmarkOpError slot_taken(std::string occupant_id, std::uint8_t slot);

    Kind kind() const { return kind_; }
    // SlotTaken only: the holder and the slot.
    const std::string& occupant_id() const { return occupant_id_; }
    std::uint8_t slot() const { return slot_; }

    std::string to_string() const;
    friend bool operator==(const BookmarkOpError&, const BookmarkOpError&) = default;

  private:
    Kind kind_;
    std::string occupant_id_;
    std::uint8_t slot_ = 0;
};

std::ostream& operator<<(std::ostream& os, const BookmarkOpError& error);

// Applies the mutation. A failure may leave partial effects: the nodes a Remove took out
// before it met a missing id, and a place an AddPlace added before its slot was refused.
std::expected<void, BookmarkOpError> apply_mutation(std::vector<BookmarkNode>& tree,
                                                    BookmarkMutation mutation);

// Where a new group goes for the selected node.
struct NewGroupParent {
    bool valid = false;                    // false: the selection is not in the tree
    std::optional<std::string> parent_id;  // when valid: a group's id, or none for the top

    static NewGroupParent top_level() { return {true, std::nullopt}; }
    static NewGroupParent group(std::string id) { return {true, std::move(id)}; }
    static NewGroupParent none() { return {}; }
    friend bool operator==(const NewGroupParent&, const NewGroupParent&) = default;
};

// No selection: the top level. A group: that group. A place: the group that holds it, or
// the top level for a top-level place. A selection that is not in the tree: none.
NewGroupParent new_group_parent_id(const std::vector<BookmarkNode>& tree,
                                   const std::optional<std::string>& selected_id);

}  // namespace orvane::core::bookmarks_ops
