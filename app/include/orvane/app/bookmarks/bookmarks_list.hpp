#pragma once

// The state behind the bookmarks list of the popover and of the group picker: the rows as
// shown and as last handed in, the selection with its rename arming, the inline rename's
// row and the drag state; plus the pure rules the list draws and drops by (slot badges,
// the drop indicator, the drop zones of a row and the move a drop makes). Plain values,
// no Qt; UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/bookmarks/bookmarks_flatten.hpp"
#include "orvane/core/bookmarks/bookmarks_ops.hpp"

namespace orvane::app::bookmarks {

using Row = core::bookmarks_flatten::BookmarkVisibleRow;
using core::bookmarks_ops::BookmarkMovePosition;

inline constexpr int kRowHeight = 32;
inline constexpr int kIndentStep = 16;
inline constexpr int kZoneStrip = 4;

// ---- Slot badges

// "⌘1" … "⌘9" for slots 1 to 9, "⌘0" for slot 10, the empty text for any other value.
std::string bookmark_slot_badge(std::uint8_t slot);
// The same for a row's optional slot; no slot: the empty text.
std::string slot_badge_text(std::optional<std::uint8_t> slot);
// What the user sees of a badge: this platform's key names ("Ctrl+1"); empty stays empty.
std::string slot_badge_display(std::string_view badge);

// ---- Drop positions, indicators and zones

enum class DropPosition : std::uint8_t { Before = 0, After = 1, Into = 2, None = 255 };

struct DropPair {
    std::size_t target = 0;
    DropPosition position = DropPosition::None;
    friend bool operator==(const DropPair&, const DropPair&) = default;
};

struct DropIndicator {
    bool line_above = false;
    bool line_below = false;
    bool into = false;
    friend bool operator==(const DropIndicator&, const DropIndicator&) = default;
};

// What row n draws for the recorded pair: "before t" is a line above t; "after t" a line
// below t when t is the last row or the next is shallower, a line above t+1 when the next
// has t's depth, nothing when the next is deeper (t's first child follows).
DropIndicator drop_indicator(const std::vector<Row>& rows, std::size_t n, DropPair recorded);

// A zone over row n: its top and height within the 32 px row and the pair it reports.
struct DropZone {
    int top = 0;
    int height = 0;
    DropPair pair;
};
// A place: 4 px strip and upper half before, lower half and 4 px strip after. A group with
// children: strip before, the middle into, and a bottom strip that is "before n+1" when the
// group's first child follows, else "after n". An empty group: into, and a strip after.
std::vector<DropZone> drop_zones(const std::vector<Row>& rows, std::size_t n);
// The zone under y (0 … 31) of row n; none outside the rows.
std::optional<DropPair> zone_at(const std::vector<Row>& rows, std::size_t n, int y);
// "Before t" on a row with the depth of the row above is "after t-1", so that one line
// shows between the two.
DropPair normalise_zone(const std::vector<Row>& rows, DropPair pair);

// The move a drop of `dragged_id` on row n makes: none onto itself or outside the rows.
// With a recorded pair, its row (row n when the index has gone out of range) and position;
// without one, into a group, and for a place after it when n lies at or below the dragged
// row (or that row is not listed), before it otherwise.
struct MoveRequest {
    std::string node_id;
    std::string target_id;
    BookmarkMovePosition position = BookmarkMovePosition::Before;
    friend bool operator==(const MoveRequest&, const MoveRequest&) = default;
};
std::optional<MoveRequest> drop_move(const std::vector<Row>& rows, std::string_view dragged_id,
                                     std::size_t n, std::optional<DropPair> recorded);

// ---- The list's state

// What a confirm asks the list's owner to do, after the current event.
struct ConfirmAction {
    enum class Kind : std::uint8_t { None, Pick, BeginRename, OpenPlace, ToggleGroup };
    Kind kind = Kind::None;
    std::string id;
    std::string label;
    std::optional<std::string> parent_id;  // Pick: none for the top level
    friend bool operator==(const ConfirmAction&, const ConfirmAction&) = default;
};

class BookmarksListDelegate {
  public:
    // The popover's search of the tree for a trimmed, non-empty query (the state's rows).
    using SearchSource = std::function<std::vector<Row>(std::string_view query)>;

    explicit BookmarksListDelegate(bool picker_mode, SearchSource search = {});

    // ---- Rows
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<Row>& all_rows() const { return all_rows_; }
    // The unfiltered rows, also shown until the next search.
    void set_all_rows(std::vector<Row> rows);
    // Replaces the shown rows for the query, then selects the first row (no arming), or
    // nothing when none is left. Popover: a blank query shows all rows, else the search
    // source's. Picker: the top-level row, then every later row whose label contains the
    // query, compared in lower case.
    void search_rows(std::string_view query);
    bool query_empty() const { return query_empty_; }

    // ---- Selection
    std::optional<std::size_t> selected() const { return selected_; }
    // Selecting the row already selected in an interactive list arms a rename.
    void select_row(std::optional<std::size_t> index);
    // Selects without arming (a refresh, a search, a jump by id).
    void set_selection(std::optional<std::size_t> index);
    // Up (-1) and Down (+1): no wrap; with nothing selected Down picks the first row and Up
    // the last. Nothing without rows.
    void move_selection(int step);
    bool rename_armed() const { return rename_armed_; }
    // The selected row's id; none when nothing or an index out of range is selected.
    std::optional<std::string> selected_id() const;
    // The row of this id, when listed.
    std::optional<std::size_t> index_of(std::string_view id) const;

    // What Enter or a click on the selected row asks for (nothing out of range or on an
    // unavailable row). Picker: the pick. Edit mode: a rename, only when armed (which this
    // clears). Browsing: open a place, fold a group.
    ConfirmAction confirm_row();

    // ---- Modes
    bool picker_mode() const { return picker_mode_; }
    bool interactive() const { return interactive_; }
    void set_interactive(bool interactive);
    bool scoped() const { return scoped_; }
    const std::optional<std::string>& scope_id() const { return scope_id_; }
    void set_scope(bool scoped, std::optional<std::string> scope_id);
    const std::optional<std::string>& renaming_id() const { return renaming_id_; }
    void set_renaming_id(std::optional<std::string> id) { renaming_id_ = std::move(id); }

    // ---- Drag and drop
    const std::optional<std::string>& drag_source_id() const { return drag_source_id_; }
    void set_drag_source(std::optional<std::string> id) { drag_source_id_ = std::move(id); }
    DropPair drop() const { return drop_; }
    // The pointer over a zone: records the normalised pair; true when it changed. A
    // collapsed group under an "into" pair goes to `expand`.
    bool drag_over(DropPair pair, std::optional<std::string>* expand = nullptr);
    // Takes the recorded pair (none without a position) and clears the drag state.
    std::optional<DropPair> take_drop();
    // Clears the drag state; true when anything was set.
    bool end_drag();
    // The chevron of row n folds its group: popover rows of available groups, but not the
    // scope's own row in a scoped list.
    bool has_chevron_handler(std::size_t n) const;

  private:
    bool picker_mode_;
    SearchSource search_;
    std::vector<Row> rows_;
    std::vector<Row> all_rows_;
    std::optional<std::size_t> selected_;
    std::optional<std::string> renaming_id_;
    std::optional<std::string> drag_source_id_;
    DropPair drop_;
    bool interactive_ = false;
    bool query_empty_ = true;
    bool rename_armed_ = false;
    bool scoped_ = false;
    std::optional<std::string> scope_id_;
};

}  // namespace orvane::app::bookmarks
