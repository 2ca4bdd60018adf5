#pragma once

// Lookups and small edits on a bookmark tree: finding nodes, quick slots and group
// expansion. Every lookup walks the tree depth-first in pre-order (a node, then its
// children, then its next sibling) and takes the first match; ids compare as exact text.
// Nothing here saves the tree.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/bookmarks/bookmark_types.hpp"

namespace orvane::core::bookmarks_store {

// ---- Lookups

// Slots 1 to 10 are valid; 0 and 11 to 255 are not.
constexpr bool is_valid_slot(std::uint8_t slot) {
    return static_cast<std::uint8_t>(slot - 1) < 10;
}

const BookmarkNode* find_node(const std::vector<BookmarkNode>& tree, std::string_view id);
BookmarkNode* find_node(std::vector<BookmarkNode>& tree, std::string_view id);

// The first node that holds the slot; none for an invalid slot number.
const BookmarkNode* find_slot_holder(const std::vector<BookmarkNode>& tree, std::uint8_t slot);

// The ids from the top level down to the node, the node's own id last; empty when missing.
std::vector<std::string> path_to_node(const std::vector<BookmarkNode>& tree, std::string_view id);

// ---- Quick slots

class SlotError {
  public:
    enum Kind : std::uint8_t {
        OutOfRange,  // the number is not a valid slot
        NotFound,    // no node has the id
        Taken,       // another node holds the slot
    };

    SlotError(Kind kind) : kind_(kind) {}  // NOLINT: implicit, for the payload-free cases
    static SlotError taken(std::string occupant_id, std::uint8_t slot);

    Kind kind() const { return kind_; }
    // Taken only: the holder and the slot.
    const std::string& occupant_id() const { return occupant_id_; }
    std::uint8_t slot() const { return slot_; }

    std::string to_string() const;
    friend bool operator==(const SlotError&, const SlotError&) = default;

  private:
    Kind kind_;
    std::string occupant_id_;
    std::uint8_t slot_ = 0;
};

std::ostream& operator<<(std::ostream& os, const SlotError& error);

// enable false: clears the node's slot (NotFound when missing; slot and replace unused).
// enable true: OutOfRange for an invalid slot; without replace, Taken when another node
// holds it; NotFound when the node is missing; otherwise every other holder loses the slot
// and the node gets it (in place of any slot it had).
std::expected<void, SlotError> assign_slot(std::vector<BookmarkNode>& tree, std::string_view id,
                                           bool enable, std::uint8_t slot, bool replace);

// ---- Group expansion
// True when the node is a group and its flag was set (or inverted), also when the value
// stays the same; a missing node or a place changes nothing and gives false.

bool set_group_expanded(std::vector<BookmarkNode>& tree, std::string_view id, bool expanded);
bool toggle_group_expanded(std::vector<BookmarkNode>& tree, std::string_view id);

}  // namespace orvane::core::bookmarks_store
