// Sessions running /bin/sh on a real pseudo-terminal.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <thread>

#include "integration/live.hpp"

namespace orvane::terminal::testing {
namespace {

// The shells started by a test inherit this environment, so it is in place before a LiveView is
// built. A fixed prompt and a scratch home keep the results independent of the user's own setup.
class ShellSession : public ::testing::Test {
  protected:
    ScratchHome home_;
    ScopedEnv shell_{"SHELL", "/bin/sh"};
    // Reads home_, which must therefore be declared earlier: members are built in declaration
    // order.
    ScopedEnv home_env_{"HOME", home_.path().c_str()};
    ScopedEnv env_{"ENV", nullptr};
    ScopedEnv ps1_{"PS1", "$ "};
};

TEST_F(ShellSession, OutputReachesTheSnapshot) {
    LiveView v(home_.path());
    v.terminal->new_session();
    ASSERT_EQ(v.terminal->sessions().size(), 1u);
    Session& s = *v.terminal->active_session();
    EXPECT_EQ(s.name(), "sh");
    // The echoed command line holds none of the expected text.
    s.send_input("echo \"<$((6*7))|$TERM|$COLORTERM|$(pwd)>\"\r");
    // Besides the sum, this text proves the terminal variables and that the shell started in the
    // spawn directory.
    const std::string want = "<42|xterm-256color|truecolor|" + home_.path() + ">";
    EXPECT_TRUE(v.pump_until([&] { return v.screen().find(want) != std::string::npos; }))
        << "screen:\n"
        << v.screen();
}

TEST_F(ShellSession, ShellStartsWithDefaultSignalDispositions) {
    // The application ignores SIGPIPE; its shells must not inherit that.
    struct sigaction ignore {
    }, old{};
    // An ignored signal stays ignored across fork and exec, so this is what a careless spawn would
    // pass on. It is set only around new_session(), since the disposition belongs to the whole
    // process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    LiveView v(home_.path());
    v.terminal->new_session();
    ::sigaction(SIGPIPE, &old, nullptr);
    v.terminal->active_session()->send_input("grep SigIgn /proc/self/status\r");
    // Signals 32 and up are the C library's own and may come ignored from
    // whoever started the test; only the classic ones must be reset.
    unsigned long long ignored = ~0ull;
    EXPECT_TRUE(v.pump_until([&] {
        const std::string screen = v.screen();
        // The echoed command has no colon after SigIgn, so only grep's output matches.
        auto at = screen.find("SigIgn:");
        if (at == std::string::npos) return false;
        at = screen.find_first_not_of(" \t", at + 7);
        // The mask is printed as 16 hex digits. With fewer on the screen the line is still
        // arriving, and parsing it would give a wrong value.
        if (at == std::string::npos || screen.size() < at + 16) return false;
        ignored = std::stoull(screen.substr(at, 16), nullptr, 16);
        return true;
    })) << "screen:\n"
        << v.screen();
    // Bit n - 1 stands for signal n, so the constant covers signals 1 to 31. SIGPIPE is 13 and
    // would show as 0x1000.
    EXPECT_EQ(ignored & 0x7fffffffull, 0u) << std::hex << ignored;
}

TEST_F(ShellSession, ExitClosesTheSessionOnceAndReapsTheShell) {
    LiveView v(home_.path());
    v.terminal->new_session();
    // Kept by value, because the session that knows the pid is gone by the time it is needed.
    const pid_t shell = v.terminal->active_session()->pty()->child_pid();
    ASSERT_TRUE(process_exists(shell));
    v.terminal->active_session()->send_input("exit\r");
    ASSERT_TRUE(v.pump_until([&] { return v.terminal->sessions().empty(); })) << "screen:\n"
                                                                              << v.screen();
    // The predicate never holds, so this just pumps for 200 ms to give a second close event the
    // chance to appear; the false it returns is expected.
    v.pump_until([] { return false; }, 200ms);
    EXPECT_EQ(v.events, (std::vector<TerminalEvent>{TerminalEvent::AllSessionsClosed}));
    EXPECT_FALSE(v.terminal->active_id());
    // A zombie still has its /proc entry, so the entry disappears only after the shell has been
    // waited for.
    EXPECT_TRUE(eventually([&] { return !process_exists(shell); }))
        << "shell " << shell << " was not reaped";
}

TEST_F(ShellSession, ClosingEndsTheForegroundJobTheShellAndTheReader) {
    LiveView v(home_.path());
    v.terminal->new_session();
    Session& s = *v.terminal->active_session();
    const pid_t shell = s.pty()->child_pid();
    EXPECT_TRUE(has_thread("terminal-pty-1"));
    s.send_input("sleep 1000\r");
    // The name changes only when refreshed, so the predicate refreshes it on each round. Closing
    // before sleep runs would leave no foreground job to test.
    ASSERT_TRUE(v.pump_until([&] {
        s.refresh_foreground_name();
        return s.name() == "sleep";
    })) << "name "
        << s.name();
    // The shell and sleep share the session id, which is the shell's pid.
    ASSERT_GE(processes_in_session(shell).size(), 2u);

    // From here on the checks use the saved pid and not s, whose session has left the view.
    v.terminal->close_session(s.id());
    EXPECT_TRUE(v.terminal->sessions().empty());
    EXPECT_FALSE(has_thread("terminal-pty-1"));
    EXPECT_TRUE(eventually([&] { return processes_in_session(shell).empty(); }))
        << processes_in_session(shell).size() << " processes left in session " << shell;
}

TEST_F(ShellSession, DestroyingTheViewEndsEverySession) {
    std::vector<pid_t> shells;
    {
        LiveView v(home_.path());
        v.terminal->new_session();
        v.terminal->new_session();
        // The pids are copied out before the inner scope ends, since they are all that is left to
        // check afterwards.
        for (const auto& s : v.terminal->sessions())
            shells.push_back(s->pty()->child_pid());
        v.terminal->active_session()->send_input("sleep 1000\r");
        v.pump_until([&] { return v.screen().find("sleep 1000") != std::string::npos; });
    }
    EXPECT_FALSE(has_thread("terminal-pty-1"));
    EXPECT_FALSE(has_thread("terminal-pty-2"));
    for (pid_t shell : shells) {
        eventually([&] { return !process_exists(shell); });
        EXPECT_TRUE(eventually([&] {
            // Looking at the shell alone would miss a sleep that outlived it: an orphan keeps the
            // session id of its dead leader.
            return !process_exists(shell) && processes_in_session(shell).empty();
        })) << "shell "
            << shell;
    }
}

TEST_F(ShellSession, ShellThatIgnoresHangupIsKilledAndReaped) {
    const std::string rc = home_.path() + "/rc";
    // An interactive sh runs the file named by ENV. The empty trap makes it ignore the hangup,
    // exec hands that on to sleep, and the pid stays the same, so the "shell" becomes a process
    // that a hangup cannot end.
    std::ofstream(rc) << "trap '' HUP\nexec sleep 1000\n";
    ScopedEnv env("ENV", rc.c_str());
    LiveView v(home_.path());
    v.terminal->new_session();
    Session& s = *v.terminal->active_session();
    const pid_t shell = s.pty()->child_pid();
    // Until the name changes the trap may not be set yet, and an ordinary hangup would be enough
    // to end the shell.
    ASSERT_TRUE(eventually(
        [&] { return platform::system_process_services()->process_name(shell) == "sleep"; }));
    v.terminal->close_session(s.id());
    EXPECT_TRUE(eventually([&] { return !process_exists(shell); }))
        << "process " << shell << " outlived its session";
}

TEST_F(ShellSession, LargePasteIntoAnEchoingProgramDoesNotStall) {
    LiveView v(home_.path());
    v.terminal->new_session();
    Session& s = *v.terminal->active_session();
    s.send_input("cat\r");
    ASSERT_TRUE(v.pump_until([&] {
        s.refresh_foreground_name();
        return s.name() == "cat";
    }));
    std::string text;
    // Builds over 1 MiB, far more than a pty buffers. Since the text is echoed back while it is
    // being written, paste() can finish only if output is drained during the write; otherwise both
    // sides would wait for each other.
    for (int line = 0; text.size() < (1u << 20); ++line) {
        text += "line " + std::to_string(line) + " " + std::string(60, 'x') + "\n";
    }
    text += "END-OF-PASTE\n";
    // A write that stalls for good cannot be interrupted from here: end the test loudly.
    std::atomic<bool> done{false};
    // paste() runs on the test's own thread, so the time limit has to be kept by another one.
    std::thread watchdog([&] {
        if (!eventually([&] { return done.load(); }, 60s)) {
            std::fprintf(stderr, "the paste into cat stalled\n");
            std::abort();
        }
    });
    s.paste(text);
    // Must come before join(), or the watchdog would wait out its 60 s and abort a paste that
    // succeeded.
    done = true;
    watchdog.join();
    ASSERT_TRUE(s.has_pty());
    // Ctrl-D means end of file only at the start of a line, which is why the pasted text ends in a
    // newline.
    s.send_input(std::string(1, '\x04'));
    // cat would merely repeat this line; 42 appears only if the shell is back and evaluates it.
    s.send_input("echo \"<$((6*7))>\"\r");
    EXPECT_TRUE(v.pump_until([&] { return v.screen().find("<42>") != std::string::npos; }, 60s))
        << v.screen();
}

TEST_F(ShellSession, MissingShellLeavesNoSession) {
    ScopedEnv missing("SHELL", "/nonexistent/shell");
    LiveView v(home_.path());
    ::testing::internal::CaptureStderr();
    v.terminal->new_session();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix: it can match only at the very start.
    EXPECT_EQ(err.rfind("terminal: ", 0), 0u) << err;
    EXPECT_NE(err.find("/nonexistent/shell"), std::string::npos) << err;
    EXPECT_TRUE(v.terminal->sessions().empty());
    EXPECT_FALSE(v.terminal->active_id());
}

TEST_F(ShellSession, UnusableStartDirectoryLeavesNoSession) {
    // The scratch home exists but this folder in it is never created, so the failure comes from
    // the directory and not from the shell.
    LiveView v(home_.path() + "/missing");
    ::testing::internal::CaptureStderr();
    v.terminal->new_session();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("terminal: ", 0), 0u) << err;
    EXPECT_TRUE(v.terminal->sessions().empty());
}

// Asks the kernel for the size stored with the pty, which is what programs in it see. The struct
// starts zeroed, so a failed call yields zeros and not stray values.
winsize window_size(const Session& s) {
    winsize ws{};
    EXPECT_EQ(::ioctl(s.pty()->raw_fd(), TIOCGWINSZ, &ws), 0);
    return ws;
}

TEST_F(ShellSession, WindowSizeFollowsSpawnAndResize) {
    SessionDeps deps{nullptr, platform::system_process_services()};
    struct SpawnCase {
        uint64_t columns, rows;
        unsigned short want_columns, want_rows;
    };
    // An empty size is raised to 2 by 1. The kernel's fields are 16 bits wide, so 70,000 is
    // clamped to 65,535; plain truncation would give 4,464.
    const SpawnCase spawns[] = {{0, 0, 2, 1}, {80, 24, 80, 24}, {70'000, 1, 65'535, 1}};
    for (const auto& c : spawns) {
        auto spawned = spawn_session(1, home_.path(), c.columns, c.rows, deps);
        ASSERT_TRUE(spawned.session->has_pty());
        winsize ws = window_size(*spawned.session);
        EXPECT_EQ(ws.ws_col, c.want_columns) << c.columns << "x" << c.rows;
        EXPECT_EQ(ws.ws_row, c.want_rows) << c.columns << "x" << c.rows;
        // No cell size is known before the first resize, so the pixel fields stay 0.
        EXPECT_EQ(ws.ws_xpixel, 0);
        EXPECT_EQ(ws.ws_ypixel, 0);
        EXPECT_EQ(spawned.session->grid().columns(), c.want_columns);
        EXPECT_EQ(spawned.session->grid().lines(), c.want_rows);
    }

    auto spawned = spawn_session(1, home_.path(), 80, 24, deps);
    Session& s = *spawned.session;
    // The cell is rounded to whole pixels before multiplying: 7.5 becomes 8 and 100 * 8 = 800,
    // while 17.4 becomes 17 and 30 * 17 = 510. Rounding the product instead would give 750 and
    // 522.
    s.resize(100, 30, 7.5f, 17.4f);
    winsize ws = window_size(s);
    EXPECT_EQ(ws.ws_col, 100);
    EXPECT_EQ(ws.ws_row, 30);
    EXPECT_EQ(ws.ws_xpixel, 800);
    EXPECT_EQ(ws.ws_ypixel, 510);
    // 3000 * 30 = 90,000 is clamped to 65,535. A height of 0.3 would round to 0, so it counts as 1
    // pixel and two rows give 2.
    s.resize(3000, 2, 30.0f, 0.3f);
    ws = window_size(s);
    EXPECT_EQ(ws.ws_xpixel, 65'535);
    EXPECT_EQ(ws.ws_ypixel, 2);
}

TEST_F(ShellSession, ForegroundProcessNamesTheTab) {
    LiveView v(home_.path());
    v.terminal->new_session();
    Session& s = *v.terminal->active_session();
    s.send_input("cat\r");
    EXPECT_TRUE(v.pump_until([&] {
        s.refresh_foreground_name();
        return s.name() == "cat";
    })) << "name "
        << s.name();
    // Ctrl-D on an empty line ends cat, which puts the shell back in the foreground.
    s.send_input(std::string(1, '\x04'));
    EXPECT_TRUE(v.pump_until([&] {
        s.refresh_foreground_name();
        return s.name() == "sh";
    })) << "name "
        << s.name();
}

}  // namespace
}  // namespace orvane::terminal::testing
