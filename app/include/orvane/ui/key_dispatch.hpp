#pragma once

// Routing keystrokes and actions along a focus path.
//
// A focus path lists the elements from the focused one out to its window, innermost first.
// Each element may declare a key context, claim some keystrokes for itself, and listen for
// actions. For a keystroke, every context on the path is asked innermost first for its
// binding (the last one registered there); the actions found are the candidates, in that
// order, each once. The search stops at an element that claims the keystroke (before its
// own context) and at a context that masks it (binds it to NoAction). Each candidate is then
// offered to the listeners of the path, innermost element first; a listener answers Handled,
// which ends the dispatch, or Propagate, which lets the next listener and then the next
// candidate have it. A keystroke no listener handled stays an ordinary key event.
//
// UI thread only. Listeners may change the path's elements while they run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ui/action.hpp"
#include "orvane/ui/binding_table.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::ui {

enum class ActionResult { Handled, Propagate };
using ActionHandler = std::function<ActionResult()>;
using ListenerId = std::uint64_t;

// Keystrokes an element keeps for itself, as if it were an innermost context of its own.
enum KeyClaim : std::uint8_t {
    kClaimNone = 0,
    // A text input: printable text (also with shift), backspace, delete, the arrows, home
    // and end with any of shift and cmd, and cmd-a/c/v/x/z. Escape and enter are not claimed.
    kClaimTextEditing = 1,
    // Plain cmd-<letter> chords (Ctrl+letter on this platform), for a terminal's shell.
    kClaimCtrlLetters = 2,
};
using KeyClaims = std::uint8_t;

bool claims_keystroke(KeyClaims claims, const Keystroke& keystroke);

// What one element of a focus path declares.
class KeyNode {
  public:
    // ---- Declarations

    // An empty context declares none.
    void set_context(std::string context) { context_ = std::move(context); }
    const std::string& context() const { return context_; }

    void set_claims(KeyClaims claims) { claims_ = claims; }
    KeyClaims claims() const { return claims_; }

    // ---- Listeners

    // Listeners of one element are asked in the order they were added.
    ListenerId on_action(ActionId action, ActionHandler handler);
    // A removed listener is not called again, even by a dispatch that is under way.
    void remove_listener(ListenerId id);
    void clear_listeners();
    bool listens_for(ActionId action) const;

    struct Listener {
        ListenerId id;
        ActionId action;
        ActionHandler handler;
        bool removed = false;
    };
    // The listeners of `action`, shared so that a dispatch can outlive this element.
    std::vector<std::shared_ptr<Listener>> listeners_for(ActionId action) const;

  private:
    std::string context_;
    KeyClaims claims_ = kClaimNone;
    std::vector<std::shared_ptr<Listener>> listeners_;
    ListenerId next_id_ = 1;
};

// Innermost first.
using KeyPath = std::vector<std::shared_ptr<KeyNode>>;

// The candidate actions of a keystroke on a path, in the order they are offered.
std::vector<ActionId> candidate_actions(const KeyBindingTable& table, const KeyPath& path,
                                        const Keystroke& keystroke);

// Whether an element of the path binds, masks or claims the keystroke: a keystroke the path
// leaves alone may serve the application as a whole (KeySystem::on_application_key).
bool path_takes_keystroke(const KeyBindingTable& table, const KeyPath& path,
                          const Keystroke& keystroke);

// Whether some element of the path listens for the action.
bool is_action_available(const KeyPath& path, ActionId action);

// Offers the action to the path's listeners; true when one handled it.
bool offer_action(const KeyPath& path, ActionId action);

// Offers the candidates of the keystroke in order; true when one was handled.
bool dispatch_keystroke(const KeyBindingTable& table, const KeyPath& path,
                        const Keystroke& keystroke);

}  // namespace orvane::ui
