/*
 * Holds the loaded bookmark state and is the layer between callers and the tree functions. Loading
 * yields either a state or an error kept for a later notice. Changes go through the tree and
 * mutation functions and are then written to the file, while queries look up nodes or hand the
 * tree to the flattening code. Without a loaded state, queries return empty results and changes do
 * nothing.
 */
#include "orvane/core/bookmarks/bookmarks_model.hpp"

#include "orvane/core/bookmarks/bookmarks_store.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::core::bookmarks_store {

namespace {

std::string_view mount_or_local(const std::optional<std::string>& uri) {
    return uri && !uri->empty() ? std::string_view(*uri) : std::string_view("file:///");
}

// Score of a place for the location: 0 no match, 1 same folder, 2 same focused entry too.
int match_score(const BookmarkTarget& place, const BookmarkTarget& location) {
    if (mount_or_local(place.mount_uri) != mount_or_local(location.mount_uri)) return 0;
    if (place.path != location.path) return 0;
    // A place without a focused entry matches its folder whatever is focused there. One that names
    // "a.txt" scores 2 when "a.txt" is focused and 0 otherwise.
    if (!place.focused_entry || place.focused_entry->empty()) return 1;
    return place.focused_entry == location.focused_entry ? 2 : 0;
}

void best_match(const std::vector<BookmarkNode>& nodes, const IdSet& invalid,
                const BookmarkTarget& location, const BookmarkNode*& best, int& best_score) {
    for (const BookmarkNode& node : nodes) {
        if (node.is_place() && node.target && !invalid.contains(node.id)) {
            const int score = match_score(*node.target, location);
            // The strict comparison keeps the first of equal matches in tree order; starting from
            // 0, it also leaves out places that do not match.
            if (score > best_score) {
                best = &node;
                best_score = score;
            }
        }
        if (node.children) best_match(*node.children, invalid, location, best, best_score);
    }
}

}  // namespace

BookmarksModel BookmarksModel::load(std::optional<std::filesystem::path> explicit_file) {
    // Loading has its own statement so that the path is read before it is moved into the model.
    auto loaded = load_state(explicit_file);
    return BookmarksModel(std::move(loaded), std::move(explicit_file));
}

BookmarksModel::BookmarksModel(std::expected<BookmarksState, BookmarksLoadError> loaded,
                               std::optional<std::filesystem::path> explicit_file)
    : file_(std::move(explicit_file)) {
    if (loaded) {
        bookmarks_ = std::move(*loaded);
        available_ = true;
    } else {
        // The state stays unset here, which is what the queries below test for.
        load_error_ = std::move(loaded.error());
    }
}

// The result of the save is discarded: if writing fails, the change remains in memory and the
// caller is not told.
void BookmarksModel::save_dropping_errors() const {
    if (bookmarks_) (void)save(bookmarks_->tree, file_);
}

BookmarksModel::MutationResult BookmarksModel::mutate_bookmarks(BookmarkMutation mutation) {
    // An unusable model reports success without touching anything.
    if (!usable()) return {};
    std::vector<BookmarkNode>& tree = bookmarks_->tree;
    // A failed mutation can still have changed the tree: removing "a" and then an unknown id takes
    // "a" out before it fails. Comparing with this copy gets such a change saved too.
    const std::vector<BookmarkNode> before = tree;
    MutationResult result = bookmarks_ops::apply_mutation(tree, std::move(mutation));
    if (result || tree != before) save_dropping_errors();
    return result;
}

BookmarksModel::UiMutation BookmarksModel::mutate_bookmarks_ui(BookmarkMutation mutation) {
    UiMutation out{mutate_bookmarks(std::move(mutation)), std::nullopt};
    // Other errors remain in the result without a toast.
    if (!out.result && out.result.error().kind() == BookmarkOpError::SlotTaken)
        out.toast = i18n::messages::bookmarks_slot_taken(out.result.error().slot());
    return out;
}

std::expected<void, SlotError> BookmarksModel::assign_slot(std::string_view id, bool enable,
                                                           std::uint8_t slot, bool replace) {
    if (!usable()) return {};
    auto assigned = bookmarks_store::assign_slot(bookmarks_->tree, id, enable, slot, replace);
    if (assigned) save_dropping_errors();
    return assigned;
}

bool BookmarksModel::toggle_group_expanded(std::string_view id) {
    // The file is written only if the id named a group and its flag was flipped.
    if (!usable() || !bookmarks_store::toggle_group_expanded(bookmarks_->tree, id)) return false;
    save_dropping_errors();
    return true;
}

bool BookmarksModel::ensure_bookmark_group_expanded(std::string_view id) {
    if (!usable()) return false;
    BookmarkNode* node = bookmarks_store::find_node(bookmarks_->tree, id);
    // A group that is already open returns false and causes no write.
    if (!node || !node->is_group() || node->expanded) return false;
    node->expanded = true;
    save_dropping_errors();
    return true;
}

bool BookmarksModel::ensure_bookmark_visible_in_tree(std::string_view id) {
    if (!usable()) return false;
    // The chain runs from the top level down to the node and is empty for an unknown id. It holds
    // copies of the ids, so each ancestor is looked up again below.
    std::vector<std::string> chain = path_to_node(bookmarks_->tree, id);
    if (chain.empty()) return false;
    chain.pop_back();  // the node itself stays as it is
    bool changed = false;
    for (const std::string& ancestor : chain) {
        BookmarkNode* group = bookmarks_store::find_node(bookmarks_->tree, ancestor);
        if (group && group->is_group() && !group->expanded) {
            group->expanded = true;
            changed = true;
        }
    }
    // One write covers the whole chain; a node at the top level, or one below open groups, causes
    // none.
    if (changed) save_dropping_errors();
    return changed;
}

// The pointer leads into the model's own tree, so a later change to the bookmarks can invalidate
// it.
const BookmarkNode* BookmarksModel::find_node(std::string_view id) const {
    return bookmarks_ ? bookmarks_store::find_node(bookmarks_->tree, id) : nullptr;
}

const BookmarkNode* BookmarksModel::slot_holder(std::uint8_t slot) const {
    return bookmarks_ ? find_slot_holder(bookmarks_->tree, slot) : nullptr;
}

std::optional<std::string> BookmarksModel::bookmark_node_label(std::string_view id) const {
    const BookmarkNode* node = find_node(id);
    if (!node) return std::nullopt;
    return bookmarks_flatten::node_display_label(*node);
}

std::optional<std::string> BookmarksModel::bookmark_slot_occupant_id(std::uint8_t slot) const {
    const BookmarkNode* holder = slot_holder(slot);
    if (!holder) return std::nullopt;
    return holder->id;
}

NewGroupParent BookmarksModel::bookmarks_new_group_parent(
    const std::optional<std::string>& selected_id) const {
    if (!bookmarks_) return NewGroupParent::none();
    return bookmarks_ops::new_group_parent_id(bookmarks_->tree, selected_id);
}

bool BookmarksModel::bookmark_group_delete_needs_confirm(std::string_view id) const {
    const BookmarkNode* node = find_node(id);
    // An empty group can go without a question, and so can a place or an unknown id.
    return node && node->is_group() && node->children && !node->children->empty();
}

// Places listed as invalid are passed over. A place that also names the focused entry beats one
// for the folder alone, wherever they stand in the tree.
std::optional<std::string> BookmarksModel::bookmark_place_id_for_location(
    const std::optional<BookmarkTarget>& location) const {
    if (!usable() || !location) return std::nullopt;
    const BookmarkNode* best = nullptr;
    int best_score = 0;
    best_match(bookmarks_->tree, bookmarks_->invalid_place_ids, *location, best, best_score);
    if (!best) return std::nullopt;
    return best->id;
}

std::optional<std::string> BookmarksModel::take_bookmarks_load_notice() {
    if (!load_error_) return std::nullopt;
    const std::string reason = load_error_->to_string();
    // Clearing the error makes the notice appear once; later calls return nothing.
    load_error_.reset();
    return i18n::messages::bookmarks_load_failed(reason);
}

// Unlike the load notice, this one is returned again on each call while the bookmarks are
// unavailable.
std::optional<std::string> BookmarksModel::bookmarks_unavailable_toast() const {
    if (available_) return std::nullopt;
    return i18n::messages::bookmarks_unavailable();
}

std::vector<BookmarkVisibleRow> BookmarksModel::bookmark_visible_rows(
    const std::optional<std::string>& scope) const {
    if (!bookmarks_) return {};
    return bookmarks_flatten::flatten_visible_scoped(bookmarks_->tree,
                                                     bookmarks_->invalid_place_ids, scope);
}

std::vector<BookmarkVisibleRow> BookmarksModel::bookmark_visible_rows_search(
    const std::optional<std::string>& scope, std::string_view query) const {
    if (!bookmarks_) return {};
    return bookmarks_flatten::flatten_visible_search(bookmarks_->tree,
                                                     bookmarks_->invalid_place_ids, scope, query);
}

std::vector<BookmarkVisibleRow> BookmarksModel::bookmark_group_picker_visible_rows(
    std::string_view root_title) const {
    // A static empty tree lets the expression below bind to a reference instead of copying the
    // tree. Without a state the picker then shows just its root row.
    static const std::vector<BookmarkNode> kNoTree;
    return bookmarks_flatten::flatten_group_picker_visible(bookmarks_ ? bookmarks_->tree : kNoTree,
                                                           root_title);
}

}  // namespace orvane::core::bookmarks_store
