#pragma once

// One shell session: its pseudo-terminal, the reader of its output, the grid model and the
// queue of the model's events.
//
// Owner thread only. The reader thread touches nothing here but its own queue; destroying
// the session stops and joins it before the pty is hung up.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/platform/process.hpp"
#include "orvane/terminal/events.hpp"
#include "orvane/terminal/grid_model.hpp"
#include "orvane/terminal/pty.hpp"
#include "orvane/terminal/pty_reader.hpp"
#include "orvane/terminal/shell_text.hpp"

namespace orvane::terminal {

// What sessions use of the host and the system.
struct SessionDeps {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<const platform::ProcessServices> processes;
};

// The shell: SHELL when set, valid UTF-8 and not empty; else the login shell of the real user
// when not empty; else "/bin/sh".
std::string login_shell();

// The given path for the "file" scheme when it is an existing directory; else HOME when that
// is one; else "/".
std::string start_dir(std::string_view scheme, std::string_view path);

// The name of a process as a tab shows it: the kernel's name, invalid bytes replaced, trimmed;
// none when unknown or empty.
std::optional<std::string> process_name(const platform::ProcessServices& processes, pid_t pid);

// A program to run from the panel once the shell is in its directory.
struct PendingRun {
    std::string directory;
    std::string program;
    friend bool operator==(const PendingRun&, const PendingRun&) = default;
};

// A cell of the grid as the mouse found it: lines in the scroll-back are negative.
struct PressedCell {
    uint32_t column = 0;
    int32_t line = 0;
    friend bool operator==(const PressedCell&, const PressedCell&) = default;
};

class Session {
  public:
    // A session whose core has at least 2 columns and 1 line; pty may be null (detached).
    Session(uint64_t id, std::string name, uint32_t columns, uint32_t rows, SessionDeps deps,
            std::unique_ptr<Pty> pty);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    uint64_t id() const { return id_; }
    // The tab label: the shell's file name, then the foreground process's name.
    const std::string& name() const { return name_; }
    bool has_pty() const { return pty_ != nullptr; }
    Pty* pty() const { return pty_.get(); }
    GridModel& grid() { return grid_; }
    const GridModel& grid() const { return grid_; }

    // --- Input to the shell ---

    // Writes the bytes; a failure drops the pty (and its reader), the session stays.
    void write_pty(std::string_view bytes);
    // Typed input: marks the session typed, writes, scrolls to the bottom.
    void send_input(std::string_view bytes);
    // Every line end becomes CR; wrapped in bracketed-paste marks when the program asked.
    void paste(std::string_view text);

    // --- Output of the shell ---

    void feed_output(std::string_view bytes);
    // Acts on queued events in order: clipboard stores go to the clipboard, pty writes to the
    // shell.
    void drain_events();
    void resize(uint32_t columns, uint32_t rows, float cell_width, float cell_height);
    // The selected text, none when it is empty.
    std::optional<std::string> selection_text() const;
    // Takes the name of the pty's foreground process; true when the name changed.
    bool refresh_foreground_name();

    // --- Reader ---

    void attach_reader(std::unique_ptr<PtyReader> reader) { reader_ = std::move(reader); }
    // Output queued by the reader since the last call.
    std::vector<OutputChunk> take_output();

    // --- State the directory sync and the pane use ---

    // Input was sent since the last output chunk.
    bool typed() const { return typed_; }
    bool just_activated() const { return just_activated_; }
    void set_just_activated(bool value) { just_activated_ = value; }
    const std::optional<std::string>& awaited_cd() const { return awaited_cd_; }
    void set_awaited_cd(std::optional<std::string> dir) { awaited_cd_ = std::move(dir); }
    bool output_since_cd() const { return output_since_cd_; }
    void set_output_since_cd(bool value) { output_since_cd_ = value; }

    // --- Directory sync between the panel and the shell ---

    // The shell's directory as last seen (raw bytes).
    const std::string& cwd() const { return cwd_; }
    void set_cwd(std::string dir) { cwd_ = std::move(dir); }
    const std::optional<std::string>& ignored_cwd() const { return ignored_cwd_; }
    const std::optional<PendingRun>& pending_run() const { return pending_run_; }
    // A request holding text that is not safe to type is dropped.
    void set_pending_run(std::optional<PendingRun> run);

    // The foreground process group is a shell.
    bool shell_is_foreground() const;
    // The directory of the foreground shell, else of the child; none when unknown.
    std::optional<std::string> shell_cwd() const;
    // Idle: a pty, no run request, no awaited cd, nothing typed, a shell in the foreground.
    bool idle() const;

    // True while a cd is awaited or a run request is pending; moves both along.
    bool poll_cwd_sync();
    // One step of following: gives a directory for the panel, or types a cd into the idle
    // shell. ready is false while the panel shows a preview.
    std::optional<std::string> follow_panel_dir(bool panel_follows_terminal,
                                                bool terminal_follows_panel,
                                                std::string_view scheme, std::string_view path,
                                                bool ready);
    void advance_pending_run(const std::optional<std::string>& cwd, bool idle);
    // The foreground program's name unless it is a shell; none without a pty.
    std::optional<std::string> foreground_command_name() const;
    // The positive foreground process group of the pty, if any.
    std::optional<pid_t> foreground_group() const;

    // --- Mouse and scrolling ---

    std::optional<PressedCell> pressed_cell;
    bool button_held = false;
    // Moves the view by whole lines (positive toward older ones), keeping the fraction for
    // the next call; true when the display offset changed.
    bool scroll_by_lines(float delta);
    float scroll_remainder() const { return scroll_remainder_; }

  private:
    void drop_pty();
    QuoteStyle quote_style() const;
    // Types the line and scrolls to the bottom.
    void type_line(const std::string& line);

    uint64_t id_;
    std::string name_;
    SessionDeps deps_;
    std::shared_ptr<EventQueue> events_;
    GridModel grid_;
    std::unique_ptr<Pty> pty_;
    std::unique_ptr<PtyReader> reader_;
    std::optional<std::string> awaited_cd_;
    bool output_since_cd_ = false;
    bool typed_ = false;
    bool just_activated_ = false;
    std::string cwd_;
    std::optional<std::string> ignored_cwd_;
    std::optional<PendingRun> pending_run_;
    float scroll_remainder_ = 0;
};

// A new session and the descriptor its reader thread is to read, absent when the shell could
// not be started.
struct SpawnedSession {
    std::unique_ptr<Session> session;
    UniqueFd reader_fd;
};

// Starts login_shell() in start_dir on a pty of the given size (at least 2 x 1, at most
// 65,535 each) with TERM "xterm-256color" and COLORTERM "truecolor". A failure writes
// "terminal: {error}" to standard error and gives a detached session.
SpawnedSession spawn_session(uint64_t id, const std::string& start_dir, uint64_t columns,
                             uint64_t rows, const SessionDeps& deps);

}  // namespace orvane::terminal
