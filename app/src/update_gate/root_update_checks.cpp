// The root view's user agreement and update checks: the acceptance that starts them, and
// the checks the timer and the user ask for, run by the update gate.

#include "orvane/app/dialogs/eula_gate.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/core/settings/settings.hpp"

namespace orvane::app {

bool Orvane::accept_agreement() {
    if (!core::accept_agreement("eula-eap1")) return false;
    agreement_pending_ = false;
    services_.reporting->on_eula_accepted();
    services_.reporting->set_app_active(services_.app_active());
    if (overlay_ && std::holds_alternative<AgreementGate>(*overlay_)) {
        close_layer_dialog(QString::fromLatin1(dialogs::eula::kGateId));
        overlay_.reset();
    }
    update_checks_.gate->start_update_checks();
    request_sync();
    return true;
}

update_gate::UpdateCheckState& Orvane::update_check() {
    return update_checks_.gate->state();
}

void Orvane::start_update_check(bool manual) {
    update_checks_.gate->start_update_check(manual);
}

void Orvane::start_update_check_from_timer() {
    update_checks_.gate->start_update_check(false);
}

}  // namespace orvane::app
