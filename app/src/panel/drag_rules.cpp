/*
 * Holds the decisions behind dragging as plain functions of their arguments: the card's label and
 * count, copy or move, the side under the pointer, and whether a panel takes a drop.
 */
#include "orvane/app/panel/drag_rules.hpp"

#include <algorithm>

namespace orvane::app::panel::drag_drop {

std::string drag_label(std::span<const vfs::VPath> paths) {
    if (paths.size() > 1) return std::to_string(paths.size()) + " items";
    if (paths.size() == 1) {
        // A single path without a usable file name falls through to the general word.
        if (auto name = paths.front().file_name(); name && !name->empty())
            return std::string(*name);
    }
    return "item";
}

std::optional<int> count_badge(std::size_t count) {
    if (count <= 1) return std::nullopt;
    // Capped before the cast, so 150 gives 99 and a huge count cannot overflow int.
    return static_cast<int>(std::min<std::size_t>(count, 99));
}

// A plain drop moves within one mount and copies between two; Alt reverses both.
bool drop_is_move(bool alt, bool same_mount) {
    return alt != same_mount;
}

bool external_drop_is_move(bool alt, bool target_is_local, bool move_offered) {
    return move_offered && (alt != target_is_local);
}

bool shows_copy_badge(std::optional<bool> hover_side, bool source_side, bool same_mount, bool alt) {
    return hover_side && *hover_side != source_side && !drop_is_move(alt, same_mount);
}

bool hover_side_at(float x, float panel_splitter, float window_width) {
    // A pointer exactly on the splitter counts as right.
    return !(x < panel_splitter * window_width);
}

bool pointer_outside(float x, float y, float width, float height) {
    return x < 0 || y < 0 || x >= width || y >= height;
}

bool panel_takes_drops(const core::panel::PanelSnapshot& panel) {
    return !panel.is_preview && panel.writable && !panel.inline_edit;
}

bool panel_may_activate_for_drop(const core::panel::PanelSnapshot& panel) {
    return panel_takes_drops(panel) && !panel.interaction_locked;
}

}  // namespace orvane::app::panel::drag_drop
