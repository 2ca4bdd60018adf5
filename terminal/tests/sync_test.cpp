// The directory sync and run requests of a session over a recording pty and a fake kernel:
// the shell is process 100, its directory whatever the test says.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "fakes.hpp"
#include "orvane/terminal/session.hpp"
#include "orvane/terminal/terminal.hpp"

namespace orvane::terminal {
namespace {

namespace fs = std::filesystem;
using testing::CapturingPty;
using testing::FakeProcesses;

constexpr pid_t kShell = 100;
// Put in the foreground when a test needs the shell to be busy with a program.
constexpr pid_t kProgram = 200;

// The directories are real ones under a temporary base, but the shell's own directory is only an
// entry in the fake process table. A typed cd therefore changes nothing by itself: the test
// decides with shell_moves_to whether and when the shell obeys.
class Sync : public ::testing::Test {
  protected:
    void SetUp() override {
        char base[] = "/tmp/orvane-sync-XXXXXX";
        ASSERT_TRUE(::mkdtemp(base));
        base_ = base;
        for (const char* d : {"a", "b", "c"})
            fs::create_directory(base_ / d);
        processes_->foreground = kShell;
        // The leading dash is how a login shell shows up in the process table; it must still be
        // taken for a shell.
        processes_->names[kShell] = "-bash";
        processes_->names[kProgram] = "sleep";
        processes_->cwds[kShell] = dir("a");
        log_->child = kShell;
        session_ = make_session(1);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Sessions made here share one log, so typed() sees the writes of all of them together.
    std::unique_ptr<Session> make_session(uint64_t id) {
        auto session = std::make_unique<Session>(
            id, "bash", 80, 24, SessionDeps{nullptr, processes_},
            std::make_unique<CapturingPty>(log_));
        session->set_cwd(dir("a"));
        return session;
    }
    std::string dir(const char* name) const { return (base_ / name).string(); }
    // Empties the log as it reads, so each call returns only what was written since the previous
    // one.
    std::string typed() {
        std::string all = log_->all();
        log_->writes.clear();
        return all;
    }
    // Passes true as the last argument, without which no cd is typed; the test for the
    // switched-off flag calls the session directly.
    std::optional<std::string> follow(bool up, bool down, const std::string& path,
                                      std::string_view scheme = "file") {
        return session_->follow_panel_dir(up, down, scheme, path, true);
    }
    void shell_moves_to(const char* name) { processes_->cwds[kShell] = dir(name); }

    fs::path base_;
    std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
    std::shared_ptr<CapturingPty::Log> log_ = std::make_shared<CapturingPty::Log>();
    std::unique_ptr<Session> session_;
};

TEST_F(Sync, FollowDownTypesACdIntoTheIdleShellAndAwaitsIt) {
    EXPECT_EQ(follow(false, true, dir("b")), std::nullopt);
    EXPECT_EQ(typed(), "cd -- " + dir("b") + "\n");
    EXPECT_EQ(session_->awaited_cd(), dir("b"));
    // True means that the sync still has something to wait for or has just finished, so the caller
    // should poll again.
    EXPECT_TRUE(session_->poll_cwd_sync());  // still waiting
    // Asking again for the directory already awaited must not type the cd a second time.
    EXPECT_EQ(follow(false, true, dir("b")), std::nullopt);
    EXPECT_EQ(typed(), "");
    shell_moves_to("b");
    // The poll that sees the shell arrive still returns true. It also clears the awaited directory
    // and records the new one, so the next poll has nothing to do.
    EXPECT_TRUE(session_->poll_cwd_sync());
    EXPECT_EQ(session_->awaited_cd(), std::nullopt);
    EXPECT_EQ(session_->cwd(), dir("b"));
    EXPECT_FALSE(session_->poll_cwd_sync());
}

TEST_F(Sync, FollowDownWaitsForOutputAfterTypingAndNeverTypesOverAProgram) {
    // An unfinished command line may be sitting at the prompt, and a cd typed now would be
    // appended to it. Output from the shell clears the typed mark, and the same request then goes
    // through.
    session_->send_input("l");
    EXPECT_EQ(follow(false, true, dir("b")), std::nullopt);
    EXPECT_EQ(typed(), "l");
    session_->feed_output("l");
    follow(false, true, dir("b"));
    EXPECT_EQ(typed(), "cd -- " + dir("b") + "\n");

    // A new session has no typed mark, so here the foreground program alone holds the cd back.
    auto other = make_session(2);
    processes_->foreground = kProgram;
    other->follow_panel_dir(false, true, "file", dir("c"), true);
    EXPECT_EQ(typed(), "");
}

TEST_F(Sync, NothingIsTypedForOtherSchemesPreviewsOrWithTheFlagOff) {
    // Each of the four calls breaks one condition for typing: the scheme, the request to follow
    // down, the last flag, and a directory that exists.
    follow(false, true, dir("b"), "sftp");
    follow(false, false, dir("b"));
    session_->follow_panel_dir(false, true, "file", dir("b"), false);
    follow(false, true, dir("missing"));
    EXPECT_EQ(typed(), "");
}

TEST_F(Sync, PathsThatCannotBeTypedAreNotFollowed) {
    // The directory is created for real, so the refusal can only come from the carriage return in
    // its name.
    const fs::path odd = base_ / "cr\rline";
    fs::create_directory(odd);
    follow(false, true, odd.string());
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(session_->awaited_cd(), std::nullopt);
}

TEST_F(Sync, FishGetsItsOwnQuoting) {
    // The session was created as bash; the quoting follows the name of the process found at the
    // time of the call.
    processes_->names[kShell] = "fish";
    const fs::path odd = base_ / "x\\';touch pwned;#";
    fs::create_directory(odd);
    follow(false, true, odd.string());
    EXPECT_EQ(typed(), "cd -- '" + base_.string() + "/x\\\\\\';touch pwned;#'\n");
}

TEST_F(Sync, FollowUpGivesTheShellsNewDirectory) {
    // The shell has not moved since the session recorded its directory, so there is nothing to
    // report.
    EXPECT_EQ(follow(true, false, dir("a")), std::nullopt);
    shell_moves_to("c");
    // The panel is still in a, and the returned path is where it should go. The session records c
    // at the same time, which keeps the next call from reporting it again.
    EXPECT_EQ(follow(true, false, dir("a")), dir("c"));
    EXPECT_EQ(session_->cwd(), dir("c"));
    // Seen once: the panel staying put is not asked to move again.
    EXPECT_EQ(follow(true, false, dir("a")), std::nullopt);
}

TEST_F(Sync, AnActivatedSessionMovesThePanelOnce) {
    // Activation reports the shell's directory even though it has not changed, because the panel
    // may have moved while another session was in front.
    session_->set_just_activated(true);
    EXPECT_EQ(follow(true, false, dir("b")), dir("a"));
    EXPECT_EQ(follow(true, false, dir("b")), std::nullopt);
    session_->set_just_activated(true);
    // The mark is used up by the call even when following up is off; otherwise a later call could
    // move the panel long after the activation.
    EXPECT_EQ(follow(false, false, dir("b")), std::nullopt);
    EXPECT_FALSE(session_->just_activated());
}

TEST_F(Sync, ARefusedCdIsGivenUpAndItsDirectoryIgnored) {
    follow(true, true, dir("b"));
    EXPECT_EQ(typed(), "cd -- " + dir("b") + "\n");
    // Output has arrived since the cd was typed, yet the shell is still in a. Taken together, that
    // is how the next poll recognises a refused cd; without output it would go on waiting.
    session_->feed_output("cd: permission denied\n");
    EXPECT_TRUE(session_->poll_cwd_sync());
    EXPECT_EQ(session_->awaited_cd(), std::nullopt);
    // Remembering a as ignored keeps following up from pulling the panel straight back out of b.
    EXPECT_EQ(session_->ignored_cwd(), dir("a"));
    // The panel stays in b although the shell is still in a.
    EXPECT_EQ(follow(true, false, dir("b")), std::nullopt);
    // Any directory other than the ignored one counts as a real move, and it ends the ignoring.
    shell_moves_to("c");
    EXPECT_EQ(follow(true, false, dir("b")), dir("c"));
    EXPECT_EQ(session_->ignored_cwd(), std::nullopt);
}

TEST_F(Sync, ARunRequestTypesTheCdThenTheProgram) {
    // The request goes through polls: the first types the cd, later ones wait for the shell to
    // arrive, and only then is the program typed. Typing both at once would run the program in the
    // wrong directory if the cd failed.
    session_->set_pending_run(PendingRun{dir("b"), "run me"});
    EXPECT_TRUE(session_->poll_cwd_sync());
    EXPECT_EQ(typed(), "cd -- " + dir("b") + "\n");
    EXPECT_TRUE(session_->poll_cwd_sync());
    EXPECT_EQ(typed(), "");
    shell_moves_to("b");
    EXPECT_TRUE(session_->poll_cwd_sync());
    EXPECT_EQ(typed(), "./'run me'\n");
    EXPECT_EQ(session_->pending_run(), std::nullopt);
    EXPECT_FALSE(session_->poll_cwd_sync());

    // Already there: the program at once.
    session_->set_pending_run(PendingRun{dir("b"), "tool"});
    session_->poll_cwd_sync();
    EXPECT_EQ(typed(), "./tool\n");

    // Names that cannot be typed drop the request.
    session_->set_pending_run(PendingRun{dir("b"), "a\x03" "b"});
    EXPECT_EQ(session_->pending_run(), std::nullopt);
    session_->set_pending_run(PendingRun{dir("b") + "\r", "tool"});
    EXPECT_EQ(session_->pending_run(), std::nullopt);
}

TEST_F(Sync, ForegroundCommandNameIsNoneForShells) {
    EXPECT_EQ(session_->foreground_command_name(), std::nullopt);
    processes_->foreground = kProgram;
    EXPECT_EQ(session_->foreground_command_name(), "sleep");
    // What counts is the name and not the process number, so a shell started inside the shell
    // gives no command name either.
    processes_->names[kProgram] = "-zsh";
    EXPECT_EQ(session_->foreground_command_name(), std::nullopt);
}

// The view's run operations, over sessions of the same fakes.
class ViewSync : public Sync {
  protected:
    // The base setup comes first because the spawn callback uses its directories, process table
    // and log.
    void SetUp() override {
        Sync::SetUp();
        terminal_ = std::make_unique<Terminal>(
            dir("a"), TerminalSettings{}, SessionDeps{nullptr, processes_}, TerminalHooks{},
            [this](uint64_t id, const std::string& start, uint64_t, uint64_t) {
                starts_.push_back(start);
                auto session = make_session(id);
                // make_session assumes directory a, so the requested start has to be set over it.
                session->set_cwd(start);
                return SpawnedSession{std::move(session), UniqueFd()};
            });
        terminal_->ensure_session();
    }
    std::unique_ptr<Terminal> terminal_;
    std::vector<std::string> starts_;
};

TEST_F(ViewSync, InterruptSendsSigtermToTheForegroundGroup) {
    // A shell in front is never interrupted.
    EXPECT_FALSE(terminal_->interrupt_and_sync(dir("b"), "tool"));
    EXPECT_TRUE(processes_->signals.empty());

    processes_->foreground = kProgram;
    EXPECT_TRUE(terminal_->interrupt_and_sync(dir("b"), "tool"));
    ASSERT_EQ(processes_->signals.size(), 1u);
    EXPECT_EQ(processes_->signals[0], std::make_pair(kProgram, SIGTERM));
    // The run is only stored here; it is typed by a later poll, once the program has gone and the
    // shell is in front again.
    EXPECT_EQ(terminal_->active_session()->pending_run(), (PendingRun{dir("b"), "tool"}));

    processes_->signal_succeeds = false;
    // Clears the request left by the successful call, so that the check below shows whether the
    // failed signal stored a new one.
    terminal_->active_session()->set_pending_run(std::nullopt);
    EXPECT_FALSE(terminal_->interrupt_and_sync(dir("b"), "tool"));
    EXPECT_EQ(terminal_->active_session()->pending_run(), std::nullopt);
}

TEST_F(ViewSync, RequestSyncAndNewSessionAt) {
    // With the shell idle the cd is typed within the call itself; no separate poll is needed.
    terminal_->request_sync(dir("b"), "tool");
    EXPECT_EQ(typed(), "cd -- " + dir("b") + "\n");

    terminal_->new_session_at(dir("c"), "other");
    EXPECT_EQ(starts_.back(), dir("c"));
    // The session already starts in c, so no cd is due, but the program still waits for a poll.
    EXPECT_EQ(terminal_->active_session()->pending_run(), (PendingRun{dir("c"), "other"}));
    EXPECT_EQ(terminal_->sessions().size(), 2u);
}

TEST_F(ViewSync, FollowUsesTheViewsFlags) {
    // Only the first setting is on, and it is enough for the panel's directory to be typed into
    // the shell.
    terminal_->set_settings(TerminalSettings{true, false, false});
    terminal_->follow_panel_dir("file", dir("b"), true);
    EXPECT_EQ(typed(), "cd -- " + dir("b") + "\n");
}

}  // namespace
}  // namespace orvane::terminal
