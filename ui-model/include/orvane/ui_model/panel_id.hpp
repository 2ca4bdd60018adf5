#pragma once

// The side of a panel.

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace orvane::ui_model {

// Indexes the two panels, left first; with a tab id it keys per-tab previewer state.
enum class PanelId : std::uint8_t {
    Left = 0,
    Right = 1,
};

// "left" or "right", the names used in preview tab locations.
std::string_view to_string(PanelId panel);

std::ostream& operator<<(std::ostream& os, PanelId panel);

}  // namespace orvane::ui_model
