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

  private:
    void drop_pty();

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
