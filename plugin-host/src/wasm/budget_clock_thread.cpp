// The thread's installed clock, apart from the clock itself: the engine's module carries its
// own copy of the clock's code but asks the host for this one (see v8_module_host.cpp).

#include "orvane/plugin_host/wasm/budget_clock.hpp"

namespace orvane::plugin_host::wasm {
namespace {

thread_local BudgetClock* t_clock = nullptr;

}  // namespace

BudgetClock* current_budget_clock() {
    return t_clock;
}

BudgetClock* install_budget_clock(BudgetClock* clock) {
    BudgetClock* before = t_clock;
    t_clock = clock;
    return before;
}

}  // namespace orvane::plugin_host::wasm
