// The path bar's width budget: the side's share of the window, less 120 px, never under 80.

#include <gtest/gtest.h>

#include "orvane/app/chrome/path_bar.hpp"

namespace orvane::app::chrome {
namespace {

TEST(PathBarBudget, TheSidesShareOfTheWindowWithinItsBounds) {
    struct Case {
        bool side;
        float splitter, window, budget;
    };
    const Case cases[] = {
        {false, 0.5f, 1200, 480},
        {true, 0.5f, 1200, 480},
        {false, 0.25f, 1000, 130},
        {true, 0.25f, 1000, 630},
        // The splitter counts as 0.2 to 0.8, whatever the layout file said.
        {false, 0.95f, 1000, 680},
        {true, 0.95f, 1000, 80},
        {false, 0.05f, 2000, 280},
        {true, 0.05f, 2000, 1480},
        // A narrow bar still gets 80 px.
        {false, 0.5f, 300, 80},
        {true, 0.5f, 0, 80},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(path_bar_budget(c.side, c.splitter, c.window), c.budget)
            << "side " << c.side << " splitter " << c.splitter << " window " << c.window;
}

}  // namespace
}  // namespace orvane::app::chrome
