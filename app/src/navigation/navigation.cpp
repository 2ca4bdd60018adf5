/*
 * Decides what keys, typed text and row clicks do in the two file panels, and sends the outcome to
 * the host as commands. A typical method reads the host's snapshot afresh, checks for an inline
 * edit, a preview or a lock, then ends the quick search and focuses the list before dispatching.
 * Quick-search steps use apply() instead, since dispatch() would end the search. Opening an entry
 * leads to the system opener, the terminal or the core state, for local files through a callback
 * that may come later. A side is a bool: true is right, false is left.
 */
#include "orvane/app/navigation/navigation.hpp"

#include <algorithm>
#include <filesystem>

#include "orvane/app/navigation/terminal_control.hpp"
#include "orvane/platform/open_paths.hpp"

namespace orvane::app::navigation {

namespace cmd = core::app::cmd;
using core::app::PanelSnapshot;

namespace {

// The result points into the snapshot, so the snapshot has to outlive its use; callers that keep
// the panel longer copy it.
const PanelSnapshot& side_of(const core::app::AppSnapshot& snapshot, bool side) {
    return side ? snapshot.right : snapshot.left;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<ui::ActionId> function_key_action(std::uint8_t key) {
    switch (key) {
        case 1:
            return ui::ActionId::ActionF1;
        case 2:
            return ui::ActionId::ActionF2;
        case 3:
            return ui::ActionId::ActionF3;
        case 4:
            return ui::ActionId::ActionF4;
        case 5:
            return ui::ActionId::ActionF5;
        case 6:
            return ui::ActionId::ActionF6;
        case 7:
            return ui::ActionId::ActionF7;
        case 8:
            return ui::ActionId::ActionF8;
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---- Plain rules

bool is_bundle_name(std::string_view name) {
    constexpr std::string_view suffix = ".app";
    // Requires something before the suffix: ".app" alone is no bundle, while "Tool.APP" is, as the
    // name's tail is lowered for the comparison.
    if (name.size() <= suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return ascii_lower(a) == b; });
}

// Byte offset of the dot that starts the extension, or the full size when the whole text should be
// selected: "report.txt" gives 6, "archive.tar.gz" 11, ".profile" 8 and "name." 5. A slash after
// the last dot means that the dot belongs to a directory, so "a.b/c" gives 5.
std::size_t rename_selection_end(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size() ||
        text.find('/', dot) != std::string_view::npos)
        return text.size();
    return dot;
}

// For the bytes 61 C3 A9 ("aé"), end starts at 2, steps back over A9 to 1 and stops at C3, leaving
// "a".
std::string drop_last_code_point(std::string_view query) {
    if (query.empty()) return {};
    std::size_t end = query.size() - 1;
    // Back over continuation bytes (10xxxxxx), at most three of them.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80;
         ++i)
        --end;
    return std::string(query.substr(0, end));
}

// The list must have the focus and no edit, go-to field or lock may stand in the way. The text is
// judged as a whole: one control character rejects all of it.
bool types_into_quick_search(const TypingInput& input) {
    if (!input.list_focused || input.inline_edit_open || input.go_to_open || input.side_locked ||
        input.control_or_command || input.text.empty())
        return false;
    // Code points below 32 and 127 to 159 are controls; in UTF-8 the C1 range is C2 80..9F.
    for (std::size_t i = 0; i < input.text.size(); ++i) {
        // Unsigned, since a negative char from a multi-byte character would count as below 32.
        const auto byte = static_cast<unsigned char>(input.text[i]);
        if (byte < 32 || byte == 127) return false;
        if (byte == 0xC2 && i + 1 < input.text.size()) {
            const auto next = static_cast<unsigned char>(input.text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// ---- Guards

PanelSnapshot Navigation::active_panel() const {
    // Returned by value, so the panel is copied out before the local snapshot ends. Guards built
    // on this ask the host again at each call, which matters after a dispatch.
    const core::app::AppSnapshot snapshot = host_.snapshot();
    return side_of(snapshot, snapshot.active_side);
}

bool Navigation::edit_open() const {
    return active_panel().inline_edit.has_value();
}

bool Navigation::preview_active() const {
    return active_panel().is_preview;
}

bool Navigation::locked() const {
    return side_locked(host_.active_side());
}

bool Navigation::side_locked(bool side) const {
    return side_of(host_.snapshot(), side).interaction_locked;
}

// An active search whose query has been erased does not count; the arrows then move the cursor
// again and end the search.
bool Navigation::searching() const {
    const QuickSearch& search = host_.quick_search();
    return search.active && !search.query.empty();
}

// ---- Cursor and selection

void Navigation::move_up() {
    if (edit_open() || preview_active() || locked()) return;
    // With a query the arrow goes to the previous match instead of the neighbouring row;
    // move_cursor() would refuse to act here.
    if (searching()) {
        run_quick_search(kSearchPrevious);
        return;
    }
    move_cursor(-1, false);
}

void Navigation::move_down() {
    if (edit_open() || preview_active() || locked()) return;
    if (searching()) {
        run_quick_search(kSearchNext);
        return;
    }
    move_cursor(1, false);
}

void Navigation::move_cursor(std::int32_t step, bool extend) {
    // searching() blocks here as well, so an extending move does nothing while there is a query.
    if (edit_open() || preview_active() || locked() || searching()) return;
    end_quick_search_and_focus_list();
    host_.dispatch(cmd::MoveCursor{step, extend});
    host_.scroll_to_cursor(host_.active_side());
    host_.redraw();
}

// Unlike move_cursor(), paging works while there is a query and ends the search before the cursor
// moves; move_home_end() does the same.
void Navigation::move_page(std::int32_t pages, bool extend) {
    if (edit_open() || preview_active() || locked()) return;
    end_quick_search_and_focus_list();
    host_.dispatch(cmd::MovePage{pages, extend});
    host_.scroll_to_cursor(host_.active_side());
    host_.redraw();
}

void Navigation::move_home_end(bool to_end, bool extend) {
    if (edit_open() || preview_active() || locked()) return;
    end_quick_search_and_focus_list();
    host_.dispatch(cmd::MoveToEdge{to_end, extend});
    host_.scroll_to_cursor(host_.active_side());
    host_.redraw();
}

void Navigation::toggle_selection() {
    if (edit_open() || preview_active() || locked()) return;
    end_quick_search_and_focus_list();
    host_.dispatch(cmd::ToggleSelection{});
}

void Navigation::select_all() {
    if (edit_open() || preview_active() || locked()) return;
    end_quick_search_and_focus_list();
    host_.dispatch(cmd::SelectAll{});
}

// ---- Quick search

void Navigation::run_quick_search(std::uint8_t step) {
    QuickSearch& search = host_.quick_search();
    search.time = host_.now();
    // Straight to the state: through dispatch the search would end itself.
    host_.apply(cmd::FindSearch{search.query, step, search.mode});
    host_.scroll_to_cursor(host_.active_side());
    host_.redraw();
}

void Navigation::type_into_quick_search(std::string_view text) {
    if (text.empty() || locked()) return;
    QuickSearch& search = host_.quick_search();
    search.active = true;
    search.query.append(text);
    run_quick_search(kSearchStay);
}

void Navigation::rerun_quick_search(std::uint8_t step) {
    if (host_.quick_search().query.empty()) return;
    run_quick_search(step);
}

// During a quick search this acts as backspace: "ab" becomes "a" and is searched again. Erasing
// the last character leaves the search active with an empty query, and further presses only
// redraw; the directory changes only once the search has ended.
void Navigation::go_up_dir() {
    if (edit_open() || locked()) return;
    QuickSearch& search = host_.quick_search();
    if (!search.active) {
        host_.dispatch(cmd::GoUp{});
        return;
    }
    if (search.query.empty()) {
        host_.redraw();
        return;
    }
    search.query = drop_last_code_point(search.query);
    search.time = host_.now();
    if (!search.query.empty()) {
        host_.apply(cmd::FindSearch{search.query, kSearchStay, search.mode});
        host_.scroll_to_cursor(host_.active_side());
    }
    host_.redraw();
}

// With a quick search active, this adds a space to the query instead of scanning. It propagates
// while the list lacks focus, or an edit or go-to field is open, so that the key can still reach
// those inputs.
ui::ActionResult Navigation::scan_directory_size() {
    const bool side = host_.active_side();
    if (!host_.list_has_focus(side)) return ui::ActionResult::Propagate;
    if (edit_open() || host_.go_to_side()) return ui::ActionResult::Propagate;
    if (host_.quick_search().active) {
        type_into_quick_search(" ");
        return ui::ActionResult::Handled;
    }
    if (locked()) return ui::ActionResult::Handled;
    const auto info = host_.entry_info(side, active_panel().cursor);
    // Files and the parent row take the key without a scan.
    if (info && info->is_dir && !info->is_parent) host_.dispatch(cmd::ScanDirectorySize{side});
    return ui::ActionResult::Handled;
}

void Navigation::end_quick_search_and_focus_list() {
    host_.quick_search().end();
    host_.focus_list(host_.active_side());
}

void Navigation::cancel_quick_search() {
    end_quick_search_and_focus_list();
    host_.redraw();
}

bool Navigation::list_key_typed(bool side, bool control_or_command, std::string_view text) {
    const TypingInput input{
        .list_focused = host_.list_has_focus(side),
        .inline_edit_open = edit_open(),
        .go_to_open = host_.go_to_side().has_value(),
        .side_locked = side_locked(side),
        .control_or_command = control_or_command,
        .text = text,
    };
    if (!types_into_quick_search(input)) return false;
    type_into_quick_search(text);
    return true;
}

// ---- Function keys and tabs

void Navigation::function_key(std::uint8_t key) {
    if (edit_open() || locked() || !host_.window_has_focused_element()) return;
    const std::optional<ui::ActionId> action = function_key_action(key);
    if (!action || !host_.is_action_available(*action)) return;
    switch (key) {
        case 1:
        case 4:
            host_.dispatch(cmd::FunctionKey{key});
            break;
        case 2:
            begin_inline_edit(cmd::BeginRename{});
            break;
        case 3:
            view_in_other_panel();
            break;
        case 5:
            host_.dispatch(cmd::BeginCopy{});
            break;
        case 6:
            host_.dispatch(cmd::BeginMove{});
            break;
        case 7:
            begin_inline_edit(cmd::BeginCreateDir{});
            break;
        case 8:
            host_.dispatch(cmd::BeginDelete{});
            host_.redraw();
            break;
        default:
            break;
    }
}

// The command has to run before the seeding, which reads the resulting edit from a new snapshot.
// If no edit was opened, seeding clears the input.
void Navigation::begin_inline_edit(core::app::AppCommand command) {
    end_quick_search_and_focus_list();
    host_.dispatch(std::move(command));
    seed_inline_edit_input();
    host_.redraw();
}

void Navigation::view_in_other_panel() {
    const core::app::AppSnapshot snapshot = host_.snapshot();
    const bool active = snapshot.active_side;
    const bool other = !active;
    const PanelSnapshot& panel = side_of(snapshot, other);
    // The close branch applies only when the other panel's active tab is a preview that came from
    // this side; in other cases a preview is requested.
    if (panel.is_preview && panel.preview_source_side == active &&
        panel.active_tab < panel.tabs.size() && panel.tabs[panel.active_tab].is_preview) {
        // Kept as an id because tab indexes shift when a tab closes.
        const std::uint64_t closing = panel.tabs[panel.active_tab].id;
        host_.request_close_tab(other, panel.tabs[panel.active_tab]);
        // Closing a tab makes its side active, but F3 toggles the preview from the panel it
        // was pressed in: once the tab is gone, that panel and its keyboard are active again.
        // A modified tab asks first and leaves the sides as its answer makes them.
        const core::app::AppSnapshot after = host_.snapshot();
        const auto& tabs = side_of(after, other).tabs;
        const bool closed = std::none_of(tabs.begin(), tabs.end(),
                                         [&](const auto& tab) { return tab.id == closing; });
        if (closed && after.active_side != active) host_.dispatch(cmd::ActivatePanel{active});
        host_.focus_list(host_.active_side());
        return;
    }
    host_.dispatch(cmd::PreviewInOtherPanel{});
}

// Key 1 needs just some focused element, whereas 2 to 8 need the active list focused and no
// preview; other numbers are disabled. An edit or a lock disables all.
bool Navigation::action_bar_key_enabled(std::uint8_t key) const {
    if (edit_open() || locked()) return false;
    if (key == 1)
        return !host_.overlay_open() && !host_.go_to_side() && host_.window_has_focused_element();
    if (key >= 2 && key <= 8)
        return !preview_active() && !host_.go_to_side() && !host_.overlay_open() &&
               host_.list_has_focus(host_.active_side());
    return false;
}

void Navigation::close_active_tab() {
    if (edit_open()) return;
    const PanelSnapshot panel = active_panel();
    // A panel's last tab is never closed this way.
    if (panel.tabs.size() > 1 && panel.active_tab < panel.tabs.size())
        host_.request_close_tab(host_.active_side(), panel.tabs[panel.active_tab]);
}

// ---- Rows

void Navigation::on_row_click(bool side, std::uint64_t row, std::uint8_t modifier) {
    if (host_.overlay_open() || edit_open() || host_.go_to_side() || side_locked(side)) return;
    end_quick_search_and_focus_list();
    const ui::Instant now = host_.now();
    const std::uint64_t generation = host_.listing_generation(side);
    bool double_click = false;
    bool slow_second_click = false;
    // A second click counts only on the same row of the same listing: a changed generation means
    // that the row number may now name another entry. A click with a modifier is not taken as a
    // second click.
    if (modifier == 0 && last_click_.time && last_click_.side == side && last_click_.row == row &&
        last_click_.generation == generation) {
        // A gap below the interval opens the entry; one equal to it or longer, with no upper
        // limit, starts a rename.
        double_click = now - *last_click_.time < kDoubleClickInterval;
        slow_second_click = !double_click;
    }
    last_click_ = LastClick{row, generation, now, side};
    // The selection comes before opening, because open_through_state() looks at the cursor row.
    host_.apply(cmd::SelectEntry{row, modifier, side});
    if (double_click) {
        open_entry(side, static_cast<std::size_t>(row));
        return;
    }
    if (slow_second_click) {
        const auto info = host_.entry_info(side, static_cast<std::size_t>(row));
        if (!info || !info->is_parent) {
            end_quick_search_and_focus_list();
            host_.dispatch(cmd::BeginRename{});
            seed_inline_edit_input();
        }
    }
    host_.redraw();
}

// ---- Inline edit

void Navigation::seed_inline_edit_input() {
    const PanelSnapshot panel = active_panel();
    InlineEditInput& input = host_.inline_edit_input();
    if (!panel.inline_edit) {
        input.clear();
        return;
    }
    const core::panel::InlineEdit& edit = *panel.inline_edit;
    std::size_t end = edit.text.size();
    // Renaming a file preselects the name without its extension, bytes 0 to 6 in "report.txt"; a
    // directory such as "photos.old" is selected whole, as is the text of other edit kinds.
    if (edit.kind == core::panel::InlineEditKind::Rename) {
        const auto info = host_.entry_info(host_.active_side(), edit.row);
        if (!info || !info->is_dir) end = rename_selection_end(edit.text);
    }
    input.seed(edit.text, 0, end);
}

void Navigation::commit_inline_edit() {
    host_.dispatch(cmd::CommitInlineEdit{host_.inline_edit_input().text()});
}

// The edit is cancelled before the focus moves, so that an inline_edit_left() caused by that move
// finds no edit.
void Navigation::cancel_inline_edit() {
    host_.inline_edit_input().clear();
    host_.dispatch(cmd::CancelInlineEdit{});
    host_.focus_list(host_.active_side());
}

void Navigation::inline_edit_left() {
    // After Enter the edit is already gone.
    if (edit_open()) cancel_inline_edit();
}

// ---- Opening entries

void Navigation::open_selected() {
    if (edit_open()) {
        commit_inline_edit();
        // If the commit left the edit open, the typed text is kept.
        if (!edit_open()) host_.inline_edit_input().clear();
        host_.focus_list(host_.active_side());
        return;
    }
    const bool side = host_.active_side();
    // A preview gets Enter first; this has to stand before the preview check, which would end the
    // method.
    if (host_.preview_handle_enter(side)) return;
    if (preview_active() || locked()) return;
    end_quick_search_and_focus_list();
    open_entry(side, active_panel().cursor);
}

// Gives the full path of the entry itself, file or directory: "/tmp" and "run.sh" give
// "/tmp/run.sh". There is no value for a preview, a scheme other than "file", an unknown row or
// the parent row.
std::optional<std::string> Navigation::terminal_dir_for_entry(bool side, std::size_t row) const {
    const PanelSnapshot panel = side_of(host_.snapshot(), side);
    if (panel.is_preview || panel.scheme != "file") return std::nullopt;
    const auto info = host_.entry_info(side, row);
    if (!info || info->is_parent) return std::nullopt;
    return (std::filesystem::path(panel.path) / info->name).string();
}

// Three ways out: a local bundle directory goes to the system opener, a local file waits for the
// executable check, and the rest, such as plain directories, the parent row and entries without a
// local path, goes through the state.
void Navigation::open_entry(bool side, std::size_t row) {
    const auto info = host_.entry_info(side, row);
    const std::optional<std::string> host_path = terminal_dir_for_entry(side, row);
    if (info && info->is_dir && is_bundle_name(info->name) && host_path) {
        host_.opener().open_paths(*host_path);
        return;
    }
    if (info && !info->is_dir && !info->is_parent && host_path) {
        // The answer may arrive after the listing has changed or Navigation is gone. Name and path
        // are therefore copied into the callback, and alive is tested before this is used.
        host_.when_executable_known(
            *host_path, [this, alive = std::weak_ptr<int>(alive_), side, row, name = info->name,
                         path = *host_path](bool executable) {
                if (!alive.expired()) open_file(side, row, name, path, executable);
            });
        return;
    }
    open_through_state(side);
}

void Navigation::open_file(bool side, std::size_t row, const std::string& name,
                           const std::string& host_path, bool executable) {
    if (executable) {
        const std::string directory = std::filesystem::path(host_path).parent_path().string();
        TerminalControl& terminal = host_.terminal();
        // A shown session is reused if it is idle; if it is busy, a menu is opened instead of
        // running anything. Without a session, or with the terminal hidden, a new session starts.
        if (terminal.has_session() && host_.terminal_shown()) {
            if (terminal.session_state() == SessionState::Idle) {
                terminal.request_sync(directory, name);
                host_.redraw();
                return;
            }
            host_.open_terminal_menu(
                TerminalRunMenu{directory, name, terminal.foreground_command_name(), side, row});
            return;
        }
        open_terminal_at(side, directory, name);
        return;
    }
    if (!host_.container_claims(name)) {
        host_.opener().open_paths(host_path);
        return;
    }
    // The state enters the row under the cursor: only while that is still this file.
    const auto current = host_.entry_info(side, side_of(host_.snapshot(), side).cursor);
    if (current && current->name == name && !current->is_dir) open_through_state(side);
}

// Takes the cursor row rather than a row argument, so callers need the cursor on the entry they
// mean.
void Navigation::open_through_state(bool side) {
    const auto current = host_.entry_info(side, side_of(host_.snapshot(), side).cursor);
    if (current && current->is_parent)
        host_.dispatch(cmd::GoUp{});
    else
        host_.dispatch(cmd::OpenSelected{});
}

void Navigation::open_terminal_at(bool side, const std::string& directory,
                                  const std::string& name) {
    host_.close_terminal_menu();
    host_.set_terminal_shown(true);
    TerminalControl& terminal = host_.terminal();
    terminal.new_session_at(directory, name);
    if (host_.focus_on_run())
        terminal.focus();
    else
        host_.focus_list(side);
    host_.redraw();
}

void Navigation::update_terminal_view(const std::string& directory, const std::string& name) {
    host_.terminal().interrupt_and_sync(directory, name);
    host_.redraw();
}

void Navigation::open_in_new_tab() {
    if (preview_active() || locked()) return;
    const bool side = host_.active_side();
    const std::size_t cursor = active_panel().cursor;
    const auto context = host_.list_row_context(side, cursor);
    if (context && context->is_dir && !context->is_parent) open_path_in_new_tab(side, cursor);
}

void Navigation::open_path_in_new_tab(bool side, std::size_t row) {
    // Resolved first: after NewTab the same row number could refer to the new tab's listing.
    std::optional<std::string> path = host_.row_path(side, row);
    if (!path) return;
    host_.dispatch(cmd::NewTab{side});
    host_.dispatch(cmd::NavigateTo{std::move(*path), side});
}

// The counterpart to open_entry(), which hands a local bundle to the system: here OpenSelected is
// dispatched for it as for a plain directory.
void Navigation::browse_bundle_content() {
    if (preview_active() || locked()) return;
    const auto context = host_.list_row_context(host_.active_side(), active_panel().cursor);
    if (context && context->is_dir && is_bundle_name(context->name))
        host_.dispatch(cmd::OpenSelected{});
}

void Navigation::cycle_preview_viewer() {
    const PanelSnapshot panel = active_panel();
    if (!panel.is_preview) return;
    const std::string current = panel.previewer_id.value_or("quicklook");
    const std::vector<std::string> ids = host_.previewer_ids();
    if (ids.empty()) return;
    const auto found = std::find(ids.begin(), ids.end(), current);
    // With three ids, index 2 wraps to 0. An unknown current id is treated as if it were first,
    // giving index 1, or 0 when there is only one id.
    const std::size_t next = found == ids.end()
                                 ? 1 % ids.size()
                                 : (static_cast<std::size_t>(found - ids.begin()) + 1) % ids.size();
    host_.dispatch(cmd::SetPreviewer{ids[next], host_.active_side()});
}

// ---- Panels

bool Navigation::on_panel_focused() {
    if (edit_open()) return false;
    const core::app::AppSnapshot snapshot = host_.snapshot();
    const bool active = snapshot.active_side;
    // Either panel's preview may claim Tab, so both sides are asked.
    for (const bool side : {active, !active})
        if (side_of(snapshot, side).is_preview && host_.previewer_captures_tab(side)) return false;
    // Focus already in the active panel switches sides; focus elsewhere first returns to the
    // active panel's list.
    if (focus_is_in_panel(active)) {
        host_.dispatch(cmd::ActivatePanel{!active});
        host_.focus_list(!active);
    } else {
        host_.focus_list(active);
    }
    return true;
}

bool Navigation::focus_is_in_panel(bool side) const {
    if (host_.list_has_focus(side)) return true;
    // An unset go_to_side() equals neither side, so it is not mistaken for false, the left one.
    if (host_.go_to_side() == side && host_.go_to_input_has_focus()) return true;
    if (side == host_.active_side() && edit_open() && host_.inline_edit_input().has_focus())
        return true;
    if (side_of(host_.snapshot(), side).is_preview) return host_.previewer_holds_focus(side);
    return false;
}

}  // namespace orvane::app::navigation
