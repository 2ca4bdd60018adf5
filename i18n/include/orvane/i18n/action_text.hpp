#pragma once

// Names and descriptions of bindable actions, by label key
// ("action.file_list.copy"): the name is stored under label + ".name", the
// description under label + ".description".
//
// Threads: any; each call reads the current locale once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::i18n {

// The action's name, or label + ".name" when the catalogue lacks it.
std::string action_name(std::string_view label_key);

// The name with "%{n}" filled with n, for the numbered bookmark-slot actions.
std::string action_name_n(std::string_view label_key, std::uint32_t n);

// The action's description; none when it has none (the numbered actions)
// or the label is unknown.
std::optional<std::string> action_description(std::string_view label_key);

}  // namespace orvane::i18n
