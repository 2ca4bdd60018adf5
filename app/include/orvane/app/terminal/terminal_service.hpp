#pragma once

// The terminal pane as the rest of the window reaches it: the root view's `TerminalView`
// (tick, spawn directory, events, settings) and the navigation's `TerminalControl` (running
// an entry from the panel) are one object over the pane. It holds the pane weakly; once the
// pane is gone every call does nothing. `bind_terminal_keys` adds the pane's own bindings.
//
// UI thread only.

#include <memory>
#include <vector>

#include "orvane/app/navigation/terminal_control.hpp"
#include "orvane/app/services.hpp"
#include "orvane/app/terminal/terminal_pane.hpp"
#include "orvane/ui/binding_table.hpp"

namespace orvane::app::terminal_pane {

class TerminalService final : public TerminalView, public navigation::TerminalControl {
  public:
    explicit TerminalService(TerminalPane* pane);

    TerminalPane* pane() const { return pane_; }

    // ---- TerminalView
    QWidget* widget() override { return pane_; }
    bool refresh_foreground_names() override;
    void poll_inactive_cwds() override;
    void retranslate() override;
    std::optional<std::string> follow_panel_dir(std::string_view scheme,
                                                std::string_view directory,
                                                bool listing_tab) override;
    void set_spawn_cwd(std::optional<std::string> directory) override;
    void set_at_bottom_edge(bool at_bottom) override { at_bottom_edge_ = at_bottom; }
    void set_settings(const core::IntegratedTerminalSettings& settings) override;
    void subscribe(std::function<void(orvane::terminal::TerminalEvent)> listener) override;

    // ---- TerminalControl
    bool has_session() const override;
    navigation::SessionState session_state() const override;
    std::optional<std::string> foreground_command_name() const override;
    void request_sync(std::string_view directory, std::string_view name) override;
    void new_session_at(std::string_view directory, std::string_view name) override;
    void interrupt_and_sync(std::string_view directory, std::string_view name) override;
    void ensure_session() override;
    void focus() override;
    bool has_focus() const override;

  private:
    QPointer<TerminalPane> pane_;
    bool at_bottom_edge_ = false;
};

// The pane, parentless until the root view places it, and its service.
std::shared_ptr<TerminalService> make_terminal_service(ui::KeySystem* keys,
                                                       PaneOptions options = {});

// Tab, Shift-Tab and Ctrl+Shift+C ("cmd-shift-c") in "Terminal".
std::vector<ui::KeyBinding> terminal_key_bindings();
void bind_terminal_keys(ui::KeySystem& keys);

}  // namespace orvane::app::terminal_pane
