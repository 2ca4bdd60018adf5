/*
 * Keeps a list of shell sessions, one of them active, and connects them to the user interface.
 * Shell output is collected by each session's reader and taken in by pump, while keys, pastes and
 * mouse events go to the active session. The active session is stored as an id and looked up at
 * each use, because closing a session destroys it. Grid and cell sizes are shared by all sessions
 * and handed to them by resize_all. Hooks tell the owner about redraws, focus and events.
 */
#include "orvane/terminal/terminal.hpp"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::terminal {
namespace {

// The terminal's own chords: Ctrl+Shift with a letter, which the shell never needs apart
// from Ctrl with that letter.
bool is_terminal_chord(const Keystroke& ks, char letter) {
    const Modifiers& m = ks.modifiers;
    if (!m.control || !m.shift || m.alt || m.cmd || ks.key.size() != 1) return false;
    char c = ks.key[0];
    // The letter is passed in lower case; with Shift held the key may arrive in either case, so
    // 'c' also matches 'c' - 'a' + 'A' = 'C'.
    return c == letter || c == letter - 'a' + 'A';
}

}  // namespace

std::optional<GridExtent> grid_extent(float width, float height, float cell_width,
                                      float cell_height) {
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(width > 0) || !(height > 0) || !(cell_width > 0) || !(cell_height > 0))
        return std::nullopt;
    const auto fit = [](float extent, float cell, uint32_t least) {
        // A width of 805 with cells 8 wide gives floor(100.6) = 100 columns. The clamp comes
        // before the cast, since converting a double outside the range of uint32_t is undefined.
        const double n = std::floor(static_cast<double>(extent) / cell);
        return static_cast<uint32_t>(std::clamp(n, static_cast<double>(least), 65'535.0));
    };
    return GridExtent{fit(width, cell_width, 2), fit(height, cell_height, 1)};
}

std::optional<GridCell> cell_at(float x, float y, float cell_width, float cell_height,
                                uint32_t columns, uint32_t rows) {
    if (!(cell_width > 0) || !(cell_height > 0) || columns == 0 || rows == 0) return std::nullopt;
    const auto index = [](float offset, float cell) {
        const double n = std::floor(static_cast<double>(offset) / cell);
        // Negative offsets and NaN become index 0, so a point left of or above the grid falls on
        // its first column or line.
        if (!(n > 0)) return uint32_t{0};
        return static_cast<uint32_t>(std::min(n, 4'294'967'295.0));
    };
    GridCell cell{index(x, cell_width), index(y, cell_height), false};
    // Only points past the right or bottom edge can be outside here, because index has already
    // moved negative offsets to 0.
    cell.inside = cell.column < columns && cell.line < rows;
    return cell;
}

Terminal::Terminal(std::string spawn_cwd, TerminalSettings settings, SessionDeps deps,
                   TerminalHooks hooks, SessionSpawner spawner)
    : deps_(std::move(deps)),
      hooks_(std::move(hooks)),
      spawner_(std::move(spawner)),
      settings_(settings),
      spawn_cwd_("terminal spawn cwd", std::move(spawn_cwd)) {
    // The default spawner copies deps_, not the constructor's parameter, which has been moved from
    // by now. Holding its own copy, the lambda does not depend on this object's address.
    if (!spawner_) {
        spawner_ = [deps = deps_](uint64_t id, const std::string& dir, uint64_t columns,
                                  uint64_t rows) {
            return terminal::spawn_session(id, dir, columns, rows, deps);
        };
    }
}

// Each session joins its reader and hangs up its shell as it goes.
Terminal::~Terminal() {
    // Cleared by hand so that the sessions go while the hooks and dependencies still exist,
    // whatever the order of the members.
    sessions_.clear();
}

// Adds the session and makes it active before checking that it works, so that a failed start can
// go through close_session like any other end. Ids count up and are not reused, so a stale id
// finds nothing.
void Terminal::spawn_session(const std::string& start_dir) {
    const uint64_t id = next_id_++;
    SpawnedSession spawned = spawner_(id, start_dir, columns_, rows_);
    // The reference outlives the move below, since only the pointer moves and not the session. It
    // is dead once close_session(id) has run.
    Session& session = *spawned.session;
    sessions_.push_back(std::move(spawned.session));
    active_ = id;
    if (!session.has_pty()) {
        close_session(id);
        return;
    }
    if (spawned.reader_fd) {
        auto reader = PtyReader::start(std::move(spawned.reader_fd), id, hooks_.wake);
        if (!reader) {
            std::fprintf(stderr, "terminal: %s\n", reader.error().c_str());
            close_session(id);
            return;
        }
        session.attach_reader(std::move(*reader));
    }
    // The spawner was told only the columns and rows; this also hands over the cell size, once it
    // is known.
    if (cell_measured_) resize_all();
}

void Terminal::new_session() {
    spawn_session(spawn_cwd());
    if (hooks_.focus) hooks_.focus();
    redraw();
}

void Terminal::ensure_session() {
    // Does nothing while any session exists; unlike new_session, it does not ask for focus.
    if (!sessions_.empty()) return;
    spawn_session(spawn_cwd());
    redraw();
}

// Removes a session and picks the next active one. An unknown id is ignored, so closing twice does
// no harm. The id is passed by value because callers read it from the session destroyed here.
void Terminal::close_session(uint64_t id) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [id](const auto& s) { return s->id() == id; });
    if (it == sessions_.end()) return;
    const size_t index = static_cast<size_t>(it - sessions_.begin());
    // Taken out of the list first, so that lookups no longer find the session while it is being
    // torn down; it is gone before the event or redraw hook runs.
    std::unique_ptr<Session> closing = std::move(*it);
    sessions_.erase(it);
    closing.reset();
    if (sessions_.empty()) {
        active_.reset();
        emit_event(TerminalEvent::AllSessionsClosed);
    } else if (active_ == id) {
        // The session that moved into the gap takes over, or the last one if there is none. With
        // A, B and C, closing B (index 1) activates C; closing C (index 2) gives min(2, 1) = 1,
        // which is B.
        Session& next = *sessions_[std::min(index, sessions_.size() - 1)];
        active_ = next.id();
        next.set_just_activated(true);
    }
    redraw();
}

void Terminal::activate_session(uint64_t id) {
    Session* session = find_session(id);
    if (!session) return;
    // Set only on a real switch; activating the active session again just asks for focus and a
    // redraw.
    if (active_ != id) session->set_just_activated(true);
    active_ = id;
    if (hooks_.focus) hooks_.focus();
    redraw();
}

void Terminal::set_spawn_cwd(std::string dir) {
    *spawn_cwd_.lock() = std::move(dir);
}

std::string Terminal::spawn_cwd() const {
    // Returns a copy, so the caller can use the path without holding the lock.
    return *spawn_cwd_.lock();
}

// Hands waiting reader output to the sessions. It walks a copy of the ids and looks each one up
// again, because close_session changes sessions_ and would break a loop over it.
void Terminal::pump() {
    std::vector<uint64_t> ids;
    ids.reserve(sessions_.size());
    for (const auto& s : sessions_)
        ids.push_back(s->id());
    for (uint64_t id : ids) {
        Session* session = find_session(id);
        if (!session) continue;
        for (auto& chunk : session->take_output()) {
            if (chunk.end) {
                close_session(id);
                // The session is destroyed at this point, so the loop must end before touching it
                // again.
                break;
            }
            if (!session->has_pty()) break;
            session->feed_output(chunk.bytes);
            session->refresh_foreground_name();
            redraw();
            // A reply the shell could not take leaves the session without its pty.
            if (!session->has_pty()) {
                close_session(id);
                break;
            }
        }
    }
}

bool Terminal::refresh_foreground_names() {
    bool changed = false;
    // The refresh stands left of the || so that it runs for every session, even after one has
    // reported a change.
    for (const auto& s : sessions_)
        changed = s->refresh_foreground_name() || changed;
    return changed;
}

void Terminal::poll_inactive_cwds() {
    // With no active session, all are polled.
    for (const auto& s : sessions_)
        if (!active_ || s->id() != *active_) s->poll_cwd_sync();
}

std::optional<std::string> Terminal::follow_panel_dir(std::string_view scheme,
                                                      std::string_view path, bool ready) {
    Session* session = active_session();
    if (!session) return std::nullopt;
    return session->follow_panel_dir(settings_.panel_follows_terminal,
                                     settings_.terminal_follows_panel, scheme, path, ready);
}

void Terminal::request_sync(const std::string& directory, const std::string& program) {
    Session* session = active_session();
    if (!session) return;
    // Set before the poll, so that this same poll already finds the pending run.
    session->set_pending_run(PendingRun{directory, program});
    session->poll_cwd_sync();
    redraw();
}

// Asks the program in the foreground to end, then leaves a pending run with the session. It
// returns false with nothing signalled when the shell itself is in the foreground, and leaves the
// pending run alone if the signal cannot be sent.
bool Terminal::interrupt_and_sync(const std::string& directory, const std::string& program) {
    Session* session = active_session();
    if (!session || !session->has_pty() || session->shell_is_foreground() || !deps_.processes)
        return false;
    auto group = session->foreground_group();
    if (!group || !deps_.processes->signal_process_group(*group, SIGTERM)) return false;
    session->set_pending_run(PendingRun{directory, program});
    redraw();
    // Tells whether the session holds the pending run, not whether the program has ended.
    return session->pending_run().has_value();
}

void Terminal::new_session_at(const std::string& directory, const std::string& program) {
    spawn_session(directory);
    if (Session* session = active_session()) session->set_pending_run(PendingRun{directory, program});
    redraw();
}

void Terminal::layout_grid(float x, float y, float width, float height) {
    // The origin is stored even if the size is unusable, since the mouse methods subtract it; the
    // old columns and rows then stay.
    grid_x_ = x;
    grid_y_ = y;
    auto extent = grid_extent(width, height, cell_width_, cell_height_);
    if (!extent) return;
    set_grid_size(extent->columns, extent->rows);
}

void Terminal::mouse_down(float x, float y) {
    Session* session = active_session();
    if (!session) return;
    auto cell = cell_at(x - grid_x_, y - grid_y_, cell_width_, cell_height_, columns_, rows_);
    if (cell && cell->inside) {
        session->pressed_cell = PressedCell{
            cell->column,
            static_cast<int32_t>(cell->line) - session->grid().display_offset()};
    } else {
        // A press outside the grid leaves no anchor, so the drag that follows selects nothing.
        session->pressed_cell.reset();
    }
    session->button_held = true;
    session->grid().clear_selection();
    redraw();
}

void Terminal::mouse_drag(float x, float y) {
    Session* session = active_session();
    if (!session) return;
    auto cell = cell_at(x - grid_x_, y - grid_y_, cell_width_, cell_height_, columns_, rows_);
    if (!cell || !cell->inside) return;
    if (!session->button_held || !session->pressed_cell) return;
    const PressedCell here{cell->column,
                           static_cast<int32_t>(cell->line) - session->grid().display_offset()};
    const PressedCell pressed = *session->pressed_cell;
    GridModel& grid = session->grid();
    // Back on the pressed cell the selection is dropped, and the next move to another cell starts
    // it afresh.
    if (here == pressed) {
        grid.clear_selection();
    } else {
        // The selection begins only when the pointer reaches a second cell, so a plain click
        // selects nothing. It is anchored at the pressed cell, not at the first cell dragged to.
        if (!grid.selection_range())
            grid.start_selection(Point{pressed.line, pressed.column}, Side::Left);
        grid.extend_selection(Point{here.line, here.column}, Side::Right);
    }
    redraw();
}

void Terminal::mouse_up() {
    // The selection stays, ready for copying; only further dragging stops.
    if (Session* session = active_session()) session->button_held = false;
}

void Terminal::scroll_by_lines(float lines) {
    Session* session = active_session();
    if (session && session->scroll_by_lines(lines)) redraw();
}

Session* Terminal::active_session() const {
    return active_ ? find_session(*active_) : nullptr;
}

Session* Terminal::find_session(uint64_t id) const {
    for (const auto& s : sessions_) {
        if (s->id() == id) return s.get();
    }
    return nullptr;
}

void Terminal::set_grid_size(uint32_t columns, uint32_t rows) {
    // Repeated layouts that come to the same size do not resize the sessions.
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    resize_all();
}

// Only stores the size; sessions receive it with the next resize_all.
void Terminal::set_cell_size(float width, float height) {
    cell_width_ = width;
    cell_height_ = height;
    cell_measured_ = true;
}

void Terminal::resize_all() {
    for (const auto& s : sessions_)
        s->resize(columns_, rows_, cell_width_, cell_height_);
}

void Terminal::handle_key_down(const Keystroke& ks) {
    Session* session = active_session();
    if (!session || !session->has_pty()) return;
    // The chords are tested before key_to_input, or copy and paste would be sent to the shell as
    // keys.
    if (is_terminal_chord(ks, 'c')) {
        copy_selection();
        return;
    }
    if (is_terminal_chord(ks, 'v')) {
        paste_into_active();
        return;
    }
    if (ks.modifiers.cmd) return;
    // Arrow keys depend on the application cursor mode, so the grid is asked at each key press.
    if (auto bytes = key_to_input(ks, session->grid().app_cursor())) send_to_active(*bytes);
}

void Terminal::insert_tab() {
    if (!settings_.pass_hotkeys) {
        emit_event(TerminalEvent::HotkeyNotPassed);
        return;
    }
    send_to_active("\t");
}

void Terminal::insert_backtab() {
    if (!settings_.pass_hotkeys) {
        emit_event(TerminalEvent::HotkeyNotPassed);
        return;
    }
    // ESC [ Z is the usual sequence for Shift+Tab.
    send_to_active("\x1b[Z");
}

void Terminal::copy_selection() {
    Session* session = active_session();
    if (!session || !deps_.clipboard) return;
    // Without a selection the clipboard keeps what it had.
    if (auto text = session->selection_text()) deps_.clipboard->store_text(*text);
}

void Terminal::send_to_active(std::string_view bytes) {
    Session* session = active_session();
    if (!session) return;
    session->send_input(bytes);
    redraw();
    // Must come last: a failed write can leave the session without its pty, and this call then
    // destroys it.
    close_if_detached(*session);
}

void Terminal::paste_into_active() {
    Session* session = active_session();
    if (!session || !deps_.clipboard) return;
    auto text = deps_.clipboard->load_text();
    if (!text) return;
    session->paste(*text);
    redraw();
    close_if_detached(*session);
}

void Terminal::close_if_detached(Session& session) {
    if (!session.has_pty()) close_session(session.id());
}

void Terminal::emit_event(TerminalEvent event) const {
    if (hooks_.emit_event) hooks_.emit_event(event);
}

void Terminal::redraw() const {
    if (hooks_.redraw) hooks_.redraw();
}

}  // namespace orvane::terminal
