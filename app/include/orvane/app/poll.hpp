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

#include "orvane/core/app/snapshot.hpp"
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

    // Arms the first wait; a second call does nothing, and so does a loop without timers.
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

// ---- The redraw test of a tick

// Whether two modal-transfer snapshots show the same counters, texts and state bytes.
bool same_transfer(const core::transfer::TransferSnapshot& a,
                   const core::transfer::TransferSnapshot& b);
bool same_task_row(const core::transfer::TaskSnapshot& a, const core::transfer::TaskSnapshot& b);

// Whether a tick changed something visible, tested in this order: the terminal's directory
// sync navigated; the quick search timed out; a modal transfer came or went, or changed;
// the task list changed; the modal transfer or a task is running; a panel is loading.
bool tick_needs_redraw(const core::app::AppSnapshot& before, const core::app::AppSnapshot& after,
                       bool terminal_navigated, bool quick_search_timed_out);

}  // namespace orvane::app
