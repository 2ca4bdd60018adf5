#pragma once

// What the transfer dialog shows and sends, decided from the modal task's snapshot alone:
// its texts, the parts shown in each phase, the preserve options, and the command each key
// action and control gives. The dialog holds no transfer state; its host keeps only the
// two flags below. Plain values, no Qt; UI thread only like the dialog.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/app/command.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/ui/action.hpp"

namespace orvane::app::dialogs::transfer {

using core::app::AppCommand;
using core::transfer::TransferSnapshot;

inline constexpr std::string_view kStartContext = "TransferStart";
inline constexpr std::string_view kResolveContext = "TransferResolve";

// The dialog host's own state.
struct HostFlags {
    bool focus_taken = false;
    // On: the conflict buttons and keys send the "for all" decisions.
    bool apply_to_all = false;

    // Every opening starts afresh, so that a choice for all of one transfer never answers
    // the conflicts of the next one unasked.
    void reset_on_open() { *this = HostFlags{}; }
};

// ---- Texts

// "Copying to …", "Moving to …", "Delete "name"?" or the plural "Delete N items?".
std::string title_text(const TransferSnapshot& snapshot);
// The status line of the phase.
std::string status_text(const TransferSnapshot& snapshot);
// The part after the last "/" of a display path; the whole path without one.
std::string_view last_path_part(std::string_view path);

// "All", the chosen and supported names joined with ", ", or "Preserve attributes".
std::string preserve_summary(const TransferSnapshot& snapshot);

// ---- Parts by phase

// The progress bar: a percent in 0..100, or busy (animated, drawn at 35).
struct ProgressValue {
    float percent = 0;
    bool busy = false;
    friend bool operator==(const ProgressValue&, const ProgressValue&) = default;
};
ProgressValue progress_value(const TransferSnapshot& snapshot);

enum class ButtonsRow : std::uint8_t { Start, Running, Conflict };

struct DialogShape {
    bool options_row = false;        // phases 0 and 1
    ButtonsRow buttons = ButtonsRow::Start;
    bool proceed_enabled = false;    // phase 1
    bool conflict_buttons = false;   // phase 3 of a copy or move
    bool apply_to_all_row = false;   // with the conflict buttons, when offered
    bool delete_options = false;     // the options row of a delete
    bool delete_permanent_enabled = false;
    bool metrics = false;            // phase 2
    friend bool operator==(const DialogShape&, const DialogShape&) = default;
};
DialogShape dialog_shape(const TransferSnapshot& snapshot);

// "TransferResolve" while a conflict waits, "TransferStart" in every other phase.
std::string_view key_context(const TransferSnapshot& snapshot);

// ---- Preserve details

struct PreserveMenuItem {
    std::string label;
    bool enabled = false;  // the destination supports it
    bool checked = false;  // supported and chosen
    AppCommand command;    // flips the chosen value captured here
};
// Permissions, Dates, Owner.
std::array<PreserveMenuItem, 3> preserve_details_menu(const TransferSnapshot& snapshot);

// ---- Commands

// The decision byte: skip 0, replace 1, rename 2, plus 3 for all.
std::uint8_t conflict_decision(std::uint8_t base, bool apply_to_all);

// The command of one key action of the dialog for the modal transfer as it stands (none:
// there is none), or none when the action does not fit: proceed outside phase 1, the option
// toggles outside phases 0 and 1 or for the wrong kind, the delete-permanently toggle while
// that choice is closed, conflict answers outside phase 3 or for a delete, queue and run-now
// during a conflict. Cancel always cancels. The apply-to-all toggle is the host's own and
// gives no command.
std::optional<AppCommand> command_for_action(const std::optional<TransferSnapshot>& snapshot,
                                             ui::ActionId action, bool apply_to_all);

// A click on the "delete-permanent" checkbox: nothing when it was drawn disabled or the
// task already has the new value (read at click time); else the flip.
std::optional<AppCommand> delete_permanent_click(const std::optional<TransferSnapshot>& snapshot,
                                                 bool drawn_enabled, bool checked);

}  // namespace orvane::app::dialogs::transfer
