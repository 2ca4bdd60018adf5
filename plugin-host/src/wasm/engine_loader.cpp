// The engine handle the host starts with: V8 lives in a module of its own (libnode and its
// libraries are tens of MiB to map and relocate, and its platform starts threads), opened
// the first time a module is compiled or a store is made. A failed open is kept and
// returned by every later call.
//
// Threads: any thread may call; the first caller opens the module under a once flag and
// the others wait for it.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/plugin_host/wasm/budget_clock.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host::wasm {
namespace {

using MakeEngine = void (*)(std::expected<std::shared_ptr<Engine>, Error>*, BudgetClock* (*)());

// Installed beside the program (lib/orvane next to bin/), else the build tree's copy.
std::vector<std::string> module_candidates() {
    std::vector<std::string> paths;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        paths.push_back(
            (self.parent_path().parent_path() / "lib" / "orvane" / ORVANE_WASM_V8_MODULE_NAME)
                .string());
    paths.emplace_back(ORVANE_WASM_V8_MODULE_PATH);
    return paths;
}

std::expected<std::shared_ptr<Engine>, Error> open_engine_module() {
    std::string failure;
    for (const std::string& path : module_candidates()) {
        if (access(path.c_str(), R_OK) != 0) continue;
        // Kept open for the process's life: V8's platform threads outlive every engine.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) {
            failure = dlerror();
            continue;
        }
        auto make = reinterpret_cast<MakeEngine>(dlsym(module, "orvane_wasm_v8_make_engine"));
        if (!make) return std::unexpected(Error("load the wasm engine: no entry in " + path));
        std::expected<std::shared_ptr<Engine>, Error> engine =
            std::unexpected(Error("load the wasm engine: no engine made"));
        make(&engine, &current_budget_clock);
        return engine;
    }
    if (failure.empty()) failure = std::string("no ") + ORVANE_WASM_V8_MODULE_NAME;
    return std::unexpected(Error("load the wasm engine: " + failure));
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
