#pragma once

// PanelSnapshot: the read-only picture of one panel that views draw from, with its tab
// strip (TabRow) and volume buttons (VolumeRow). Plain values owned by the caller; they
// share nothing with the panel and stay valid after it changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/inline_edit.hpp"
#include "orvane/core/panel/listing_row.hpp"
#include "orvane/core/preview/session.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/ui_model/ui_node.hpp"

namespace orvane::core::panel {

class PanelState;

// One cell of the tab strip.
struct TabRow {
    std::string title;
    std::optional<std::string> icon;
    std::uint64_t id = 0;
    bool is_preview = false;
    // A preview tab always; a listing tab while the panel has another listing tab.
    bool closable = false;
    bool modified = false;
    friend bool operator==(const TabRow&, const TabRow&) = default;
};

// One volume button.
struct VolumeRow {
    std::string label;
    std::string uri;
    friend bool operator==(const VolumeRow&, const VolumeRow&) = default;
};

// A listing when the active tab is a listing tab or there is no valid active tab, else a
// preview; the comments give the listing's value and, after "|", the preview's.
struct PanelSnapshot {
    std::string uri;  // the mount's URI | the tab's location
    std::optional<preview::session::PreviewContent> preview;  // none | the session's content
    std::string location;  // the directory's display path | the display name or the title
    std::string scheme;    // the mount's scheme or "mount" | "preview"
    std::string path;      // the directory | empty
    std::vector<ui_model::AnnotatedUiNode> chrome_top;
    std::vector<ui_model::AnnotatedUiNode> chrome_bottom;
    std::vector<ListingRow> rows;  // the visible rows | empty
    // The status message; for a listing without one, the item and selection counts while
    // something is selected.
    std::optional<std::string> status;
    // The longer text behind the status message, for its tooltip; none for most.
    std::optional<std::string> status_detail;
    std::vector<VolumeRow> volumes;
    std::vector<TabRow> tabs;
    std::optional<InlineEdit> inline_edit;                  // | none
    std::vector<ui_model::ListColumnId> supported_columns;  // | Name alone
    std::optional<std::string> container_open_label;        // | none
    ListingSummary listing_summary;                         // | empty
    std::optional<std::uint64_t> preview_file_size;         // none |
    std::optional<float> container_open_progress;           // 0..1 | none
    std::size_t active_volume = 0;
    std::size_t cursor = 0;          // | 0
    std::size_t selected_count = 0;  // selected real rows | 0
    std::size_t visible_start = 0;   // | 0
    std::size_t visible_count = 0;
    std::size_t entry_count = 0;  // rows, the parent row included | 0
    std::size_t active_tab = 0;
    std::optional<std::string> previewer_id;  // none |
    bool sort_descending = false;
    ui_model::ListColumnId sort_column = ui_model::ListColumnId::Name;
    bool is_preview = false;
    bool browsable = true;
    bool writable = false;
    bool modifiable = false;
    bool can_go_up = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool stat_pending = false;
    bool listing_loading = false;
    bool interaction_locked = false;
    // A host file, not a directory, outside the export folders | none.
    std::optional<bool> preview_host_file_direct;
    std::optional<bool> preview_source_side;  // none | the side the tab follows (true: right)
};

// The selected rows that are entries of the listing: indices past the rows and the parent
// row are not counted. Costs nothing that grows with the selection.
std::size_t selected_entry_count(const PanelState& panel);

}  // namespace orvane::core::panel
