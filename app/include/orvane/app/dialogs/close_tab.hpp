#pragma once

// The close-tab confirmation: asked before a tab with unsaved changes closes. "Don't save"
// (Enter) closes the tab by its id; "Cancel" (Escape) keeps it. The root view's close-tab
// guard is set while the alert is up and clears whenever the alert leaves the layer.
//
// UI thread only.

#include <cstdint>
#include <string>

#include "orvane/app/layers.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::dialogs::close_tab {

inline constexpr const char* kAlertId = "close-tab-alert";

// The alert for the tab `tab_id` of `side`, titled with the tab's title (plain text).
DialogSpec build_close_tab_alert(Orvane& root, bool side, std::uint64_t tab_id,
                                 const std::string& title, bool is_preview);

}  // namespace orvane::app::dialogs::close_tab
