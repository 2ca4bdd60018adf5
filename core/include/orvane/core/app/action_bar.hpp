#pragma once

// The F-key action bar's cells as the state starts with them.

#include <vector>

#include "orvane/core/app/app_types.hpp"

namespace orvane::core::app {

// F1 to F8, labelled in the current interface language.
std::vector<ActionBarItem> make_action_bar();

}  // namespace orvane::core::app
