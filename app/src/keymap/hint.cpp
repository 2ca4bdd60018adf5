/*
 * Shows the keystroke of an action as a key cap, or nothing. Each refresh looks the keystroke up
 * again, so a changed keymap appears at the next refresh without the hint being told of it.
 */
#include "orvane/app/keymap/hint.hpp"

#include <QHBoxLayout>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/kit/key_cap.hpp"

namespace orvane::app::keymap {

// The effective keymap is asked first. The binding table is the fallback, both when that keymap
// has no keystroke for the action and when its text does not parse.
std::optional<ui::Keystroke> kbd_for_action(const ui::KeyBindingTable& bindings,
                                            std::string_view context, ui::ActionId action) {
    if (auto text = keys::effective_keystroke(context, ui::action_name(action)))
        if (auto keystroke = ui::Keystroke::parse(*text)) return keystroke;
    return bindings.keystroke_for_action(context, action);
}

KbdHint::KbdHint(ui::ActionId action, std::string context, QWidget* parent)
    : QWidget(parent), action_(action), context_(std::move(context)), cap_(new kit::KeyCap(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(cap_);
    cap_->hide();
}

void KbdHint::refresh(const ui::KeyBindingTable& bindings, bool visible) {
    std::optional<ui::Keystroke> keystroke;
    if (visible) keystroke = kbd_for_action(bindings, context_, action_);
    cap_->set_keystroke(keystroke);
    // An action without a keystroke hides the cap just as visible == false does.
    cap_->setVisible(keystroke.has_value());
}

// Judged relative to the hint, so the cap is returned even while the hint's own window is not on
// screen.
const kit::KeyCap* KbdHint::cap() const {
    return cap_->isVisibleTo(this) ? cap_ : nullptr;
}

}  // namespace orvane::app::keymap
