// What the engine's module takes from the host that opened it: the thread's budget clock,
// which the host's calls install and the engine's boundaries switch, so both must see the
// same one; and the thread's slot for the module's own per-thread state.

#include "v8_module_host.hpp"

#include "orvane/plugin_host/wasm/budget_clock.hpp"

namespace orvane::plugin_host::wasm {
namespace {

CurrentClock g_current_clock = nullptr;
ThreadSlotOf g_thread_slot = nullptr;

}  // namespace

void set_module_host(CurrentClock current, ThreadSlotOf thread_slot) {
    g_current_clock = current;
    g_thread_slot = thread_slot;
}

ModuleThreadSlot& module_thread_slot() {
    return *g_thread_slot();
}

BudgetClock* current_budget_clock() {
    return g_current_clock ? g_current_clock() : nullptr;
}

}  // namespace orvane::plugin_host::wasm
