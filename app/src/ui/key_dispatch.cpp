/*
 * Decides which actions a keystroke may trigger along a path of key nodes and offers them to the
 * listeners there. The path is walked in the order given, so earlier nodes come first. A node can
 * claim a keystroke for itself, which ends the search for bindings at that node.
 */
#include "orvane/ui/key_dispatch.hpp"

#include <algorithm>
#include <array>

namespace orvane::ui {

namespace {

bool claims_text_editing(const Keystroke& keystroke) {
    const Modifiers& m = keystroke.modifiers();
    // cmd is missing from this test on purpose of the checks below, which handle it: cmd-left and
    // cmd-z are claimed, cmd-f is not.
    if (m.fn || m.ctrl || m.alt) return false;
    const std::string& key = keystroke.key();
    if (!m.cmd && (keystroke.is_character() || key == "space")) return true;
    static constexpr std::array<std::string_view, 8> kEditingKeys = {
        "backspace", "delete", "left", "right", "up", "down", "home", "end"};
    if (std::find(kEditingKeys.begin(), kEditingKeys.end(), key) != kEditingKeys.end()) return true;
    // Shift rules the letter out, so cmd-z belongs to the text field while cmd-shift-z stays free
    // for a binding.
    return m.cmd && !m.shift && key.size() == 1 &&
           std::string_view("acvxz").find(key[0]) != std::string_view::npos;
}

bool claims_ctrl_letter(const Keystroke& keystroke) {
    const Modifiers& m = keystroke.modifiers();
    const std::string& key = keystroke.key();
    return m.cmd && !m.fn && !m.ctrl && !m.shift && !m.alt && key.size() == 1 && key[0] >= 'a' &&
           key[0] <= 'z';
}

}  // namespace

bool claims_keystroke(KeyClaims claims, const Keystroke& keystroke) {
    return ((claims & kClaimTextEditing) && claims_text_editing(keystroke)) ||
           ((claims & kClaimCtrlLetters) && claims_ctrl_letter(keystroke));
}

ListenerId KeyNode::on_action(ActionId action, ActionHandler handler) {
    const ListenerId id = next_id_++;
    // Listeners are shared so that one collected by offer_action stays alive after it is removed
    // from the node.
    listeners_.push_back(std::make_shared<Listener>(Listener{id, action, std::move(handler)}));
    return id;
}

void KeyNode::remove_listener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& listener) {
        if (listener->id != id) return false;
        // Erasing alone would not reach a dispatch already under way, which holds its own list;
        // the flag tells it to skip this listener.
        listener->removed = true;
        return true;
    });
}

void KeyNode::clear_listeners() {
    for (auto& listener : listeners_)
        listener->removed = true;
    listeners_.clear();
}

bool KeyNode::listens_for(ActionId action) const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [action](const auto& listener) { return listener->action == action; });
}

std::vector<std::shared_ptr<KeyNode::Listener>> KeyNode::listeners_for(ActionId action) const {
    std::vector<std::shared_ptr<Listener>> found;
    for (const auto& listener : listeners_)
        if (listener->action == action) found.push_back(listener);
    return found;
}

std::vector<ActionId> candidate_actions(const KeyBindingTable& table, const KeyPath& path,
                                        const Keystroke& keystroke) {
    std::vector<ActionId> candidates;
    for (const auto& node : path) {
        // A claim hides the bindings of this node and those after it, while candidates already
        // found are kept.
        if (claims_keystroke(node->claims(), keystroke)) break;
        if (node->context().empty()) continue;
        auto action = table.lookup(node->context(), keystroke);
        if (!action) continue;
        // A binding to NoAction blocks the keystroke: later nodes can no longer supply an action
        // for it.
        if (*action == ActionId::NoAction) break;
        if (std::find(candidates.begin(), candidates.end(), *action) == candidates.end())
            candidates.push_back(*action);
    }
    return candidates;
}

// Broader than candidate_actions: a claim or a binding to NoAction also counts as taking the
// keystroke, although neither yields a candidate.
bool path_takes_keystroke(const KeyBindingTable& table, const KeyPath& path,
                          const Keystroke& keystroke) {
    return std::any_of(path.begin(), path.end(), [&](const auto& node) {
        return claims_keystroke(node->claims(), keystroke) ||
               (!node->context().empty() && table.lookup(node->context(), keystroke));
    });
}

bool is_action_available(const KeyPath& path, ActionId action) {
    return std::any_of(path.begin(), path.end(),
                       [action](const auto& node) { return node->listens_for(action); });
}

bool offer_action(const KeyPath& path, ActionId action) {
    // Collected first: a listener may remove elements or listeners of the path.
    std::vector<std::shared_ptr<KeyNode::Listener>> listeners;
    for (const auto& node : path) {
        auto found = node->listeners_for(action);
        listeners.insert(listeners.end(), found.begin(), found.end());
    }
    for (const auto& listener : listeners) {
        if (listener->removed) continue;
        // A copy: the handler may remove its own listener while it runs.
        ActionHandler handler = listener->handler;
        // A listener that does not report Handled passes the action on to the next one collected.
        if (handler() == ActionResult::Handled) return true;
    }
    return false;
}

bool dispatch_keystroke(const KeyBindingTable& table, const KeyPath& path,
                        const Keystroke& keystroke) {
    // Each candidate is offered along the whole path, not just from the node whose context
    // matched. If nobody handles it, the next candidate gets its turn.
    for (ActionId action : candidate_actions(table, path, keystroke))
        if (offer_action(path, action)) return true;
    return false;
}

}  // namespace orvane::ui
