// A file dragged from one running Orvane into another over a real X server. The test starts
// its own Xvfb and two instances of the real start-up side by side, each in a home of its
// own, and moves the pointer with xdotool as a hand would: press on the row, move across,
// release over the other window. To the second instance the first is just another program,
// so its plain drop onto the local disk, offered a move, moves the file.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace {

using orvane::app::testing::ChildProcess;
using orvane::app::testing::EnvChange;
namespace fs = std::filesystem;

struct Point {
    int x = 0, y = 0;
};

std::optional<Point> point_of(const std::optional<std::string>& text) {
    Point p;
    if (!text || !(std::istringstream(*text) >> p.x >> p.y)) return std::nullopt;
    return p;
}

// Ends the child with SIGTERM, so that it clears what it leaves behind (Xvfb its lock file),
// and waits for it; the destructor kills what does not end.
void stop(std::unique_ptr<ChildProcess>& child) {
    if (!child) return;
    if (child->pid() > 0) ::kill(child->pid(), SIGTERM);
    child->wait(std::chrono::seconds(10));
    child.reset();
}

class DragBetweenInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "orvane-xdrag-XXXXXX").native();
        ASSERT_TRUE(::mkdtemp(templ.data()));
        root_ = templ;
        for (const char* side : {"from", "to"})
            for (const char* folder : {"home", "data", "config"})
                fs::create_directories(root_ / side / folder);
        std::ofstream(root_ / "from/home/a.txt") << "alpha";

        xvfb_ = std::make_unique<ChildProcess>(
            "Xvfb", std::vector<EnvChange>{},
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1400x900x24",
                                     "-nolisten", "tcp"});
        const auto number = xvfb_->wait_for_line_starting("", std::chrono::seconds(20));
        ASSERT_TRUE(number && !number->empty()) << xvfb_->err();
        display_ = ":" + *number;
    }
    void TearDown() override {
        stop(to_);
        stop(from_);
        stop(xvfb_);
        fs::remove_all(root_);
    }

    std::unique_ptr<ChildProcess> instance(const char* side, const char* geometry) {
        const fs::path base = root_ / side;
        return std::make_unique<ChildProcess>(
            ORVANE_TEST_CHILD,
            std::vector<EnvChange>{{"HOME", (base / "home").string()},
                                   {"XDG_DATA_HOME", (base / "data").string()},
                                   {"XDG_CONFIG_HOME", (base / "config").string()},
                                   {"DISPLAY", display_},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                   {"ORVANE_LOCALE", std::nullopt},
                                   {"ORVANE_SENTRY_DSN", std::nullopt},
                                   {"ASAN_OPTIONS", "detect_leaks=0"},
                                   {"ORVANE_CHILD_MODE", "drag-window"},
                                   {"ORVANE_CHILD_GEOMETRY", geometry},
                                   {"ORVANE_CHILD_ROW", "a.txt"}});
    }

    // One xdotool run of the given commands on the test's display.
    void xdotool(const std::vector<std::string>& commands) {
        ChildProcess tool("xdotool", {{"DISPLAY", display_}}, commands);
        const auto status = tool.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "xdotool " << (status ? *status : -1) << ": " << tool.err();
    }

    fs::path root_;
    std::string display_;
    std::unique_ptr<ChildProcess> xvfb_, from_, to_;
};

TEST_F(DragBetweenInstances, AFileDraggedIntoTheOtherInstanceMovesThere) {
    from_ = instance("from", "0,0,660,600");
    to_ = instance("to", "700,0,660,600");
    const auto row = point_of(from_->wait_for_line_starting("row "));
    ASSERT_TRUE(row && from_->wait_for_line("ready")) << from_->out() << from_->err();
    const auto zone = point_of(to_->wait_for_line_starting("zone "));
    ASSERT_TRUE(zone && to_->wait_for_line("ready")) << to_->out() << to_->err();

    // Press on the row, pass the drag distance within the list, then cross to the other
    // window in steps, so that each window sees the pointer arrive before the release.
    std::vector<std::string> hand{"mousemove", std::to_string(row->x), std::to_string(row->y),
                                  "sleep", "0.3", "mousedown", "1", "sleep", "0.3"};
    for (int step = 1; step <= 12; ++step) {
        const int x = row->x + (zone->x - row->x) * step / 12;
        const int y = row->y + (zone->y - row->y) * step / 12;
        for (const std::string& word :
             {std::string("mousemove"), std::to_string(x), std::to_string(y), std::string("sleep"),
              std::string("0.1")})
            hand.push_back(word);
    }
    for (const char* word : {"sleep", "0.5", "mouseup", "1"}) hand.push_back(word);
    xdotool(hand);

    const fs::path arrived = root_ / "to/home/a.txt";
    for (int i = 0; i < 300 && !(fs::exists(arrived) && !fs::exists(root_ / "from/home/a.txt"));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(arrived)) << "the drop brought nothing\n" << to_->err();
    EXPECT_FALSE(fs::exists(root_ / "from/home/a.txt")) << "the move left the source";
    std::ifstream in(arrived);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "alpha");
}

}  // namespace
