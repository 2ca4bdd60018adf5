#pragma once

// What the root view keeps of the update checks: the gate that runs them (it holds the
// check's state) and the records of the update dialog's overlay duty, which opens, rebuilds
// and closes the dialog from that state. The root view holds one.
//
// UI thread only.

#include <memory>

#include "orvane/app/view_state.hpp"

namespace orvane::app::update_gate {

class UpdateGate;

struct UpdateChecks {
    // Made by the root view's constructor.
    std::unique_ptr<UpdateGate> gate;
    // An opening of the update dialog is queued; it checks its condition again when it runs.
    bool open_queued = false;
    // What the open update dialog was built for; unknown while it is closed.
    UpdateDialogShape dialog_shown_for;
};

}  // namespace orvane::app::update_gate
