// The git plug-in in the real window, started as the application starts: status tones on
// the rows of a work tree, Browse opening a branch in the other panel, and checkout running
// off the UI thread. The window is offscreen; screenshots go to screenshots/ in the build
// folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/app/root_view.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/git_plugin/branches.hpp"
#include "orvane/git_plugin/repository.hpp"
#include "support/agreement.hpp"
#include "support/eventually.hpp"
#include "support/git_command.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
using test_support::eventually;
using test_support::git;
using ui_model::EntryTone;

// Each test builds a throwaway home holding a git work tree, starts the application on it and
// drives the window with key presses and dispatched plug-in commands. SetUp prepares the disk, and
// a test that needs a git hook writes it before start(), which creates the shell that the state
// accessors read through. enter_repo_by_keys() then moves the left panel into the work tree.
// Listings, git status and checkouts finish later than the call that asked for them, so results
// are polled with eventually() instead of being read at once.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A file that does not exist reads as an empty string, so a caller can poll a log before its first
// line is written.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// start() has to run before root(), state(), left(), list() or press(): they go through shell_,
// which is null until then.
class GitWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        // The tests share these folders through the environment, so whatever an earlier test left
        // in them is deleted before the application can read it.
        for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            fs::remove_all(qEnvironmentVariable(folder).toStdString());
        fs::create_directories(home_);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // The emptied home has no git configuration, and git refuses to commit without an
        // identity, so the identity comes from the environment.
        for (const char* who : {"AUTHOR", "COMMITTER"}) {
            ::setenv((std::string("GIT_") + who + "_NAME").c_str(), "Fixture", 1);
            ::setenv((std::string("GIT_") + who + "_EMAIL").c_str(), "fixture@example.invalid", 1);
        }
        ::unsetenv("ORVANE_LOCALE");

        // main: clean.txt modified.txt dir/inner.txt .gitignore; feature adds feature-only.txt.
        repo_ = home_ / "repo";
        fs::create_directories(repo_);
        // The branch is named here so that the tests do not depend on git's configured default.
        git(repo_, {"init", "-q", "-b", "main"});
        write_file(repo_ / "clean.txt", "clean\n");
        write_file(repo_ / "modified.txt", "one\n");
        write_file(repo_ / "dir" / "inner.txt", "inner\n");
        write_file(repo_ / ".gitignore", "build/\n");
        git(repo_, {"add", "-A"});
        git(repo_, {"commit", "-q", "-m", "main"});
        git(repo_, {"switch", "-q", "-c", "feature"});
        write_file(repo_ / "feature-only.txt", "feature\n");
        git(repo_, {"add", "-A"});
        git(repo_, {"commit", "-q", "-m", "feature"});
        // Going back to main takes feature-only.txt out of the work tree, so whether it is listed
        // tells which branch is checked out.
        git(repo_, {"switch", "-q", "main"});
        // These changes stay uncommitted: two edited tracked files, one untracked file and one
        // that the build/ pattern ignores. Both branches hold the same modified.txt and
        // dir/inner.txt, so a later checkout carries the edits over instead of refusing.
        write_file(repo_ / "modified.txt", "two\n");
        write_file(repo_ / "dir" / "inner.txt", "changed\n");
        write_file(repo_ / "new.txt", "new\n");
        write_file(repo_ / "build" / "out.o", "object\n");
    }
    void TearDown() override { shell_.reset(); }

    void start() {
        // The agreement gate is another test's subject; no update check reaches a server.
        ASSERT_TRUE(test_support::accept_agreement());
        startup::StartOptions options;
        options.services.update_checks = test_support::quiet_update_checks();
        shell_ = startup::start_app(*qApp, std::move(options));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window.get()));
        shell_->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window.get()));
        settle();
        ASSERT_TRUE(eventually([&] { return is_listed("repo"); }));
    }
    // Queued events run first, so that what they change is there for the flush. This does not wait
    // for work on other threads; that takes eventually().
    void settle() {
        QCoreApplication::processEvents();
        root()->flush_sync();
    }
    Orvane* root() const { return shell_->root; }
    core::app::AppState& state() const { return *root()->state().state(); }
    // false selects the left panel and true the right one; active_side uses the same values.
    const core::panel::PanelState& left() const { return state().panel(false); }
    QWidget* list() const { return shell_->window->findChild<QWidget*>("list-0"); }

    bool is_listed(const std::string& name) const {
        for (const auto& row : left().visible_rows())
            if (row.name == name) return true;
        return false;
    }
    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key);
        settle();
    }
    // From the home listing into the work tree by keys: the last row is "repo".
    void enter_repo_by_keys() {
        list()->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_End);
        press(Qt::Key_Return);
        // modified.txt exists in the work tree and not in the home folder, so seeing it proves
        // that the panel has moved.
        ASSERT_TRUE(eventually([&] { return is_listed("modified.txt"); })) << left().path.str();
    }
    // An empty result means either no such row or a row without a tone. Check that the name is
    // listed where the difference matters.
    std::optional<EntryTone> tone_of(const std::string& name) const {
        for (const auto& row : left().visible_rows())
            if (row.name == name) return row.tone;
        return std::nullopt;
    }
    // Reads the branch from the repository on disk, not from the window's state, so it confirms
    // what git really did.
    std::string head() const {
        auto repo_state = git_plugin::local_repo_state(repo_);
        return repo_state ? repo_state->branch : "?";
    }
    // Sends the command straight to the root instead of going through the menu, and returns
    // without waiting for git to finish.
    void pick(const char* action, const char* branch) {
        root()->dispatch(cmd::PluginAction{"git", {action, {branch}}, false});
        settle();
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        shell_->window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    fs::path home_;
    fs::path repo_;
    std::unique_ptr<startup::Shell> shell_;
};

TEST_F(GitWindow, RowsOfTheWorkTreeShowTheirGitStatus) {
    start();
    enter_repo_by_keys();
    // The listing can arrive before the git status. Once one tone is there the others are read
    // without another wait, which also makes the missing tone of clean.txt meaningful.
    ASSERT_TRUE(eventually([&] { return tone_of("new.txt").has_value(); }));
    EXPECT_EQ(tone_of("modified.txt"), EntryTone::Modified);
    EXPECT_EQ(tone_of("new.txt"), EntryTone::Untracked);
    EXPECT_EQ(tone_of("build"), EntryTone::Ignored);
    // The folder takes its tone from the edited dir/inner.txt inside it.
    EXPECT_EQ(tone_of("dir"), EntryTone::Modified);
    EXPECT_EQ(tone_of("clean.txt"), std::nullopt);
    // The branch menu is the panel's chrome.
    ASSERT_TRUE(eventually([&] { return left().chrome_top.size() == 1; }));
    const auto* menu = std::get_if<ui_model::UiNode::Dropdown>(&left().chrome_top[0].node.value);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->id, "top:git-branch");
    EXPECT_EQ(menu->label, "main");
    screenshot("git-status-tones.png");
}

TEST_F(GitWindow, TheBranchMenuComesFromAGitLibrarySetUpOffTheUiThread) {
    start();
    enter_repo_by_keys();
    ASSERT_TRUE(eventually([&] {
        settle();
        return shell_->window->findChild<QWidget*>("chrome-0-git-top:git-branch") != nullptr;
    }));
    // Its set-up reads the TLS certificates: the window's thread never waits for it.
    const std::optional<std::thread::id> set_up_on = git_plugin::git_library_thread();
    ASSERT_TRUE(set_up_on);
    EXPECT_NE(*set_up_on, std::this_thread::get_id());
}

TEST_F(GitWindow, BrowseOpensTheBranchInANewTabOfTheOtherPanel) {
    start();
    enter_repo_by_keys();
    const std::size_t tabs_before = state().panel(true).tabs.size();
    pick("browse", "feature");
    const std::string uri = "git://" + fs::canonical(repo_).native() + ":feature";
    ASSERT_TRUE(eventually([&] {
        const auto& right = state().panel(true);
        return right.tabs.size() == tabs_before + 1 && right.mount && right.mount->uri() == uri;
    })) << state().panel(true).status_message.value_or("");
    // The mount can be in place before its rows are, so the listing gets a wait of its own.
    ASSERT_TRUE(eventually([&] {
        for (const auto& row : state().panel(true).visible_rows())
            if (row.name == "feature-only.txt") return true;
        return false;
    }));
    EXPECT_EQ(state().active_side, true);
    screenshot("git-browse-branch.png");
}

TEST_F(GitWindow, ACheckoutWaitingOnGitLeavesTheWindowRunning) {
    const fs::path fifo = home_.parent_path() / "hook-gate";
    // The pipe lies beside the home folder, where SetUp does not clean, and mkfifo fails if the
    // name is already taken.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path hook = repo_ / ".git" / "hooks" / "post-checkout";
    // Opening a pipe for reading blocks until a writer opens it, so cat holds the hook, and git
    // waits for the hook.
    write_file(hook, "#!/bin/sh\ncat '" + fifo.native() + "' >/dev/null\n");
    // git skips a hook that is not executable.
    fs::permissions(hook, fs::perms::owner_all);
    start();
    enter_repo_by_keys();

    pick("checkout", "feature");
    // git is held in its hook now; the UI thread goes on.
    bool fired = false;
    // The timer can fire only if the event loop keeps turning while git is held.
    QTimer::singleShot(20, [&] { fired = true; });
    ASSERT_TRUE(eventually([&] { return fired; }));
    press(Qt::Key_Home);
    EXPECT_EQ(left().cursor, 0u);
    press(Qt::Key_Down);
    EXPECT_EQ(left().cursor, 1u);
    // No reload yet: git has not returned.
    QTest::qWait(200);
    EXPECT_FALSE(is_listed("feature-only.txt"));

    // Let git finish: the panel reloads and lists the branch's files.
    int gate = -1;
    ASSERT_TRUE(eventually([&] {
        // Without O_NONBLOCK this open could block the window's thread. With it, the call fails
        // until cat is reading, so the poll retries; closing the pipe then gives cat its end of
        // file.
        gate = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return gate >= 0;
    }));
    ::close(gate);
    ASSERT_TRUE(eventually([&] { return is_listed("feature-only.txt"); }));
    EXPECT_EQ(head(), "feature");
    screenshot("git-checkout-done.png");
}

TEST_F(GitWindow, TwoPicksInARowApplyInOrder) {
    const fs::path log = home_.parent_path() / "checkouts.log";
    fs::remove(log);
    const fs::path hook = repo_ / ".git" / "hooks" / "post-checkout";
    // Each checkout appends the branch it landed on, so the log records the order in which they
    // ran.
    write_file(hook, "#!/bin/sh\ngit rev-parse --abbrev-ref HEAD >> '" + log.native() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    start();
    enter_repo_by_keys();
    pick("checkout", "feature");
    // Sent without waiting for the first checkout to finish.
    pick("checkout", "main");
    // Comparing the whole text rules out a lost, repeated or swapped checkout.
    ASSERT_TRUE(eventually([&] { return read_text(log) == "feature\nmain\n"; })) << read_text(log);
    EXPECT_EQ(head(), "main");
    ASSERT_TRUE(eventually([&] { return !is_listed("feature-only.txt"); }));
}

}  // namespace
}  // namespace orvane::app
