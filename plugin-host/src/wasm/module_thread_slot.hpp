#pragma once

// A word per thread that the engine's module keeps its per-thread state in, held by the
// host. A thread-local of a module brought in by dlopen sits in a block that gcc 12's leak
// checker misreads and crashes on at exit; the host's own thread-locals are in the
// program's static block.

namespace orvane::plugin_host::wasm {

struct ModuleThreadSlot {
    void* state = nullptr;
    void (*end)(void*) = nullptr;  // the module's, run as the thread ends
    bool ended = false;            // set before end runs: later asks find no state

    ModuleThreadSlot() = default;
    ModuleThreadSlot(const ModuleThreadSlot&) = delete;
    ModuleThreadSlot& operator=(const ModuleThreadSlot&) = delete;
    ~ModuleThreadSlot() {
        ended = true;
        if (end) end(state);
        state = nullptr;
    }
};

// The host's function that gives the calling thread's slot.
using ThreadSlotOf = ModuleThreadSlot* (*)();

}  // namespace orvane::plugin_host::wasm
