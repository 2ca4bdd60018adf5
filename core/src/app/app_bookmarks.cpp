/*
 * Gives callers of AppState one entry to the bookmarks. Most calls go straight to the bookmarks
 * model with their arguments and hand back its answer. Two places add state of AppState's own: a
 * change made from the UI may leave a message in pending_toast, and the active panel's mount, path
 * and cursor are turned into a bookmark target, which is also what the lookup of a matching place
 * is asked with.
 */
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::app {

using bookmarks_store::BookmarkMutation;
using MutationResult = bookmarks_store::BookmarksModel::MutationResult;

MutationResult AppState::mutate_bookmarks(BookmarkMutation mutation) {
    return bookmarks.mutate_bookmarks(std::move(mutation));
}

// Splits the model's answer: the result goes to the caller and the message, if there is one, into
// pending_toast. Without a message, a toast that is already waiting stays.
MutationResult AppState::mutate_bookmarks_ui(BookmarkMutation mutation) {
    bookmarks_store::BookmarksModel::UiMutation done =
        bookmarks.mutate_bookmarks_ui(std::move(mutation));
    if (done.toast) pending_toast = std::move(done.toast);
    return done.result;
}

std::expected<void, bookmarks_store::SlotError> AppState::assign_slot(std::string_view id,
                                                                      bool enable,
                                                                      std::uint8_t slot,
                                                                      bool replace) {
    return bookmarks.assign_slot(id, enable, slot, replace);
}

bool AppState::toggle_group_expanded(std::string_view id) {
    return bookmarks.toggle_group_expanded(id);
}

bool AppState::ensure_bookmark_group_expanded(std::string_view id) {
    return bookmarks.ensure_bookmark_group_expanded(id);
}

bool AppState::ensure_bookmark_visible_in_tree(std::string_view id) {
    return bookmarks.ensure_bookmark_visible_in_tree(id);
}

std::optional<std::string> AppState::bookmark_node_label(std::string_view id) const {
    return bookmarks.bookmark_node_label(id);
}

std::optional<std::string> AppState::bookmark_slot_occupant_id(std::uint8_t slot) const {
    return bookmarks.bookmark_slot_occupant_id(slot);
}

bookmarks_store::NewGroupParent AppState::bookmarks_new_group_parent(
    const std::optional<std::string>& selected_id) const {
    return bookmarks.bookmarks_new_group_parent(selected_id);
}

bool AppState::bookmark_group_delete_needs_confirm(std::string_view id) const {
    return bookmarks.bookmark_group_delete_needs_confirm(id);
}

std::optional<std::string> AppState::take_bookmarks_load_notice() {
    return bookmarks.take_bookmarks_load_notice();
}

std::optional<std::string> AppState::bookmarks_unavailable_toast() const {
    return bookmarks.bookmarks_unavailable_toast();
}

std::optional<bookmarks_store::BookmarkTarget> AppState::active_list_bookmark_location() const {
    const PanelState& p = panel(active_side);
    if (!p.active_tab_is_listing()) return std::nullopt;
    bookmarks_store::BookmarkTarget target;
    // A mount with another scheme, or with none at all, has to be named by its URI. For local
    // files mount_uri is left unset and the path alone names the place.
    if (p.mount->scheme() != "file") target.mount_uri = p.mount->uri();
    target.path = p.path.str();
    // The bound check comes first because the listing may be empty: with 0 entries, cursor 0 fails
    // it and nothing is indexed. On the parent row the target is the folder alone.
    if (p.cursor < p.entries.size() && !p.entries[p.cursor].is_parent)
        target.focused_entry = p.entries[p.cursor].name;
    return target;
}

// With a preview tab active the location is empty and is passed on as such, so the model decides
// the answer.
std::optional<std::string> AppState::bookmark_place_id_for_active_panel() const {
    return bookmarks.bookmark_place_id_for_location(active_list_bookmark_location());
}

std::vector<bookmarks_store::BookmarkVisibleRow> AppState::bookmark_visible_rows(
    const std::optional<std::string>& scope) const {
    return bookmarks.bookmark_visible_rows(scope);
}

std::vector<bookmarks_store::BookmarkVisibleRow> AppState::bookmark_visible_rows_search(
    const std::optional<std::string>& scope, std::string_view query) const {
    return bookmarks.bookmark_visible_rows_search(scope, query);
}

std::vector<bookmarks_store::BookmarkVisibleRow> AppState::bookmark_group_picker_visible_rows(
    std::string_view root_title) const {
    return bookmarks.bookmark_group_picker_visible_rows(root_title);
}

}  // namespace orvane::core::app
