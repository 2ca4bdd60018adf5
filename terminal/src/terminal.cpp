#include "orvane/terminal/terminal.hpp"

#include <algorithm>
#include <cstdio>

namespace orvane::terminal {
namespace {

// The terminal's own chords: Ctrl+Shift with a letter, which the shell never needs apart
// from Ctrl with that letter.
bool is_terminal_chord(const Keystroke& ks, char letter) {
    const Modifiers& m = ks.modifiers;
    if (!m.control || !m.shift || m.alt || m.cmd || ks.key.size() != 1) return false;
    char c = ks.key[0];
    return c == letter || c == letter - 'a' + 'A';
}

}  // namespace

Terminal::Terminal(std::string spawn_cwd, TerminalSettings settings, SessionDeps deps,
                   TerminalHooks hooks, SessionSpawner spawner)
    : deps_(std::move(deps)),
      hooks_(std::move(hooks)),
      spawner_(std::move(spawner)),
      settings_(settings),
      spawn_cwd_("terminal spawn cwd", std::move(spawn_cwd)) {
    if (!spawner_) {
        spawner_ = [deps = deps_](uint64_t id, const std::string& dir, uint64_t columns,
                                  uint64_t rows) {
            return terminal::spawn_session(id, dir, columns, rows, deps);
        };
    }
}

// Each session joins its reader and hangs up its shell as it goes.
Terminal::~Terminal() {
    sessions_.clear();
}

void Terminal::spawn_session(const std::string& start_dir) {
    const uint64_t id = next_id_++;
    SpawnedSession spawned = spawner_(id, start_dir, columns_, rows_);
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
    if (cell_measured_) resize_all();
}

void Terminal::new_session() {
    spawn_session(spawn_cwd());
    if (hooks_.focus) hooks_.focus();
    redraw();
}

void Terminal::ensure_session() {
    if (!sessions_.empty()) return;
    spawn_session(spawn_cwd());
    redraw();
}

void Terminal::close_session(uint64_t id) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [id](const auto& s) { return s->id() == id; });
    if (it == sessions_.end()) return;
    const size_t index = static_cast<size_t>(it - sessions_.begin());
    std::unique_ptr<Session> closing = std::move(*it);
    sessions_.erase(it);
    closing.reset();
    if (sessions_.empty()) {
        active_.reset();
        emit(TerminalEvent::AllSessionsClosed);
    } else if (active_ == id) {
        Session& next = *sessions_[std::min(index, sessions_.size() - 1)];
        active_ = next.id();
        next.set_just_activated(true);
    }
    redraw();
}

void Terminal::activate_session(uint64_t id) {
    Session* session = find_session(id);
    if (!session) return;
    if (active_ != id) session->set_just_activated(true);
    active_ = id;
    if (hooks_.focus) hooks_.focus();
    redraw();
}

void Terminal::set_spawn_cwd(std::string dir) {
    *spawn_cwd_.lock() = std::move(dir);
}

std::string Terminal::spawn_cwd() const {
    return *spawn_cwd_.lock();
}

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
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    resize_all();
}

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
    if (is_terminal_chord(ks, 'c')) {
        copy_selection();
        return;
    }
    if (is_terminal_chord(ks, 'v')) {
        paste_into_active();
        return;
    }
    if (ks.modifiers.cmd) return;
    if (auto bytes = key_to_input(ks, session->grid().app_cursor())) send_to_active(*bytes);
}

void Terminal::insert_tab() {
    if (!settings_.pass_hotkeys) {
        emit(TerminalEvent::HotkeyNotPassed);
        return;
    }
    send_to_active("\t");
}

void Terminal::insert_backtab() {
    if (!settings_.pass_hotkeys) {
        emit(TerminalEvent::HotkeyNotPassed);
        return;
    }
    send_to_active("\x1b[Z");
}

void Terminal::copy_selection() {
    Session* session = active_session();
    if (!session || !deps_.clipboard) return;
    if (auto text = session->selection_text()) deps_.clipboard->store_text(*text);
}

void Terminal::send_to_active(std::string_view bytes) {
    Session* session = active_session();
    if (!session) return;
    session->send_input(bytes);
    redraw();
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

void Terminal::emit(TerminalEvent event) const {
    if (hooks_.emit) hooks_.emit(event);
}

void Terminal::redraw() const {
    if (hooks_.redraw) hooks_.redraw();
}

}  // namespace orvane::terminal
