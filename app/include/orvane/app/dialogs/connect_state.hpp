#pragma once

// What the root view keeps of the connect dialog between openings: the host, made once and
// reset at every opening, and the URI input it took into its body. The root view holds one;
// its connect operations (dialogs/connect_ops.cpp) make and use it.
//
// UI thread only.

#include <QPointer>

class QLineEdit;

namespace orvane::app::dialogs::connect {

class ConnectDialogHost;

struct ConnectState {
    QPointer<QLineEdit> input;
    QPointer<ConnectDialogHost> host;
};

}  // namespace orvane::app::dialogs::connect
