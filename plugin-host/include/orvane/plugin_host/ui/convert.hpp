#pragma once

// The conversions between the plug-in interface's UI values and the host's: the panel
// context, actions and dialog events handed to a plug-in, and the nodes, dialogs, chrome,
// host commands and dialog responses it hands back. Pure functions; the ones from plug-in
// values consume their input.

#include <cstdint>
#include <optional>

#include "orvane/plugin_host/ui_types.hpp"
#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/ui_model/ui_node.hpp"

namespace orvane::plugin_host::ui {

// ---- host to plug-in

wit::PanelContext panel_context_to_wit(const PanelContext& context);
wit::UiAction action_to_wit(const UiAction& action);
wit::DialogEvent dialog_event_to_wit(const DialogEvent& event);

// ---- plug-in to host

// A progress value as a whole percent: rounded half away from zero, limited to 0..100;
// not-a-number gives 0.
std::uint32_t progress_percent(float value);

ui_model::UiNode convert_node(wit::UiNode node);
ui_model::UiNode convert_primitive(wit::LeafNode node);
// The dropdown's items, with a head item without action and the items right after it
// whose ids begin with "<head id>:" grouped into a submenu (one level deep).
std::vector<ui_model::MenuItem> convert_menu(std::vector<wit::MenuItem> items);
Dialog convert_dialog(wit::Dialog dialog);
PanelChrome convert_chrome(wit::PanelChrome chrome);
HostCommand convert_host_command(wit::HostCommand command);
DialogResponse convert_dialog_response(wit::DialogResponse response);

}  // namespace orvane::plugin_host::ui
