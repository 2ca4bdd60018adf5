#pragma once

// The host's side of the engine's module (built only into the module).

#include "wasm/module_thread_slot.hpp"

namespace orvane::plugin_host::wasm {

class BudgetClock;
using CurrentClock = BudgetClock* (*)();

// Set once, by the module's entry, before any engine is made.
void set_module_host(CurrentClock current, ThreadSlotOf thread_slot);

// The calling thread's slot, from the host.
ModuleThreadSlot& module_thread_slot();

}  // namespace orvane::plugin_host::wasm
