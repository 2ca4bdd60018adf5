// What the engine's module takes from the host that opened it: the thread's budget clock,
// which the host's calls install and the engine's boundaries switch, so both must see the
// same one.

#include "v8_module_host.hpp"

#include "orvane/plugin_host/wasm/budget_clock.hpp"

namespace orvane::plugin_host::wasm {
namespace {

CurrentClock g_current_clock = nullptr;

}  // namespace

void set_module_host(CurrentClock current) {
    g_current_clock = current;
}

BudgetClock* current_budget_clock() {
    return g_current_clock ? g_current_clock() : nullptr;
}

}  // namespace orvane::plugin_host::wasm
