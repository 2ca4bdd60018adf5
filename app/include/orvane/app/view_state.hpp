#pragma once

// The plain values the root view keeps beside the application state: the quick search, the
// per-side markers of background jobs, the pointer drag, the splitter positions and the
// shell's switches. Plain values, no Qt; UI thread only (they are fields of the root view).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "orvane/core/bookmarks/bookmarks_ops.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::app {

// ---- Quick search

struct QuickSearch {
    std::string query;
    std::optional<ui::Instant> time;  // of the last key typed
    bool active = false;
    std::uint8_t mode = 0;  // 0 fuzzy, 1 prefix, 2 contains

    // The query empties, the time goes and the search stops; the mode stays.
    void end() {
        query.clear();
        time.reset();
        active = false;
    }
};

// ---- Markers of background jobs, one set per side

enum class IndicatorState : std::uint8_t { None, Armed, Shown };

struct LoadingIndicator {
    std::uint64_t generation = 0;
    IndicatorState state = IndicatorState::None;
    friend bool operator==(const LoadingIndicator&, const LoadingIndicator&) = default;
};

struct SideMarkers {
    std::optional<std::uint64_t> container_open_pending;
    std::optional<std::uint64_t> scroll_after_navigation;
    LoadingIndicator loading_indicator;
    friend bool operator==(const SideMarkers&, const SideMarkers&) = default;
};

// ---- Pointer drag

enum class DragKind : std::uint8_t {
    ColumnSplitter0 = 0,
    ColumnSplitter1 = 1,
    PanelSplitter = 2,
    ListScrollbar = 4,
    TerminalSplitter = 5,
    None = 255,
};

// No column: the left column of a splitter that has none (the trailing one).
inline constexpr std::uint8_t kNoColumn = 255;

struct DragState {
    float start_position = 0;
    float start_value = 0;         // split ratio, terminal height or the left column's width
    float second_start_value = 0;  // the dragged column's width
    std::uint8_t left_column = kNoColumn;
    std::uint8_t column = 0;
    std::uint8_t side = 0;
    DragKind kind = DragKind::None;
};

// ---- Overlays

struct AgreementGate {};
struct UpdateDialog {};
struct ConnectDialog {};
struct BookmarksPopover {};
struct AddBookmarkDialog {};
struct ModalDialog {};
struct TransferDialog {};
struct PluginDialog {
    std::string id;
    friend bool operator==(const PluginDialog&, const PluginDialog&) = default;
};
struct FeedbackWindow {};

// The one overlay shown over the panels, in the order of its cases.
using Overlay = std::variant<AgreementGate, UpdateDialog, ConnectDialog, BookmarksPopover,
                             AddBookmarkDialog, ModalDialog, TransferDialog, PluginDialog,
                             FeedbackWindow>;

// What the update dialog was built for: whether the update could be dismissed and whether
// the dialog had more than a message of the day. Unknown (none) while it is closed.
struct UpdateDialogShape {
    std::optional<bool> unforced;
    std::optional<bool> not_message_only;
    friend bool operator==(const UpdateDialogShape&, const UpdateDialogShape&) = default;
};

// The confirmation a slot that another bookmark holds asks for (the ModalDialog overlay):
// giving the slot to a listed bookmark, or adding a new place into the slot.
struct SlotReplaceRecord {
    std::string bookmark_id;
    std::uint8_t slot = 0;
    friend bool operator==(const SlotReplaceRecord&, const SlotReplaceRecord&) = default;
};
struct AddWithSlotRecord {
    core::bookmarks_ops::BookmarkMutation::AddPlace request;
    std::uint8_t slot = 0;
    friend bool operator==(const AddWithSlotRecord&, const AddWithSlotRecord&) = default;
};
using ModalRecord = std::variant<SlotReplaceRecord, AddWithSlotRecord>;

// ---- Layout

inline constexpr float kMinTerminalHeight = 120;
// The room the panels keep above the terminal: the title bar and panel buttons (128) and
// the least panel height (160).
inline constexpr float kTerminalReserve = 288;

// The tallest terminal a window of this height allows. Never below the least height, so
// that the clamp below stays well defined in a short window.
float max_terminal_height(float window_height);
// The height kept within [120, max_terminal_height].
float clamp_terminal_height(float height, float window_height);

// The panel splitter after a drag from `start_value` by `dx` pixels in a window this wide:
// the divisor is the width less 24, at least 200; the result stays within 0.2 to 0.8.
float dragged_panel_splitter(float start_value, float dx, float window_width);

// ---- Bottom edge

// Which part touches the window's rounded bottom edge and rounds its outer corners there.
enum class BottomEdge : std::uint8_t { ActionBar = 0, Terminal = 1, Panels = 2 };

// The action bar while it is shown; else the terminal while it is shown; else the panels.
BottomEdge bottom_edge_mode(bool show_action_bar, bool terminal_shown);

}  // namespace orvane::app
