// The root view's overlay duties of every sync pass, in their fixed order: the agreement
// gate first (while it is required nothing else opens), then the update dialog (a forced
// update ends the duties of the pass); what is left goes to the transfer dialog's duty.
// Openings are queued calls that check their condition again when they run.

#include <QMetaObject>

#include "orvane/app/dialogs/eula_gate.hpp"
#include "orvane/app/dialogs/update_model.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/window.hpp"

namespace orvane::app {

namespace update = dialogs::update;

namespace {

template <class Case>
bool overlay_is(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<Case>(*overlay);
}

}  // namespace

bool Orvane::run_overlay_duties() {
    const bool kit_dialog = window_ && window_->dialogs().has_dialog();
    if (agreement_pending_) {
        if (agreement_gate_.host && overlay_is<AgreementGate>(overlay_))
            agreement_gate_.host->sync();
        if (!overlay_is<AgreementGate>(overlay_) && !kit_dialog && !agreement_gate_.open_queued) {
            agreement_gate_.open_queued = true;
            QPointer<Orvane> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (!self) return;
                    self->agreement_gate_.open_queued = false;
                    if (self->agreement_pending_ && !overlay_is<AgreementGate>(self->overlay_))
                        self->eula_gate_host();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

    update_gate::UpdateCheckState& state = update_check();
    const update::Duty duty = update::update_duty(
        state, {overlay_is<UpdateDialog>(overlay_), kit_dialog, update_checks_.dialog_shown_for});
    if (duty.schedule_open && !update_checks_.open_queued) {
        update_checks_.open_queued = true;
        QPointer<Orvane> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                self->update_checks_.open_queued = false;
                const update_gate::UpdateCheckState& now = self->update_check();
                if (!self->agreement_pending_ && (now.show_dialog || update::is_forced(now)) &&
                    !overlay_is<UpdateDialog>(self->overlay_))
                    self->update_dialog_host();
            },
            Qt::QueuedConnection);
    }
    if (duty.close || duty.rebuild) {
        close_layer_dialog(QString::fromLatin1(dialogs::update::kDialogId));
        overlay_.reset();
        update_checks_.dialog_shown_for = {};
        request_sync();
    }
    // Rebuilt at once, so its closability and height match the reply.
    if (duty.rebuild) update_dialog_host();
    if (overlay_is<UpdateDialog>(overlay_)) services_.update_dialogs->refresh(*this);
    return duty.transfer_duty;
}

void Orvane::close_layer_dialog(const QString& id) {
    if (!window_) return;
    DialogLayer& dialogs = window_->dialogs();
    if (dialogs.has_dialog() && dialogs.top_id() == id) dialogs.close_top();
}

}  // namespace orvane::app
