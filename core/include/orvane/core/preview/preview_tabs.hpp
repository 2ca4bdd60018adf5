#pragma once

// Preview tabs of a panel: opening or reusing a preview tab for the cursor entry of a
// panel (usually the other one), keeping it on that cursor, and closing it back to the
// tab it came from. The panel that shows the tabs is the target, the panel whose cursor
// they follow the source. Each tab's PreviewSession does the previewing.
//
// Thread safety: panel operations of the UI thread, like the rest of PanelState.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/preview/session.hpp"
#include "orvane/ui_model/panel_id.hpp"
#include "orvane/ui_model/preview.hpp"

namespace orvane::core::panel {

using ui_model::PanelId;
using ui_model::preview::PreviewerSpec;

// The cursor entry of a source panel as a preview tab names it.
struct PreviewSource {
    std::string mount_id;
    std::string path;  // the directory joined with the entry name
    std::string name;
    PanelId side = PanelId::Left;
    bool is_directory = false;
    friend bool operator==(const PreviewSource&, const PreviewSource&) = default;
};

// "preview://{mount id}/{path}?from={left|right}"; the path begins with "/", so two
// slashes follow the mount id.
std::string preview_location(const PreviewSource& source);

// The session of a preview tab; null when the tab carries none of ours.
preview::session::PreviewSession* preview_session(TabSession::Preview& tab);
const preview::session::PreviewSession* preview_session(const TabSession::Preview& tab);

// --- Source panel -------------------------------------------------------------------------

// The panel's cursor entry for the side; none beyond the rows, on the parent row, or when
// the name cannot be joined to the directory.
std::optional<PreviewSource> cursor_preview_source(const PanelState& panel, PanelId side);

// --- Target panel -------------------------------------------------------------------------

// Shows the source panel's cursor entry in a preview tab: the active unmodified preview
// tab, else the first unmodified one, is rebound and brought to the front; with none, a
// tab already bound to the entry is brought to the front, else a new tab is appended.
void open_or_update_preview_tab(PanelState& target, PanelId source_side, const PanelState& source,
                                std::span<const PreviewerSpec> catalog);
// Keeps the preview tabs that follow source_side on the source panel's cursor entry. A
// preview the user closed is not opened again until the cursor entry changes.
void sync_preview_from(PanelState& target, PanelId source_side, const PanelState& source,
                       std::span<const PreviewerSpec> catalog);
// Rebinds the preview tab at index; when it rebound, renews its location and title and
// brings it to the front.
void rebind_preview_tab(PanelState& target, std::size_t index, const PanelState& source);
// Makes the tab at index active, saving the live state into the tab it leaves; a listing
// tab (or an index beyond the tabs) is read again, a preview tab clears the rows.
void activate_tab_index(PanelState& panel, std::size_t index);
// Closes the active tab when it is a preview tab and returns to the tab that was active
// when it opened (the last tab when that lies beyond).
void close_preview_tab(PanelState& panel);
// Closes the preview tab with the id; a listing tab's id or an unknown id changes nothing.
void close_preview_by_id(PanelState& panel, std::uint64_t tab_id);
// Whether the panel's first preview tab is the active tab and follows the side; a second
// preview tab never counts.
bool is_preview_open_for_source(const PanelState& panel, PanelId side);

}  // namespace orvane::core::panel
