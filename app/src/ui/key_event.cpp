/*
 * Turns a Qt key event into a Keystroke that does not depend on how the layout shifts its symbols.
 * Named keys are tried first, then letters, then the physical key's US character, and last the
 * printable code Qt reports.
 */
#include "orvane/ui/key_event.hpp"

#include <QKeyEvent>

#include "orvane/ui/key_layout.hpp"

namespace orvane::ui {

namespace {

std::optional<std::string> named_key(int key) {
    switch (key) {
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Backtab; both share one name here, and keystroke_from_event
        // makes sure shift is set.
        case Qt::Key_Backtab:
            return "tab";
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return "enter";
        case Qt::Key_Escape:
            return "escape";
        case Qt::Key_Space:
            return "space";
        case Qt::Key_Backspace:
            return "backspace";
        case Qt::Key_Delete:
            return "delete";
        case Qt::Key_Insert:
            return "insert";
        case Qt::Key_Home:
            return "home";
        case Qt::Key_End:
            return "end";
        case Qt::Key_PageUp:
            return "pageup";
        case Qt::Key_PageDown:
            return "pagedown";
        case Qt::Key_Up:
            return "up";
        case Qt::Key_Down:
            return "down";
        case Qt::Key_Left:
            return "left";
        case Qt::Key_Right:
            return "right";
        default:
            break;
    }
    // Counts from Key_F1, so Key_F5 gives 4 + 1 and the name "f5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    return std::nullopt;
}

std::optional<char> character_key(const QKeyEvent& event, bool shift) {
    const int key = event.key();
    // Latin letters follow the active layout and come out in lower case: Key_C is 2 past Key_A,
    // which gives 'c'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<char>('a' + (key - Qt::Key_A));
    // Other keys go by position, so keycode 24 gives 'q' even on a layout without Latin letters.
    if (auto base = us_base_key(event.nativeScanCode())) return base;
    if (key > 0x20 && key < 0x7f) {
        const char c = static_cast<char>(key);
        // The shift is already in the modifiers, so the symbol is reduced to its base: '!' becomes
        // '1'.
        return shift ? us_unshifted(c) : c;
    }
    return std::nullopt;
}

}  // namespace

// cmd stands for Qt's Control and ctrl for Qt's Meta; swapping them would break every binding. fn
// is not set here.
Modifiers modifiers_from_qt(Qt::KeyboardModifiers qt) {
    Modifiers modifiers;
    modifiers.cmd = qt.testFlag(Qt::ControlModifier);
    modifiers.ctrl = qt.testFlag(Qt::MetaModifier);
    modifiers.alt = qt.testFlag(Qt::AltModifier);
    modifiers.shift = qt.testFlag(Qt::ShiftModifier);
    return modifiers;
}

bool is_modifier_key(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
            return true;
        default:
            return false;
    }
}

std::optional<Keystroke> keystroke_from_event(const QKeyEvent& event) {
    Modifiers modifiers = modifiers_from_qt(event.modifiers());
    if (event.key() == Qt::Key_Backtab) modifiers.shift = true;
    if (auto name = named_key(event.key())) return Keystroke(modifiers, std::move(*name));
    if (auto c = character_key(event, modifiers.shift))
        return Keystroke(modifiers, std::string(1, *c));
    return std::nullopt;
}

}  // namespace orvane::ui
