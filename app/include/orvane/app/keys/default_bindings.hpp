#pragma once

// The built-in key map: 92 rows, each tying the default keystrokes of one action in one key
// context to the key of its label. Everything about keys starts here: the bindings made at
// start-up, the user's key map (stored as differences against it), the key-map editor's
// rows, key hints and action labels. The table never changes at run time.
// Plain values, no Qt, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/ui/action.hpp"
#include "orvane/ui/binding_table.hpp"

namespace orvane::app::keys {

enum class LabelKind : std::uint8_t {
    Plain,     // the label is the catalogue's name of the label key
    Numbered,  // the name with "%{n}" filled with the row's number (bookmark slots 1 to 10)
};

struct DefaultBinding {
    LabelKind kind = LabelKind::Plain;
    std::uint32_t number = 0;  // 1 to 10 for a numbered row, else 0
    std::string_view context;
    ui::ActionId action = ui::ActionId::NoAction;
    std::array<std::string_view, 3> keystroke_slots{};
    std::uint8_t keystroke_count = 0;
    std::string_view label_key;  // "action.<scope>.<id>"

    std::string_view action_name() const { return ui::action_name(action); }
    // The default keystrokes, at most three.
    std::span<const std::string_view> keystrokes() const {
        return std::span(keystroke_slots).first(keystroke_count);
    }
    // A binding of this row's own action in its context. Stops the program when the
    // keystroke or the context does not parse; the table holds none such.
    ui::KeyBinding binding(std::string_view keystroke) const;
};

// The 92 rows in table order.
std::vector<DefaultBinding> default_key_bindings();

// The first row whose context and action name equal the texts (exact bytes), or none.
std::optional<DefaultBinding> default_binding_entry(std::string_view context,
                                                    std::string_view action_name);

// One binding per default keystroke of every row, in table order (89 bindings). Not
// registered.
std::vector<ui::KeyBinding> default_ui_key_bindings();

}  // namespace orvane::app::keys
