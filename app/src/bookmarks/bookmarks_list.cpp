/*
 * Holds the logic of the bookmark list apart from its widgets: slot badges, the mapping of a drag
 * position to a move, and the delegate's rows, selection, search and drag state. A hovered point
 * passes through zone_at and normalise_zone, is recorded by drag_over, and take_drop and drop_move
 * turn it into a request. Rows are addressed by index into the rows now shown, so indices are
 * checked against the current size before most uses.
 */
#include "orvane/app/bookmarks/bookmarks_list.hpp"

#include <algorithm>

#include "orvane/core/text.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::app::bookmarks {

namespace flatten = core::bookmarks_flatten;
using core::bookmarks_store::BookmarkKind;

namespace {

constexpr std::string_view kCommandSign = "\u2318";

bool is_group(const Row& row) {
    return row.kind == BookmarkKind::group;
}

}  // namespace

// ---- Slot badges

std::string bookmark_slot_badge(std::uint8_t slot) {
    // Slots run from 1 to 10, and the remainder shows the last one as 0: slot 3 gives the sign and
    // 3, slot 10 gives the sign and 0. Other numbers give an empty badge.
    if (slot < 1 || slot > 10) return {};
    return std::string(kCommandSign) + char('0' + slot % 10);
}

std::string slot_badge_text(std::optional<std::uint8_t> slot) {
    return slot ? bookmark_slot_badge(*slot) : std::string();
}

// Rewrites the badge as a keystroke, for example the sign and 3 as "cmd-3", to get the display
// text for that key. A text without the sign, or one that does not parse, is returned unchanged.
std::string slot_badge_display(std::string_view badge) {
    if (!badge.starts_with(kCommandSign)) return std::string(badge);
    const std::string stroke = "cmd-" + std::string(badge.substr(kCommandSign.size()));
    const auto keystroke = ui::Keystroke::parse(stroke);
    return keystroke ? ui::keystroke_display_text(*keystroke) : std::string(badge);
}

// ---- Drop positions, indicators and zones

DropIndicator drop_indicator(const std::vector<Row>& rows, std::size_t n, DropPair recorded) {
    DropIndicator out;
    const std::size_t t = recorded.target;
    if (n >= rows.size()) return out;
    switch (recorded.position) {
        case DropPosition::Before: out.line_above = t == n; break;
        case DropPosition::Into: out.into = t == n; break;
        case DropPosition::After:
            // The gap after a row is drawn once. At depths 0, 0 a drop after row 0 shows as a line
            // above row 1; at depths 1, 0 it shows below row 0, because the next row belongs to an
            // outer level. If the next row is deeper, no line is drawn.
            if (t >= rows.size()) break;
            if (t + 1 == rows.size() || rows[t + 1].depth < rows[t].depth)
                out.line_below = t == n;
            else if (rows[t + 1].depth == rows[t].depth)
                out.line_above = t + 1 == n;
            break;
        case DropPosition::None: break;
    }
    return out;
}

// Cuts the row into bands that cover its full height without gaps. A place has only Before and
// After; a group has a middle band for dropping into it.
std::vector<DropZone> drop_zones(const std::vector<Row>& rows, std::size_t n) {
    if (n >= rows.size()) return {};
    const Row& row = rows[n];
    constexpr int strip = kZoneStrip;
    constexpr int body = kRowHeight - 2 * strip;
    if (!is_group(row)) {
        const int half = body / 2;
        return {{0, strip, {n, DropPosition::Before}},
                {strip, half, {n, DropPosition::Before}},
                {strip + half, body - half, {n, DropPosition::After}},
                {kRowHeight - strip, strip, {n, DropPosition::After}}};
    }
    if (row.has_children) {
        // A deeper row right below means the group is open. Its bottom strip then stands for the
        // spot before its first child, not after the whole group.
        const bool child_follows = n + 1 < rows.size() && rows[n + 1].depth > row.depth;
        const DropPair bottom =
            child_follows ? DropPair{n + 1, DropPosition::Before} : DropPair{n, DropPosition::After};
        return {{0, strip, {n, DropPosition::Before}},
                {strip, body, {n, DropPosition::Into}},
                {kRowHeight - strip, strip, bottom}};
    }
    return {{0, kRowHeight - strip, {n, DropPosition::Into}},
            {kRowHeight - strip, strip, {n, DropPosition::After}}};
}

std::optional<DropPair> zone_at(const std::vector<Row>& rows, std::size_t n, int y) {
    const std::vector<DropZone> zones = drop_zones(rows, n);
    if (zones.empty()) return std::nullopt;
    // A position outside the row counts as its nearest edge, so an existing row always gets a
    // zone.
    y = std::clamp(y, 0, kRowHeight - 1);
    for (const DropZone& zone : zones)
        if (y >= zone.top && y < zone.top + zone.height) return zone.pair;
    return zones.back().pair;
}

// One gap between siblings can be named in two ways. Before row 5 becomes After row 4 when both
// have the same depth, so moving across the gap does not count as a change of mark.
DropPair normalise_zone(const std::vector<Row>& rows, DropPair pair) {
    const std::size_t t = pair.target;
    if (pair.position == DropPosition::Before && t > 0 && t < rows.size() &&
        rows[t].depth == rows[t - 1].depth)
        return {t - 1, DropPosition::After};
    return pair;
}

// Builds the move from the recorded mark if there is one, otherwise from the row n under the
// pointer. A drop onto the dragged row itself gives no move.
std::optional<MoveRequest> drop_move(const std::vector<Row>& rows, std::string_view dragged_id,
                                     std::size_t n, std::optional<DropPair> recorded) {
    if (n >= rows.size() || rows[n].id == dragged_id) return std::nullopt;
    MoveRequest move{std::string(dragged_id), {}, BookmarkMovePosition::Before};
    if (recorded && recorded->position != DropPosition::None) {
        const std::size_t target = recorded->target < rows.size() ? recorded->target : n;
        move.target_id = rows[target].id;
        // The cast relies on both enums giving Before, Into and After the same values; change them
        // together.
        move.position = static_cast<BookmarkMovePosition>(recorded->position);
        return move;
    }
    move.target_id = rows[n].id;
    if (is_group(rows[n])) {
        move.position = BookmarkMovePosition::Into;
        return move;
    }
    const auto source = std::find_if(rows.begin(), rows.end(),
                                     [&](const Row& row) { return row.id == dragged_id; });
    // Without a mark the direction of the drag decides: row 1 dropped on row 4 lands after it, row
    // 4 dropped on row 1 lands before it. A source that is not among the rows counts as coming
    // from above.
    const bool below = source == rows.end() || n >= std::size_t(source - rows.begin());
    move.position = below ? BookmarkMovePosition::After : BookmarkMovePosition::Before;
    return move;
}

// ---- The list's state

BookmarksListDelegate::BookmarksListDelegate(bool picker_mode, SearchSource search)
    : picker_mode_(picker_mode), search_(std::move(search)) {}

// Shows the full set and drops any search result. The selection is kept by index, not by id, and
// is cleared if the new list is too short for it.
void BookmarksListDelegate::set_all_rows(std::vector<Row> rows) {
    all_rows_ = std::move(rows);
    rows_ = all_rows_;
    if (selected_ && *selected_ >= rows_.size()) selected_.reset();
    if (drop_.target >= rows_.size()) drop_.position = DropPosition::None;
}

void BookmarksListDelegate::search_rows(std::string_view query) {
    const std::string_view trimmed = core::text::trim_white_space(query);
    if (picker_mode_) {
        if (trimmed.empty() || all_rows_.empty()) {
            rows_ = all_rows_;
        } else {
            const std::string needle = core::text::to_lower(trimmed);
            // The picker's first row stays whatever the query is; the others stay if their label
            // contains the query, ignoring case.
            rows_ = {all_rows_.front()};
            for (std::size_t i = 1; i < all_rows_.size(); ++i)
                if (core::text::to_lower(all_rows_[i].label).find(needle) != std::string::npos)
                    rows_.push_back(all_rows_[i]);
        }
        query_empty_ = trimmed.empty();
    } else {
        query_empty_ = trimmed.empty();
        if (query_empty_)
            rows_ = all_rows_;
        else
            rows_ = search_ ? search_(trimmed) : std::vector<Row>{};
    }
    rename_armed_ = false;
    set_selection(rows_.empty() ? std::nullopt : std::optional<std::size_t>(0));
}

void BookmarksListDelegate::select_row(std::optional<std::size_t> index) {
    // Compared before the selection is overwritten: in edit mode the first press on a row selects
    // it, and a second press on the same row arms the rename that confirm_row starts.
    rename_armed_ = index && selected_ == index && interactive_;
    selected_ = index;
}

// Used for moves that are not a press on a row, so it disarms the rename. An index past the end
// clears the selection.
void BookmarksListDelegate::set_selection(std::optional<std::size_t> index) {
    rename_armed_ = false;
    selected_ = index && *index < rows_.size() ? index : std::nullopt;
}

void BookmarksListDelegate::move_selection(int step) {
    if (rows_.empty()) return;
    const std::size_t last = rows_.size() - 1;
    std::size_t next;
    if (selected_ && *selected_ <= last) {
        const std::size_t i = *selected_;
        // Stops at both ends instead of wrapping. The test for 0 is needed because the index is
        // unsigned.
        next = step > 0 ? std::min(i + 1, last) : (i == 0 ? 0 : i - 1);
    } else {
        next = step > 0 ? 0 : last;
    }
    set_selection(next);
}

std::optional<std::string> BookmarksListDelegate::selected_id() const {
    if (!selected_ || *selected_ >= rows_.size()) return std::nullopt;
    return rows_[*selected_].id;
}

std::optional<std::size_t> BookmarksListDelegate::index_of(std::string_view id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return i;
    return std::nullopt;
}

// Decides what confirming the selected row means. The picker picks, edit mode renames only if
// armed, and otherwise a group toggles and a place opens. An invalid row or no selection gives no
// action.
ConfirmAction BookmarksListDelegate::confirm_row() {
    using Kind = ConfirmAction::Kind;
    if (!selected_ || *selected_ >= rows_.size()) return {};
    const Row& row = rows_[*selected_];
    if (row.invalid) return {};
    if (picker_mode_)
        return {Kind::Pick, row.id, row.label, flatten::group_picker_parent_id(row.id)};
    if (interactive_) {
        if (!rename_armed_) return {};
        rename_armed_ = false;
        return {Kind::BeginRename, row.id, row.label, std::nullopt};
    }
    return {is_group(row) ? Kind::ToggleGroup : Kind::OpenPlace, row.id, row.label, std::nullopt};
}

void BookmarksListDelegate::set_interactive(bool interactive) {
    interactive_ = interactive;
    if (!interactive_) rename_armed_ = false;
}

void BookmarksListDelegate::set_scope(bool scoped, std::optional<std::string> scope_id) {
    scoped_ = scoped;
    scope_id_ = std::move(scope_id);
}

// Records the mark and tells whether it changed, so the caller repaints only then. A closed group
// under an Into mark is reported through expand on each call, changed or not.
bool BookmarksListDelegate::drag_over(DropPair pair, std::optional<std::string>* expand) {
    pair = normalise_zone(rows_, pair);
    const bool changed = pair != drop_;
    drop_ = pair;
    if (expand && pair.position == DropPosition::Into && pair.target < rows_.size()) {
        const Row& row = rows_[pair.target];
        if (is_group(row) && !row.expanded) *expand = row.id;
    }
    return changed;
}

// The mark is copied out first, because end_drag clears it together with the drag source.
std::optional<DropPair> BookmarksListDelegate::take_drop() {
    std::optional<DropPair> out;
    if (drop_.position != DropPosition::None) out = drop_;
    end_drag();
    return out;
}

bool BookmarksListDelegate::end_drag() {
    const bool any = drag_source_id_ || drop_.position != DropPosition::None;
    drag_source_id_.reset();
    drop_ = {};
    return any;
}

bool BookmarksListDelegate::has_chevron_handler(std::size_t n) const {
    if (picker_mode_ || n >= rows_.size()) return false;
    const Row& row = rows_[n];
    if (!is_group(row) || row.invalid) return false;
    // In a scoped list the scope's own group gets no toggle.
    return !(scoped_ && scope_id_ && row.id == *scope_id_);
}

}  // namespace orvane::app::bookmarks
