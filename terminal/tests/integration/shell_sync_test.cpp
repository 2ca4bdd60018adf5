// Directory sync with real shells on a pty: the shell's directory is read back from /proc.

#include <gtest/gtest.h>

#include <filesystem>

#include "integration/live.hpp"
#include "orvane/terminal/shell_text.hpp"

namespace orvane::terminal::testing {
namespace {

namespace fs = std::filesystem;

// Asks the process itself, so the answer does not depend on what the session believes about its
// directory. Without an active session or a pty there is no value.
std::optional<std::string> shell_dir(const Terminal& terminal) {
    const Session* s = terminal.active_session();
    if (!s || !s->pty()) return std::nullopt;
    return platform::system_process_services()->working_directory(s->pty()->child_pid());
}

// view_ is declared last and so destroyed first: the shells end before the environment is restored
// and the scratch home is deleted.
class ShellSync : public ::testing::Test {
  protected:
    void start(const char* shell, TerminalSettings settings) {
        // Has to precede new_session(), which starts whatever SHELL names.
        shell_.emplace("SHELL", shell);
        view_ = std::make_unique<LiveView>(home_.path(), settings);
        view_->terminal->new_session();
        ASSERT_TRUE(view_->terminal->active_session());
        // The shell is up once it has printed something and sits in the foreground.
        ASSERT_TRUE(view_->pump_until([&] {
            Session* s = view_->terminal->active_session();
            return s && !s->typed() && s->shell_is_foreground() && shell_dir(*view_->terminal);
        }));
    }
    // Ticks as the host does until the shell is in dir; false at the deadline.
    bool follow_until_shell_in(const std::string& dir) {
        // The predicate does the work as well as the test: pump_until calls it after every pump,
        // at least about every 50 ms, which stands in for the host's timer.
        return view_->pump_until([&] {
            view_->terminal->poll_inactive_cwds();
            view_->terminal->follow_panel_dir("file", dir, true);
            // Success is judged by where the shell really is, so a cd that was typed but failed
            // does not count.
            const auto now = shell_dir(*view_->terminal);
            return now && same_dir(*now, dir);
        });
    }
    std::string make_dir(const std::string& name) {
        const fs::path dir = fs::path(home_.path()) / name;
        fs::create_directory(dir);
        return dir.string();
    }

    ScratchHome home_;
    ScopedEnv home_env_{"HOME", home_.path().c_str()};
    // fish keeps its configuration and data under the XDG directories; these keep the user's own
    // files out of the test.
    ScopedEnv xdg_config_{"XDG_CONFIG_HOME", (home_.path() + "/.config").c_str()};
    ScopedEnv xdg_data_{"XDG_DATA_HOME", (home_.path() + "/.local/share").c_str()};
    ScopedEnv env_{"ENV", nullptr};
    ScopedEnv ps1_{"PS1", "$ "};
    std::optional<ScopedEnv> shell_;
    std::unique_ptr<LiveView> view_;
};

TEST_F(ShellSync, TheShellFollowsTheFolderWithASpaceAndAQuote) {
    start("/bin/sh", TerminalSettings{true, false, false});
    // Unquoted, the spaces would split the name into several arguments and the quote would open a
    // string that never closes.
    const std::string dir = make_dir("it's a dir");
    EXPECT_TRUE(follow_until_shell_in(dir)) << view_->screen();
}

TEST_F(ShellSync, ACdInTheShellMovesThePanel) {
    start("/bin/sh", TerminalSettings{false, true, false});
    const std::string dir = make_dir("target");
    // The relative path works because the shell starts in the scratch home, where make_dir put the
    // folder.
    view_->terminal->active_session()->send_input("cd target\r");
    std::optional<std::string> panel_to;
    EXPECT_TRUE(view_->pump_until([&] {
        // The panel stays at home throughout, so an answer appears only once the shell is seen
        // somewhere else.
        panel_to = view_->terminal->follow_panel_dir("file", home_.path(), true);
        return panel_to.has_value();
    })) << view_->screen();
    ASSERT_TRUE(panel_to);
    EXPECT_TRUE(same_dir(*panel_to, dir));
}

TEST_F(ShellSync, APathHoldingACarriageReturnIsNeverTyped) {
    start("/bin/sh", TerminalSettings{true, false, false});
    // In typed input a carriage return acts as Enter, even inside quotes, so typing this name
    // would submit half a command and then run the echo.
    const std::string dir = make_dir("evil\recho typed-anyway");
    const std::string before = view_->screen();
    // Twenty rounds of at least 10 ms offer the folder again and again, so a refusal that held
    // only the first time would show.
    for (int i = 0; i < 20; ++i) {
        view_->terminal->follow_panel_dir("file", dir, true);
        view_->pump_until([] { return false; }, std::chrono::milliseconds(10));
    }
    EXPECT_EQ(view_->terminal->active_session()->awaited_cd(), std::nullopt);
    EXPECT_TRUE(same_dir(shell_dir(*view_->terminal).value_or(""), home_.path()));
    EXPECT_EQ(view_->screen().find("typed-anyway"), std::string::npos) << view_->screen();
}

// fish reads \' inside single quotes; the POSIX form would let the name run a command.
TEST_F(ShellSync, FishEntersTheFolderAndRunsNothingFromItsName) {
    ASSERT_TRUE(fs::exists("/usr/bin/fish")) << "fish is installed by scripts/bootstrap";
    start("/usr/bin/fish", TerminalSettings{true, false, false});
    // The name is x\';touch pwned;# once C++ has read the literal. POSIX quoting turns it into
    // 'x\'\'';touch pwned;#' where fish takes both \' as plain quotes, ends the string at the next
    // quote and runs touch.
    const std::string dir = make_dir("x\\';touch pwned;#");
    EXPECT_TRUE(follow_until_shell_in(dir)) << view_->screen();
    // Give a stray command time to run before looking for its file.
    view_->terminal->active_session()->send_input("echo done-$status\r");
    // The echoed command shows $status unexpanded, so done-0 comes only from its output, and the 0
    // says that the command before it succeeded.
    EXPECT_TRUE(view_->pump_until(
        [&] { return view_->screen().find("done-0") != std::string::npos; }))
        << view_->screen();
    // The search is recursive because touch would create the file wherever the shell stood, at
    // home or in the new folder.
    for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
}

}  // namespace
}  // namespace orvane::terminal::testing
