#pragma once

// What the keyboard and opening operations (navigation.hpp) use of the root view: the
// state's snapshot and queries, dispatch, the quick search, the overlay and go-to input,
// focus, the inline-edit input, the terminal and the desktop opener. `RootNavHost`
// (root_nav_host.hpp) is the root view's; tests put a scripted one in its place.
//
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app/view_state.hpp"
#include "orvane/core/app/command.hpp"
#include "orvane/core/app/queries.hpp"
#include "orvane/core/app/snapshot.hpp"
#include "orvane/core/panel/listing_row.hpp"
#include "orvane/ui/action.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::platform {
class Opener;
}

namespace orvane::app::navigation {

class TerminalControl;

// The one text input of the inline rename and new-folder edit.
class InlineEditInput {
  public:
    virtual ~InlineEditInput() = default;
    // Replaces the text, selects the bytes [select_begin, select_end) and takes the focus.
    virtual void seed(const std::string& text, std::size_t select_begin,
                      std::size_t select_end) = 0;
    virtual std::string text() const = 0;
    virtual void clear() = 0;
    virtual bool has_focus() const = 0;
};

// The busy-terminal menu of an executable: "New terminal" and, when the foreground
// program's name is known, "Terminate <name>".
struct TerminalRunMenu {
    std::string directory;
    std::string name;
    std::optional<std::string> foreground;
    bool side = false;
    std::size_t row = 0;
};

class NavHost {
  public:
    virtual ~NavHost() = default;

    // ---- The application state

    virtual core::app::AppSnapshot snapshot() const = 0;  // the cached one
    virtual bool active_side() const = 0;
    virtual std::optional<core::panel::EntryInfo> entry_info(bool side, std::size_t row) const = 0;
    virtual std::optional<core::app::ListRowContext> list_row_context(bool side,
                                                                      std::size_t row) const = 0;
    // The first path the row stands for, as the panel's path text; none without one.
    virtual std::optional<std::string> row_path(bool side, std::size_t row) const = 0;
    // Whether a container protocol claims a file of this name.
    virtual bool container_claims(std::string_view name) const = 0;
    // Tells `then`, on this thread and on a later turn, whether the host path is a regular
    // file (links followed) that this process may run. The disk is asked off the window's
    // thread; `then` is dropped when the window goes first.
    virtual void when_executable_known(const std::string& host_path,
                                       std::function<void(bool)> then) = 0;
    virtual std::uint64_t listing_generation(bool side) const = 0;
    // The ids of the registered previewers, in registration order.
    virtual std::vector<std::string> previewer_ids() const = 0;
    // With the root view's fix-ups, job start and redraw.
    virtual void dispatch(core::app::AppCommand command) = 0;
    // Straight to the state.
    virtual void apply(core::app::AppCommand command) = 0;

    // ---- The root view

    virtual QuickSearch& quick_search() = 0;
    virtual bool overlay_open() const = 0;
    // The side whose go-to-directory input is open.
    virtual std::optional<bool> go_to_side() const = 0;
    virtual bool go_to_input_has_focus() const = 0;
    // Opens the side's go-to-directory input; the root view checks its own guards.
    virtual void open_go_to_directory(bool side) = 0;
    virtual void redraw() = 0;
    // Scrolls the side's list to its cursor row, nearest alignment.
    virtual void scroll_to_cursor(bool side) = 0;
    // Closes the tab; a modified one is asked about first.
    virtual void request_close_tab(bool side, const core::panel::TabRow& tab) = 0;
    virtual ui::Instant now() const = 0;

    // ---- Focus

    virtual bool list_has_focus(bool side) const = 0;
    virtual bool window_has_focused_element() const = 0;
    // Focuses the side's list; the window's view keeps the keyboard.
    virtual void focus_list(bool side) = 0;
    // Whether an element on the focus path listens for the action.
    virtual bool is_action_available(ui::ActionId action) const = 0;

    // ---- Previewers

    // True when the side's previewer took Enter.
    virtual bool preview_handle_enter(bool side) = 0;
    virtual bool previewer_captures_tab(bool side) const = 0;
    virtual bool previewer_holds_focus(bool side) const = 0;

    // ---- Neighbours

    virtual InlineEditInput& inline_edit_input() = 0;
    virtual TerminalControl& terminal() = 0;
    virtual bool terminal_shown() const = 0;
    virtual void set_terminal_shown(bool shown) = 0;
    // The terminal takes the keyboard when it runs an entry.
    virtual bool focus_on_run() const = 0;
    virtual platform::Opener& opener() = 0;
    // Replaces a menu that is open.
    virtual void open_terminal_menu(TerminalRunMenu menu) = 0;
    virtual void close_terminal_menu() = 0;
};

}  // namespace orvane::app::navigation
