/*
 * Connects a shell on a pty with the grid that shows its output, and keeps the shell's directory
 * in step with a file panel. spawn_session() builds the session; output comes in through
 * feed_output(), input goes out through write_pty(), and drain_events() carries out what the grid
 * has queued. follow_panel_dir() syncs the directories, but first lets poll_cwd_sync() finish a cd
 * or a pending run. Once the pty is dropped the grid remains and input is ignored.
 */
#include "orvane/terminal/session.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::terminal {
namespace {

// Largest value that fits the 16-bit fields of the pty size.
constexpr uint64_t kMaxExtent = 65'535;
constexpr char kEsc = 0x1b;

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> user_database_shell() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found);
        // The buffer doubles until the entry fits: from 4096 bytes it takes eight steps to reach 1
        // MiB, and if that is still too small the lookup gives none.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_shell || !*found->pw_shell) return std::nullopt;
        return std::string(found->pw_shell);
    }
}

std::string shell_file_name(const std::string& shell) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
    // name. "/bin/bash" gives "bash", while "/bin/" leaves nothing and becomes "shell".
    std::string name = shell.substr(shell.find_last_of('/') + 1);
    if (name.empty() || !vfs_types::is_valid_utf8(name)) return "shell";
    return name;
}

// Turns line ends into the carriage return that the Enter key sends: "a\r\nb\nc" becomes
// "a\rb\rc". A lone carriage return stays as it is.
std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out.push_back(c == '\n' ? '\r' : c);
    }
    return out;
}

// A cell size in whole pixels, and that times a count, within 1 to 65,535.
uint16_t pixel_extent(uint64_t count, float cell) {
    // The cell is rounded before it is multiplied: 80 columns of 8.4 pixels give 80 * 8 = 640. A
    // NaN or infinite cell size counts as 1, which also keeps the cast below in range.
    double whole = std::isfinite(cell) ? std::round(static_cast<double>(cell)) : 1.0;
    whole = std::clamp(whole, 1.0, static_cast<double>(kMaxExtent));
    double product = static_cast<double>(count) * whole;
    return static_cast<uint16_t>(std::min(product, static_cast<double>(kMaxExtent)));
}

}  // namespace

std::string login_shell() {
    if (const char* shell = std::getenv("SHELL");
        shell && *shell && vfs_types::is_valid_utf8(shell)) {
        return shell;
    }
    if (auto shell = user_database_shell()) return *shell;
    return "/bin/sh";
}

// Falls back to HOME and then to "/" when the path is not on the "file" scheme or is not an
// existing directory.
std::string start_dir(std::string_view scheme, std::string_view path) {
    std::string candidate(path);
    if (scheme == "file" && is_directory(candidate)) return candidate;
    if (const char* home = std::getenv("HOME"); home && is_directory(home)) return home;
    return "/";
}

std::optional<std::string> process_name(const platform::ProcessServices& processes, pid_t pid) {
    auto raw = processes.process_name(pid);
    if (!raw) return std::nullopt;
    std::string name = vfs_types::utf8_lossy(*raw);
    // The range from \t to \r also covers newline, vertical tab and form feed, and the result does
    // not depend on the locale.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!name.empty() && space(name.back()))
        name.pop_back();
    size_t lead = 0;
    while (lead < name.size() && space(name[lead]))
        ++lead;
    name.erase(0, lead);
    if (name.empty()) return std::nullopt;
    return name;
}

// The grid gets a proxy to the same queue that drain_events() empties. pty may be null, which
// gives a session without a shell.
Session::Session(uint64_t id, std::string name, uint32_t columns, uint32_t rows, SessionDeps deps,
                 std::unique_ptr<Pty> pty)
    : id_(id),
      name_(std::move(name)),
      deps_(std::move(deps)),
      events_(make_event_queue()),
      grid_(columns, rows, EventProxy(events_)),
      pty_(std::move(pty)) {}

Session::~Session() {
    drop_pty();
}

void Session::drop_pty() {
    // The reader goes first: the shell is hung up only when no one holds the master.
    reader_.reset();
    pty_.reset();
}

// The write can block while the shell is itself stuck on output, so the reader's bound is lifted
// to keep that output draining. A failed write drops the pty; callers that write again afterwards
// return at the first test.
void Session::write_pty(std::string_view bytes) {
    if (!pty_) return;
    if (reader_) reader_->set_bounded(false);
    auto written = pty_->write_all(bytes);
    if (reader_) reader_->set_bounded(true);
    if (!written) drop_pty();
}

void Session::send_input(std::string_view bytes) {
    if (!pty_) return;
    // Marks that the user has touched the command line, which keeps idle(), poll_cwd_sync() and
    // follow_panel_dir() from typing commands into it or allowing that. The next output clears the
    // mark.
    typed_ = true;
    write_pty(bytes);
    grid_.scroll_to_bottom();
    drain_events();
}

void Session::paste(std::string_view text) {
    if (!pty_) return;
    typed_ = true;
    std::string body = normalize_line_ends(text);
    if (grid_.bracketed_paste()) {
        // An ESC inside the text could end the paste early.
        std::erase(body, kEsc);
        write_pty("\x1b[200~");
        write_pty(body);
        write_pty("\x1b[201~");
    } else {
        write_pty(body);
    }
    grid_.scroll_to_bottom();
    drain_events();
}

void Session::feed_output(std::string_view bytes) {
    typed_ = false;
    // Noted for poll_cwd_sync(), which gives up waiting if output came and the directory is still
    // a different one.
    if (awaited_cd_) output_since_cd_ = true;
    grid_.feed(bytes);
    drain_events();
}

// The queue is swapped out under its lock and handled after the lock is released, because a pty
// write may block. Events queued during the handling wait for the next call.
void Session::drain_events() {
    std::vector<TerminalCoreEvent> events;
    {
        auto queue = events_->lock();
        events.swap(*queue);
    }
    for (auto& event : events) {
        switch (event.kind) {
            case TerminalCoreEvent::Kind::ClipboardStore:
                if (deps_.clipboard) deps_.clipboard->store_text(event.text);
                break;
            case TerminalCoreEvent::Kind::PtyWrite:
                write_pty(event.text);
                break;
            default:
                break;
        }
    }
}

void Session::resize(uint32_t columns, uint32_t rows, float cell_width, float cell_height) {
    // The grid is resized even without a pty, so the old output still fits the view.
    grid_.resize(columns, rows);
    if (!pty_) return;
    uint64_t pty_rows = std::min<uint64_t>(rows, kMaxExtent);
    uint64_t pty_columns = std::min<uint64_t>(columns, kMaxExtent);
    pty_->resize(PtySize{static_cast<uint16_t>(pty_rows), static_cast<uint16_t>(pty_columns),
                         pixel_extent(pty_columns, cell_width),
                         pixel_extent(pty_rows, cell_height)});
}

std::optional<std::string> Session::selection_text() const {
    std::string text = grid_.selection_text();
    if (text.empty()) return std::nullopt;
    return text;
}

// Returns true only when the name changed. If the lookup fails, the old name stays.
bool Session::refresh_foreground_name() {
    if (!pty_ || !deps_.processes) return false;
    auto group = deps_.processes->foreground_process_group(pty_->raw_fd());
    if (!group || *group <= 0) return false;
    auto name = process_name(*deps_.processes, *group);
    if (!name || *name == name_) return false;
    name_ = std::move(*name);
    return true;
}

// A run whose directory or program fails safe_to_type() is discarded, and since the assignment
// still happens, it also clears a run set earlier.
void Session::set_pending_run(std::optional<PendingRun> run) {
    if (run && (!safe_to_type(run->directory) || !safe_to_type(run->program))) run.reset();
    pending_run_ = std::move(run);
}

// A value implies that deps_.processes is set, which is why callers use that pointer without a
// test of their own.
std::optional<pid_t> Session::foreground_group() const {
    if (!pty_ || !deps_.processes) return std::nullopt;
    auto group = deps_.processes->foreground_process_group(pty_->raw_fd());
    if (!group || *group <= 0) return std::nullopt;
    return group;
}

bool Session::shell_is_foreground() const {
    auto group = foreground_group();
    if (!group) return false;
    auto name = process_name(*deps_.processes, *group);
    return name && is_shell_name(*name);
}

QuoteStyle Session::quote_style() const {
    auto group = foreground_group();
    if (!group) return QuoteStyle::Posix;
    auto name = process_name(*deps_.processes, *group);
    return name ? quote_style_for(*name) : QuoteStyle::Posix;
}

// If the foreground process is a shell, perhaps one started inside the first, its directory
// counts. While another program runs, the directory of the spawned child is used.
std::optional<std::string> Session::shell_cwd() const {
    if (!pty_ || !deps_.processes) return std::nullopt;
    pid_t pid = 0;
    if (shell_is_foreground())
        pid = *foreground_group();
    else
        pid = pty_->child_pid();
    if (pid <= 0) return std::nullopt;
    auto dir = deps_.processes->working_directory(pid);
    if (!dir || dir->empty()) return std::nullopt;
    return dir;
}

bool Session::idle() const {
    return pty_ && !pending_run_ && !awaited_cd_ && !typed_ && shell_is_foreground();
}

// Leaves typed_ alone, unlike send_input(), because that flag stands for the user's own input.
void Session::type_line(const std::string& line) {
    write_pty(line);
    grid_.scroll_to_bottom();
}

// Returns true while a cd or a pending run is in progress or has just been settled, which makes
// follow_panel_dir() skip its turn. An awaited cd ends in one of two ways: the shell reports the
// target directory, or output arrives while it is still elsewhere.
bool Session::poll_cwd_sync() {
    if (!pty_) return false;
    const std::optional<std::string> cwd = shell_cwd();
    const bool shell_idle = shell_is_foreground() && !typed_;
    if (!awaited_cd_) {
        if (!pending_run_) return false;
        advance_pending_run(cwd, shell_idle);
        return true;
    }
    if (cwd && same_dir(*cwd, *awaited_cd_)) {
        awaited_cd_.reset();
        output_since_cd_ = false;
        ignored_cwd_.reset();
        // Recorded as the known directory so that follow_panel_dir() does not take this move for
        // one made by the user.
        cwd_ = *cwd;
        advance_pending_run(cwd, shell_idle);
        return true;
    }
    if (output_since_cd_) {
        // The shell answered without moving: the cd failed.
        awaited_cd_.reset();
        output_since_cd_ = false;
        // follow_panel_dir() had already set cwd_ to the target, so the shell's unchanged
        // directory would look like a new move and pull the panel back. Remembering it here
        // prevents that.
        ignored_cwd_ = cwd;
        pending_run_.reset();
        return true;
    }
    return true;
}

// Works in two steps over several calls. With the shell in /tmp and a run for /srv, the first call
// types the cd and sets awaited_cd_; once the shell reports /srv, poll_cwd_sync() calls again and
// the program is typed.
void Session::advance_pending_run(const std::optional<std::string>& cwd, bool shell_idle) {
    if (!pending_run_) return;
    if (!shell_idle || awaited_cd_ || !cwd) return;
    const QuoteStyle style = quote_style();
    if (!same_dir(*cwd, pending_run_->directory)) {
        auto line = cd_command(pending_run_->directory, style);
        if (!line) {
            pending_run_.reset();
            return;
        }
        type_line(*line);
        awaited_cd_ = pending_run_->directory;
        output_since_cd_ = false;
        return;
    }
    auto line = run_command(pending_run_->program, style);
    // Cleared before typing, so a run is typed at most once, and is dropped if no command line can
    // be built for it.
    pending_run_.reset();
    if (line) type_line(*line);
}

// Returns the directory the panel should change to, or none. When the shell has to move instead,
// the cd is typed here. cwd_ holds the last directory both directions have dealt with, and a
// difference from it is what counts as a move.
std::optional<std::string> Session::follow_panel_dir(bool panel_follows_terminal,
                                                     bool terminal_follows_panel,
                                                     std::string_view scheme,
                                                     std::string_view path, bool ready) {
    if (poll_cwd_sync()) return std::nullopt;
    if (scheme != "file" || !pty_ || !ready) return std::nullopt;
    const std::string panel_path(path);
    if (!is_directory(panel_path)) return std::nullopt;
    const std::optional<std::string> cwd = shell_cwd();
    const bool shell_idle = shell_is_foreground();

    // The first pass after activation compares the shell with the panel directly, because the two
    // may differ without any move since. If the shell's directory is unknown, the last known one
    // is used.
    if (just_activated_) {
        just_activated_ = false;
        if (panel_follows_terminal) {
            std::string d = cwd ? *cwd : cwd_;
            cwd_ = d;
            if (!same_dir(d, panel_path)) return d;
        }
    }
    if (cwd) {
        const bool ignored = ignored_cwd_ && same_dir(*ignored_cwd_, *cwd);
        if (!ignored && !same_dir(*cwd, cwd_)) {
            ignored_cwd_.reset();
            // Updated even when the panel does not follow, so that the same move is not seen again
            // on the next call.
            cwd_ = *cwd;
            if (panel_follows_terminal && !same_dir(*cwd, panel_path)) return cwd;
        }
    }
    if (terminal_follows_panel && shell_idle && !typed_ && !same_dir(panel_path, cwd_)) {
        // A path that cannot be typed safely is not followed.
        if (auto line = cd_command(panel_path, quote_style())) {
            type_line(*line);
            // Set before the shell has moved: if the cd fails, the panel path already equals cwd_
            // and the same command is not typed again on each call.
            cwd_ = panel_path;
            awaited_cd_ = panel_path;
            output_since_cd_ = false;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Session::foreground_command_name() const {
    auto group = foreground_group();
    if (!group) return std::nullopt;
    auto name = process_name(*deps_.processes, *group);
    if (!name || is_shell_name(*name)) return std::nullopt;
    return name;
}

// Small steps add up: three calls with 0.4 reach 1.2, scroll one line and keep 0.2. Returns true
// only if the view moved, though lines that the grid could not scroll are used up as well.
bool Session::scroll_by_lines(float delta) {
    if (!std::isfinite(delta)) return false;
    scroll_remainder_ += delta;
    const float truncated = std::trunc(scroll_remainder_);
    int32_t whole = 0;
    // As a float, 2147483647 rounds up to 2^31, which int32_t cannot hold, and casting such a
    // value is undefined; hence the >= and the fixed limits.
    if (truncated >= 2147483647.0f)
        whole = INT32_MAX;
    else if (truncated <= -2147483648.0f)
        whole = INT32_MIN;
    else
        whole = static_cast<int32_t>(truncated);
    if (whole == 0) return false;
    scroll_remainder_ -= static_cast<float>(whole);
    const int32_t before = grid_.display_offset();
    grid_.scroll_display(whole);
    return grid_.display_offset() != before;
}

std::vector<OutputChunk> Session::take_output() {
    if (!reader_) return {};
    return reader_->take();
}

// Returns a session even when the shell cannot be started; it then has no pty, the descriptor is
// empty and the error goes to stderr. Reading does not begin here: the caller receives the
// descriptor for it.
SpawnedSession spawn_session(uint64_t id, const std::string& start_dir, uint64_t columns,
                             uint64_t rows, const SessionDeps& deps) {
    const std::string shell = login_shell();
    // Keeps at least 1 row and 2 columns, so 0 rows become 1 and 100,000 become 65,535.
    const uint64_t pty_rows = std::min(std::max<uint64_t>(rows, 1), kMaxExtent);
    const uint64_t pty_columns = std::min(std::max<uint64_t>(columns, 2), kMaxExtent);

    SpawnRequest request;
    request.program = shell;
    request.cwd = start_dir;
    request.size =
        PtySize{static_cast<uint16_t>(pty_rows), static_cast<uint16_t>(pty_columns), 0, 0};
    request.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};

    std::unique_ptr<Pty> pty;
    UniqueFd reader_fd;
    auto started = spawn_pty(request);
    if (started) {
        auto fd = (*started)->clone_reader();
        if (fd) {
            pty = std::move(*started);
            reader_fd = std::move(*fd);
        } else {
            // Replacing the value destroys the Pty, which hangs up the shell that had already
            // started.
            started = std::unexpected(fd.error());
        }
    }
    if (!started) std::fprintf(stderr, "terminal: %s\n", started.error().c_str());

    auto session =
        std::make_unique<Session>(id, shell_file_name(shell), static_cast<uint32_t>(pty_columns),
                                  static_cast<uint32_t>(pty_rows), deps, std::move(pty));
    // Replaces the shell's file name with that of the real foreground process, if it can be found.
    if (session->has_pty()) session->refresh_foreground_name();
    session->set_cwd(start_dir);
    return {std::move(session), std::move(reader_fd)};
}

}  // namespace orvane::terminal
