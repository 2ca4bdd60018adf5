/*
 * Checks the frame log's text, its rate limit and its switch. Each render is reported to the log,
 * which counts it and gives back a line only when one is due; the values for that line are fetched
 * through a callback at that moment. The first-rows message is separate and is kept once per
 * panel. Manual time makes the one-second limit exact.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/app/frame_log.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

TEST(ShellFrameLog, TheLineReadsAsSpecified) {
    app::FrameLogValues values;
    values.listing_in_progress_right = true;
    values.bytes_loading_left = true;
    values.background_tasks = 3;
    values.fps_hud = true;
    EXPECT_EQ(app::frame_log_line(42, values),
              "[frame-debug] ~42 Orvane renders/s | listing_in_progress L=false R=true | "
              "bytes_loading L=true R=false | bg_tasks=3 modal=false update_loading=false "
              "fps_hud=true\n");
}

TEST(ShellFrameLog, AtMostOneLineASecondCountingTheRendersBetween) {
    auto time = std::make_shared<ui::ManualTime>();
    app::FrameLog log(time);
    // Counts the calls of the callback, to show that renders without a line don't gather values.
    int asked = 0;
    auto values = [&] {
        ++asked;
        return app::FrameLogValues{};
    };
    auto first = log.on_render(values);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("[frame-debug] ~1 Orvane")) << *first;

    // These four renders, at 200 to 800 ms, stay silent but are counted.
    for (int i = 0; i < 4; ++i) {
        time->advance(200ms);
        EXPECT_FALSE(log.on_render(values)) << i;
    }
    EXPECT_EQ(asked, 1);
    time->advance(199ms);
    EXPECT_FALSE(log.on_render(values));  // 999 ms after the first line
    time->advance(1ms);
    auto second = log.on_render(values);
    ASSERT_TRUE(second);
    // Four silent renders, the one at 999 ms and this one make 6; the first line reset the count.
    EXPECT_TRUE(second->starts_with("[frame-debug] ~6 Orvane")) << *second;
}

TEST(ShellFrameLog, TheFirstRowsOfEachPanelAreToldOnce) {
    app::FrameLog log(std::make_shared<ui::ManualTime>());
    EXPECT_EQ(log.on_first_rows(false, 27), "[frame-debug] first rows painted L=27\n");
    // A different count doesn't bring the message back.
    EXPECT_FALSE(log.on_first_rows(false, 30));
    EXPECT_EQ(log.on_first_rows(true, 3), "[frame-debug] first rows painted R=3\n");
    EXPECT_FALSE(log.on_first_rows(true, 3));
}

// The variable is looked up at each call, so it can change within one process.
TEST(ShellFrameLog, AnyValueOfTheVariableTurnsItOn) {
    ::unsetenv("ORVANE_FRAME_DEBUG");
    EXPECT_FALSE(app::FrameLog::enabled());
    ::setenv("ORVANE_FRAME_DEBUG", "", 1);
    EXPECT_TRUE(app::FrameLog::enabled());
    ::setenv("ORVANE_FRAME_DEBUG", "0", 1);
    EXPECT_TRUE(app::FrameLog::enabled());
    ::unsetenv("ORVANE_FRAME_DEBUG");
}

}  // namespace
