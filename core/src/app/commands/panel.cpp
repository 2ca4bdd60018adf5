// The panel commands that are one call each on a panel: cursor, selection, history, tabs,
// inline edits, order and decorations.

#include <algorithm>
#include <limits>

#include "handlers.hpp"
#include "orvane/core/preview/preview_tabs.hpp"

namespace orvane::core::app::handlers {

namespace {

// pages times rows, saturated to the cursor's delta range: a huge reported row count moves
// to the edge instead of wrapping around.
std::int32_t page_delta(std::int32_t pages, std::uint64_t rows) {
    // Computed in 64 bits because the product can reach about 2^62 in magnitude, which still fits.
    // Pages -2 with 30 rows gives -60; pages 3 with 2^40 rows is cut to 2^31 - 1.
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // Beyond kMax rows every non-zero page count reaches an edge already.
    const auto r = static_cast<std::int64_t>(std::min<std::uint64_t>(rows, kMax));
    const std::int64_t product = static_cast<std::int64_t>(pages) * r;
    return static_cast<std::int32_t>(std::clamp(product, kMin, kMax));
}

// Tab commands end a running load or container open on the side first.
PanelState& tab_panel(AppState& state, bool side) {
    PanelState& p = state.panel(side);
    if (p.interaction_lock) p.cancel_interaction_lock();
    // Later commands that carry no side now act on this panel.
    state.active_side = side;
    return p;
}

}  // namespace

void run(AppState& state, cmd::ActivatePanel& c) {
    state.active_side = c.side;
}

void run(AppState& state, cmd::MoveCursor& c) {
    state.panel(state.active_side).move_cursor(c.delta, c.extend);
}

void run(AppState& state, cmd::MovePage& c) {
    PanelState& p = state.panel(state.active_side);
    // Returns before move_cursor is reached, so a page move of zero or in an empty listing leaves
    // the selection alone even with extend set.
    if (c.pages == 0 || p.entries.empty()) return;
    // A stored count of 0 is taken as 1, so a page key still moves the cursor by a row.
    const std::uint64_t rows = std::max<std::uint64_t>(state.page_rows[state.active_side], 1);
    p.move_cursor(page_delta(c.pages, rows), c.extend);
}

void run(AppState& state, cmd::MoveToEdge& c) {
    state.panel(state.active_side).move_cursor_to_edge(c.to_end, c.extend);
}

void run(AppState& state, cmd::SelectEntry& c) {
    // Activated first, so cursor and selection commands that follow go to the panel whose entry
    // was picked.
    state.active_side = c.side;
    state.panel(c.side).select_entry(c.row, c.mode);
}

void run(AppState& state, cmd::ToggleSelection&) {
    state.panel(state.active_side).toggle_current();
}

void run(AppState& state, cmd::SelectAll&) {
    state.panel(state.active_side).select_all();
}

void run(AppState& state, cmd::ScanDirectorySize& c) {
    state.panel(c.side).begin_dir_size_scan();
}

void run(AppState& state, cmd::GoUp&) {
    // The guard lives until the function returns, so the tab sessions are saved while it is still
    // held. GoBack and GoForward work the same way.
    const RegistryGuard guard = state.registry();
    state.panel(state.active_side).go_up(*guard);
    state.save_tab_sessions();
}

void run(AppState& state, cmd::GoBack&) {
    const RegistryGuard guard = state.registry();
    state.panel(state.active_side).go_back(*guard, std::nullopt);
    state.save_tab_sessions();
}

void run(AppState& state, cmd::GoForward&) {
    const RegistryGuard guard = state.registry();
    state.panel(state.active_side).go_forward(*guard);
    state.save_tab_sessions();
}

void run(AppState& state, cmd::SelectTab& c) {
    tab_panel(state, c.side).select_tab(static_cast<std::size_t>(c.index));
}

void run(AppState& state, cmd::NewTab& c) {
    tab_panel(state, c.side).new_tab();
}

void run(AppState& state, cmd::CloseTab& c) {
    tab_panel(state, c.side).close_tab(static_cast<std::size_t>(c.index));
}

void run(AppState& state, cmd::ClosePreviewTab& c) {
    // Finds the tab by its id and not by position, unlike CloseTab, so the command stays right if
    // tabs have shifted since it was made.
    panel::close_preview_by_id(tab_panel(state, c.side), c.tab_id);
}

// Addresses the tab by id and leaves the active side alone, so an update of a tab on the other
// side does not move the focus. The title and icon commands follow the same rule.
void run(AppState& state, cmd::SetTabModified& c) {
    state.panel(c.side).set_tab_modified(c.tab_id, c.modified);
}

void run(AppState& state, cmd::SetTabTitle& c) {
    state.panel(c.side).set_tab_title(c.tab_id, std::move(c.title));
}

void run(AppState& state, cmd::SetTabIcon& c) {
    state.panel(c.side).set_tab_icon(c.tab_id, std::move(c.icon));
}

void run(AppState& state, cmd::FindSearch& c) {
    state.panel(state.active_side).find_search(c.query, c.step, c.mode);
}

// Once an inline edit is open in either panel, panel_gate_open refuses the panel-gated commands on
// both sides.
void run(AppState& state, cmd::BeginRename&) {
    state.panel(state.active_side).begin_rename();
}

void run(AppState& state, cmd::BeginCreateDir&) {
    state.panel(state.active_side).begin_create_dir();
}

// Must not be given a panel gate: the open edit would close that gate and the edit could not be
// committed. The same holds for CancelInlineEdit.
void run(AppState& state, cmd::CommitInlineEdit& c) {
    state.panel(state.active_side).commit_inline_edit(std::move(c.text));
}

void run(AppState& state, cmd::CancelInlineEdit&) {
    state.panel(state.active_side).cancel_inline_edit();
}

void run(AppState&, cmd::FunctionKey&) {}

void run(AppState& state, cmd::ApplyEntryDecorations& c) {
    state.panel(c.side).apply_entry_decorations(c.outcome.generation,
                                                std::move(c.outcome.decorations));
}

void run(AppState& state, cmd::CycleSort& c) {
    state.panel(c.side).cycle_sort(c.column);
}

void run(AppState&, cmd::EndPathEdit&) {}

// Acts on the addressed side and does not make it active, so a load in the other panel can be
// stopped without leaving the current one.
void run(AppState& state, cmd::CancelInteraction& c) {
    state.panel(c.side).cancel_interaction_lock();
}

}  // namespace orvane::core::app::handlers
