#pragma once

// What the update dialog shows and when the root view opens, closes or rebuilds it, read
// from the update check's state. Plain decisions, no widgets; the views and the root view's
// overlay duty act on them.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/app/view_state.hpp"

namespace orvane::app::dialogs::update {

using update_gate::UpdateCheckState;

// The dialog's id in the window's dialog layer; its width, and its height unless it shows
// only a message of the day.
inline constexpr const char* kDialogId = "update-dialog";
inline constexpr int kDialogSize = 520;

// A reply is known and says force_required.
bool is_forced(const UpdateCheckState& state);
// A reply is known, says not_available and carries a message of the day.
bool is_message_only(const UpdateCheckState& state);

// ---- The dialog's parts

struct Header {
    bool shown = false;           // a reply with a release
    bool required_badge = false;  // required or force_required: the error colours
    std::string title;
    std::string version_line;  // "v" and the version
};
Header header_for(const UpdateCheckState& state);

struct Body {
    bool spinner = false;  // no reply yet and a check runs
    bool error = false;    // no reply and the last check failed
    std::optional<std::string> motd;
    bool motd_framed = false;  // a message beside a release is framed
    std::optional<std::string> changelog;  // present and not empty
    bool full_height = false;  // every dialog but a message-only one
};
Body body_for(const UpdateCheckState& state);

enum class Footer {
    Empty,               // a forced update being checked again, or any check running
    CloseError,          // "update-close-error"
    Close,               // "update-close"
    Download,            // "update-download" alone
    DownloadSkipRemind,  // an optional update: also "update-skip" and "update-remind"
};
Footer footer_for(const UpdateCheckState& state);

// ---- Opening, rebuilding and dismissing

// The shape a dialog opened now gets.
UpdateDialogShape shape_for(const UpdateCheckState& state);
// A dialog built for `shown_for` no longer fits the state (or its shape is unknown).
bool needs_rebuild(const UpdateDialogShape& shown_for, const UpdateCheckState& state);

// One pass of the update dialog's overlay duty (the agreement gate being accepted).
struct DutyInput {
    bool update_open = false;  // the overlay is the update dialog
    bool kit_dialog = false;   // the window shows a dialog of its dialog layer
    UpdateDialogShape shown_for;
};
struct Duty {
    bool schedule_open = false;  // a queued opening, which checks again when it runs
    bool close = false;          // close the dialog now: nothing asks for it any more
    bool rebuild = false;        // close and open it again now, with the right shape
    bool transfer_duty = false;  // the transfer dialog's duty runs in this pass
};
Duty update_duty(const UpdateCheckState& state, const DutyInput& input);

// The dismissal of Close, Remind me later, Escape and the close control: nothing while the
// update is forced; else the two request flags clear and true comes back (the dialog goes).
bool dismiss(UpdateCheckState& state);

// ---- Download

// The address Download may hand to the desktop: an absolute https URL with a host, as
// parsed; none for anything else (another scheme, a relative or empty text, a text that
// could pass for a command-line option).
std::optional<std::string> checked_download_url(std::string_view text);

}  // namespace orvane::app::dialogs::update
