#pragma once

// A WebAssembly plug-in found on disk: its manifest, its file, and the compiled component
// with its runtime pool once the file has compiled. The file is compiled at the first need
// and kept; a failed compilation is not kept, so the next need tries again.
//
// Threads: a RegisteredPlugin may be used from any thread. Its compile slot's mutex is held
// while the file compiles, so concurrent callers wait for that one compilation; it is never
// held while another lock of the registry, the pool or the sessions is, nor during a guest
// call. A thread that fails while holding it poisons it, and the next user stops the
// program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/runtime_pool.hpp"
#include "orvane/vfs/manifest.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::plugin_host {

// What a successful compilation leaves: the component and the pool of its instances.
struct CompiledState {
    CompiledState(std::shared_ptr<const CompiledPlugin> compiled, PluginHost pool_host,
                  std::string plugin_id)
        : compiled(compiled), pool(std::move(pool_host), compiled, std::move(plugin_id)) {}

    std::shared_ptr<const CompiledPlugin> compiled;
    RuntimePool pool;
};

class RegisteredPlugin {
  public:
    // `engine_host` lends its engine; the plug-in's own host never builds a linker.
    static std::shared_ptr<RegisteredPlugin> make(
        ::orvane::vfs::PluginManifest manifest, std::filesystem::path path,
        std::shared_ptr<const std::vector<uint8_t>> manifest_json, const PluginHost& engine_host);

    RegisteredPlugin(const RegisteredPlugin&) = delete;
    RegisteredPlugin& operator=(const RegisteredPlugin&) = delete;

    const ::orvane::vfs::PluginManifest& manifest() const { return manifest_; }
    const std::filesystem::path& path() const { return path_; }
    // The manifest section's bytes as read from the file.
    const std::shared_ptr<const std::vector<uint8_t>>& manifest_json() const {
        return manifest_json_;
    }
    const PluginHost& host() const { return host_; }

    // Compiles the file unless it has compiled before. Fails with the compilation's
    // outermost message ("read wasm plugin <path>", "load wasm component: <why>"); nothing
    // is kept then, and the next call compiles again.
    std::expected<void, std::string> ensure_compiled();

    // The compiled state; null before the first successful ensure_compiled.
    std::shared_ptr<CompiledState> compiled_state() const;

    // ensure_compiled, then the compiled state, which is never absent after a success
    // (the program stops with "compiled state" if it is).
    std::expected<std::shared_ptr<CompiledState>, std::string> ensure_compiled_state();

  private:
    RegisteredPlugin(::orvane::vfs::PluginManifest manifest, std::filesystem::path path,
                     std::shared_ptr<const std::vector<uint8_t>> manifest_json, PluginHost host);

    ::orvane::vfs::PluginManifest manifest_;
    std::filesystem::path path_;
    std::shared_ptr<const std::vector<uint8_t>> manifest_json_;
    PluginHost host_;
    mutable vfs_types::PoisonableMutex<std::shared_ptr<CompiledState>> compiled_;
};

}  // namespace orvane::plugin_host
