/*
 * Applies one change to the bookmark tree: move, remove, add a group or place, or rename.
 * apply_mutation picks the handler by the type held in the mutation, and the handler edits the
 * tree in place and returns an error value on failure. Removing several ids and adding a place
 * with a slot can fail after part of the change is done, so a caller must not take an error to
 * mean that the tree is unchanged. Nodes are found by id again after a list has changed, since
 * pointers into it may no longer hold.
 */
#include "orvane/core/bookmarks/bookmarks_ops.hpp"

#include <ostream>

#include "orvane/core/bookmarks/bookmark_tree.hpp"
#include "orvane/core/text.hpp"
#include "orvane/core/uuid.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::bookmarks_ops {

namespace {

using bookmarks_store::BookmarkKind;
using bookmarks_store::find_node;
using Result = std::expected<void, BookmarkOpError>;

std::unexpected<BookmarkOpError> failed(BookmarkOpError e) {
    return std::unexpected(std::move(e));
}

bool contains_id(const std::vector<BookmarkNode>& nodes, std::string_view id) {
    return find_node(nodes, id) != nullptr;
}

// Takes the node out of its list. One list level is scanned completely before the child
// lists of that level are searched, in order.
std::optional<BookmarkNode> detach(std::vector<BookmarkNode>& nodes, std::string_view id) {
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->id == id) {
            // Moved out before the erase, which shifts later nodes over this position and makes
            // the iterator invalid.
            BookmarkNode node = std::move(*it);
            nodes.erase(it);
            return node;
        }
    }
    for (BookmarkNode& node : nodes)
        if (node.children)
            if (auto found = detach(*node.children, id)) return found;
    return std::nullopt;
}

// The list that holds the node, and its index there.
std::pair<std::vector<BookmarkNode>*, std::size_t> holder_of(std::vector<BookmarkNode>& nodes,
                                                             std::string_view id) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].id == id) return {&nodes, i};
        // A null list means that the node was not in this branch.
        if (nodes[i].children)
            if (auto found = holder_of(*nodes[i].children, id); found.first) return found;
    }
    return {nullptr, 0};
}

// The group a new node is appended to; NotFound for a missing parent or a place.
std::expected<BookmarkNode*, BookmarkOpError> parent_group(std::vector<BookmarkNode>& tree,
                                                           const std::string& parent_id) {
    BookmarkNode* parent = find_node(tree, parent_id);
    if (!parent || !parent->is_group()) return std::unexpected(BookmarkOpError::NotFound);
    // Creates the missing list so that callers can append without checking.
    if (!parent->children) parent->children.emplace();
    return parent;
}

// The checks come before the detach, so a move they refuse leaves the tree as it was.
Result move(std::vector<BookmarkNode>& tree, BookmarkMutation::Move m) {
    if (m.node_id == m.target_id) return failed(BookmarkOpError::Invalid);
    const BookmarkNode* node = find_node(tree, m.node_id);
    const BookmarkNode* target = find_node(tree, m.target_id);
    if (!node || !target) return failed(BookmarkOpError::NotFound);
    // A target inside the moved node would be taken out along with it, leaving no position to
    // insert at. This holds for before and after as well as into.
    if (node->children && contains_id(*node->children, m.target_id))
        return failed(BookmarkOpError::IntoOwnSubtree);
    if (m.position == BookmarkMovePosition::Into && target->is_place())
        return failed(BookmarkOpError::NotAGroup);

    // From here on the node and target pointers may dangle, so the target is searched for again by
    // id.
    std::optional<BookmarkNode> moved = detach(tree, m.node_id);
    if (!moved) return failed(BookmarkOpError::NotFound);
    if (m.position == BookmarkMovePosition::Into) {
        if (BookmarkNode* group = find_node(tree, m.target_id)) {
            if (!group->children) group->children.emplace();
            group->children->push_back(std::move(*moved));
            // Opens the group so that it shows the node it received.
            group->expanded = true;
            return {};
        }
    } else if (auto [list, index] = holder_of(tree, m.target_id); list) {
        // The index is taken after the detach, so moves within one list come out right: in a, b,
        // c, moving a after c leaves b, c with c at 1, and inserting at 2 gives b, c, a.
        const std::size_t at = m.position == BookmarkMovePosition::After ? index + 1 : index;
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), std::move(*moved));
        return {};
    }
    // If the target cannot be found again, the node goes to the end of the top level instead of
    // being lost, and the error is still reported.
    tree.push_back(std::move(*moved));
    return failed(BookmarkOpError::Invalid);
}

Result remove(std::vector<BookmarkNode>& tree, const BookmarkMutation::Remove& m) {
    // Ids are taken in order and the first unknown one stops the loop, with earlier removals kept.
    // A group takes its subtree with it, so listing a group and then its child fails at the child.
    for (const std::string& id : m.ids)
        if (!detach(tree, id)) return failed(BookmarkOpError::NotFound);
    return {};
}

Result add_group(std::vector<BookmarkNode>& tree, BookmarkMutation::AddGroup m) {
    BookmarkNode group;
    group.id = m.id ? std::move(*m.id) : new_uuid_v4();
    group.kind = BookmarkKind::group;
    // The default applies to an absent label; an empty one is stored as given.
    group.label = m.label ? std::move(*m.label) : std::string("Folder");
    group.children.emplace();
    if (!m.parent_id) {
        tree.push_back(std::move(group));
        return {};
    }
    auto parent = parent_group(tree, *m.parent_id);
    if (!parent) return failed(parent.error());
    (*parent)->children->push_back(std::move(group));
    (*parent)->expanded = true;
    return {};
}

Result add_place(std::vector<BookmarkNode>& tree, BookmarkMutation::AddPlace m) {
    // bookmarks.yml holds text: a path that is not UTF-8 would be written as another path.
    if (m.target.path.empty() || !vfs_types::is_valid_utf8(m.target.path) ||
        !vfs::VPath::make(std::string_view(m.target.path)))
        return failed(BookmarkOpError::InvalidPath);
    // A focused entry that is not UTF-8 is dropped, and the place then stands for the folder
    // alone.
    if (m.target.focused_entry && !vfs_types::is_valid_utf8(*m.target.focused_entry))
        m.target.focused_entry.reset();
    BookmarkNode place;
    place.id = new_uuid_v4();
    place.kind = BookmarkKind::place;
    place.label = std::move(m.label);
    place.target = std::move(m.target);
    // Copied because the place is moved into the tree before its slot is assigned.
    const std::string id = place.id;
    if (!m.parent_id) {
        tree.push_back(std::move(place));
    } else {
        // The parent keeps its expanded flag here, whereas adding a group opens the parent.
        auto parent = parent_group(tree, *m.parent_id);
        if (!parent) return failed(parent.error());
        (*parent)->children->push_back(std::move(place));
    }
    // The slot comes last because assign_slot finds the node by id in the tree. If it is refused,
    // the new place stays in the tree without a slot and the error is returned.
    if (m.slot) {
        auto assigned = bookmarks_store::assign_slot(tree, id, true, *m.slot, m.replace_slot);
        if (!assigned) {
            const bookmarks_store::SlotError& e = assigned.error();
            if (e.kind() == bookmarks_store::SlotError::Taken)
                return failed(BookmarkOpError::slot_taken(e.occupant_id(), e.slot()));
            // A slot out of range ends up here and is reported as Invalid.
            return failed(BookmarkOpError::Invalid);
        }
    }
    return {};
}

Result rename(std::vector<BookmarkNode>& tree, const BookmarkMutation::Rename& m) {
    // A label of nothing but white space is refused; otherwise the trimmed text is stored.
    const std::string_view label = text::trim_white_space(m.label);
    if (label.empty()) return failed(BookmarkOpError::Invalid);
    BookmarkNode* node = find_node(tree, m.id);
    if (!node) return failed(BookmarkOpError::NotFound);
    node->label = std::string(label);
    return {};
}

}  // namespace

BookmarkOpError BookmarkOpError::slot_taken(std::string occupant_id, std::uint8_t slot) {
    BookmarkOpError e(SlotTaken);
    e.occupant_id_ = std::move(occupant_id);
    e.slot_ = slot;
    return e;
}

std::string BookmarkOpError::to_string() const {
    switch (kind_) {
        case NotFound:
            return "bookmark not found";
        case Invalid:
            return "invalid bookmark change";
        case IntoOwnSubtree:
            return "cannot move a bookmark into itself";
        case NotAGroup:
            return "target is not a group";
        case InvalidPath:
            return "invalid bookmark path";
        case SlotTaken:
            return "slot " + std::to_string(slot_) + " is held by " + occupant_id_;
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const BookmarkOpError& error) {
    return os << error.to_string();
}

std::expected<void, BookmarkOpError> apply_mutation(std::vector<BookmarkNode>& tree,
                                                    BookmarkMutation mutation) {
    // The handlers for moving and adding receive the request by move, since they take strings or a
    // target out of it; the other two just read it.
    struct Apply {
        std::vector<BookmarkNode>& tree;
        Result operator()(BookmarkMutation::Move& m) { return move(tree, std::move(m)); }
        Result operator()(BookmarkMutation::Remove& m) { return remove(tree, m); }
        Result operator()(BookmarkMutation::AddGroup& m) { return add_group(tree, std::move(m)); }
        Result operator()(BookmarkMutation::AddPlace& m) { return add_place(tree, std::move(m)); }
        Result operator()(BookmarkMutation::Rename& m) { return rename(tree, m); }
    };
    return std::visit(Apply{tree}, mutation.value);
}

// With no selection the new group goes to the top level, with a group selected it goes inside, and
// with a place selected it goes beside that place. An unknown id gives none.
NewGroupParent new_group_parent_id(const std::vector<BookmarkNode>& tree,
                                   const std::optional<std::string>& selected_id) {
    if (!selected_id) return NewGroupParent::top_level();
    const std::vector<std::string> chain = bookmarks_store::path_to_node(tree, *selected_id);
    if (chain.empty()) return NewGroupParent::none();
    // Not null, because the chain for the same id was not empty.
    const BookmarkNode* selected = find_node(tree, *selected_id);
    if (selected->is_group()) return NewGroupParent::group(*selected_id);
    if (chain.size() == 1) return NewGroupParent::top_level();
    // The chain ends with the place itself, so its parent is second to last: g1, g2, p gives g2.
    return NewGroupParent::group(chain[chain.size() - 2]);
}

}  // namespace orvane::core::bookmarks_ops
