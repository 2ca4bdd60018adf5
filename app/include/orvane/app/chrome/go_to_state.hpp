#pragma once

// What the root view keeps of the go-to-directory input: the one input for both sides and
// the side it is open on. The root view holds one; its go-to operations
// (chrome/go_to_directory.cpp) use it.
//
// UI thread only.

#include <QPointer>
#include <optional>

class QLineEdit;

namespace orvane::app::chrome {

struct GoToState {
    // The side whose input is open.
    std::optional<bool> side;
    // Moves into the open side's path bar; a QPointer, as that bar may own it by then.
    QPointer<QLineEdit> input;
};

}  // namespace orvane::app::chrome
