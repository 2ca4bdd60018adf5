/*
 * Compiles a plug-in on first demand and keeps the result for later callers. ensure_compiled_state
 * is the way in for a caller that needs the state: it runs ensure_compiled, which fills the slot
 * in compiled_ under its lock, and then reads the slot back through compiled_state. A failed
 * compile leaves the slot null, so the next call tries again. A filled slot is not replaced here,
 * so callers share one state.
 */
#include "orvane/plugin_host/plugin_registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace orvane::plugin_host {

RegisteredPlugin::RegisteredPlugin(vfs::PluginManifest manifest, std::filesystem::path path,
                                   std::shared_ptr<const std::vector<uint8_t>> manifest_json,
                                   PluginHost host)
    : manifest_(std::move(manifest)),
      path_(std::move(path)),
      manifest_json_(std::move(manifest_json)),
      host_(std::move(host)),
      compiled_("plugin compile mutex poisoned") {}

std::shared_ptr<RegisteredPlugin> RegisteredPlugin::make(
    vfs::PluginManifest manifest, std::filesystem::path path,
    std::shared_ptr<const std::vector<uint8_t>> manifest_json, const PluginHost& engine_host) {
    // The plug-in gets a PluginHost of its own, built from the engine and call budgets of
    // engine_host.
    return std::shared_ptr<RegisteredPlugin>(
        new RegisteredPlugin(std::move(manifest), std::move(path), std::move(manifest_json),
                             PluginHost::from_engine(engine_host.engine(),
                                                     engine_host.call_budgets())));
}

std::expected<void, std::string> RegisteredPlugin::ensure_compiled() {
    try {
        auto slot = compiled_.lock();
        if (*slot) return {};
        // Compiled under the lock, so concurrent callers wait for this one compilation.
        auto made = host_.compile(path_);
        if (!made) return std::unexpected(made.error().to_string());
        // The pool's own host makes the instances and builds their linker once.
        *slot = std::make_shared<CompiledState>(
            std::move(*made), PluginHost::from_engine(host_.engine(), host_.call_budgets()), manifest_.id);
        return {};
    } catch (const std::exception& e) {
        // Thrown under the lock, which is poisoned now.
        return std::unexpected(std::string(e.what()));
    }
}

// Null until a compile has succeeded; this call does not start one.
std::shared_ptr<CompiledState> RegisteredPlugin::compiled_state() const {
    return *compiled_.lock();
}

std::expected<std::shared_ptr<CompiledState>, std::string>
RegisteredPlugin::ensure_compiled_state() {
    if (auto ok = ensure_compiled(); !ok) return std::unexpected(ok.error());
    auto state = compiled_state();
    // Success above means the slot is filled, so null here is a broken invariant that no caller
    // could handle, and the process ends.
    if (!state) {
        std::fputs("compiled state\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    return state;
}

}  // namespace orvane::plugin_host
