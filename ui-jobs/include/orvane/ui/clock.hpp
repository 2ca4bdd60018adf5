#pragma once

// Time as the views see it: a clock to read and a source of timers, both replaceable so
// that time-based behaviour (quick-search timeout, poll intervals, repeating animations)
// is tested without waiting. The real ones are `steady_clock()` and the Qt timer source;
// `ManualTime` is both a clock and a timer source that moves only when told to.
//
// UI thread only: timer callbacks run on the thread that advances or runs the event loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace orvane::ui {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

// The process's monotonic clock.
std::shared_ptr<Clock> steady_clock();

using TimerId = std::uint64_t;

class TimerSource {
  public:
    virtual ~TimerSource() = default;
    // Runs `callback` once after `delay`, or every `delay` when `repeating`. Never 0.
    virtual TimerId start_timer(Duration delay, std::function<void()> callback,
                                bool repeating = false) = 0;
    // Stops the timer; an unknown or finished timer is ignored.
    virtual void cancel_timer(TimerId id) = 0;
};

class ManualTime final : public Clock, public TimerSource {
  public:
    explicit ManualTime(Instant start = Instant{}) : now_(start) {}

    Instant now() const override { return now_; }
    TimerId start_timer(Duration delay, std::function<void()> callback,
                        bool repeating = false) override;
    void cancel_timer(TimerId id) override;

    // Moves the clock forward, running every timer that falls due on the way in the order
    // of its due time (then of starting); during a callback `now()` is its due time.
    void advance(Duration by);
    // Timers still waiting.
    std::size_t pending() const { return timers_.size(); }

  private:
    struct Timer {
        Instant due;
        Duration period;
        bool repeating;
        std::function<void()> callback;
    };
    Instant now_;
    TimerId next_id_ = 1;
    std::map<TimerId, Timer> timers_;
};

}  // namespace orvane::ui
