/*
 * Searches and edits a bookmark tree whose nodes are stored by value in nested vectors. Lookups go
 * depth first, a node before its children, and hand out pointers into those vectors, so a pointer
 * must not be used after its list has grown or shrunk. Slot changes build on the lookups: they
 * check first, then clear the slot elsewhere and set it on one node. Failures come back as
 * SlotError values with the tree unchanged.
 */
#include "orvane/core/bookmarks/bookmark_tree.hpp"

#include <ostream>

namespace orvane::core::bookmarks_store {

namespace {

// Being a template on the list type, one body serves const and mutable trees, and the returned
// pointer is const exactly when the tree is.
template <class Nodes, class Pred>
auto* find_first(Nodes& nodes, const Pred& pred) {
    for (auto& node : nodes) {
        if (pred(node)) return &node;
        if (node.children)
            if (auto* found = find_first(*node.children, pred)) return found;
    }
    // The cast gives null the same pointer type as the returns above, which a deduced return type
    // requires. The call to front() is not evaluated, so an empty list is fine here.
    return static_cast<decltype(&nodes.front())>(nullptr);
}

bool path_to(const std::vector<BookmarkNode>& nodes, std::string_view id,
             std::vector<std::string>& chain) {
    for (const BookmarkNode& node : nodes) {
        // The id goes in before the test so that the wanted node ends the chain; it is popped
        // again once its whole branch has failed.
        chain.push_back(node.id);
        if (node.id == id) return true;
        if (node.children && path_to(*node.children, id, chain)) return true;
        chain.pop_back();
    }
    return false;
}

void clear_slot_except(std::vector<BookmarkNode>& nodes, std::uint8_t slot,
                       const BookmarkNode* keep) {
    for (BookmarkNode& node : nodes) {
        // The node to keep is recognised by address, not by id.
        if (&node != keep && node.slot == slot) node.slot.reset();
        if (node.children) clear_slot_except(*node.children, slot, keep);
    }
}

}  // namespace

const BookmarkNode* find_node(const std::vector<BookmarkNode>& tree, std::string_view id) {
    return find_first(tree, [id](const BookmarkNode& n) { return n.id == id; });
}

BookmarkNode* find_node(std::vector<BookmarkNode>& tree, std::string_view id) {
    return find_first(tree, [id](const BookmarkNode& n) { return n.id == id; });
}

const BookmarkNode* find_slot_holder(const std::vector<BookmarkNode>& tree, std::uint8_t slot) {
    if (!is_valid_slot(slot)) return nullptr;
    return find_first(tree, [slot](const BookmarkNode& n) { return n.slot == slot; });
}

std::vector<std::string> path_to_node(const std::vector<BookmarkNode>& tree, std::string_view id) {
    std::vector<std::string> chain;
    if (!path_to(tree, id, chain)) chain.clear();
    return chain;
}

SlotError SlotError::taken(std::string occupant_id, std::uint8_t slot) {
    SlotError e(Taken);
    e.occupant_id_ = std::move(occupant_id);
    e.slot_ = slot;
    return e;
}

std::string SlotError::to_string() const {
    switch (kind_) {
        case OutOfRange:
            return "slot out of range";
        case NotFound:
            return "bookmark not found";
        case Taken:
            return "slot " + std::to_string(slot_) + " is held by " + occupant_id_;
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const SlotError& error) {
    return os << error.to_string();
}

std::expected<void, SlotError> assign_slot(std::vector<BookmarkNode>& tree, std::string_view id,
                                           bool enable, std::uint8_t slot, bool replace) {
    // Taking a slot away ignores the slot and replace arguments, and succeeds even if the node had
    // none.
    if (!enable) {
        BookmarkNode* node = find_node(tree, id);
        if (!node) return std::unexpected(SlotError::NotFound);
        node->slot.reset();
        return {};
    }
    if (!is_valid_slot(slot)) return std::unexpected(SlotError::OutOfRange);
    // With slot 3 held by "a", assigning 3 to "b" fails with Taken, while assigning it to "a"
    // again passes.
    if (!replace)
        if (const BookmarkNode* holder = find_slot_holder(tree, slot); holder && holder->id != id)
            return std::unexpected(SlotError::taken(holder->id, slot));
    // The node is looked up before other holders are cleared, so an unknown id costs no one a
    // slot.
    BookmarkNode* node = find_node(tree, id);
    if (!node) return std::unexpected(SlotError::NotFound);
    clear_slot_except(tree, slot, node);
    node->slot = slot;
    return {};
}

// The result tells whether the id names a group, not whether the flag changed.
bool set_group_expanded(std::vector<BookmarkNode>& tree, std::string_view id, bool expanded) {
    BookmarkNode* node = find_node(tree, id);
    if (!node || !node->is_group()) return false;
    node->expanded = expanded;
    return true;
}

bool toggle_group_expanded(std::vector<BookmarkNode>& tree, std::string_view id) {
    BookmarkNode* node = find_node(tree, id);
    if (!node || !node->is_group()) return false;
    node->expanded = !node->expanded;
    return true;
}

}  // namespace orvane::core::bookmarks_store
