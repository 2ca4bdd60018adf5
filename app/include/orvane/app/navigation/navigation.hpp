#pragma once

// The root view's operations behind the file list's keys and clicks: cursor moves and
// selection, the type-ahead quick search, the directory-size key, the function keys, the
// preview toggle, closing the active tab, row clicks, the inline edit, opening entries
// (bundles, executables in the terminal, files in their default application, everything
// else through the state), the previewer switch and the panel switch. Each checks its
// guards and then builds one command; a guard that holds makes it a silent no-op.
//
// UI thread only. Holds a reference to its host, which outlives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app/navigation/nav_host.hpp"
#include "orvane/ui/key_dispatch.hpp"

namespace orvane::app::navigation {

// Steps of the quick search.
inline constexpr std::uint8_t kSearchStay = 0;
inline constexpr std::uint8_t kSearchNext = 1;
inline constexpr std::uint8_t kSearchPrevious = 2;

// Two clicks on one row closer than this open it; later, the second one renames.
inline constexpr ui::Duration kDoubleClickInterval = std::chrono::milliseconds(400);

// The last row click. The listing generation takes part, so that a click on the same row
// index of another listing (after any navigation or reload) is a first click again.
struct LastClick {
    std::uint64_t row = 0;
    std::uint64_t generation = 0;
    std::optional<ui::Instant> time;
    bool side = false;
};

// A directory of this name is an application bundle: longer than four bytes and ending in
// ".app" (ASCII letters in any case), so a folder named ".app" itself is entered.
bool is_bundle_name(std::string_view name);

// The bytes of the name that a rename preselects: the stem before the last dot, or all.
std::size_t rename_selection_end(std::string_view text);

// The query less its last UTF-8 code point (1 to 4 bytes); empty stays empty.
std::string drop_last_code_point(std::string_view query);

// What the quick-search typing filter of a list looks at, in its order.
struct TypingInput {
    bool list_focused = false;      // the window's focus is this side's list
    bool inline_edit_open = false;  // in the active panel
    bool go_to_open = false;        // on either side
    bool side_locked = false;       // this side's interaction lock
    bool control_or_command = false;
    std::string_view text;
};
bool types_into_quick_search(const TypingInput& input);

class Navigation {
  public:
    explicit Navigation(NavHost& host) : host_(host) {}

    NavHost& host() { return host_; }

    // ---- Guards, read when asked

    bool edit_open() const;
    bool preview_active() const;
    bool locked() const;
    bool side_locked(bool side) const;
    // Active with a query.
    bool searching() const;

    // ---- Cursor and selection

    void move_up();
    void move_down();
    void move_cursor(std::int32_t step, bool extend);
    void move_page(std::int32_t pages, bool extend);
    void move_home_end(bool to_end, bool extend);
    void toggle_selection();
    void select_all();

    // ---- Quick search

    void type_into_quick_search(std::string_view text);
    void rerun_quick_search(std::uint8_t step);
    // Backspace: up a folder, or one code point off an active search's query.
    void go_up_dir();
    // Space: feeds an active search, or sizes the cursor folder. Propagate when the key is
    // not the focused list's.
    ui::ActionResult scan_directory_size();
    void end_quick_search_and_focus_list();
    // Escape of the "QuickSearch" context.
    void cancel_quick_search();
    // A key that no binding consumed, on the side's list; true when it typed.
    bool list_key_typed(bool side, bool control_or_command, std::string_view text);

    // ---- Function keys and tabs

    void function_key(std::uint8_t key);
    void view_in_other_panel();
    bool action_bar_key_enabled(std::uint8_t key) const;
    void close_active_tab();

    // ---- Rows

    // modifier: 0 plain, else the selection-extending mode of SelectEntry.
    void on_row_click(bool side, std::uint64_t row, std::uint8_t modifier);
    const LastClick& last_click() const { return last_click_; }

    // ---- Inline edit

    void seed_inline_edit_input();
    void commit_inline_edit();
    void cancel_inline_edit();
    // The input lost the focus without Enter: cancels an edit that is still open.
    void inline_edit_left();

    // ---- Opening entries

    void open_selected();
    void open_entry(bool side, std::size_t row);
    // The entry's host path; none on a preview tab, off the local disk, for the parent row
    // or past the rows.
    std::optional<std::string> terminal_dir_for_entry(bool side, std::size_t row) const;
    void open_terminal_at(bool side, const std::string& directory, const std::string& name);
    void update_terminal_view(const std::string& directory, const std::string& name);
    void open_in_new_tab();
    void open_path_in_new_tab(bool side, std::size_t row);
    void browse_bundle_content();
    void cycle_preview_viewer();

    // ---- Panels

    // Tab: true when it acted.
    bool on_panel_focused();
    bool focus_is_in_panel(bool side) const;

  private:
    core::app::PanelSnapshot active_panel() const;
    void run_quick_search(std::uint8_t step);
    void begin_inline_edit(core::app::AppCommand command);
    // A file once the disk has said whether it runs.
    void open_file(bool side, std::size_t row, const std::string& name,
                   const std::string& host_path, bool executable);
    // Folders, the parent row and containers: the state enters them.
    void open_through_state(bool side);

    NavHost& host_;
    LastClick last_click_;
    // Answers that come back after this is gone find it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane::app::navigation
