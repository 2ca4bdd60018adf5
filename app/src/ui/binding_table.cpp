/*
 * Keeps key bindings in the order they were added and answers lookups both ways, from keystroke to
 * action and back. An index holds the newest binding for each context and keystroke, so later
 * bindings override earlier ones.
 */
#include "orvane/ui/binding_table.hpp"

namespace orvane::ui {

bool is_key_context(std::string_view context) {
    if (context.empty()) return false;
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(context[0])) return false;
    for (char c : context)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// A name accepted by is_key_context holds no newline, so the separator keeps context and keystroke
// from running together.
std::string KeyBindingTable::slot_key(std::string_view context, const Keystroke& keystroke) {
    std::string key(context);
    key += '\n';
    key += keystroke.to_string();
    return key;
}

void KeyBindingTable::bind_keys(std::span<const KeyBinding> bindings) {
    bindings_.reserve(bindings_.size() + bindings.size());
    for (const KeyBinding& binding : bindings) {
        // The index is taken before the push, so it is the place the binding is about to fill.
        last_[slot_key(binding.context, binding.keystroke)] = bindings_.size();
        bindings_.push_back(binding);
    }
}

std::optional<ActionId> KeyBindingTable::lookup(std::string_view context,
                                                const Keystroke& keystroke) const {
    auto it = last_.find(slot_key(context, keystroke));
    if (it == last_.end()) return std::nullopt;
    return bindings_[it->second].action;
}

std::optional<Keystroke> KeyBindingTable::keystroke_for_action(std::string_view context,
                                                               ActionId action) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->action != action || it->context != context) continue;
        // Newest first, and a binding whose keystroke was since given to another action is passed
        // over.
        if (lookup(context, it->keystroke) == action) return it->keystroke;
    }
    return std::nullopt;
}

}  // namespace orvane::ui
