// The engine handle the host starts with: V8 lives in a module of its own (libnode and its
// libraries are tens of MiB to map and relocate, and its platform starts threads), opened
// the first time a module is compiled or a store is made. A failed open is kept and
// returned by every later call.
//
// Threads: any thread may call; the first caller opens the module under a once flag and
// the others wait for it.

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/platform/run_time_module.hpp"
#include "orvane/plugin_host/wasm/budget_clock.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"
#include "wasm/module_thread_slot.hpp"

namespace orvane::plugin_host::wasm {
namespace {

using MakeEngine = void (*)(std::expected<std::shared_ptr<Engine>, Error>*, BudgetClock* (*)(),
                            ThreadSlotOf);

thread_local ModuleThreadSlot t_module_slot;

ModuleThreadSlot* module_thread_slot() {
    return &t_module_slot;
}

std::expected<std::shared_ptr<Engine>, Error> open_engine_module() {
    // V8's platform threads outlive every engine: the module stays open.
    std::string failure;
    void* module = platform::open_run_time_module(ORVANE_WASM_V8_MODULE_NAME, failure);
    if (!module) return std::unexpected(Error("load the wasm engine: " + failure));
    auto make = reinterpret_cast<MakeEngine>(dlsym(module, "orvane_wasm_v8_make_engine"));
    if (!make)
        return std::unexpected(
            Error(std::string("load the wasm engine: no entry in ") + ORVANE_WASM_V8_MODULE_NAME));
    std::expected<std::shared_ptr<Engine>, Error> engine =
        std::unexpected(Error("load the wasm engine: no engine made"));
    make(&engine, &current_budget_clock, &module_thread_slot);
    return engine;
}

class DeferredEngine final : public Engine {
  public:
    std::expected<std::shared_ptr<const Module>, Error> compile(
        std::span<const uint8_t> bytes) override {
        auto engine = opened();
        if (!engine) return std::unexpected(engine.error());
        return (*engine)->compile(bytes);
    }

    std::expected<std::unique_ptr<Store>, Error> new_store() override {
        auto engine = opened();
        if (!engine) return std::unexpected(engine.error());
        return (*engine)->new_store();
    }

    // Nothing compiled and no store made while the module is closed.
    EngineStats stats() const override {
        if (!opened_.load(std::memory_order_acquire) || !*engine_) return {};
        return (**engine_)->stats();
    }

  private:
    const std::expected<std::shared_ptr<Engine>, Error>& opened() {
        std::call_once(once_, [this] {
            engine_.emplace(open_engine_module());
            opened_.store(true, std::memory_order_release);
        });
        return *engine_;
    }

    std::once_flag once_;
    std::atomic<bool> opened_{false};
    std::optional<std::expected<std::shared_ptr<Engine>, Error>> engine_;
};

}  // namespace

std::expected<std::shared_ptr<Engine>, Error> Engine::make() {
    return std::make_shared<DeferredEngine>();
}

}  // namespace orvane::plugin_host::wasm
