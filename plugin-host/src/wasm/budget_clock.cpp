/*
 * Counts the time spent in the running state, with set_running() as the writer and used() as a
 * reader that takes no lock. The writer makes seq_ odd while the fields change and even again
 * afterwards. A reader retries when it saw an odd or changed number.
 */
#include "orvane/plugin_host/wasm/budget_clock.hpp"

namespace orvane::plugin_host::wasm {

BudgetClock::BudgetClock() : since_(Clock::now().time_since_epoch().count()) {}

// Calls must not overlap, because seq_ is loaded and stored in separate steps. A call that changes
// nothing leaves since_ alone.
bool BudgetClock::set_running(bool on) {
    const bool before = running_.load(std::memory_order_relaxed);
    if (before == on) return before;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (before) {
        used_.store(used_.load(std::memory_order_relaxed) +
                        (now - since_.load(std::memory_order_relaxed)),
                    std::memory_order_relaxed);
    }
    since_.store(now, std::memory_order_relaxed);
    running_.store(on, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
    return before;
}

BudgetClock::Clock::duration BudgetClock::used() const {
    for (;;) {
        const uint32_t seq = seq_.load(std::memory_order_acquire);
        const bool running = running_.load(std::memory_order_relaxed);
        const Clock::rep since = since_.load(std::memory_order_relaxed);
        const Clock::rep used = used_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((seq & 1) || seq_.load(std::memory_order_relaxed) != seq) continue;
        if (!running) return Clock::duration(used);
        // A running clock adds the open stretch: used 30, since 100, now 150 gives 80.
        return Clock::duration(used + (Clock::now().time_since_epoch().count() - since));
    }
}

bool BudgetClock::running() const {
    return running_.load(std::memory_order_acquire);
}

}  // namespace orvane::plugin_host::wasm
