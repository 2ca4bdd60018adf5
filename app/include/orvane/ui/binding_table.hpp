#pragma once

// The registered key bindings. The table only grows: a later binding of the same
// (context, keystroke) overrides an earlier one, and a binding to NoAction masks the
// keystroke in that context. Nothing is ever unregistered.
//
// Owned by the UI thread; no locking.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/ui/action.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::ui {

struct KeyBinding {
    Keystroke keystroke;
    ActionId action = ActionId::NoAction;
    std::string context;
    friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

// Whether a text is a context the bindings accept: one plain identifier ("FileList").
bool is_key_context(std::string_view context);

class KeyBindingTable {
  public:
    // ---- Registering

    // Appends the bindings after all earlier ones, in list order.
    void bind_keys(std::span<const KeyBinding> bindings);

    // ---- Lookup

    // The action of the last binding of (context, keystroke): NoAction when it is masked,
    // none when nothing was ever bound there.
    std::optional<ActionId> lookup(std::string_view context, const Keystroke& keystroke) const;

    // The keystroke that currently triggers `action` in `context`: of the keystrokes whose
    // latest binding there is the action, the one bound last. None when there is none.
    std::optional<Keystroke> keystroke_for_action(std::string_view context, ActionId action) const;

    // Every binding in registration order.
    std::span<const KeyBinding> bindings() const { return bindings_; }

  private:
    static std::string slot_key(std::string_view context, const Keystroke& keystroke);

    std::vector<KeyBinding> bindings_;
    // (context, keystroke) -> index of its last binding.
    std::unordered_map<std::string, std::size_t> last_;
};

}  // namespace orvane::ui
