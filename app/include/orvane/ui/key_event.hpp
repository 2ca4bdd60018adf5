#pragma once

// Reading a Qt key event as a keystroke of the bindings.

#include <QFlags>
#include <QtCore/qnamespace.h>
#include <optional>

#include "orvane/ui/keystroke.hpp"

class QKeyEvent;

namespace orvane::ui {

// Ctrl gives "cmd", Super "ctrl", Alt "alt", Shift "shift". Letters are the layout's
// letters; digits and punctuation are the unshifted key of the native key code on a US
// keyboard, so Ctrl+Shift+1 is "cmd-shift-1" although the event carries "!". Keys of other
// layouts that are no ASCII letter are read by their US key too. None for a lone modifier
// and for keys the notation has no name for.
std::optional<Keystroke> keystroke_from_event(const QKeyEvent& event);

// The same reading of Qt's modifier flags.
Modifiers modifiers_from_qt(Qt::KeyboardModifiers modifiers);

// Whether the key is Shift, Ctrl, Alt, Super or another modifier key.
bool is_modifier_key(int key);

}  // namespace orvane::ui
