// The root view's transfer operations: the dialog's opening and closing, its key actions
// and the conflict answer, and the task popover's open state.

#include "orvane/app/dialogs/transfer_model.hpp"
#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/app/root_view.hpp"

namespace orvane::app {

namespace cmd = core::app::cmd;
namespace transfer = dialogs::transfer;
using core::transfer::TransferKind;
using core::transfer::TransferPhase;
using ui::ActionId;

void Orvane::open_transfer_dialog() {
    transfer_views_->open_transfer_dialog();
}

void Orvane::close_transfer_dialog() {
    transfer_views_->close_transfer_dialog();
}

void Orvane::on_transfer_cancel() {
    transfer_views_->cancel_from_dialog();
}

// Answers the conflict of the transfer in the cached snapshot. It returns without a command unless
// that transfer is waiting for a decision and is not a delete, so a late key press does nothing.
// The dialog's apply-to-all choice is read at this moment and folded into the decision.
void Orvane::resolve_transfer_conflict(std::uint8_t decision) {
    const auto modal = state_->snapshot_cached().transfer;
    if (!modal || modal->phase != TransferPhase::AwaitingDecision || modal->kind == TransferKind::Delete)
        return;
    dispatch(cmd::ResolveConflict{
        .task_id = std::nullopt,
        .decision = transfer::conflict_decision(decision, transfer_views_->apply_to_all())});
}

// Sends the opposite of the value in the snapshot; with no transfer there it sends true.
void Orvane::toggle_delete_permanent() {
    const auto modal = state_->snapshot_cached().transfer;
    dispatch(cmd::SetDeletePermanent{.value = modal ? !modal->delete_permanent : true});
}

void Orvane::on_transfer_proceed() {
    if (auto command =
            transfer::command_for_action(state_->snapshot_cached().transfer, ActionId::TransferProceed, false))
        dispatch(std::move(*command));
}

// Here command_for_action serves only as a gate: its command is dropped, and
// toggle_delete_permanent works out the new value from the snapshot.
void Orvane::on_transfer_toggle_delete_permanent() {
    if (transfer::command_for_action(state_->snapshot_cached().transfer,
                                     ActionId::TransferToggleDeletePermanent, false))
        toggle_delete_permanent();
}

void Orvane::on_transfer_toggle_preserve_attributes() {
    if (auto command = transfer::command_for_action(state_->snapshot_cached().transfer,
                                                    ActionId::TransferTogglePreserveAttributes, false))
        dispatch(std::move(*command));
}

// The flag must change before request_sync, because TransferViews::sync reads it to show or hide
// the popover. An unchanged value asks for no pass.
void Orvane::set_tasks_popover_open(bool open) {
    if (tasks_popover_open_ == open) return;
    tasks_popover_open_ = open;
    request_sync();
}

}  // namespace orvane::app
