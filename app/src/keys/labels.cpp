/*
 * Finds the label for an action in a context through the built-in binding table, and falls back to
 * the raw action name when the table has no such pair.
 */
#include "orvane/app/keys/labels.hpp"

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/i18n/action_text.hpp"

namespace orvane::app::keys {

std::string action_label(std::string_view context, std::string_view action_name) {
    const auto entry = default_binding_entry(context, action_name);
    if (!entry) return std::string(action_name);
    if (entry->kind == LabelKind::Numbered)
        return i18n::action_name_n(entry->label_key, entry->number);
    return i18n::action_name(entry->label_key);
}

}  // namespace orvane::app::keys
