/*
 * Computes shell layout values from plain numbers and flags, with no state of its own.
 */
#include "orvane/app/view_state.hpp"

#include <algorithm>

namespace orvane::app {

// In a short window the minimum wins over the reserve, which also keeps the upper bound of
// clamp_terminal_height() from falling below its lower one.
float max_terminal_height(float window_height) {
    return std::max(window_height - kTerminalReserve, kMinTerminalHeight);
}

float clamp_terminal_height(float height, float window_height) {
    return std::clamp(height, kMinTerminalHeight, max_terminal_height(window_height));
}

// Turns a drag in pixels into a share of the width. In a 1024 px window, 100 px is 100 / 1000, so
// 0.5 becomes 0.6. The floor of 200 keeps the divisor positive in tiny windows.
float dragged_panel_splitter(float start_value, float dx, float window_width) {
    const float divisor = std::max(window_width - 24, 200.0f);
    return std::clamp(start_value + dx / divisor, 0.2f, 0.8f);
}

// The action bar takes precedence, even while the terminal is shown.
BottomEdge bottom_edge_mode(bool show_action_bar, bool terminal_shown) {
    if (show_action_bar) return BottomEdge::ActionBar;
    return terminal_shown ? BottomEdge::Terminal : BottomEdge::Panels;
}

}  // namespace orvane::app
