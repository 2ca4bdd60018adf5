#pragma once

// What the root view keeps of the agreement gate: its host while it is open and whether an
// opening is queued. The root view holds one; the gate's opening (dialogs/eula_gate.cpp)
// and the overlay duties of every sync pass use it.
//
// UI thread only.

#include <QPointer>

namespace orvane::app::dialogs::eula {

class EulaGateHost;

struct GateState {
    QPointer<EulaGateHost> host;
    // An opening is queued; it checks its condition again when it runs.
    bool open_queued = false;
};

}  // namespace orvane::app::dialogs::eula
