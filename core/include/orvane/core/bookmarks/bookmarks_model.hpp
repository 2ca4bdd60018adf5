#pragma once

// The bookmarks as the application state holds them: the tree (when it could be loaded),
// whether bookmarks are available for this run, and the load error still to be shown.
// Availability is decided once, at construction; there is no reload from disk.
//
// Changes are made only while bookmarks are usable (available and loaded), and each
// change that took effect rewrites bookmarks.yml; a failed write is dropped and the
// in-memory tree keeps the change. Texts for the user (toasts, the load notice) are
// handed back to the caller. Owned by the UI thread; no locking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/bookmarks/bookmark_tree.hpp"
#include "orvane/core/bookmarks/bookmark_types.hpp"
#include "orvane/core/bookmarks/bookmarks_flatten.hpp"
#include "orvane/core/bookmarks/bookmarks_ops.hpp"

namespace orvane::core::bookmarks_store {

using bookmarks_flatten::BookmarkVisibleRow;
using bookmarks_ops::BookmarkMutation;
using bookmarks_ops::BookmarkOpError;
using bookmarks_ops::NewGroupParent;

class BookmarksModel {
  public:
    using MutationResult = std::expected<void, BookmarkOpError>;

    // What mutate_bookmarks_ui gives: the result, and the toast that replaces the pending
    // one (only for a taken slot).
    struct UiMutation {
        MutationResult result;
        std::optional<std::string> toast;
    };

    // ---- Construction

    // load_state of the file (none: bookmarks.yml in the profile directory); later saves
    // go to the same file.
    static BookmarksModel load(std::optional<std::filesystem::path> explicit_file = std::nullopt);

    // A model over a load's outcome: a state makes bookmarks available, an error disables
    // them and is kept for take_bookmarks_load_notice.
    BookmarksModel(std::expected<BookmarksState, BookmarksLoadError> loaded,
                   std::optional<std::filesystem::path> explicit_file);

    // ---- State

    bool bookmarks_available() const { return available_; }
    const std::optional<BookmarksState>& bookmarks() const { return bookmarks_; }
    const std::optional<BookmarksLoadError>& bookmarks_load_error() const { return load_error_; }
    // Available and loaded: the condition of every change.
    bool usable() const { return available_ && bookmarks_.has_value(); }

    // ---- Changes

    // Nothing and success while not usable. Otherwise apply_mutation, and a save after a
    // success and whenever the tree changed, also when the mutation then failed: a place
    // added before its slot was refused, and nodes a Remove took out before a missing id,
    // reach the disk too.
    MutationResult mutate_bookmarks(BookmarkMutation mutation);

    // mutate_bookmarks; a SlotTaken failure comes with the toast "Bookmark slot %{n} is
    // already assigned". The error is returned either way.
    UiMutation mutate_bookmarks_ui(BookmarkMutation mutation);

    // assign_slot while usable, saved on success. While not usable: success, nothing done.
    std::expected<void, SlotError> assign_slot(std::string_view id, bool enable, std::uint8_t slot,
                                               bool replace);

    // toggle_group_expanded while usable, saved when it reports a change.
    bool toggle_group_expanded(std::string_view id);

    // Expands the node when it is a collapsed group; saves and gives true then.
    bool ensure_bookmark_group_expanded(std::string_view id);

    // Expands every collapsed group above the node (not the node itself); saves and gives
    // true when one was expanded. False for a missing node.
    bool ensure_bookmark_visible_in_tree(std::string_view id);

    // ---- Queries (absent or false without a tree)

    const BookmarkNode* find_node(std::string_view id) const;
    // The first node in walk order holding the slot; none for an invalid slot.
    const BookmarkNode* slot_holder(std::uint8_t slot) const;

    std::optional<std::string> bookmark_node_label(std::string_view id) const;
    std::optional<std::string> bookmark_slot_occupant_id(std::uint8_t slot) const;
    // No valid parent without a tree.
    NewGroupParent bookmarks_new_group_parent(const std::optional<std::string>& selected_id) const;
    // A group with at least one child.
    bool bookmark_group_delete_needs_confirm(std::string_view id) const;

    // The id of the usable place that best matches the location: same mount ("file:///"
    // standing for an absent or empty one) and same path, byte for byte; a place with the
    // location's focused entry beats one without a focused entry; among equals the first
    // in walk order. None while not usable or without a location.
    std::optional<std::string> bookmark_place_id_for_location(
        const std::optional<BookmarkTarget>& location) const;

    // ---- Notices

    // "Bookmarks disabled: {reason}" the first time after a failed load; none afterwards
    // and after a successful load.
    std::optional<std::string> take_bookmarks_load_notice();
    // "Bookmarks are unavailable" while bookmarks are not available.
    std::optional<std::string> bookmarks_unavailable_toast() const;

    // ---- Lists (empty without a tree; the picker then holds its root row alone)

    std::vector<BookmarkVisibleRow> bookmark_visible_rows(
        const std::optional<std::string>& scope) const;
    std::vector<BookmarkVisibleRow> bookmark_visible_rows_search(
        const std::optional<std::string>& scope, std::string_view query) const;
    std::vector<BookmarkVisibleRow> bookmark_group_picker_visible_rows(
        std::string_view root_title) const;

  private:
    // Writes the tree; a failure is dropped, the tree in memory stays as it is.
    void save_dropping_errors() const;

    std::optional<BookmarksState> bookmarks_;
    std::optional<BookmarksLoadError> load_error_;
    bool available_ = false;
    std::optional<std::filesystem::path> file_;
};

}  // namespace orvane::core::bookmarks_store
