#pragma once

// Small records of the application state: the F-key cells of the action bar and the open
// plug-in dialog. Plain values.

#include <cstdint>
#include <map>
#include <string>

#include "orvane/plugin_host/ui_types.hpp"
#include "orvane/ui_model/ui_node.hpp"

namespace orvane::core::app {

// One F-key cell of the action bar.
struct ActionBarItem {
    std::string label;     // the localised action name
    std::uint8_t key = 0;  // the function key, 1 to 8
    friend bool operator==(const ActionBarItem&, const ActionBarItem&) = default;
};

// The dialog a UI plug-in asked to show.
struct PluginDialogState {
    std::string plugin_id;
    plugin_host::ui::Dialog dialog;
    // The values the plug-in has since bound to nodes of the dialog, by node id.
    std::map<std::string, ui_model::BindingValue> bindings;
    bool side = false;  // the panel the dialog belongs to; true: right
    // The facet registration that showed it (UiRegistry): its events go to that one only,
    // and the dialog closes once it is gone.
    std::uint64_t registration = 0;
    friend bool operator==(const PluginDialogState&, const PluginDialogState&) = default;
};

}  // namespace orvane::core::app
