// The terminal pane in the real main window, with real shells (/bin/sh on a pty) in a
// temporary home, the default key bindings and the poll loop on Qt's timers. The window is
// offscreen; screenshots go to screenshots/ in the build folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/terminal/terminal_service.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/process.hpp"
#include "orvane/terminal/shell_text.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/qt_timer_source.hpp"
#include "orvane/vfs/registry.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::terminal_pane {
namespace {

using test_support::eventually;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
namespace term = orvane::terminal;
using namespace std::chrono_literals;

// The bytes are read unconverted, so two reads compare exactly. A file that can't be opened gives
// an empty string, the same as an empty file, so callers check existence separately.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets a window of its own over a prepared home. Keys go to whatever widget has the
// focus, and shell output is read back as text from the active session's grid. The shell is a
// separate process, so its effects are awaited with eventually(), while the window's own state is
// brought up to date with flush_sync() and the pane's widgets with flush_refresh().
class TerminalWindow : public ::testing::Test {
  protected:
    // The environment is set before the window is built, so that shells started later inherit it.
    // The "$ " prompt is the text shell_ready() looks for, and without ENV an interactive sh reads
    // no extra startup file.
    void SetUp() override {
        ::setenv("SHELL", "/bin/sh", 1);
        ::setenv("PS1", "$ ", 1);
        ::unsetenv("ENV");
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        // The apostrophe makes a cd into this folder fail unless the name is quoted for the shell.
        fs::create_directories(home_ / "it's a dir");
        // The literal is split because a hex escape takes every hex digit that follows: in one
        // piece, the d of "dir" would become part of the escape.
        fs::create_directories(home_ /
                               "ctl\x07"
                               "dir");
        std::ofstream(home_ / "notes.txt") << "n";
        {
            // The inner block closes the stream, so the script is complete on disk and no longer
            // open for writing when a shell runs it.
            std::ofstream script(home_ / "run.sh");
            // The sum is worked out by the shell, so "ran-42" on the screen proves that the script
            // ran; neither its name nor its source contains that text.
            script << "#!/bin/sh\necho ran-$((40+2))\n";
        }
        ::chmod((home_ / "run.sh").c_str(), 0755);

        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        test_support::TestWindow::Options options;
        options.before_bindings = [&](ui::KeySystem& keys) { bind_terminal_keys(keys); };
        // The service needs the window's key system, so it is made inside this hook while build()
        // runs. The navigation parts below take the same service_, which is why they are filled in
        // after build().
        options.more_init = [&](OrvaneInit& init) {
            service_ = make_terminal_service(win_.keys.get());
            init.services.terminal = service_;
        };
        win_.build(std::make_unique<AppStatePort>(std::move(state)), options);
        navigation::NavigationParts parts;
        parts.terminal = service_;
        navigation::install_navigation(*win_.root, std::move(parts));
        ASSERT_TRUE(win_.show(1200, 760));
        list()->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
        // The listing arrives from a job, so a test starts only when the panel shows the last file
        // made above.
        ASSERT_TRUE(eventually([&] { return row_of("run.sh").has_value(); }));
    }
    void TearDown() override { win_.close(); }

    // ---- The window
    QWidget* list() { return win_.window->findChild<QWidget*>(QStringLiteral("list-0")); }
    template <class W = QWidget>
    W* find(const QString& name) {
        return win_.window->findChild<W*>(name);
    }
    QWidget* grid() { return find(QStringLiteral("terminal-grid")); }
    term::Terminal& terminal() { return service_->pane()->terminal(); }
    // Null when no session is open, as after the last tab closes.
    term::Session* session() { return terminal().active_session(); }
    // The key goes to the focused widget and not to a fixed one, so a wrong focus shows up as a
    // wrong result. A failed ASSERT here leaves only this helper, and the test body goes on.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, k, mods);
        win_.root->flush_sync();
    }
    // Returns as soon as the keys are sent: the caller waits for the output. The focus check keeps
    // a command from being typed while the keyboard belongs to the list.
    void type_line(const char* text) {
        ASSERT_EQ(QApplication::focusWidget(), grid());
        QTest::keyClicks(grid(), QString::fromUtf8(text));
        QTest::keyClick(grid(), Qt::Key_Return);
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    // ---- The panel
    std::optional<std::size_t> row_of(std::string_view name) {
        const core::app::AppState* state = win_.root->state().state();
        // There is no count to ask for: the first index without an entry ends the search. The
        // index returned is the one SelectEntry takes in enter().
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    }
    std::string panel_path() { return win_.root->state().snapshot_cached().left.path; }
    void enter(std::string_view name) {
        const auto row = row_of(name);
        ASSERT_TRUE(row) << name;
        win_.root->dispatch(cmd::SelectEntry{*row, 0, false});
        win_.root->flush_sync();
        // The list must have the focus before Return, since key() sends to the focused widget and
        // the grid may hold it after open_terminal().
        list()->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Return);
    }

    // ---- The shell
    // Ctrl+/ from the list, then the prompt.
    void open_terminal() {
        key(Qt::Key_Slash, Qt::ControlModifier);
        // The session must exist as soon as the key is handled; only its prompt is waited for.
        ASSERT_TRUE(session());
        ASSERT_TRUE(shell_ready());
    }
    bool shell_ready() {
        return eventually(
            [&] {
                // The session is fetched again at each try, because it may end or change during
                // the wait. Both conditions matter: an old prompt stays on the screen while a
                // command runs, so the text alone doesn't show that the shell is free.
                term::Session* s = session();
                return s && s->idle() && screen().find("$ ") != std::string::npos;
            },
            10s);
    }
    std::string screen() {
        term::Session* s = session();
        if (!s) return {};
        const auto snap = s->grid().snapshot();
        std::string out;
        int32_t row = -1;
        for (const auto& c : snap.cells) {
            const int32_t r = c.point.line + snap.display_offset;
            if (r != row) {
                if (row >= 0) out.push_back('\n');
                row = r;
            }
            // A wide character takes two cells, and the second is only a spacer. Skipping it and
            // writing '?' for anything outside ASCII gives one byte per character, though columns
            // after a wide character shift left by one.
            if (c.cell.flags & term::kWideCharSpacer) continue;
            out.push_back(c.cell.c < 0x80 ? static_cast<char>(c.cell.c) : '?');
        }
        return out;
    }
    // The typed command is on the screen too, so the text looked for must differ from what was
    // typed, or the echo alone would satisfy the wait.
    bool screen_has(const std::string& text) {
        return eventually([&] { return screen().find(text) != std::string::npos; }, 10s);
    }
    // The visible row that starts with the text.
    std::optional<int> row_starting(const std::string& text) {
        std::istringstream lines(screen());
        std::string line;
        // Only a match at the very start counts. A typed command follows the "$ " prompt, so its
        // echo is passed over and the output line is found. The first such row wins.
        for (int row = 0; std::getline(lines, line); ++row)
            if (line.rfind(text, 0) == 0) return row;
        return std::nullopt;
    }
    std::optional<std::string> shell_dir() {
        // The directory is asked of the system for the shell's process, not read from the screen
        // or the pane. Without a session or a pty there is none, and callers turn that into an
        // empty string.
        term::Session* s = session();
        if (!s || !s->pty()) return std::nullopt;
        return platform::system_process_services()->working_directory(s->pty()->child_pid());
    }
    QPoint cell_centre(int column, int row) {
        // The half cell keeps the point away from the borders between cells: with cells 8 wide,
        // column 2 gives 2.5 * 8 = 20, the middle of 16 to 24.
        return QPoint(int((column + 0.5f) * terminal().cell_width()),
                      int((row + 0.5f) * terminal().cell_height()));
    }

    fs::path home_;
    test_support::TestWindow win_;
    // Null until build() runs the more_init hook in SetUp(); the window's services hold it as
    // well.
    std::shared_ptr<TerminalService> service_;
};

TEST_F(TerminalWindow, CtrlSlashShowsThePaneWithAShellAndGivesTheKeyboardBack) {
    EXPECT_FALSE(find(QStringLiteral("integrated-terminal"))->isVisible());
    open_terminal();
    EXPECT_TRUE(find(QStringLiteral("integrated-terminal"))->isVisible());
    // The names count differently: the first tab is "terminal-tab-0", but its close button ends in
    // 1.
    for (const char* id : {"terminal-tab-0", "terminal-tab-close-1", "terminal-pass-hotkeys",
                           "terminal-sync-up", "terminal-sync-down", "terminal-new-session"}) {
        QWidget* w = find(QString::fromLatin1(id));
        ASSERT_TRUE(w) << id;
        EXPECT_TRUE(w->isVisible()) << id;
    }
    EXPECT_EQ(QApplication::focusWidget(), grid());
    EXPECT_TRUE(terminal::same_dir(shell_dir().value_or(""), home_.string()));

    // With the pane open, the shortcut only moves the keyboard between the list and the grid; it
    // doesn't hide the pane.
    key(Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), list());
    EXPECT_TRUE(find(QStringLiteral("integrated-terminal"))->isVisible());
    key(Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), grid());
}

TEST_F(TerminalWindow, ColouredOutputPaintsInThePalettesRed) {
    open_terminal();
    // The colour codes are in the format and the word is an argument, so the output row starts
    // with REDREDRED while the echoed command starts with the prompt.
    type_line("printf '\\033[31m%s\\033[0m\\n' REDREDRED");
    ASSERT_TRUE(eventually([&] { return row_starting("REDREDRED").has_value(); }, 10s)) << screen();
    const int row = *row_starting("REDREDRED");
    // Both flushes come before the grab, so that the picture holds the output just found in the
    // grid.
    win_.root->flush_sync();
    service_->pane()->flush_refresh();
    const QImage image = grid()->grab().toImage();
    // Glyph edges blend with the background, so the pixel with the most red stands for the text
    // colour. The search starts from a dark grey and covers the nine cells of the word in its row.
    QColor reddest(0x1a, 0x1a, 0x1a);
    const float cw = terminal().cell_width(), ch = terminal().cell_height();
    for (int y = int(row * ch); y < int((row + 1) * ch); ++y)
        for (int x = 0; x < int(9 * cw); ++x)
            if (image.pixelColor(x, y).red() > reddest.red()) reddest = image.pixelColor(x, y);
    // Red must lie within 212 to 236, green within 84 to 132 and blue within 93 to 141, so white
    // or grey text fails even though its red is high.
    EXPECT_NEAR(reddest.red(), 0xe0, 12);
    EXPECT_NEAR(reddest.green(), 0x6c, 24);
    EXPECT_NEAR(reddest.blue(), 0x75, 24);
    type_line(
        "printf '\\033[32mgreen \\033[1;34mbold blue \\033[2mdim\\033[0m \\033[4mline\\033[0m\\n'");
    // The typed line has escape codes between these words, so only the printed result matches.
    ASSERT_TRUE(screen_has("green bold blue dim line"));
    screenshot("terminal-pane.png");
}

TEST_F(TerminalWindow, CtrlCEndsAProgramAndTheTabsSwitchSessions) {
    open_terminal();
    const std::uint64_t first = *terminal().active_id();
    type_line("sleep 30");
    // Ctrl+C is sent only once sleep holds the terminal; earlier it would reach the shell instead.
    ASSERT_TRUE(eventually([&] { return session()->foreground_command_name() == "sleep"; }, 10s));
    key(Qt::Key_C, Qt::ControlModifier);
    // The wait is shorter than the 30 seconds of sleep, so the shell coming back in time means
    // that the key ended the program.
    ASSERT_TRUE(eventually([&] { return session()->shell_is_foreground(); }, 10s)) << screen();

    key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(terminal().sessions().size(), 2u);
    service_->pane()->flush_refresh();
    ASSERT_TRUE(find(QStringLiteral("terminal-tab-1")));
    EXPECT_NE(terminal().active_id(), first);
    QTest::mouseClick(find(QStringLiteral("terminal-tab-0")), Qt::LeftButton);
    EXPECT_EQ(terminal().active_id(), first);
    EXPECT_EQ(QApplication::focusWidget(), grid());
}

TEST_F(TerminalWindow, TabWithoutPassHotkeysReachesThePanels) {
    open_terminal();
    ASSERT_FALSE(terminal().settings().pass_hotkeys);
    key(Qt::Key_Tab);
    // The Tab must have moved the focus without a byte going to the shell.
    EXPECT_FALSE(session()->typed());
    EXPECT_EQ(QApplication::focusWidget(), list());

    // With pass-hotkeys on the Tab goes to the shell.
    QTest::mouseClick(find<QToolButton>(QStringLiteral("terminal-pass-hotkeys")), Qt::LeftButton);
    // The first Tab left the focus in the list, and key() would send the second one there.
    grid()->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Tab);
    EXPECT_TRUE(session()->typed());
    EXPECT_EQ(QApplication::focusWidget(), grid());
}

TEST_F(TerminalWindow, ADragCopiesWithCtrlShiftCAndTheWheelScrollsBack) {
    open_terminal();
    type_line("echo hello-world");
    ASSERT_TRUE(eventually([&] { return row_starting("hello-world").has_value(); }, 10s));
    const int row = *row_starting("hello-world");
    // "hello-world" has 11 characters in columns 0 to 10, so the drag ends in the cell of its last
    // letter.
    QTest::mousePress(grid(), Qt::LeftButton, {}, cell_centre(0, row));
    // The event is built by hand to carry the held left button in its button state, which tells a
    // drag from a plain move; the button that caused the event is none.
    QMouseEvent move(QEvent::MouseMove, cell_centre(10, row),
                     grid()->mapToGlobal(cell_centre(10, row)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid(), &move);
    QTest::mouseRelease(grid(), Qt::LeftButton, {}, cell_centre(10, row));
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello-world"));

    type_line("seq 1 200");
    // The scroll-back must be longer than the distance scrolled below, and the view must still be
    // at the bottom, where the offset is 0.
    ASSERT_TRUE(eventually([&] { return session()->grid().scrollback_len() > 150; }, 10s));
    ASSERT_EQ(session()->grid().display_offset(), 0);
    const QPointF at(cell_centre(2, 2));
    // A wheel notch is 120 units, so 360 is three notches up, and the offset of 3 means one line
    // for each.
    QWheelEvent wheel(at, grid()->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid(), &wheel);
    EXPECT_EQ(session()->grid().display_offset(), 3);
    EXPECT_TRUE(wheel.isAccepted());
}

TEST_F(TerminalWindow, TheShellFollowsThePanelButNeverIntoANameWithAControlCharacter) {
    open_terminal();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("terminal-sync-down")), Qt::LeftButton);
    ASSERT_TRUE(terminal().settings().terminal_follows_panel);
    enter("it's a dir");
    ASSERT_TRUE(eventually([&] { return panel_path() == (home_ / "it's a dir").string(); }));
    EXPECT_TRUE(eventually(
        [&] {
            return terminal::same_dir(shell_dir().value_or(""), (home_ / "it's a dir").string());
        },
        10s))
        << screen();

    win_.root->dispatch(cmd::NavigateTo{home_.string(), false});
    ASSERT_TRUE(eventually([&] {
        return row_of(
                   "ctl\x07"
                   "dir")
            .has_value();
    }));
    // The shell must be back home and idle first. Otherwise, its staying put later could be due to
    // a late cd or a busy shell and not to the name.
    ASSERT_TRUE(eventually(
        [&] { return terminal::same_dir(shell_dir().value_or(""), home_.string()); }, 10s));
    ASSERT_TRUE(shell_ready());
    enter(
        "ctl\x07"
        "dir");
    ASSERT_TRUE(eventually([&] {
        return panel_path() == (home_ /
                                "ctl\x07"
                                "dir")
                                   .string();
    }));
    // A few ticks of the poll loop go by; nothing is typed.
    QTest::qWait(800);
    // The panel has entered the folder, but the shell has neither a cd on its way nor any typed
    // input, and it is still in the home.
    EXPECT_FALSE(session()->awaited_cd());
    EXPECT_FALSE(session()->typed());
    EXPECT_TRUE(terminal::same_dir(shell_dir().value_or(""), home_.string()));
}

TEST_F(TerminalWindow, EnterOnAnExecutableRunsItInTheIdleShell) {
    open_terminal();
    // The shell is moved away from the panel's folder, so the last check shows that running the
    // file also brought it there.
    type_line("cd /");
    ASSERT_TRUE(eventually([&] { return shell_dir() == "/"; }, 10s));
    ASSERT_TRUE(shell_ready());
    enter("run.sh");
    EXPECT_TRUE(screen_has("ran-42")) << screen();
    EXPECT_TRUE(terminal::same_dir(shell_dir().value_or(""), home_.string()));
}

TEST_F(TerminalWindow, ToolbarTogglesLeaveTheStoredSettingsAlone) {
    open_terminal();
    const fs::path settings = fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) /
                              "Orvane" / "profiles" / "default" / "settings.json";
    // Whether the file exists is kept apart from its text: a file that wasn't there must not be
    // created by the toggles either.
    const bool existed = fs::exists(settings);
    const std::string before = existed ? read_file(settings) : "";
    for (const char* id : {"terminal-pass-hotkeys", "terminal-sync-up", "terminal-sync-down"})
        QTest::mouseClick(find<QToolButton>(QString::fromLatin1(id)), Qt::LeftButton);
    const auto& flags = terminal().settings();
    // One click each turns all three on, so they were off before.
    EXPECT_TRUE(flags.pass_hotkeys && flags.panel_follows_terminal && flags.terminal_follows_panel);
    EXPECT_EQ(fs::exists(settings), existed);
    if (existed) {
        EXPECT_EQ(read_file(settings), before);
    }
}

TEST_F(TerminalWindow, ClosingTheLastSessionHidesThePaneAndFocusesTheList) {
    open_terminal();
    service_->pane()->flush_refresh();
    QTest::mouseClick(find(QStringLiteral("terminal-tab-close-1")), Qt::LeftButton);
    EXPECT_TRUE(terminal().sessions().empty());
    EXPECT_FALSE(find(QStringLiteral("integrated-terminal"))->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), list());

    // The pane must open again with a new session after the last one was closed. This time the
    // shell ends by itself, and the pane has to hide and give up the focus just the same.
    open_terminal();
    type_line("exit");
    ASSERT_TRUE(eventually([&] { return terminal().sessions().empty(); }, 10s));
    EXPECT_FALSE(find(QStringLiteral("integrated-terminal"))->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), list());
}

// Output that used to crash or freeze the window: each is printed by the shell, then come
// keys, a resize of the grid, and a command whose answer must show.
TEST_F(TerminalWindow, HostileOutputLeavesTheWindowAnswering) {
    open_terminal();
    const QSize normal = grid()->size();
    const float cw = terminal().cell_width(), ch = terminal().cell_height();
    int round = 0;
    const auto answers = [&](const char* what) {
        // The number makes each answer unique, so one left from an earlier round can't match. The
        // shell works out the product: the typed "alive-1-$((6*7))" doesn't contain "alive-1-42".
        ++round;
        const std::string echo = "echo alive-" + std::to_string(round) + "-$((6*7))";
        type_line(echo.c_str());
        const std::string want = "alive-" + std::to_string(round) + "-42";
        EXPECT_TRUE(screen_has(want)) << what << "\n" << screen();
        ASSERT_TRUE(session()) << what;
        EXPECT_FALSE(session()->grid().app_cursor()) << what;
        // Insert mode is switched off, the cursor goes to the top left and the screen is cleared,
        // so that the prompt found next is a new one and the next round starts from a known state.
        type_line("printf '\\033[4l\\033[H\\033[2J'");
        ASSERT_TRUE(shell_ready()) << what;
    };

    type_line("printf '\\033[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m'");
    key(Qt::Key_Up);
    key(Qt::Key_Down);
    // Ctrl+U drops whatever the arrow keys left on the input line, so that the next command isn't
    // glued to it.
    key(Qt::Key_U, Qt::ControlModifier);
    grid()->resize(normal.width() - int(3 * cw), normal.height());
    answers("seventeen parameters");

    type_line("printf '\\033[b'");
    grid()->resize(normal);
    answers("a repeat with nothing before");

    // Lines ending in a wide character go into the scroll-back, and then the grid gets
    // narrower and taller, so they come back into rows one column short.
    const std::string wide_lines = "for i in $(seq 40); do printf '%0" +
                                   std::to_string(terminal().columns() - 2) +
                                   "d\\357\\275\\227\\n' 0; done";
    // Each line fills the row exactly: with 80 columns, 78 digits and a wide character of two
    // cells. Forty of them push more than 30 into the scroll-back.
    type_line(wide_lines.c_str());
    ASSERT_TRUE(eventually([&] { return session()->grid().scrollback_len() > 30; }, 10s));
    ASSERT_TRUE(shell_ready());
    // Two columns fewer leave no room for the wide character after its digits, and six more rows
    // draw lines back out of the scroll-back.
    grid()->resize(normal.width() - int(2 * cw), normal.height() + int(6 * ch));
    answers("a wide character popped into a last column");
    grid()->resize(normal);

    // The prompt at the top in insert mode with lines below, then one line left.
    type_line("printf 'a\\nb\\nc\\nd\\n\\033[H\\033[4h'");
    ASSERT_TRUE(shell_ready());
    // Two and a half cells by one and a half leave a single whole row, which the next check
    // confirms before anything is typed into it.
    grid()->resize(int(2.5f * cw), int(1.5f * ch));
    ASSERT_EQ(terminal().rows(), 1u);
    type_line("echo x");
    grid()->resize(normal);
    answers("insert mode on a grid cut to one line");
    screenshot("terminal-hostile-output.png");
}

// The pane is made once; its tooltips follow a live switch of the language, and so do the
// close buttons of the session tabs it already shows.
TEST_F(TerminalWindow, ALanguageSwitchReachesTheToolbarAndTheTabs) {
    open_terminal();
    service_->pane()->flush_refresh();
    const auto tips = [&] {
        std::vector<std::string> out;
        for (const char* id : {"terminal-sync-up", "terminal-sync-down", "terminal-new-session",
                               "terminal-tab-close-1"})
            out.push_back(find(QString::fromLatin1(id))->toolTip().toStdString());
        return out;
    };
    const std::vector<std::string> english = tips();
    // Ties the position in the list to a known text and shows that the window starts in English.
    EXPECT_EQ(english[2], i18n::messages::terminal_new());

    win_.root->set_locale_override(std::string("ru"));
    win_.root->flush_sync();
    // The tabs' buttons are read only after the pane has refreshed under the new language.
    service_->pane()->flush_refresh();
    ASSERT_EQ(i18n::current_locale(), i18n::Locale::Ru);
    const std::vector<std::string> russian = tips();
    // The expected texts are fetched while Russian is still the current locale. It is put back
    // before the comparisons, as it is shared by the whole process and would reach later tests.
    const std::vector<std::string> expected = {
        i18n::messages::terminal_sync_up(), i18n::messages::terminal_sync_down(),
        i18n::messages::terminal_new(), i18n::messages::terminal_close()};
    i18n::set_locale(i18n::Locale::En);
    win_.root->set_locale_override(std::nullopt);
    EXPECT_EQ(russian, expected);
    // Equality with the messages alone would also hold for a text left untranslated, so each
    // tooltip must differ from its English one too.
    for (std::size_t i = 0; i < russian.size(); ++i)
        EXPECT_NE(russian[i], english[i]) << i;
}

}  // namespace
}  // namespace orvane::app::terminal_pane
