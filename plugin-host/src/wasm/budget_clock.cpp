#include "orvane/plugin_host/wasm/budget_clock.hpp"

namespace orvane::plugin_host::wasm {

BudgetClock::BudgetClock() : since_(Clock::now()) {}

bool BudgetClock::set_running(bool on) {
    std::lock_guard lock(mutex_);
    const bool before = running_;
    if (before == on) return before;
    const auto now = Clock::now();
    if (running_) used_ += now - since_;
    since_ = now;
    running_ = on;
    return before;
}

BudgetClock::Clock::duration BudgetClock::used() const {
    std::lock_guard lock(mutex_);
    return running_ ? used_ + (Clock::now() - since_) : used_;
}

bool BudgetClock::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace orvane::plugin_host::wasm
