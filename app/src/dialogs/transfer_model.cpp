/*
 * Turns a transfer snapshot into what the dialog shows and into the commands its actions may send,
 * without touching a widget. The functions keep no state: each result depends on the arguments and
 * the message texts. The phase decides most answers, and the kind then separates deletes from
 * copies and moves. The display functions and the command functions apply matching phase rules, so
 * a rule changed in dialog_shape() usually needs the same change in command_for_action().
 */
#include "orvane/app/dialogs/transfer_model.hpp"

#include <algorithm>

#include "orvane/app/dialogs/tasks_model.hpp"
#include "orvane/app/panel/cells.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/i18n/plural.hpp"

namespace orvane::app::dialogs::transfer {

namespace cmd = core::app::cmd;
namespace messages = i18n::messages;
using core::transfer::TransferKind;
using core::transfer::TransferPhase;
using ui::ActionId;

namespace {

// These are the phases in which options can still be changed; both the option rows and the toggle
// commands depend on this test.
bool before_start(const TransferSnapshot& s) {
    return s.phase == TransferPhase::Scanning || s.phase == TransferPhase::Ready;
}

bool is_delete(const TransferSnapshot& s) { return s.kind == TransferKind::Delete; }

}  // namespace

// "/a/b.txt" gives "b.txt", a name without a slash comes back whole, and a path ending in a slash
// gives an empty view. The result points into the argument and must not outlive it.
std::string_view last_path_part(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// names is read for deletes only, where it must not be null. One name is shown itself; any other
// number, zero included, goes through the plural text.
std::string title_text(const TransferSnapshot& s) {
    switch (s.kind) {
        case TransferKind::Copy: return messages::transfer_copy_to(s.destination_label);
        case TransferKind::Move: return messages::transfer_move_to(s.destination_label);
        case TransferKind::Delete: break;
    }
    const auto& names = *s.names;
    if (names.size() == 1) return messages::transfer_delete_one(names.front());
    return i18n::plural_named("transfer.delete_items", names.size(), std::nullopt);
}

std::string status_text(const TransferSnapshot& s) {
    switch (s.phase) {
        case TransferPhase::Scanning: return messages::transfer_scanning(s.scanned);
        case TransferPhase::Ready: {
            // The larger of the two counts is shown, so with a total of 0 and 12 files scanned the
            // text speaks of 12.
            std::string files = i18n::plural("transfer.files", std::max(s.files_total, s.scanned));
            if (!s.total_bytes) return files;
            return messages::transfer_summary_with_bytes(files, util::format_bytes(*s.total_bytes));
        }
        case TransferPhase::Running:
            // The current item has priority; the general text for the kind fills in while there is
            // none.
            if (!s.current.empty()) return s.current;
            switch (s.kind) {
                case TransferKind::Copy: return messages::transfer_running_copy();
                case TransferKind::Move: return messages::transfer_running_move();
                case TransferKind::Delete: return messages::transfer_running_delete();
            }
            break;
        case TransferPhase::AwaitingDecision:
            return messages::transfer_file_exists(
                s.pending_conflict ? last_path_part(s.pending_conflict->destination)
                                   : std::string_view(s.current));
        case TransferPhase::Cancelled: break;
    }
    return messages::transfer_cancelling();
}

// An attribute counts only if the destination supports it and the user chose it. The short text
// for all needs all three; otherwise the active names are joined with commas, and with none active
// the checkbox's own label is used so that the button is never blank.
std::string preserve_summary(const TransferSnapshot& s) {
    const bool permissions = s.dest_can_chmod && s.preserve_permissions;
    const bool dates = s.dest_can_set_times && s.preserve_timestamps;
    const bool owner = s.dest_can_chown && s.preserve_owner;
    if (permissions && dates && owner) return messages::transfer_preserve_all();
    std::string text;
    auto add = [&](bool on, std::string name) {
        if (!on) return;
        if (!text.empty()) text += ", ";
        text += name;
    };
    add(permissions, messages::transfer_preserve_permissions());
    add(dates, messages::transfer_preserve_dates());
    add(owner, messages::transfer_preserve_owner());
    return text.empty() ? messages::action_transfer_dialog_toggle_preserve_attributes() : text;
}

ProgressValue progress_value(const TransferSnapshot& s) {
    switch (s.phase) {
        case TransferPhase::Scanning:
        // The second value marks the bar as busy, and the dialog then does not read the
        // percentage.
        case TransferPhase::Cancelled: return {35, true};
        case TransferPhase::Ready: return {0, false};
        case TransferPhase::Running:
        case TransferPhase::AwaitingDecision: break;
    }
    const float ratio = titlebar::tasks::bytes_ratio(s.total_bytes, s.bytes_done);
    // The clamp keeps the bar within its range: a ratio of 1.02 would give 102 and is held at 100.
    return {std::clamp(100.0f * ratio, 0.0f, 100.0f), false};
}

// The later fields build on the earlier ones, so the order of the assignments matters. For a copy
// of several items that awaits a decision, the conflict buttons and the apply-to-all row are on,
// while options, proceed and metrics are off.
DialogShape dialog_shape(const TransferSnapshot& s) {
    DialogShape shape;
    switch (s.phase) {
        case TransferPhase::Scanning:
        case TransferPhase::Ready: shape.buttons = ButtonsRow::Start; break;
        case TransferPhase::Running:
        case TransferPhase::Cancelled: shape.buttons = ButtonsRow::Running; break;
        case TransferPhase::AwaitingDecision: shape.buttons = ButtonsRow::Conflict; break;
    }
    shape.options_row = before_start(s);
    shape.proceed_enabled = s.phase == TransferPhase::Ready;
    shape.delete_options = shape.options_row && is_delete(s);
    shape.delete_permanent_enabled = shape.delete_options && s.trash_available;
    shape.conflict_buttons = s.phase == TransferPhase::AwaitingDecision && !is_delete(s);
    shape.apply_to_all_row = shape.conflict_buttons && s.multi_item;
    shape.metrics = s.phase == TransferPhase::Running;
    return shape;
}

std::string_view key_context(const TransferSnapshot& s) {
    return s.phase == TransferPhase::AwaitingDecision ? kResolveContext : kStartContext;
}

// An unsupported attribute is disabled and drawn unchecked whatever the stored choice says. Each
// command holds the opposite of the stored value, so an item is good for one change and the list
// has to be made anew after it. The dialog names the items by their position.
std::array<PreserveMenuItem, 3> preserve_details_menu(const TransferSnapshot& s) {
    auto item = [](std::string label, bool supported, bool chosen, AppCommand command) {
        return PreserveMenuItem{std::move(label), supported, supported && chosen, std::move(command)};
    };
    return {
        item(messages::transfer_preserve_permissions(), s.dest_can_chmod, s.preserve_permissions,
             cmd::SetPreservePermissions{.value = !s.preserve_permissions}),
        item(messages::transfer_preserve_dates(), s.dest_can_set_times, s.preserve_timestamps,
             cmd::SetPreserveTimestamps{.value = !s.preserve_timestamps}),
        item(messages::transfer_preserve_owner(), s.dest_can_chown, s.preserve_owner,
             cmd::SetPreserveOwner{.value = !s.preserve_owner}),
    };
}

// Decisions 0 to 2 answer one conflict and 3 to 5 are the same answers for all: 1 becomes 4. A
// value of 3 or more is returned unchanged, so the offset is not added twice.
std::uint8_t conflict_decision(std::uint8_t base, bool apply_to_all) {
    return apply_to_all && base < 3 ? static_cast<std::uint8_t>(base + 3) : base;
}

// Gives no command when the action does not fit the phase or kind. Cancel is accepted in every
// case, even without a snapshot, and the two background actions are refused only during a
// conflict.
std::optional<AppCommand> command_for_action(const std::optional<TransferSnapshot>& snapshot,
                                             ActionId action, bool apply_to_all) {
    const bool conflict = snapshot && snapshot->phase == TransferPhase::AwaitingDecision;
    auto resolve = [&](std::uint8_t base) -> std::optional<AppCommand> {
        // conflict is false without a snapshot, so the test stops before the snapshot is
        // dereferenced.
        if (!conflict || is_delete(*snapshot)) return std::nullopt;
        return cmd::ResolveConflict{.task_id = std::nullopt,
                                    .decision = conflict_decision(base, apply_to_all)};
    };
    switch (action) {
        case ActionId::Cancel: return cmd::CancelTransfer{};
        case ActionId::TransferProceed:
            if (snapshot && snapshot->phase == TransferPhase::Ready) return cmd::ProceedTransfer{};
            return std::nullopt;
        case ActionId::TransferQueue:
            if (conflict) return std::nullopt;
            return cmd::QueueTransfer{};
        case ActionId::TransferRunInBackground:
            if (conflict) return std::nullopt;
            return cmd::RunTransferInBackground{};
        case ActionId::TransferToggleDeletePermanent:
            // The same conditions under which dialog_shape() enables the checkbox, so the key
            // cannot do what the drawn box would refuse.
            if (!snapshot || !is_delete(*snapshot) || !before_start(*snapshot) ||
                !snapshot->trash_available)
                return std::nullopt;
            return cmd::SetDeletePermanent{.value = !snapshot->delete_permanent};
        case ActionId::TransferTogglePreserveAttributes:
            if (!snapshot || is_delete(*snapshot) || !before_start(*snapshot)) return std::nullopt;
            return cmd::SetPreserveAttributes{.value = !snapshot->preserve_attributes};
        case ActionId::TransferConflictSkip: return resolve(0);
        case ActionId::TransferConflictReplace: return resolve(1);
        case ActionId::TransferConflictRename: return resolve(2);
        default: return std::nullopt;
    }
}

// checked is the state of the box after the click. If the snapshot already has that value, as when
// a key press changed it before the redraw, there is nothing left to do and the click does not
// flip it back.
std::optional<AppCommand> delete_permanent_click(const std::optional<TransferSnapshot>& snapshot,
                                                 bool drawn_enabled, bool checked) {
    if (!drawn_enabled || !snapshot || snapshot->delete_permanent == checked) return std::nullopt;
    return cmd::SetDeletePermanent{.value = !snapshot->delete_permanent};
}

}  // namespace orvane::app::dialogs::transfer
