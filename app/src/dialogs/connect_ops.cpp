// The root view's connect dialog: its opening with the registered schemes, the connect of
// the active panel to the composed URI (and the bookmark of it on request) and its closing.

#include <QLineEdit>
#include <QPushButton>

#include "orvane/app/bookmarks/bookmark_form.hpp"
#include "orvane/app/bookmarks/group_pick.hpp"
#include "orvane/app/dialogs/connect_dialog.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app {

namespace cmd = core::app::cmd;
namespace messages = i18n::messages;
using core::bookmarks_ops::BookmarkMutation;
using dialogs::connect::ConnectDialogHost;

namespace {

constexpr const char* kConnectId = "connect";

bool connect_open(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<ConnectDialog>(*overlay);
}

}  // namespace

ConnectDialogHost* Orvane::connect_dialog_host() {
    if (!connect_.host) {
        core::app::AppState* state = state_->state();
        const bool available = state && state_->snapshot_cached().bookmarks_available;
        bookmarks::BookmarksOwner* owner = nullptr;
        if (available) {
            bookmarks_list_host();  // makes the owner the forms share
            owner = bookmarks_.owner.get();
        }
        connect_.input = new QLineEdit(this);
        connect_.host = new ConnectDialogHost(connect_.input, owner, this);
        connect_.host->hide();
        QPointer<Orvane> self(this);
        QObject::connect(connect_.host->ok_button(), &QPushButton::clicked, this, [self] {
            if (self) self->confirm_connect_dialog();
        });
        QObject::connect(connect_.host->cancel_button(), &QPushButton::clicked, this, [self] {
            if (self) self->close_connect_dialog();
        });
        // Kept between openings, so its texts follow a language switch at every pass.
        on_sync([host = QPointer<ConnectDialogHost>(connect_.host)](const AppSnapshot&) {
            if (host) host->sync_texts();
        });
    }
    return connect_.host;
}

void Orvane::open_connect_dialog() {
    // Over another dialog it would lose track of the one beneath.
    if (agreement_pending_ || overlay_) return;
    core::app::AppState* state = state_->state();
    MainWindow* window = window_host();
    if (!state || !window) return;
    std::vector<bookmarks::Row> rows;
    if (state_->snapshot_cached().bookmarks_available)
        rows = state->bookmark_group_picker_visible_rows(messages::bookmarks_group_root());
    ConnectDialogHost* host = connect_dialog_host();
    host->reset(dialogs::connect::connect_schemes(*state), std::move(rows));
    if (ui::KeySystem* keys = this->keys())
        host->refresh_hints(keys->bindings(), show_hotkey_hints());
    QPointer<Orvane> self(this);
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kConnectId),
        .content = host,
        .on_ok =
            [self] {
                if (self) self->connect_dialog_enter();
                return false;
            },
        .on_cancel =
            [self] {
                if (self) self->close_connect_dialog();
                return false;
            },
        .width = ConnectDialogHost::kWidth,
        .on_closed =
            [self] {
                // Closed by the layer itself: the overlay goes with it.
                if (self && connect_open(self->overlay_)) self->close_connect_dialog();
            },
    });
    overlay_ = ConnectDialog{};
    host->uri_input()->setFocus(Qt::OtherFocusReason);
    request_sync();
}

void Orvane::connect_dialog_enter() {
    ConnectDialogHost* host = connect_dialog_host();
    // With the bookmark form shown, Enter on the Folder field opens or closes its picker.
    if (host->save_bookmark() && host->form() && host->form()->group_field().toggle_popup()) return;
    confirm_connect_dialog();
}

bool Orvane::confirm_connect_dialog() {
    if (!connect_open(overlay_) || !connect_.host) return false;
    ConnectDialogHost* host = connect_.host;
    if (!host->can_confirm()) return false;
    const std::string uri = dialogs::connect::compose_connect_uri(
        host->picked_scheme(), host->uri_input()->text().toStdString());
    std::optional<BookmarkMutation::AddPlace> place;
    if (host->save_bookmark() && host->form()) {
        std::string label = host->form()->label();
        if (!label.empty())
            place.emplace(std::move(label),
                          core::bookmarks_store::BookmarkTarget{uri, "/", std::nullopt},
                          host->form()->group_field().selected_parent_id());
    }
    dispatch(cmd::ConnectMountUri{uri, "/", state_->active_side(), 0, 0});
    // A refused add shows the state's own toast; the dialog closes all the same.
    if (core::app::AppState* state = state_->state(); state && place)
        (void)state->mutate_bookmarks_ui(BookmarkMutation{std::move(*place)});
    close_connect_dialog();
    return true;
}

void Orvane::close_connect_dialog() {
    if (!connect_open(overlay_)) return;
    overlay_.reset();
    if (ConnectDialogHost* host = connect_.host) {
        if (host->form()) host->form()->group_field().close_popup();
        // The host outlives its frame: it comes back to the root view, hidden.
        host->hide();
        host->setParent(this);
    }
    close_layer_dialog(QString::fromLatin1(kConnectId));
    request_sync();
}

}  // namespace orvane::app
