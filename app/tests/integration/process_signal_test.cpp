// SIGTERM, SIGINT and SIGHUP end the application as closing its main window does: the
// child runs the real start-up in a temporary home, opens a second tab and drags the panel
// splitter, then the parent sends the signal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "child_process.hpp"
#include "orvane/app/termination.hpp"
#include "test_server.hpp"

namespace {

using namespace orvane;
using app::testing::ChildProcess;
using app::testing::EnvChange;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a check that some text is absent
// passes on a missing file and needs a check beside it that some text is present.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mode goes to the child in ORVANE_CHILD_MODE. The name ends up both in the temporary folder
// and in the test's own name, so it must be unique and hold only letters, digits and underscores.
struct SignalCase {
    int signal;
    const char* mode;
    const char* name;
};

class QuitOnSignal : public ::testing::TestWithParam<SignalCase> {
  protected:
    void SetUp() override {
        // The process id and the case name keep apart the homes of cases that run at the same
        // time.
        home_ = fs::temp_directory_path() /
                ("orvane-signal-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(home_);
        fs::create_directories(home_ / "docs");
        std::ofstream(home_ / "docs/a.txt") << "alpha";
        profile_ = home_ / "data/Orvane/profiles/default";
    }
    void TearDown() override { fs::remove_all(home_); }

    std::vector<EnvChange> env(const char* mode) const {
        return {{"HOME", home_.string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"ORVANE_LOCALE", std::nullopt},
                {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0"},
                {"ORVANE_SENTRY_DSN",
                 "http://k@" + server_.base_url().substr(std::string("http://").size()) + "/1"},
                {"ORVANE_SENTRY_TEST", std::nullopt},
                {"ORVANE_CHILD_MODE", mode}};
    }

    fs::path home_, profile_;
    backend::testing::TestServer server_;
};

TEST_P(QuitOnSignal, EndsWithStatusZeroAndSavesTabsAndLayout) {
    const SignalCase& c = GetParam();
    {
        // The block ends this child before the second one starts on the same home.
        ChildProcess child(ORVANE_TEST_CHILD, env(c.mode));
        ASSERT_TRUE(child.wait_for_line("ready")) << child.out() << child.err();
        // No layout is on disk yet, so the one read after the exit was written because of the
        // signal.
        ASSERT_FALSE(fs::exists(profile_ / "layout.json")) << "the drag is not released";
        ASSERT_EQ(::kill(child.pid(), c.signal), 0);
        const auto status = child.wait();
        ASSERT_TRUE(status) << "the child did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "status " << *status << "\n" << child.err();
    }
    const std::string layout = read_file(profile_ / "layout.json");
    // The comma makes this match 0.5 alone and not, say, 0.52.
    EXPECT_EQ(layout.find("\"panel_splitter\":0.5,"), std::string::npos) << layout;
    EXPECT_NE(layout.find("panel_splitter"), std::string::npos) << layout;
    EXPECT_TRUE(fs::exists(profile_ / "history.json"));
    EXPECT_FALSE(fs::exists(home_ / "data/Orvane/crash") &&
                 !fs::is_empty(home_ / "data/Orvane/crash"))
        << "a termination signal writes no crash report";
    EXPECT_TRUE(server_.requests().empty());

    // A second start in the same home must restore what the first one saved: its first tab and the
    // one it opened.
    ChildProcess next(ORVANE_TEST_CHILD, env("count-tabs"));
    ASSERT_TRUE(next.wait_for_line("tabs 2")) << next.out() << next.err();
    const auto status = next.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << next.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitOnSignal,
                         ::testing::Values(SignalCase{SIGTERM, "tabs", "term"},
                                           SignalCase{SIGINT, "tabs", "int"},
                                           SignalCase{SIGHUP, "tabs", "hup"},
                                           SignalCase{SIGTERM, "copy-dialog", "term_copy_dialog"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The handlers put the default actions back at the first signal, so a second one ends the
// process at once, whatever the window is doing.
TEST(QuitOnSignalTwice, TheSecondSignalEndsTheProcessAtOnce) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // The signals must hit a process of their own. The child leaves by a signal or by _exit,
        // so it never returns into the test runner.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int argc = 1;
            char name[] = "child";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            app::QuitOnSignals quit(nullptr);
            ::raise(sig);
            ::raise(sig);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // If the second raise were handled like the first, the child would reach _exit(0) and
        // WIFSIGNALED would be false.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
    }
}

}  // namespace
