#pragma once

// The live instances of one compiled plug-in, shared by every user that needs the same
// preopened directories. The pool holds them weakly: an instance lives exactly as long as
// somebody (a mount session, a UI facet, a call in flight) holds its PooledRuntime.
//
// Threads: everything may be called from any thread. The pool's map and each runtime's UI
// instance slot have a mutex of their own, taken only for a lookup, an insert or a copy:
// never while an instance is made, while the other one is held, or during a guest call.
// A thread that fails while holding one poisons it, and the next user stops the program.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::plugin_host {

// The guest's UI `instance` resource, as its `activate` returned it.
using UiInstanceHandle = wit::Own<wit::UiInstanceResource>;

// One preopen of a key: the host path as text (invalid UTF-8 as U+FFFD), the guest path and
// the flag. Ordered by host path, then guest path (byte by byte), then the flag.
struct LoadConfigEntry {
    std::string host_path;
    std::string guest_path;
    bool read_only = false;

    auto operator<=>(const LoadConfigEntry&) const = default;
};

// The preopens of a pooled instance, sorted, so the order in which they were asked for
// does not matter. An empty list is a key too.
struct LoadConfigKey {
    std::vector<LoadConfigEntry> entries;

    static LoadConfigKey from_preopens(const std::vector<PreopenEntry>& preopens);
    bool operator==(const LoadConfigKey&) const = default;
};

struct LoadConfigKeyHash {
    size_t operator()(const LoadConfigKey& key) const;
};

// One shared instance of a plug-in, with the UI instance its activation made, if any.
class PooledRuntime {
  public:
    PooledRuntime(std::shared_ptr<PluginInner> plugin, std::string plugin_id);
    PooledRuntime(const PooledRuntime&) = delete;
    PooledRuntime& operator=(const PooledRuntime&) = delete;

    const std::shared_ptr<PluginInner>& plugin() const { return plugin_; }
    // The manifest id of the plug-in it runs, for the lines the host writes about it.
    const std::string& plugin_id() const { return plugin_id_; }

    // A copy of the stored UI instance; none until UI activation stores one.
    std::optional<UiInstanceHandle> ui_instance() const;
    // Replaces the stored UI instance.
    void set_ui_instance(std::optional<UiInstanceHandle> instance);

  private:
    std::shared_ptr<PluginInner> plugin_;
    std::string plugin_id_;
    mutable vfs_types::PoisonableMutex<std::optional<UiInstanceHandle>> ui_instance_;
};

// The pool of one compiled plug-in. Its own PluginHost builds the linker once for all its
// instances.
class RuntimePool {
  public:
    RuntimePool(PluginHost host, std::shared_ptr<const CompiledPlugin> compiled,
                std::string plugin_id);
    RuntimePool(const RuntimePool&) = delete;
    RuntimePool& operator=(const RuntimePool&) = delete;

    const PluginHost& host() const { return host_; }
    const std::shared_ptr<const CompiledPlugin>& compiled() const { return compiled_; }
    const std::string& plugin_id() const { return plugin_id_; }
    // Entries in the map, dead ones included: an entry stays until its key is used again.
    size_t entry_count() const;

  private:
    friend std::expected<std::shared_ptr<PooledRuntime>, std::string> get_or_create_runtime(
        RuntimePool& pool, const std::vector<PreopenEntry>& preopens);

    using Map = std::unordered_map<LoadConfigKey, std::weak_ptr<PooledRuntime>, LoadConfigKeyHash>;

    PluginHost host_;
    std::shared_ptr<const CompiledPlugin> compiled_;
    std::string plugin_id_;
    mutable vfs_types::PoisonableMutex<Map> runtimes_;
};

// The live runtime for these preopens, in whatever order, or a new instance made with them
// in the caller's order. Two callers that miss at once both get a working runtime; the
// pool keeps the one stored last. Fails with the outermost message of the instance's
// creation ("wasi preopen <path>: <why>", "instantiate wasm plugin: <why>"), leaving the
// pool as it was.
std::expected<std::shared_ptr<PooledRuntime>, std::string> get_or_create_runtime(
    RuntimePool& pool, const std::vector<PreopenEntry>& preopens);

}  // namespace orvane::plugin_host
