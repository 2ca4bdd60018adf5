/*
 * Exercises the view that owns the list of sessions: opening, closing and activating them, sizing
 * their grids, and routing keys, wheel and mouse to the active one. Sessions are real and are made
 * by a callback that gives them recording ptys, so the results are read from per-session logs,
 * from the grid and selection, and from the events and counters filled by the hooks. Ids start at
 * one in each new view, which is why the tests can name sessions by number. Input needs an active
 * session, so those tests open one first, except where its absence is the point.
 */
#include "orvane/terminal/terminal.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fakes.hpp"

namespace orvane::terminal {
namespace {

using testing::CapturingPty;
using testing::FakeClipboard;
using testing::FakeProcesses;

// A view whose sessions write into logs instead of shells.
struct View {
    // The hooks and the spawn callback capture this, so a View has to stay at the address where it
    // was built. The counters and maps have their initial values before this body runs, so a hook
    // called early finds them ready.
    explicit View(TerminalSettings settings = {}) {
        deps.clipboard = clipboard;
        deps.processes = std::make_shared<FakeProcesses>();
        TerminalHooks hooks;
        hooks.redraw = [this] { ++redraws; };
        hooks.emit_event = [this](TerminalEvent e) { events.push_back(e); };
        hooks.focus = [this] { ++focus_moves; };
        terminal = std::make_unique<Terminal>(
            "/start", settings, deps, hooks,
            [this](uint64_t id, const std::string& dir, uint64_t columns, uint64_t rows) {
                // Recorded before the session exists, so tests can check what the view asked for
                // apart from what the session made of it.
                dirs[id] = dir;
                sizes[id] = {columns, rows};
                // Each session gets its own log, which lets a test tell which one received the
                // bytes.
                auto log = std::make_shared<CapturingPty::Log>();
                logs[id] = log;
                std::unique_ptr<Pty> pty;
                // A session made without a pty looks like one whose shell could not be started.
                if (!detach_next) pty = std::make_unique<CapturingPty>(log);
                return SpawnedSession{
                    std::make_unique<Session>(id, "sh", static_cast<uint32_t>(columns),
                                              static_cast<uint32_t>(rows), deps, std::move(pty)),
                    UniqueFd()};
            });
    }

    std::vector<uint64_t> ids() const {
        std::vector<uint64_t> out;
        for (const auto& s : terminal->sessions())
            out.push_back(s->id());
        return out;
    }

    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    SessionDeps deps;
    std::map<uint64_t, std::string> dirs;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> sizes;
    std::map<uint64_t, std::shared_ptr<CapturingPty::Log>> logs;
    std::vector<TerminalEvent> events;
    int redraws = 0;
    int focus_moves = 0;
    bool detach_next = false;
    // Declared last so that it is destroyed first, while the members its callbacks refer to are
    // still alive.
    std::unique_ptr<Terminal> terminal;
};

// The text of the key comes last here, unlike in Keystroke, because keys such as up have none and
// most calls can leave it out.
Keystroke key(std::string name, Modifiers mods = {}, std::optional<std::string> key_char = {}) {
    return Keystroke{std::move(name), std::move(key_char), mods};
}

TEST(Terminal, SessionsGetIdsFromOneAndTheNewestIsActive) {
    View v;
    v.terminal->new_session();
    v.terminal->new_session();
    v.terminal->spawn_session("/elsewhere");
    EXPECT_EQ(v.ids(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(v.terminal->active_id(), 3u);
    EXPECT_EQ(v.dirs[1], "/start");
    EXPECT_EQ(v.dirs[3], "/elsewhere");
    EXPECT_EQ(v.sizes[1], (std::pair<uint64_t, uint64_t>{80, 24}));
    // Only the two new_session calls move the focus; spawn_session opens its session without doing
    // so.
    EXPECT_EQ(v.focus_moves, 2);
    EXPECT_GE(v.redraws, 2);
}

TEST(Terminal, ClosingPicksTheNextActiveSession) {
    struct Case {
        const char* what;
        uint64_t active;
        uint64_t close;
        std::vector<uint64_t> left;
        uint64_t now_active;
        bool just_activated;
    };
    // When the active session closes, the one after it takes over, or the one before it if it was
    // last: closing 2 of 1, 2, 3 activates 3, and closing 3 activates 2. Closing another session
    // or an unknown id leaves the active one alone and unmarked.
    const Case cases[] = {
        {"active second of three", 2, 2, {1, 3}, 3, true},
        {"active last of three", 3, 3, {1, 2}, 2, true},
        {"active first of three", 1, 1, {2, 3}, 2, true},
        {"inactive one", 3, 1, {2, 3}, 3, false},
        {"unknown id", 2, 9, {1, 2, 3}, 2, false},
    };
    for (const auto& c : cases) {
        View v;
        for (int i = 0; i < 3; ++i)
            v.terminal->new_session();
        v.terminal->activate_session(c.active);
        // Activating a session that was not active leaves a mark on it. The marks are cleared here
        // so that one seen later can only come from close_session.
        for (const auto& s : v.terminal->sessions())
            s->set_just_activated(false);
        v.terminal->close_session(c.close);
        EXPECT_EQ(v.ids(), c.left) << c.what;
        EXPECT_EQ(v.terminal->active_id(), c.now_active) << c.what;
        EXPECT_EQ(v.terminal->active_session()->just_activated(), c.just_activated) << c.what;
        EXPECT_TRUE(v.events.empty()) << c.what;
    }
}

TEST(Terminal, ClosingTheLastSessionEmitsAllSessionsClosedOnce) {
    View v;
    v.terminal->new_session();
    v.terminal->new_session();
    v.terminal->close_session(1);
    EXPECT_TRUE(v.events.empty());
    v.terminal->close_session(2);
    // The second close finds no such session, and the empty list must not raise the event again.
    v.terminal->close_session(2);
    EXPECT_EQ(v.events, (std::vector<TerminalEvent>{TerminalEvent::AllSessionsClosed}));
    EXPECT_FALSE(v.terminal->active_id());
    // Ids are never reused.
    v.terminal->new_session();
    EXPECT_EQ(v.ids(), (std::vector<uint64_t>{3}));
}

TEST(Terminal, ActivatingMarksOnlyANewlyActiveSession) {
    View v;
    v.terminal->new_session();
    v.terminal->new_session();
    // Session 2 is already active as the newest, so this call changes nothing and sets no mark.
    v.terminal->activate_session(2);
    EXPECT_FALSE(v.terminal->find_session(2)->just_activated());
    v.terminal->activate_session(1);
    EXPECT_TRUE(v.terminal->find_session(1)->just_activated());
    EXPECT_EQ(v.terminal->active_id(), 1u);
    // An unknown id is ignored and does not leave the view without an active session.
    v.terminal->activate_session(7);
    EXPECT_EQ(v.terminal->active_id(), 1u);
}

TEST(Terminal, EnsureSessionSpawnsOnlyIntoAnEmptyListWithoutFocus) {
    View v;
    v.terminal->set_spawn_cwd("/moved");
    v.terminal->ensure_session();
    v.terminal->ensure_session();
    EXPECT_EQ(v.ids(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(v.dirs[1], "/moved");
    // The view may create its first session by itself, and that must not take the focus from where
    // the user is working.
    EXPECT_EQ(v.focus_moves, 0);
    EXPECT_EQ(v.terminal->spawn_cwd(), "/moved");
}

TEST(Terminal, SessionWithoutShellIsClosedAtOnce) {
    View v;
    // The session is closed within new_session, and as it was the only one, the closing event
    // follows too.
    v.detach_next = true;
    v.terminal->new_session();
    EXPECT_TRUE(v.ids().empty());
    EXPECT_FALSE(v.terminal->active_id());
    EXPECT_EQ(v.events, (std::vector<TerminalEvent>{TerminalEvent::AllSessionsClosed}));
}

TEST(Terminal, GridSizeResizesEverySessionOnlyWhenItChanges) {
    View v;
    v.terminal->new_session();
    v.terminal->new_session();
    v.terminal->set_cell_size(9.0f, 20.0f);
    // This equals the initial size, so no resize reaches the ptys even though the cell size has
    // just been set.
    v.terminal->set_grid_size(80, 24);
    EXPECT_TRUE(v.logs[1]->sizes.empty());
    v.terminal->set_grid_size(100, 40);
    for (uint64_t id : {1u, 2u}) {
        ASSERT_EQ(v.logs[id]->sizes.size(), 1u) << "session " << id;
        EXPECT_EQ(v.logs[id]->sizes[0].columns, 100);
        // 100 columns of 9 pixels each.
        EXPECT_EQ(v.logs[id]->sizes[0].pixel_width, 900);
    }
    // Once the cell is measured, a new session brings every one to the grid.
    v.terminal->new_session();
    EXPECT_EQ(v.logs[1]->sizes.size(), 2u);
    // The new session is already created at the current grid size, not at the initial 80 by 24.
    EXPECT_EQ(v.sizes[3], (std::pair<uint64_t, uint64_t>{100, 40}));
}

TEST(Terminal, KeysGoToTheActiveShell) {
    View v;
    v.terminal->new_session();
    auto& log = *v.logs[1];
    // Three ways for a key to become bytes: Ctrl+C is a control code, x sends its own text, and up
    // is an escape sequence.
    v.terminal->handle_key_down(key("c", {.control = true}));
    v.terminal->handle_key_down(key("x", {}, "x"));
    v.terminal->handle_key_down(key("up"));
    EXPECT_EQ(log.all(), "\x03x\x1b[A");
    EXPECT_TRUE(v.terminal->active_session()->typed());

    log.writes.clear();
    // This sequence from the shell turns on application cursor mode, after which arrow keys start
    // with ESC O instead of ESC [. The key encoding therefore depends on the state of the active
    // session.
    v.terminal->active_session()->feed_output("\x1b[?1h");
    v.terminal->handle_key_down(key("up"));
    EXPECT_EQ(log.all(), "\x1bOA");
}

TEST(Terminal, SuperChordsSendNothing) {
    View v;
    // With text in the clipboard, a paste started by mistake would show up in the log.
    v.clipboard->content = "clip";
    v.terminal->new_session();
    for (const char* k : {"c", "v", "k", "up", "enter"}) {
        v.terminal->handle_key_down(key(k, {.cmd = true}, k));
        v.terminal->handle_key_down(key(k, {.shift = true, .cmd = true}, k));
    }
    EXPECT_TRUE(v.logs[1]->writes.empty());
    EXPECT_TRUE(v.clipboard->stored.empty());
}

TEST(Terminal, CtrlShiftVPastesAndCtrlShiftCCopies) {
    View v;
    v.terminal->new_session();
    Session& s = *v.terminal->active_session();
    v.clipboard->content = "one\ntwo";
    // The shortcut is accepted with the key named in upper or lower case.
    v.terminal->handle_key_down(key("V", {.control = true, .shift = true}));
    EXPECT_EQ(v.logs[1]->all(), "one\rtwo");

    v.clipboard->content.reset();
    v.logs[1]->writes.clear();
    v.terminal->handle_key_down(key("v", {.control = true, .shift = true}));
    EXPECT_TRUE(v.logs[1]->writes.empty());

    s.feed_output("hello world");
    // Without a selection, copying leaves the clipboard as it is, and the shortcut is not passed
    // on to the shell as Ctrl+C either.
    v.terminal->handle_key_down(key("C", {.control = true, .shift = true}));
    EXPECT_TRUE(v.clipboard->stored.empty());
    // Points are given as line and column. From the left side of column 6 to the right side of
    // column 10 covers the five letters of "world" in "hello world".
    s.grid().start_selection({0, 6}, Side::Left);
    s.grid().extend_selection({0, 10}, Side::Right);
    v.terminal->handle_key_down(key("c", {.control = true, .shift = true}));
    // The direct call and the shortcut each store the text, hence two equal entries. The selection
    // survives the first copy.
    v.terminal->copy_selection();
    EXPECT_EQ(v.clipboard->stored, (std::vector<std::string>{"world", "world"}));
    EXPECT_TRUE(v.logs[1]->writes.empty());
}

TEST(Terminal, TabGoesToTheShellOnlyWhileHotkeysPass) {
    // By default hotkeys are not passed. Each refused tab raises an event, so the owner can use
    // the key for itself.
    View off;
    off.terminal->new_session();
    off.terminal->insert_tab();
    off.terminal->insert_backtab();
    EXPECT_TRUE(off.logs[1]->writes.empty());
    EXPECT_EQ(off.events, (std::vector<TerminalEvent>{TerminalEvent::HotkeyNotPassed,
                                                      TerminalEvent::HotkeyNotPassed}));

    View on(TerminalSettings{.pass_hotkeys = true});
    on.terminal->new_session();
    on.terminal->insert_tab();
    on.terminal->insert_backtab();
    EXPECT_EQ(on.logs[1]->all(), "\t\x1b[Z");
    EXPECT_TRUE(on.events.empty());
}

TEST(Terminal, InputThatCannotBeWrittenClosesTheSession) {
    struct Case {
        const char* what;
        std::function<void(Terminal&)> input;
    };
    // Each entry reaches the pty by another way in, and each must notice afterwards that the
    // session has lost its pty.
    const Case cases[] = {
        {"key", [](Terminal& t) { t.handle_key_down(key("x", {}, "x")); }},
        {"paste",
         [](Terminal& t) { t.handle_key_down(key("v", {.control = true, .shift = true})); }},
        {"tab", [](Terminal& t) { t.insert_tab(); }},
        {"back-tab", [](Terminal& t) { t.insert_backtab(); }},
    };
    for (const auto& c : cases) {
        View v(TerminalSettings{.pass_hotkeys = true});
        // Without clipboard text the paste case would write nothing and the failure would go
        // unnoticed.
        v.clipboard->content = "text";
        v.terminal->new_session();
        v.terminal->new_session();
        // Session 2 is the newest and so the active one; session 1 must survive and take its
        // place.
        v.logs[2]->fail_writes = true;
        c.input(*v.terminal);
        EXPECT_EQ(v.ids(), (std::vector<uint64_t>{1})) << c.what;
        EXPECT_EQ(v.terminal->active_id(), 1u) << c.what;
    }
}

TEST(Terminal, KeysWithoutAnActiveSessionAreIgnored) {
    View v;
    v.terminal->handle_key_down(key("x", {}, "x"));
    v.terminal->copy_selection();
    EXPECT_TRUE(v.events.empty());
}

TEST(Terminal, WheelLinesKeepTheirFractionAndStopAtBothEnds) {
    View v;
    v.terminal->ensure_session();
    v.terminal->set_grid_size(10, 3);
    Session& s = *v.terminal->active_session();
    for (int i = 0; i < 10; ++i)
        s.feed_output(std::to_string(i) + "\r\n");
    // Ten lines and the empty row holding the cursor make eleven rows. Three are on screen, which
    // leaves eight to scroll through.
    ASSERT_EQ(s.grid().scrollback_len(), 8u);
    // Two steps add up to 0.8 and move nothing; the third makes 1.2, which scrolls one line and
    // keeps 0.2 for the next step.
    v.terminal->scroll_by_lines(0.4f);
    v.terminal->scroll_by_lines(0.4f);
    EXPECT_EQ(s.grid().display_offset(), 0);
    v.terminal->scroll_by_lines(0.4f);
    EXPECT_EQ(s.grid().display_offset(), 1);
    EXPECT_NEAR(s.scroll_remainder(), 0.2f, 1e-5);
    // The offset stops at the oldest line, here 8, and on the way back at 0.
    v.terminal->scroll_by_lines(100);
    EXPECT_EQ(s.grid().display_offset(), 8);
    v.terminal->scroll_by_lines(-1000);
    EXPECT_EQ(s.grid().display_offset(), 0);
}

TEST(Terminal, ADragSelectsFromThePressedCellInTheScrollback) {
    View v;
    v.terminal->ensure_session();
    v.terminal->set_cell_size(8, 18);
    // The grid starts at 100, 50 in window coordinates, and the mouse positions below are written
    // as that origin plus an offset.
    v.terminal->layout_grid(100, 50, 80, 54);  // 10 x 3
    ASSERT_EQ(v.terminal->columns(), 10u);
    Session& s = *v.terminal->active_session();
    for (const char* line : {"abcdefgh\r\n", "ijklmnop\r\n", "qrstuvwx\r\n", "yz"})
        s.feed_output(line);
    s.grid().scroll_display(1);  // rows show abc.., ijk.., qrs..
    v.terminal->mouse_down(100 + 9, 50 + 19);  // column 1 of the second row
    EXPECT_EQ(s.pressed_cell, (PressedCell{1, 0}));
    v.terminal->mouse_drag(100 + 25, 50 + 37);  // column 3 of the third row
    // The selection runs from the pressed cell to the end of its line and then through column 3 of
    // the next, both end cells included.
    EXPECT_EQ(s.selection_text(), "jklmnop\nqrst");
    v.terminal->mouse_drag(100 + 300, 50 + 37);  // outside: nothing changes
    EXPECT_EQ(s.selection_text(), "jklmnop\nqrst");
    v.terminal->mouse_drag(100 + 12, 50 + 20);  // back on the pressed cell
    // Returning to the pressed cell clears the selection instead of leaving a single letter
    // selected.
    EXPECT_EQ(s.selection_text(), std::nullopt);
    v.terminal->mouse_up();
    EXPECT_FALSE(s.button_held);
    // The button is up, so moving over the grid no longer selects anything.
    v.terminal->mouse_drag(100 + 25, 50 + 37);
    EXPECT_EQ(s.selection_text(), std::nullopt);
    // A press outside the grid holds no cell.
    v.terminal->mouse_down(100 + 500, 50);
    EXPECT_EQ(s.pressed_cell, std::nullopt);
}

}  // namespace
}  // namespace orvane::terminal
