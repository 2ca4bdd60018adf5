// The application as a user starts it tells of the first paint of each panel's rows on
// standard error while the frame log is on, once per panel: the start-up bench times the
// shipped program by that line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

using namespace orvane;
using app::testing::ChildProcess;
using app::testing::EnvChange;
namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(FirstPaint, EachPanelTellsOfItsFirstRowsOnceWhileTheFrameLogIsOn) {
    const fs::path home =
        fs::temp_directory_path() / ("orvane-first-paint-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "docs");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(home / name) << name;
    const std::vector<EnvChange> env = {{"HOME", home.string()},
                                        {"XDG_DATA_HOME", (home / "data").string()},
                                        {"XDG_CONFIG_HOME", (home / "config").string()},
                                        {"QT_QPA_PLATFORM", "offscreen"},
                                        {"ORVANE_LOCALE", std::nullopt},
                                        {"ORVANE_SENTRY_DSN", std::nullopt},
                                        {"ORVANE_SENTRY_TEST", std::nullopt},
                                        {"ORVANE_FRAME_DEBUG", ""}};
    {
        ChildProcess child(ORVANE_APP, env);
        // Both panels open on the home folder: its parent row and four entries.
        ASSERT_TRUE(child.wait_for_error("[frame-debug] first rows painted L=5\n")) << child.err();
        ASSERT_TRUE(child.wait_for_error("[frame-debug] first rows painted R=5\n")) << child.err();
        ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
        ASSERT_TRUE(child.wait());
        EXPECT_EQ(count_of(child.err(), "first rows painted"), 2u) << child.err();
    }
    fs::remove_all(home);
}

}  // namespace
