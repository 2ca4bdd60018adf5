/*
 * Drives the poll loop on manual time. Before each wait the loop asks a busy callback for the
 * interval, 250 ms when idle and 50 ms when busy, then runs the tick callback and arms the next
 * wait. Destroying the loop cancels its pending wait.
 */
#include <gtest/gtest.h>

#include "orvane/app/poll.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

// The callbacks capture this, so a Loop must stay where it was built. The loop is the last member,
// which means it is destroyed before the state its callbacks use.
struct Loop {
    std::shared_ptr<ui::ManualTime> time = std::make_shared<ui::ManualTime>();
    bool busy = false;
    int ticks = 0;
    std::function<void()> on_tick;
    app::PollLoop loop{time, [this] { return busy; },
                       [this] {
                           ++ticks;
                           if (on_tick) on_tick();
                       }};
};

TEST(ShellPollLoop, IdleTicksComeEvery250Ms) {
    Loop l;
    l.loop.start();
    l.loop.start();  // once only
    EXPECT_EQ(l.time->pending(), 1u);
    l.time->advance(249ms);
    EXPECT_EQ(l.ticks, 0);
    l.time->advance(1ms);
    EXPECT_EQ(l.ticks, 1);
    l.time->advance(750ms);
    EXPECT_EQ(l.ticks, 4);
}

TEST(ShellPollLoop, TheIntervalIsChosenBeforeEachWait) {
    Loop l;
    l.loop.start();
    l.busy = true;  // after the first wait was armed: it stays 250 ms
    EXPECT_EQ(l.loop.current_interval(), app::PollLoop::kIdleInterval);
    l.time->advance(250ms);
    EXPECT_EQ(l.ticks, 1);
    EXPECT_EQ(l.loop.current_interval(), app::PollLoop::kBusyInterval);
    // Three ticks of 50 ms.
    l.time->advance(150ms);
    EXPECT_EQ(l.ticks, 4);

    // Work that ends during a tick makes the next wait long again.
    l.on_tick = [&] { l.busy = false; };
    // The flag is cleared inside the tick, before the next wait is armed.
    l.time->advance(50ms);
    EXPECT_EQ(l.ticks, 5);
    EXPECT_EQ(l.loop.current_interval(), app::PollLoop::kIdleInterval);
    l.time->advance(249ms);
    EXPECT_EQ(l.ticks, 5);
}

TEST(ShellPollLoop, TheLoopEndsWithItsOwner) {
    auto time = std::make_shared<ui::ManualTime>();
    int ticks = 0;
    {
        app::PollLoop loop(time, {}, [&] { ++ticks; });
        loop.start();
    }
    time->advance(1s);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(time->pending(), 0u);
}

TEST(ShellPollLoop, WithoutTimersTheLoopNeverRuns) {
    int ticks = 0;
    app::PollLoop loop(nullptr, {}, [&] { ++ticks; });
    // With null timers, starting does nothing.
    loop.start();
    EXPECT_FALSE(loop.running());
    EXPECT_EQ(ticks, 0);
}

}  // namespace
