// The splitter and terminal-height arithmetic of the panel and terminal layout.

#include <gtest/gtest.h>

#include "orvane/app/view_state.hpp"

namespace {

using namespace orvane::app;

TEST(ShellLayout, TerminalHeightBounds) {
    struct Case {
        float height, window, expected;
    };
    // The upper end is the window's height less 288, but at least 120: 700 gives 412. At 408 both
    // ends meet at 120, and 409 is the first height that leaves room, 121.
    const Case cases[] = {
        {220, 700, 220}, {500, 700, 412}, {50, 700, 120},
        // 400 - 288 = 112 is below the least height: the upper end stays 120.
        {220, 400, 120}, {90, 400, 120}, {220, 300, 120}, {220, 408, 120}, {220, 409, 121},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(clamp_terminal_height(c.height, c.window), c.expected)
            << c.height << " in a window " << c.window << " high";
    EXPECT_FLOAT_EQ(max_terminal_height(700), 412);
    // 100 - 288 is negative, so the least height takes over.
    EXPECT_FLOAT_EQ(max_terminal_height(100), 120);
}

// The drag is turned into a share of the width less 24, with a divisor of at least 200, and the
// sum is kept within 0.2 and 0.8. The floor keeps a narrow window from making the splitter jump.
TEST(ShellLayout, PanelSplitterDrag) {
    struct Case {
        float start, dx, width, expected;
    };
    const Case cases[] = {
        {0.5f, 100, 1024, 0.6f},   // 100 / 1000
        {0.5f, 20, 200, 0.6f},     // the divisor is 200, not 176
        {0.5f, 20, 150, 0.6f},     // never below 200
        {0.5f, 5000, 1024, 0.8f},  // clamped
        {0.5f, -5000, 1024, 0.2f},
        {0.3f, 0, 1024, 0.3f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(dragged_panel_splitter(c.start, c.dx, c.width), c.expected, 1e-6)
            << c.start << " + " << c.dx << " in " << c.width;
}

// The action bar wins when both are shown, as the second row tells.
TEST(ShellLayout, BottomEdgeMode) {
    struct Case {
        bool bar, terminal;
        BottomEdge expected;
    };
    const Case cases[] = {
        {true, false, BottomEdge::ActionBar},
        {true, true, BottomEdge::ActionBar},
        {false, true, BottomEdge::Terminal},
        {false, false, BottomEdge::Panels},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bottom_edge_mode(c.bar, c.terminal), c.expected)
            << "bar " << c.bar << ", terminal " << c.terminal;
}

}  // namespace
