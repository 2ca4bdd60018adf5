#pragma once

// The rules of dragging files out of a panel and dropping them onto one: what the drag card
// says, whether a drop copies or moves, which side the pointer is over and which panels take
// a drop. Plain values, no Qt, so that the drag code and its tests share one reading.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "orvane/core/panel/panel_snapshot.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::app::panel::drag_drop {

// ---- The drag card

// "3 items" for several paths (the word is not translated), the file name of a single
// path, "item" for none or for a path without a file name (a mount's root).
std::string drag_label(std::span<const vfs::VPath> paths);

// The number on the card's count badge: none for one entry or none, at most 99.
std::optional<int> count_badge(std::size_t count);

// ---- Copy or move

// An internal drop moves within one mount and copies across mounts; Alt turns that round.
bool drop_is_move(bool alt, bool same_mount);

// A drop from another program moves onto the local disk and copies onto any other mount,
// Alt turning that round; but it moves only when the dragging program offers a move, since
// a move deletes at the source.
bool external_drop_is_move(bool alt, bool target_is_local, bool move_offered);

// The card's "+" badge, and the copy action a drag move accepts: the pointer is over the
// other panel and a drop there would copy.
bool shows_copy_badge(std::optional<bool> hover_side, bool source_side, bool same_mount, bool alt);

// ---- Where the pointer is

// Left when x lies left of the panel splitter's share of the window width.
bool hover_side_at(float x, float panel_splitter, float window_width);

// The pointer is outside a window of this size.
bool pointer_outside(float x, float y, float width, float height);

// ---- Which panel takes a drop

// A listing tab on a writable mount without an inline edit.
bool panel_takes_drops(const core::panel::PanelSnapshot& panel);

// A panel that takes drops and holds no interaction lock (no reload running) may become the
// active side while a drag hovers it.
bool panel_may_activate_for_drop(const core::panel::PanelSnapshot& panel);

}  // namespace orvane::app::panel::drag_drop
