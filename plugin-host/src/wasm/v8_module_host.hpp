#pragma once

// The host's side of the engine's module (built only into the module).

namespace orvane::plugin_host::wasm {

class BudgetClock;
using CurrentClock = BudgetClock* (*)();

// Set once, by the module's entry, before any engine is made.
void set_module_host(CurrentClock current);

}  // namespace orvane::plugin_host::wasm
