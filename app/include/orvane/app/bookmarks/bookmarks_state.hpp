#pragma once

// What the root view keeps of the bookmarks popover and the add-bookmark dialog between
// openings: the views, made on first use, the owner they share, and the records of the
// confirmations over them. The root view holds one; the root view's bookmark operations
// (bookmarks/) read and write it.
//
// UI thread only.

#include <QPointer>
#include <array>
#include <memory>
#include <optional>

#include "orvane/app/view_state.hpp"

namespace orvane::app::bookmarks {

class BookmarksOwner;
class BookmarksListHost;
class AddBookmarkDialogHost;

struct BookmarksState {
    // The overlays a confirmation covers, restored when it closes.
    std::array<std::optional<Overlay>, 2> remembered_overlays;
    // The pending confirmation of the ModalDialog overlay.
    std::optional<ModalRecord> modal_dialog;
    // Set while the delete-group alert is up: no second one opens.
    bool delete_group_dialog_open = false;
    // The load notice of bookmarks.yml shows once per run.
    bool load_notice_shown = false;
    // What the views ask of the root view; made with the popover's view.
    std::unique_ptr<BookmarksOwner> owner;
    QPointer<BookmarksListHost> list_host;
    QPointer<AddBookmarkDialogHost> add_dialog_host;
};

}  // namespace orvane::app::bookmarks
