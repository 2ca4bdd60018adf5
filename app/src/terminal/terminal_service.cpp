/*
 * Offers the terminal pane's functions to the rest of the application without exposing its
 * widgets. Calls are passed to the pane or to the terminal it owns, and without a pane they do
 * nothing or answer as if no session existed. Changes that affect the toolbar or tabs also
 * schedule a refresh, since the terminal's state and the widgets are kept separately. The free
 * functions at the end create the pane with its service and supply the key bindings whose actions
 * the pane handles.
 */
#include "orvane/app/terminal/terminal_service.hpp"

#include "orvane/ui/key_system.hpp"

namespace orvane::app::terminal_pane {

namespace term = orvane::terminal;

TerminalService::TerminalService(TerminalPane* pane) : pane_(pane) {}

bool TerminalService::refresh_foreground_names() {
    if (!pane_) return false;
    const bool changed = pane_->terminal().refresh_foreground_names();
    // Session names are the tab labels, so a change has to be carried into the widgets. When
    // nothing changed, the refresh is spared.
    if (changed) pane_->schedule_refresh();
    return changed;
}

void TerminalService::retranslate() {
    if (pane_) pane_->retranslate();
}

void TerminalService::poll_inactive_cwds() {
    if (pane_) pane_->terminal().poll_inactive_cwds();
}

std::optional<std::string> TerminalService::follow_panel_dir(std::string_view scheme,
                                                             std::string_view directory,
                                                             bool listing_tab) {
    if (!pane_) return std::nullopt;
    return pane_->terminal().follow_panel_dir(scheme, directory, listing_tab);
}

// nullopt goes back to the default that start_dir gives for an empty scheme and directory, the
// same one make_terminal_service uses. A given directory is taken as a local "file" path.
void TerminalService::set_spawn_cwd(std::optional<std::string> directory) {
    if (!pane_) return;
    pane_->terminal().set_spawn_cwd(directory ? term::start_dir("file", *directory)
                                              : term::start_dir("", ""));
}

void TerminalService::set_settings(const core::IntegratedTerminalSettings& settings) {
    if (!pane_) return;
    // The values are matched by position, and all three are flags, so swapping two would still
    // compile. Keep the order in step with TerminalSettings.
    pane_->terminal().set_settings(term::TerminalSettings{settings.terminal_follows_panel,
                                                          settings.panel_follows_terminal,
                                                          settings.pass_hotkeys_to_terminal});
    pane_->schedule_refresh();
}

// Without a pane the listener is dropped, not kept for later.
void TerminalService::subscribe(std::function<void(term::TerminalEvent)> listener) {
    if (pane_) pane_->subscribe(std::move(listener));
}

bool TerminalService::has_session() const {
    return pane_ && !pane_->terminal().sessions().empty();
}

// NoShell covers three cases: no pane, no active session, and a session without a pty. Only a
// session with a pty is asked whether it is idle.
navigation::SessionState TerminalService::session_state() const {
    if (!pane_) return navigation::SessionState::NoShell;
    const term::Session* session = pane_->terminal().active_session();
    if (!session || !session->has_pty()) return navigation::SessionState::NoShell;
    return session->idle() ? navigation::SessionState::Idle : navigation::SessionState::Busy;
}

std::optional<std::string> TerminalService::foreground_command_name() const {
    if (!pane_) return std::nullopt;
    const term::Session* session = pane_->terminal().active_session();
    return session ? session->foreground_command_name() : std::nullopt;
}

void TerminalService::request_sync(std::string_view directory, std::string_view name) {
    if (pane_) pane_->terminal().request_sync(std::string(directory), std::string(name));
}

void TerminalService::new_session_at(std::string_view directory, std::string_view name) {
    if (pane_) pane_->terminal().new_session_at(std::string(directory), std::string(name));
}

void TerminalService::interrupt_and_sync(std::string_view directory, std::string_view name) {
    if (pane_) pane_->terminal().interrupt_and_sync(std::string(directory), std::string(name));
}

void TerminalService::ensure_session() {
    if (pane_) pane_->terminal().ensure_session();
}

void TerminalService::focus() {
    // The pane's focus proxy is the grid, so this puts the keyboard in the grid.
    if (pane_) pane_->setFocus(Qt::OtherFocusReason);
}

bool TerminalService::has_focus() const {
    // hasFocus follows the focus proxy too, so this is true while the grid holds the focus.
    return pane_ && pane_->hasFocus();
}

std::shared_ptr<TerminalService> make_terminal_service(ui::KeySystem* keys, PaneOptions options) {
    // An empty start directory is replaced before the pane is built, because the pane's
    // constructor moves it straight into the terminal.
    if (options.spawn_cwd.empty()) options.spawn_cwd = term::start_dir("", "");
    return std::make_shared<TerminalService>(new TerminalPane(keys, std::move(options)));
}

std::vector<ui::KeyBinding> terminal_key_bindings() {
    std::vector<ui::KeyBinding> out;
    const auto bind = [&out](const char* keystroke, ui::ActionId action) {
        // The parse result is used unchecked, so each keystroke written below must be one that
        // Keystroke::parse accepts.
        out.push_back(ui::KeyBinding{*ui::Keystroke::parse(keystroke), action, "Terminal"});
    };
    bind("tab", ui::ActionId::InsertTab);
    bind("shift-tab", ui::ActionId::InsertBacktab);
    // Ctrl+C belongs to the shell; the copy is Ctrl+Shift+C.
    bind("cmd-shift-c", ui::ActionId::CopySelection);
    return out;
}

// This only ties keys to actions. The handlers come from TerminalPane::register_actions, which
// runs when the pane is given a key system.
void bind_terminal_keys(ui::KeySystem& keys) {
    const auto bindings = terminal_key_bindings();
    keys.bind_keys(bindings);
}

}  // namespace orvane::app::terminal_pane
