/*
 * Moves the panel's cursor, changes the selection and steps through search matches. Cursor moves
 * end by scrolling the cursor into view and then requesting metadata. The cursor, the anchor, the
 * selection and extending_selection are shared state: a run of extending moves keeps one anchor
 * until another action clears the flag. The parent row, when present, is row 0 and is kept out of
 * the selection.
 */
#include <algorithm>
#include <limits>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/panel/search.hpp"
#include "orvane/core/text.hpp"

namespace orvane::core::panel {

// Raises chrome_stale only for a change that has a subscriber, and leaves a flag that is already
// set alone.
void PanelState::mark_chrome(bool cursor_changed, bool selection_changed) {
    if ((cursor_changed && chrome_subscribed(kCursorChanged)) ||
        (selection_changed && chrome_subscribed(kSelectionChanged))) {
        chrome_stale = true;
    }
}

// Ends the extending run, so the next extending move sets a new anchor. The selection itself stays
// as it is. Scrolling and the metadata request happen even when the cursor is already on the
// target.
void PanelState::move_without_extending(std::size_t target) {
    extending_selection = false;
    if (target != cursor) {
        cursor = target;
        mark_chrome(true, false);
    }
    scroll_cursor_into_view();
    request_meta_window();
}

void PanelState::move_cursor(std::int32_t delta, bool extend) {
    if (entries.empty()) {
        cursor = 0;
        return;
    }
    // In 64 bits: a page move of the largest delta must not overflow.
    const auto last = static_cast<std::int64_t>(entries.size() - 1);
    // An oversized cursor is capped first, so the cast stays positive and adding a 32-bit delta
    // cannot wrap.
    const std::int64_t from = static_cast<std::int64_t>(std::min<std::size_t>(
        cursor, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() / 2)));
    // With 5 rows and the cursor on 3, a delta of 10 gives 13 and is clamped to 4; a delta of -10
    // gives -7 and is clamped to 0.
    const auto target = static_cast<std::size_t>(std::clamp<std::int64_t>(from + delta, 0, last));
    if (extend) {
        if (!extending_selection) anchor = cursor;
        extending_selection = true;
        // Toggles the row being left, not the one reached: one step down from row 2 toggles row 2
        // and stops on row 3.
        if (cursor < entries.size() && !entries[cursor].is_parent) selection.toggle(cursor);
        cursor = target;
        mark_chrome(true, true);
        scroll_cursor_into_view();
        request_meta_window();
    } else {
        move_without_extending(target);
    }
}

void PanelState::move_cursor_to_edge(bool to_end, bool extend) {
    if (entries.empty()) {
        cursor = 0;
        return;
    }
    const std::size_t target = to_end ? entries.size() - 1 : 0;
    if (extend) {
        extending_selection = true;
        // SIZE_MAX equals no row index, so nothing is skipped when there is no parent row.
        const std::size_t skip = entries.front().is_parent ? 0 : SIZE_MAX;
        // From row 3 to the start the bounds are 0 and 3; the upper one is capped in case the
        // cursor lies past the last row.
        selection.toggle_range(std::min(cursor, target),
                               std::min(std::max(cursor, target), entries.size() - 1), skip);
        anchor = cursor;
        cursor = target;
        mark_chrome(true, true);
        scroll_cursor_into_view();
        request_meta_window();
    } else {
        move_without_extending(target);
    }
}

// Mode 0 moves to the row and empties the selection, mode 1 also toggles the row, and other modes
// toggle the range from the old cursor to it. An index past the end means the last row.
void PanelState::select_entry(std::uint64_t index, std::uint8_t mode) {
    if (entries.empty()) {
        cursor = 0;
        return;
    }
    extending_selection = false;
    const std::size_t row =
        static_cast<std::size_t>(std::min<std::uint64_t>(index, entries.size() - 1));
    const std::size_t skip = entries.front().is_parent ? 0 : SIZE_MAX;
    if (mode == 0) {
        selection.clear();
        cursor = anchor = row;
    } else if (mode == 1) {
        cursor = anchor = row;
        if (!entries[row].is_parent) selection.toggle(row);
    } else {
        const std::size_t from = std::min(cursor, entries.size() - 1);
        selection.toggle_range(std::min(from, row), std::max(from, row), skip);
        anchor = cursor;
        cursor = row;
    }
    mark_chrome(true, true);
    scroll_cursor_into_view();
    request_meta_window();
}

void PanelState::toggle_current() {
    if (entries.empty()) return;
    extending_selection = false;
    anchor = cursor;
    if (cursor < entries.size() && !entries[cursor].is_parent) selection.toggle(cursor);
    // The cursor has not moved, so only the selection is reported.
    mark_chrome(false, true);
}

void PanelState::select_all() {
    if (entries.empty() || !active_tab_is_listing()) return;
    extending_selection = false;
    selection.clear();
    selection.insert_range(0, entries.size() - 1, entries.front().is_parent ? 0 : SIZE_MAX);
    mark_chrome(false, true);
}

// Step 0 takes the first match, step 1 the next and other steps the previous one. Without a match
// it returns false and leaves the cursor where it was.
bool PanelState::find_search(std::string_view query, std::uint8_t step, std::uint8_t mode) {
    if (query.empty()) return false;
    const auto searchable = [&](const EntryLite& row) {
        return !row.is_parent && (show_hidden_files || row.name.empty() || row.name.front() != '.');
    };
    std::vector<std::size_t> candidates;
    search::Matcher matcher(query, mode);
    if (mode == 0) {
        const std::string lower_query = text::to_lower(query);
        // Rows that start with the query come before other matches: if row 0 merely matches and
        // row 1 starts with it, the candidates are 1, 0, and stepping follows that order.
        std::vector<std::size_t> second;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const EntryLite& row = entries[i];
            if (!searchable(row)) continue;
            if (row.lower_starts_with(lower_query)) {
                candidates.push_back(i);
            } else if (matcher.matches(row.name)) {
                second.push_back(i);
            }
        }
        candidates.insert(candidates.end(), second.begin(), second.end());
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (searchable(entries[i]) && matcher.matches(entries[i].name)) candidates.push_back(i);
        }
    }
    if (candidates.empty()) return false;
    std::size_t pick = candidates.front();
    if (step != 0) {
        const auto it = std::find(candidates.begin(), candidates.end(), cursor);
        const std::size_t p =
            it == candidates.end() ? 0 : static_cast<std::size_t>(it - candidates.begin());
        const std::size_t n = candidates.size();
        // Wraps at both ends: with 3 candidates, next from position 2 gives 0, and previous from 0
        // gives (0 + 3 - 1) % 3 = 2. Adding n keeps the unsigned value from going below zero.
        pick = candidates[step == 1 ? (p + 1) % n : (p + n - 1) % n];
    }
    cursor = anchor = pick;
    scroll_cursor_into_view();
    request_meta_window();
    return true;
}

}  // namespace orvane::core::panel
