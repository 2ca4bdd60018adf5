#pragma once

// Key hints: the keystroke that currently triggers an action in a key context, shown next
// to a button. The user's key map decides; when it names no usable keystroke, the
// registered bindings are asked. UI thread only.

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ui/action.hpp"
#include "orvane/ui/binding_table.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::app::kit {
class KeyCap;
}

namespace orvane::app::keymap {

// The effective keystroke of the action in the context when it parses; otherwise the
// keystroke that the registered bindings let trigger the action there, if any.
std::optional<ui::Keystroke> kbd_for_action(const ui::KeyBindingTable& bindings,
                                            std::string_view context, ui::ActionId action);

// A container that holds one key cap while hints are shown and the action has a keystroke,
// and is empty otherwise. Long-lived; `refresh` follows the key map and the hints switch.
class KbdHint final : public QWidget {
  public:
    KbdHint(ui::ActionId action, std::string context, QWidget* parent = nullptr);

    void refresh(const ui::KeyBindingTable& bindings, bool visible);

    ui::ActionId action() const { return action_; }
    const std::string& context() const { return context_; }
    // The cap shown; null while the hint is empty.
    const kit::KeyCap* cap() const;

  private:
    ui::ActionId action_;
    std::string context_;
    kit::KeyCap* cap_;
};

}  // namespace orvane::app::keymap
