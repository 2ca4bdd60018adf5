/*
 * Gives PanelId its text form, which streaming also prints; a value other than Left reads "right".
 */
#include "orvane/ui_model/panel_id.hpp"

#include <ostream>

namespace orvane::ui_model {

std::string_view to_string(PanelId panel) {
    return panel == PanelId::Left ? "left" : "right";
}

std::ostream& operator<<(std::ostream& os, PanelId panel) {
    return os << to_string(panel);
}

}  // namespace orvane::ui_model
