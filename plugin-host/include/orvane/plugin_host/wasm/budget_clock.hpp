#pragma once

// The clock of a call's time budget: it runs while guest code runs and while the event loop
// sleeps on a timer, and stands still in host functions and while the loop waits for the
// host. The blocking call in progress on a thread installs its clock there; the engine and
// the event loop switch it at their boundaries.
//
// Threads: a clock is switched by the thread it is installed on and read by any thread.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane::plugin_host::wasm {

class BudgetClock {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts running.
    BudgetClock();
    // Runs (`on`) or stands; gives whether it ran before.
    bool set_running(bool on);
    // Time counted so far, the running stretch included.
    Clock::duration used() const;
    bool running() const;

  private:
    // One writer, readers anywhere: a switch bumps the count to odd and back to even around
    // its writes, and a reader tries again while the count moved. A switch to the state the
    // clock is in already writes nothing, as most of the engine's boundaries do.
    std::atomic<uint32_t> seq_{0};
    std::atomic<bool> running_{true};
    std::atomic<Clock::rep> since_;
    std::atomic<Clock::rep> used_{0};
};

// The clock of the call on this thread, or null.
BudgetClock* current_budget_clock();
// Installs `clock` (or none) on this thread; gives the one it replaces.
BudgetClock* install_budget_clock(BudgetClock* clock);

// Sets the running state of this thread's clock for the scope and puts it back after.
class BudgetCount {
  public:
    explicit BudgetCount(bool on) : clock_(current_budget_clock()) {
        if (clock_) before_ = clock_->set_running(on);
    }
    ~BudgetCount() {
        if (clock_) clock_->set_running(before_);
    }
    BudgetCount(const BudgetCount&) = delete;
    BudgetCount& operator=(const BudgetCount&) = delete;

  private:
    BudgetClock* clock_;
    bool before_ = false;
};

}  // namespace orvane::plugin_host::wasm
