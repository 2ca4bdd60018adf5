#pragma once

// What opening an executable needs of the integrated terminal: whether a session is there
// and what its active one is doing, and the four ways of handing it an entry to run. The
// directory and the entry's name always travel as two values; the terminal builds the line
// itself (orvane/terminal/shell_text.hpp), so no caller composes shell text. `NullTerminalControl` stands
// in until the terminal view exists: it has no session and runs nothing.
//
// UI thread only.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::app::navigation {

// The terminal's active session as the open path sees it.
enum class SessionState : std::uint8_t {
    // No active session, or one without a pseudo-terminal.
    NoShell,
    // No directory sync pending or awaited, nothing typed, the shell in the foreground.
    Idle,
    Busy,
};

class TerminalControl {
  public:
    virtual ~TerminalControl() = default;

    // ---- Sessions
    virtual bool has_session() const = 0;
    virtual SessionState session_state() const = 0;
    // The name of the active session's foreground program; none when it cannot be read.
    virtual std::optional<std::string> foreground_command_name() const = 0;

    // ---- Running an entry
    // The idle active session changes to the directory and runs the entry.
    virtual void request_sync(std::string_view directory, std::string_view name) = 0;
    // A new session in the directory that runs the entry.
    virtual void new_session_at(std::string_view directory, std::string_view name) = 0;
    // Interrupts the active session's foreground program, then runs the entry there.
    virtual void interrupt_and_sync(std::string_view directory, std::string_view name) = 0;
    // A session in the spawn directory when there is none.
    virtual void ensure_session() = 0;

    // ---- Focus
    virtual void focus() = 0;
    virtual bool has_focus() const = 0;
};

class NullTerminalControl final : public TerminalControl {
  public:
    bool has_session() const override { return false; }
    SessionState session_state() const override { return SessionState::NoShell; }
    std::optional<std::string> foreground_command_name() const override { return std::nullopt; }
    void request_sync(std::string_view, std::string_view) override {}
    void new_session_at(std::string_view, std::string_view) override {}
    void interrupt_and_sync(std::string_view, std::string_view) override {}
    void ensure_session() override {}
    void focus() override {}
    bool has_focus() const override { return false; }
};

}  // namespace orvane::app::navigation
