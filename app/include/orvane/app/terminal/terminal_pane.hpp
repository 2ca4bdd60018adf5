#pragma once

// The integrated terminal's pane: "integrated-terminal" (key context "Terminal") with a
// toolbar of session tabs and four buttons over "terminal-grid" (key context
// "TerminalSession"), which paints the active session and takes its keys, mouse and wheel.
// The pane owns the Qt-free `orvane::terminal::Terminal`; reader threads wake it through a
// queued call and the UI thread pumps their output, one repaint per pump.
//
// UI thread only, apart from the wake hook.

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app/terminal/terminal_grid.hpp"
#include "orvane/terminal/terminal.hpp"

class QToolButton;
class QHBoxLayout;

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app::terminal_pane {


struct PaneOptions {
    std::string spawn_cwd;
    orvane::terminal::TerminalSettings settings;
    // Null: the system clipboard and the kernel.
    std::shared_ptr<orvane::terminal::Clipboard> clipboard;
    std::shared_ptr<const platform::ProcessServices> processes;
    // Empty: real shells on a pty.
    orvane::terminal::SessionSpawner spawner;
};

class TerminalPane final : public QWidget {
  public:
    TerminalPane(ui::KeySystem* keys, PaneOptions options, QWidget* parent = nullptr);
    ~TerminalPane() override;

    orvane::terminal::Terminal& terminal() { return *terminal_; }
    const orvane::terminal::Terminal& terminal() const { return *terminal_; }
    TerminalGrid* grid() const { return grid_; }

    // Listeners of the view's events, in the order added.
    void subscribe(std::function<void(orvane::terminal::TerminalEvent)> listener);

    // Coalesced: the toolbar follows the sessions and the grid repaints, once per turn.
    void schedule_refresh();
    // Runs a pending refresh now.
    void flush_refresh();
    // Takes the texts of the current language when it is not the one shown; cheap when it is.
    void retranslate();

  private:
    void wake();
    void pump();
    void refresh();
    void rebuild_tabs();
    void register_actions(ui::KeySystem* keys);

    std::unique_ptr<orvane::terminal::Terminal> terminal_;
    std::vector<std::function<void(orvane::terminal::TerminalEvent)>> listeners_;
    TerminalGrid* grid_ = nullptr;
    std::string_view shown_language_;
    QWidget* tabs_ = nullptr;
    QHBoxLayout* tabs_layout_ = nullptr;
    QToolButton* pass_hotkeys_ = nullptr;
    QToolButton* sync_up_ = nullptr;
    QToolButton* sync_down_ = nullptr;
    QToolButton* new_session_ = nullptr;
    // What the tab strip shows: (id, label) per session and the active id.
    std::vector<std::pair<std::uint64_t, std::string>> shown_tabs_;
    std::optional<std::uint64_t> shown_active_;
    bool refresh_queued_ = false;
    std::atomic<bool> pump_queued_{false};
};

}  // namespace orvane::app::terminal_pane
