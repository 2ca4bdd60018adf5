// The root view's add-bookmark dialog: its opening for the active listing, the add through
// bookmarks.yml (asking first when the preset slot is held) and its closing; the slot keys.

#include <QLineEdit>
#include <QPushButton>

#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "orvane/app/bookmarks/group_pick.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app {

namespace cmd = core::app::cmd;
namespace messages = i18n::messages;
using bookmarks::AddBookmarkDialogHost;
using core::bookmarks_ops::BookmarkMutation;

namespace {

constexpr const char* kAddBookmarkId = "add-bookmark";

template <class Case>
bool holds(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<Case>(*overlay);
}

}  // namespace

// Builds the host on the first call and returns the same one afterwards, so the button connections
// and the sync hook are made once. It starts hidden under the root view and moves into a dialog
// frame when opened.
AddBookmarkDialogHost* Orvane::add_bookmark_dialog_host() {
    if (!bookmarks_.add_dialog_host) {
        bookmarks_list_host();  // makes the owner both share
        bookmarks_.add_dialog_host = new AddBookmarkDialogHost(*bookmarks_.owner, this);
        bookmarks_.add_dialog_host->hide();
        QPointer<Orvane> self(this);
        QObject::connect(bookmarks_.add_dialog_host->ok_button(), &QPushButton::clicked, this,
                         [self] {
                             if (self) self->confirm_add_bookmark_dialog();
                         });
        QObject::connect(bookmarks_.add_dialog_host->cancel_button(), &QPushButton::clicked, this,
                         [self] {
                             if (self) self->close_add_bookmark_dialog();
                         });
        // Kept between openings, so its texts follow a language switch at every pass.
        on_sync([host = QPointer<AddBookmarkDialogHost>(bookmarks_.add_dialog_host)](
                    const AppSnapshot&) {
            if (host) host->sync_texts();
        });
    }
    return bookmarks_.add_dialog_host;
}

// Opens the dialog for the active listing, with the slot preset when one is given. It does nothing
// while another overlay is up, and when bookmarks are unavailable it queues a toast instead.
void Orvane::open_add_bookmark_dialog(std::optional<std::uint8_t> slot) {
    if (agreement_pending_ || overlay_) return;
    core::app::AppState* state = state_->state();
    MainWindow* window = window_host();
    if (!state || !window) return;
    if (!state_->snapshot_cached().bookmarks_available) {
        if (auto toast = state->bookmarks_unavailable_toast()) state->queue_toast(*toast);
        request_sync();
        return;
    }
    // A preview tab has no listing to bookmark.
    std::optional<core::bookmarks_store::BookmarkTarget> target = state->active_list_bookmark_location();
    if (!target) return;

    AddBookmarkDialogHost* host = add_bookmark_dialog_host();
    // The request and the folder rows are set before the frame opens. Confirming later reads the
    // target and slot from this request, not from the listing that is active by then.
    host->set_request(bookmarks::add_bookmark_request(std::move(*target), slot),
                      state->bookmark_group_picker_visible_rows(messages::bookmarks_group_root()));
    if (ui::KeySystem* keys = this->keys()) host->refresh_hints(keys->bindings(), show_hotkey_hints());
    QPointer<Orvane> self(this);
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kAddBookmarkId),
        .content = host,
        .on_ok =
            [self] {
                if (!self || !self->bookmarks_.add_dialog_host) return false;
                // Enter on the Folder field opens or closes its picker first.
                if (self->bookmarks_.add_dialog_host->group_field().toggle_popup()) return false;
                // The result is dropped and false returned in either case, because a successful
                // confirm has already closed the frame through close_add_bookmark_dialog.
                self->confirm_add_bookmark_dialog();
                return false;
            },
        .on_cancel =
            [self] {
                if (self) self->close_add_bookmark_dialog();
                return false;
            },
    });
    host->show();
    // Confirming and closing both test for this overlay value, so until it is set they return
    // without acting.
    overlay_ = AddBookmarkDialog{};
    host->name_input()->setFocus(Qt::OtherFocusReason);
    request_sync();
}

// Returns true only when the bookmark was added. An empty name or a failed mutation leaves the
// dialog open, and a held slot leads to a question and also returns false.
bool Orvane::confirm_add_bookmark_dialog() {
    if (!holds<AddBookmarkDialog>(overlay_) || !bookmarks_.add_dialog_host) return false;
    AddBookmarkDialogHost* host = bookmarks_.add_dialog_host;
    const std::string name = host->name();
    if (name.empty() || !host->request()) return false;
    core::app::AppState* state = state_->state();
    if (!state) return false;
    const bookmarks::AddBookmarkRequest& request = *host->request();
    BookmarkMutation::AddPlace place{name, request.target, host->group_field().selected_parent_id(),
                                     request.slot, false};
    if (request.slot && state->bookmark_slot_occupant_id(*request.slot)) {
        // The slot is taken out of the place and carried beside it. If slot 3 is held, the record
        // has a place without a slot plus the number 3, so the answer can still decide about the
        // slot.
        place.slot.reset();
        open_modal_dialog(AddWithSlotRecord{std::move(place), *request.slot});
        return false;
    }
    if (!state->mutate_bookmarks_ui(BookmarkMutation{std::move(place)})) return false;
    close_add_bookmark_dialog();
    request_sync();
    return true;
}

// Also works when the dialog is not the current overlay but is remembered in entry 0. In that case
// only the remembered entry is cleared and overlay_ stays as it is.
void Orvane::close_add_bookmark_dialog() {
    MainWindow* window = window_host();
    const bool remembered = bookmarks_.remembered_overlays[0] &&
                            holds<AddBookmarkDialog>(bookmarks_.remembered_overlays[0]);
    if (!holds<AddBookmarkDialog>(overlay_) && !remembered) return;
    if (AddBookmarkDialogHost* host = bookmarks_.add_dialog_host) {
        host->group_field().close_popup();
        // The host outlives its frame: it comes back to the root view, hidden.
        host->hide();
        host->setParent(this);
    }
    // Closes the top frame only if it is this dialog's, so another dialog lying above it stays
    // open. The host has been moved out by now and does not go away with the frame.
    if (window && window->dialogs().has_dialog() &&
        window->dialogs().top_id() == QLatin1String(kAddBookmarkId))
        window->dialogs().close_top();
    if (remembered)
        bookmarks_.remembered_overlays[0].reset();
    else
        overlay_.reset();
    request_sync();
}

// With the popover open, the key gives the slot to the selected row and does nothing if no row is
// selected. Otherwise it opens the add dialog with this slot preset.
void Orvane::assign_bookmark_slot(std::uint8_t slot) {
    if (holds<BookmarksPopover>(overlay_)) {
        if (bookmarks_.list_host)
            if (auto id = bookmarks_.list_host->selected_row_id())
                assign_slot_to_bookmark(*id, slot);
        return;
    }
    open_add_bookmark_dialog(slot);
}

}  // namespace orvane::app
