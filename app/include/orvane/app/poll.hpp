#pragma once

// The background poll loop of the root view: a single-shot timer re-armed after every tick,
// waiting 50 ms while background work is pending and 250 ms otherwise. The interval is
// chosen from the state of the moment just before each wait.
//
// UI thread only: the timer source runs the tick on the UI thread, so ticks never overlap
// with other handlers. The loop ends with its owner (its timer is cancelled).

#include <chrono>
#include <functional>
#include <memory>

#include "orvane/ui/clock.hpp"

namespace orvane::app {

class PollLoop {
  public:
    static constexpr ui::Duration kBusyInterval = std::chrono::milliseconds(50);
    static constexpr ui::Duration kIdleInterval = std::chrono::milliseconds(250);

    // `busy` is asked before each wait; `tick` runs when the wait ends.
    PollLoop(std::shared_ptr<ui::TimerSource> timers, std::function<bool()> busy,
             std::function<void()> tick);
    ~PollLoop();
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    // Arms the first wait; a second call does nothing.
    void start();
    bool running() const { return timer_ != 0; }
    // The interval of the wait now armed.
    ui::Duration current_interval() const { return interval_; }

  private:
    void arm();

    std::shared_ptr<ui::TimerSource> timers_;
    std::function<bool()> busy_;
    std::function<void()> tick_;
    ui::TimerId timer_ = 0;
    ui::Duration interval_ = kIdleInterval;
};

}  // namespace orvane::app
