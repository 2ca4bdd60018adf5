#pragma once

// What an action is called in a key context, in the current interface language.
// No Qt; any thread.

#include <string>
#include <string_view>

namespace orvane::app::keys {

// The catalogue name of the default row's label key (a numbered row fills "%{n}" with its
// number, 10 for slot 0); the action name itself when the context has no row for it.
std::string action_label(std::string_view context, std::string_view action_name);

}  // namespace orvane::app::keys
