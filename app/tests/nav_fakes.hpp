/*
 * Lets Navigation run without a window. FakeNavHost answers its questions from fields that a test
 * writes, and turns the commands it sends into short texts through describe, in the order they
 * arrive. Focus, inline input, terminal and opener are members that the host hands out or forwards
 * to. Commands are recorded and not carried out: after MoveCursor the cursor in the snapshot is
 * where it was, so a test that needs a command's result has to write it itself.
 */
#pragma once

// Stand-ins for the navigation's neighbours: a scripted root view, a recording terminal,
// an inline input, a focus, and a text for each command so that a failure shows what ran.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvane/app/navigation/nav_host.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/navigation/terminal_control.hpp"
#include "orvane/platform/open_paths.hpp"

namespace orvane::app::navigation::testing {

namespace cmd = core::app::cmd;

// A short text for the commands the navigation sends; "case N" for the others.
inline std::string describe(const core::app::AppCommand& command) {
    // visit needs one return type from the lambda, while the branches yield both literals and
    // strings, hence the explicit std::string. if constexpr keeps a branch from being compiled for
    // command types that lack its fields, and C drops const and the reference so that is_same_v
    // can match. The closing "case N" is a position in the variant and shifts when its types are
    // reordered, so give a command its own branch before a test relies on its text.
    return std::visit(
        [&](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            // The blank belongs to the word, so the text is "MoveCursor -1 extend" or just
            // "MoveCursor -1", with nothing trailing.
            const auto flag = [](bool b) { return std::string(b ? " extend" : ""); };
            if constexpr (std::is_same_v<C, cmd::MoveCursor>)
                return "MoveCursor " + std::to_string(c.delta) + flag(c.extend);
            else if constexpr (std::is_same_v<C, cmd::MovePage>)
                return "MovePage " + std::to_string(c.pages) + flag(c.extend);
            else if constexpr (std::is_same_v<C, cmd::MoveToEdge>)
                return std::string(c.to_end ? "MoveToEdge end" : "MoveToEdge home") +
                       flag(c.extend);
            else if constexpr (std::is_same_v<C, cmd::SelectEntry>)
                return "SelectEntry " + std::to_string(c.row) + " mode " + std::to_string(c.mode) +
                       " side " + std::to_string(c.side);
            else if constexpr (std::is_same_v<C, cmd::ToggleSelection>)
                return "ToggleSelection";
            else if constexpr (std::is_same_v<C, cmd::SelectAll>)
                return "SelectAll";
            else if constexpr (std::is_same_v<C, cmd::ScanDirectorySize>)
                return "ScanDirectorySize " + std::to_string(c.side);
            else if constexpr (std::is_same_v<C, cmd::OpenSelected>)
                return "OpenSelected";
            else if constexpr (std::is_same_v<C, cmd::GoUp>)
                return "GoUp";
            else if constexpr (std::is_same_v<C, cmd::GoBack>)
                return "GoBack";
            else if constexpr (std::is_same_v<C, cmd::GoForward>)
                return "GoForward";
            else if constexpr (std::is_same_v<C, cmd::FindSearch>)
                return "FindSearch '" + c.query + "' " + std::to_string(c.step);
            else if constexpr (std::is_same_v<C, cmd::BeginCopy>)
                return "BeginCopy";
            else if constexpr (std::is_same_v<C, cmd::BeginMove>)
                return "BeginMove";
            else if constexpr (std::is_same_v<C, cmd::BeginDelete>)
                return "BeginDelete";
            else if constexpr (std::is_same_v<C, cmd::BeginRename>)
                return "BeginRename";
            else if constexpr (std::is_same_v<C, cmd::BeginCreateDir>)
                return "BeginCreateDir";
            else if constexpr (std::is_same_v<C, cmd::CommitInlineEdit>)
                return "CommitInlineEdit '" + c.text + "'";
            else if constexpr (std::is_same_v<C, cmd::CancelInlineEdit>)
                return "CancelInlineEdit";
            else if constexpr (std::is_same_v<C, cmd::FunctionKey>)
                return "FunctionKey " + std::to_string(c.key);
            else if constexpr (std::is_same_v<C, cmd::PreviewInOtherPanel>)
                return "PreviewInOtherPanel";
            else if constexpr (std::is_same_v<C, cmd::CancelInteraction>)
                return "CancelInteraction " + std::to_string(c.side);
            else if constexpr (std::is_same_v<C, cmd::ActivatePanel>)
                return "ActivatePanel " + std::to_string(c.side);
            else if constexpr (std::is_same_v<C, cmd::NewTab>)
                return "NewTab " + std::to_string(c.side);
            else if constexpr (std::is_same_v<C, cmd::NavigateTo>)
                return "NavigateTo " + c.path;
            else if constexpr (std::is_same_v<C, cmd::SetPreviewer>)
                return "SetPreviewer " + c.previewer_id;
            else
                return "case " + std::to_string(command.value.index());
        },
        command.value);
}

class FakeInput final : public InlineEditInput {
  public:
    // Takes text and selection as given, with no check that the range lies within the text, and
    // grabs the focus.
    void seed(const std::string& t, std::size_t begin, std::size_t end) override {
        text_ = t;
        selection = {begin, end};
        focused = true;
    }
    std::string text() const override { return text_; }
    // Focus is left as it was. The counter lets a test tell a clear from a text that was empty all
    // along.
    void clear() override {
        text_.clear();
        selection = {0, 0};
        ++clears;
    }
    bool has_focus() const override { return focused; }

    std::string text_;
    std::pair<std::size_t, std::size_t> selection{0, 0};
    bool focused = false;
    int clears = 0;
};

// Records what it is asked to run.
class RecordingTerminal final : public TerminalControl {
  public:
    // Follows the session count alone. state is a separate field that stays NoShell until the test
    // sets it, even after a session is opened.
    bool has_session() const override { return sessions > 0; }
    SessionState session_state() const override { return state; }
    std::optional<std::string> foreground_command_name() const override { return foreground; }
    void request_sync(std::string_view d, std::string_view n) override {
        calls.push_back("request_sync " + std::string(d) + " " + std::string(n));
    }
    // Adds a session on each call, whereas ensure_session adds one when there is none. Both log
    // the call either way, so the log shows requests and not how many sessions came of them.
    void new_session_at(std::string_view d, std::string_view n) override {
        ++sessions;
        calls.push_back("new_session_at " + std::string(d) + " " + std::string(n));
    }
    void interrupt_and_sync(std::string_view d, std::string_view n) override {
        calls.push_back("interrupt_and_sync " + std::string(d) + " " + std::string(n));
    }
    void ensure_session() override {
        if (sessions == 0) ++sessions;
        calls.push_back("ensure_session");
    }
    // Nothing in this class takes the focus away again, and FakeFocus does not know of it: moving
    // the focus to a list leaves this flag true until the test clears it.
    void focus() override {
        focused = true;
        calls.push_back("focus");
    }
    bool has_focus() const override { return focused; }

    int sessions = 0;
    SessionState state = SessionState::NoShell;
    std::optional<std::string> foreground;
    bool focused = false;
    std::vector<std::string> calls;
};

// The keyboard: which list holds it, whether anything does, which actions are reachable.
class FakeFocus final : public FocusPort {
  public:
    // An empty optional equals neither side, so after a reset no list has the focus.
    bool list_has_focus(bool side) const override { return list == side; }
    bool window_has_focused_element() const override { return list.has_value() || elsewhere; }
    void focus_list(bool side) override {
        list = side;
        elsewhere = false;
    }
    bool is_action_available(ui::ActionId action) const override {
        return !unavailable.contains(action);
    }

    // An optional holding false, the left list, and not an empty one: a new fake starts with the
    // left list focused.
    std::optional<bool> list = false;
    bool elsewhere = false;  // focus outside the lists
    std::set<ui::ActionId> unavailable;
};

// A root view whose state is a snapshot the test writes.
class FakeNavHost final : public NavHost {
  public:
    FakeNavHost() {
        for (auto* panel : {&snap.left, &snap.right}) {
            panel->scheme = "file";
            panel->path = "/work";
            // A fixed number that does not follow entries, which starts empty. A test with another
            // number of rows has to set both.
            panel->entry_count = 3;
            panel->tabs = {core::panel::TabRow{"work", std::nullopt, 1, false, false, false}};
        }
    }

    // Hands out a reference into snap, so a change made through it shows in the next snapshot()
    // call, even after Navigation was built. False is left, true is right.
    core::app::PanelSnapshot& panel(bool side) { return side ? snap.right : snap.left; }

    // Returns a copy, so a snapshot already taken does not change when the test edits snap.
    core::app::AppSnapshot snapshot() const override { return snap; }
    bool active_side() const override { return snap.active_side; }
    // The side is ignored: both panels list the same entries. A row past the end gives nullopt,
    // which list_row_context and row_path pass on.
    std::optional<core::panel::EntryInfo> entry_info(bool, std::size_t row) const override {
        if (row >= entries.size()) return std::nullopt;
        return entries[row];
    }
    std::optional<core::app::ListRowContext> list_row_context(bool side,
                                                              std::size_t row) const override {
        const auto info = entry_info(side, row);
        if (!info) return std::nullopt;
        core::app::ListRowContext context;
        context.name = info->name;
        context.is_dir = info->is_dir;
        context.is_parent = info->is_parent;
        context.row = row;
        context.side = side;
        return context;
    }
    std::optional<std::string> row_path(bool side, std::size_t row) const override {
        const auto info = entry_info(side, row);
        if (!info) return std::nullopt;
        // Plain joining: in "/work" the entry "sub" gives "/work/sub" and the parent row gives
        // "/work/..", with nothing resolved.
        return panel_path(side) + "/" + info->name;
    }
    bool container_claims(std::string_view name) const override { return name.ends_with(".zip"); }
    void when_executable_known(const std::string& host_path,
                               std::function<void(bool)> then) override {
        // Answers at once, before the call returns, so the callback may run while its caller is
        // still in the middle of its work. Paths missing from executable_paths are reported as not
        // executable.
        then(executable_paths.contains(host_path));
    }
    // The bool serves as the index, 0 for left and 1 for right. No command raises the number; a
    // test that wants a newer listing writes it.
    std::uint64_t listing_generation(bool side) const override { return generation[side]; }
    std::vector<std::string> previewer_ids() const override { return previewers; }
    // dispatch and apply write the same text to one log, so a test sees the order across both but
    // not which of them was used.
    void dispatch(core::app::AppCommand command) override { commands.push_back(describe(command)); }
    void apply(core::app::AppCommand command) override { commands.push_back(describe(command)); }

    QuickSearch& quick_search() override { return search; }
    bool overlay_open() const override { return overlay; }
    std::optional<bool> go_to_side() const override { return go_to; }
    bool go_to_input_has_focus() const override { return go_to_focused; }
    // Shares the log with the commands, so a listener table can expect "open_go_to_directory 0".
    // go_to is not set, so the input does not count as open afterwards.
    void open_go_to_directory(bool side) override {
        commands.push_back("open_go_to_directory " + std::to_string(side));
    }
    void redraw() override { ++redraws; }
    void scroll_to_cursor(bool) override { ++scrolls; }
    void request_close_tab(bool side, const core::panel::TabRow& tab) override {
        commands.push_back("request_close_tab " + std::to_string(side) + " " +
                           std::to_string(tab.id));
    }
    // Time stands still until the test moves clock, so a delay is crossed by assignment and not by
    // waiting.
    ui::Instant now() const override { return clock; }

    bool list_has_focus(bool side) const override { return focus.list_has_focus(side); }
    bool window_has_focused_element() const override { return focus.window_has_focused_element(); }
    void focus_list(bool side) override { focus.focus_list(side); }
    bool is_action_available(ui::ActionId action) const override {
        return focus.is_action_available(action);
    }

    bool preview_handle_enter(bool) override { return preview_takes_enter; }
    bool previewer_captures_tab(bool side) const override { return captures_tab[side]; }
    bool previewer_holds_focus(bool side) const override { return holds_focus[side]; }

    InlineEditInput& inline_edit_input() override { return input; }
    TerminalControl& terminal() override { return term; }
    bool terminal_shown() const override { return shown; }
    void set_terminal_shown(bool s) override { shown = s; }
    bool focus_on_run() const override { return run_focus; }
    platform::Opener& opener() override { return open; }
    // Menus pile up in the order they were opened, and closing just counts, so a closed menu can
    // still be inspected.
    void open_terminal_menu(TerminalRunMenu menu) override { menus.push_back(std::move(menu)); }
    void close_terminal_menu() override { ++menu_closes; }

    std::string panel_path(bool side) const { return (side ? snap.right : snap.left).path; }

    core::app::AppSnapshot snap;
    std::vector<core::panel::EntryInfo> entries;
    std::set<std::string> executable_paths;
    std::array<std::uint64_t, 2> generation{1, 1};
    std::vector<std::string> previewers;
    std::vector<std::string> commands;
    QuickSearch search;
    bool overlay = false;
    // Empty means that no go-to input is open; a value is the side it is open on, so false means
    // open on the left.
    std::optional<bool> go_to;
    bool go_to_focused = false;
    int redraws = 0;
    int scrolls = 0;
    ui::Instant clock{};
    FakeFocus focus;
    bool preview_takes_enter = false;
    std::array<bool, 2> captures_tab{false, false};
    std::array<bool, 2> holds_focus{false, false};
    FakeInput input;
    RecordingTerminal term;
    bool shown = false;
    bool run_focus = false;
    platform::RecordingOpener open;
    std::vector<TerminalRunMenu> menus;
    int menu_closes = 0;
};

// Sets the three fields the tests depend on and leaves the rest at their defaults. The parent row
// is entry("..", true, true).
inline core::panel::EntryInfo entry(std::string name, bool is_dir, bool is_parent = false) {
    core::panel::EntryInfo info;
    info.name = std::move(name);
    info.is_dir = is_dir;
    info.is_parent = is_parent;
    return info;
}

}  // namespace orvane::app::navigation::testing
