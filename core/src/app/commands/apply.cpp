#include "handlers.hpp"

#include "orvane/core/app/tabs_restore.hpp"

namespace orvane::core::app {

namespace {

constexpr bool is_panel_gate(Gate gate) {
    return gate == Gate::Panel || gate == Gate::PanelLocked || gate == Gate::PanelTab;
}

// Whether a panel command may run now: no modal task, no plug-in dialog, no inline edit in
// either panel, and for the locked cases no interaction lock on the addressed side.
bool panel_gate_open(const AppState& state, Gate gate, bool target) {
    if (state.tasks.modal_id()) return false;
    if (state.plugin_dialog) return false;
    if (state.left.inline_edit || state.right.inline_edit) return false;
    if (gate == Gate::PanelLocked && state.panel(target).interaction_lock) return false;
    return true;
}

}  // namespace

void AppState::apply(AppCommand command) {
    poll_transfer();
    sync_preview_tabs();
    const Gate gate = command.gate();
    if (is_panel_gate(gate) && !panel_gate_open(*this, gate, command.target_side(active_side)))
        return;
    std::visit([this](auto& c) { handlers::run(*this, c); }, command.value);
    if (is_panel_gate(gate)) sync_preview_tabs();
}

void AppState::save_tab_sessions() {
    left.sync_tab_session();
    right.sync_tab_session();
    // A failed write leaves the state as it is; the next save tries again.
    (void)tabs_store::save_tabs(left, right);
}

}  // namespace orvane::core::app
