/*
 * Checks timers against a clock that the test moves by hand, so no real waiting is involved.
 * Callbacks log the clock's own reading, which shows that advance stops at each due time on its
 * way instead of jumping to the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/ui/clock.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::ui::Instant;
using orvane::ui::ManualTime;

TEST(KeysManualTime, TimersFireInDueOrderAtTheirDueTime) {
    ManualTime time;
    const Instant start = time.now();
    std::vector<std::string> log;
    auto at = [&](const char* what) {
        return [&, what] {
            log.push_back(std::string(what) + "@" + std::to_string((time.now() - start) / 1ms));
        };
    };
    time.start_timer(250ms, at("once"));
    // The last argument makes the timer repeat, so it stays pending until cancelled.
    const auto tick = time.start_timer(100ms, at("tick"), true);
    time.start_timer(100ms, at("same due, later start"));
    const auto cancelled = time.start_timer(50ms, at("cancelled"));
    time.cancel_timer(cancelled);

    time.advance(99ms);
    EXPECT_TRUE(log.empty());
    // 99 ms and 201 ms make 300 ms, so a timer due exactly at the end still fires.
    time.advance(201ms);
    EXPECT_EQ(log, (std::vector<std::string>{"tick@100", "same due, later start@100", "tick@200",
                                             "once@250", "tick@300"}));
    EXPECT_EQ(time.now() - start, 300ms);
    time.cancel_timer(tick);
    EXPECT_EQ(time.pending(), 0u);
    time.cancel_timer(tick);  // a second cancel is ignored
}

TEST(KeysManualTime, ACallbackMayStartTimersThatFallDueInTheSameAdvance) {
    ManualTime time;
    const Instant start = time.now();
    std::vector<long> fired;
    std::function<void()> chain = [&] {
        fired.push_back((time.now() - start) / 1ms);
        // Each link starts 40 ms after the one before; the size check ends the chain at the third.
        if (fired.size() < 3) time.start_timer(40ms, chain);
    };
    time.start_timer(40ms, chain);
    time.advance(1s);
    EXPECT_EQ(fired, (std::vector<long>{40, 80, 120}));
}

}  // namespace
