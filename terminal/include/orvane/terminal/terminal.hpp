#pragma once

// The session half of the terminal pane, without a window: the sessions, the active one, the
// grid size, the spawn directory and the keyboard entry points. The pane's widget owns it,
// calls pump() when the wake hook fires, and paints the active session.
//
// Owner thread: everything but set_spawn_cwd()/spawn_cwd() (any thread, behind the lock
// "terminal spawn cwd") and the wake hook, which reader threads call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/terminal/keys.hpp"
#include "orvane/terminal/session.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::terminal {

enum class TerminalEvent : uint8_t { HotkeyNotPassed = 0, AllSessionsClosed = 1 };

// The integrated-terminal settings the view keeps.
struct TerminalSettings {
    bool terminal_follows_panel = false;
    bool panel_follows_terminal = false;
    bool pass_hotkeys = false;
};

// How the view reaches its host. Every hook may be empty.
struct TerminalHooks {
    // Called on reader threads: output is waiting, call pump() on the owner thread.
    std::function<void()> wake;
    std::function<void()> redraw;
    std::function<void(TerminalEvent)> emit_event;
    // Moves keyboard focus into the terminal.
    std::function<void()> focus;
};

// The grid for a pane of this size: columns and rows from the cell size (at least 2 x 1);
// none when the pane or the cell has no area.
struct GridExtent {
    uint32_t columns = 0;
    uint32_t rows = 0;
    friend bool operator==(const GridExtent&, const GridExtent&) = default;
};
std::optional<GridExtent> grid_extent(float width, float height, float cell_width,
                                      float cell_height);

// The cell under a point of the pane (relative to the grid's origin), each coordinate at
// least 0; none when the cell size is not positive or the grid is empty.
struct GridCell {
    uint32_t column = 0;
    uint32_t line = 0;
    bool inside = false;  // column < columns and line < rows
};
std::optional<GridCell> cell_at(float x, float y, float cell_width, float cell_height,
                                uint32_t columns, uint32_t rows);

// Makes the session with the given id; spawn_session() unless a test stands in.
using SessionSpawner = std::function<SpawnedSession(uint64_t id, const std::string& start_dir,
                                                    uint64_t columns, uint64_t rows)>;

class Terminal {
  public:
    Terminal(std::string spawn_cwd, TerminalSettings settings, SessionDeps deps,
             TerminalHooks hooks, SessionSpawner spawner = {});
    // Closes every session: readers joined, shells hung up and reaped. Emits nothing.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // --- Sessions ---

    // Adds a session in start_dir and makes it active; one that has no shell is closed again.
    void spawn_session(const std::string& start_dir);
    // A session in the spawn directory, with focus moved to the terminal.
    void new_session();
    // A session in the spawn directory when there is none.
    void ensure_session();
    // Ends the session; the next one becomes active. Closing the last emits AllSessionsClosed.
    void close_session(uint64_t id);
    // Makes an existing session active (a tab click) and moves focus to the terminal.
    void activate_session(uint64_t id);

    void set_spawn_cwd(std::string dir);
    std::string spawn_cwd() const;

    // Feeds queued output of every session; a session whose shell ended is closed.
    void pump();

    const std::vector<std::unique_ptr<Session>>& sessions() const { return sessions_; }
    std::optional<uint64_t> active_id() const { return active_; }
    Session* active_session() const;
    Session* find_session(uint64_t id) const;

    // --- Directory sync and running programs from the panel ---

    // Refreshes every session's foreground name; true when one changed.
    bool refresh_foreground_names();
    // Polls every session but the active one (all when none is active).
    void poll_inactive_cwds();
    // The active session follows the panel with the view's flags.
    std::optional<std::string> follow_panel_dir(std::string_view scheme, std::string_view path,
                                                bool ready);
    // The active session runs the program in the directory; dropped without one.
    void request_sync(const std::string& directory, const std::string& program);
    // SIGTERM to the active session's foreground program (never a shell), then the run
    // request; false, request dropped, when nothing could be interrupted.
    bool interrupt_and_sync(const std::string& directory, const std::string& program);
    // A new active session started in the directory that runs the program.
    void new_session_at(const std::string& directory, const std::string& program);

    // --- Grid ---

    // The grid element's bounds: stores them and resizes the sessions to what fits.
    void layout_grid(float x, float y, float width, float height);
    float grid_x() const { return grid_x_; }
    float grid_y() const { return grid_y_; }
    // A button press at a pane position: the pressed cell, the button held, no selection.
    void mouse_down(float x, float y);
    // A move while the button is held extends the selection from the pressed cell.
    void mouse_drag(float x, float y);
    void mouse_up();
    // Wheel lines over the grid, positive toward older lines.
    void scroll_by_lines(float lines);

    // New size of the grid; every session is resized when it changed.
    void set_grid_size(uint32_t columns, uint32_t rows);
    // The measured cell; later spawns resize every session to the grid.
    void set_cell_size(float width, float height);
    uint32_t columns() const { return columns_; }
    uint32_t rows() const { return rows_; }
    float cell_width() const { return cell_width_; }
    float cell_height() const { return cell_height_; }
    bool cell_measured() const { return cell_measured_; }

    const TerminalSettings& settings() const { return settings_; }
    void set_settings(const TerminalSettings& settings) { settings_ = settings; }

    // --- Keyboard ---

    // A key pressed in the session area. Ctrl+Shift+C copies, Ctrl+Shift+V pastes, Super
    // chords do nothing, other keys go to the shell.
    void handle_key_down(const Keystroke& keystroke);
    // Tab and Shift-Tab: to the shell while hotkeys pass, else HotkeyNotPassed to the host.
    void insert_tab();
    void insert_backtab();
    // Puts the active session's selected text on the clipboard.
    void copy_selection();

  private:
    void send_to_active(std::string_view bytes);
    void paste_into_active();
    void close_if_detached(Session& session);
    void resize_all();
    void emit_event(TerminalEvent event) const;
    void redraw() const;

    SessionDeps deps_;
    TerminalHooks hooks_;
    SessionSpawner spawner_;
    TerminalSettings settings_;
    mutable vfs_types::PoisonableMutex<std::string> spawn_cwd_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::optional<uint64_t> active_;
    uint64_t next_id_ = 1;
    uint32_t columns_ = 80;
    uint32_t rows_ = 24;
    float cell_width_ = 8.0f;
    float cell_height_ = 18.0f;
    bool cell_measured_ = false;
    float grid_x_ = 0;
    float grid_y_ = 0;
};

}  // namespace orvane::terminal
