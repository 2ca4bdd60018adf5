/*
 * Shares one plug-in instance among callers that ask for the same preopens. get_or_create_runtime
 * turns the preopens into a sorted key, looks it up in the pool's map, and makes and stores a new
 * instance when no live one is found. The map does not keep a runtime alive: once the last outside
 * handle is gone, the next request for that key makes a fresh one.
 */
#include "orvane/plugin_host/runtime_pool.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::plugin_host {
namespace {

// The shifted seed makes the result depend on the order of the values, so equal keys must hold
// their entries in the same order.
void hash_combine(size_t& seed, size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

LoadConfigKey LoadConfigKey::from_preopens(const std::vector<PreopenEntry>& preopens) {
    LoadConfigKey key;
    key.entries.reserve(preopens.size());
    for (const PreopenEntry& p : preopens) {
        key.entries.push_back({vfs_types::utf8_lossy(p.host_path), p.guest_path, p.read_only});
    }
    // Sorting makes the order of the preopens irrelevant: [b, a] and [a, b] give the same key.
    // Duplicates stay, so [a, a] is not the key of [a].
    std::ranges::stable_sort(key.entries);
    return key;
}

size_t LoadConfigKeyHash::operator()(const LoadConfigKey& key) const {
    size_t seed = key.entries.size();
    for (const LoadConfigEntry& e : key.entries) {
        hash_combine(seed, std::hash<std::string>{}(e.host_path));
        hash_combine(seed, std::hash<std::string>{}(e.guest_path));
        hash_combine(seed, e.read_only ? 1 : 0);
    }
    return seed;
}

PooledRuntime::PooledRuntime(std::shared_ptr<PluginInner> plugin, std::string plugin_id)
    : plugin_(std::move(plugin)),
      plugin_id_(std::move(plugin_id)),
      ui_instance_("plugin ui instance mutex poisoned") {}

// Empty until activate_ui_plugin has stored an instance, which it checks to avoid activating the
// same runtime twice.
std::optional<UiInstanceHandle> PooledRuntime::ui_instance() const {
    return *ui_instance_.lock();
}

void PooledRuntime::set_ui_instance(std::optional<UiInstanceHandle> instance) {
    *ui_instance_.lock() = instance;
}

RuntimePool::RuntimePool(PluginHost host, std::shared_ptr<const CompiledPlugin> compiled,
                         std::string plugin_id)
    : host_(std::move(host)),
      compiled_(std::move(compiled)),
      plugin_id_(std::move(plugin_id)),
      runtimes_("plugin runtime pool mutex poisoned") {}

size_t RuntimePool::entry_count() const {
    return runtimes_.lock()->size();
}

std::expected<std::shared_ptr<PooledRuntime>, std::string> get_or_create_runtime(
    RuntimePool& pool, const std::vector<PreopenEntry>& preopens) {
    try {
        LoadConfigKey key = LoadConfigKey::from_preopens(preopens);
        {
            auto runtimes = pool.runtimes_.lock();
            // An entry whose runtime is gone locks to null and falls through to making a new one.
            if (auto found = runtimes->find(key); found != runtimes->end()) {
                if (auto live = found->second.lock()) return live;
            }
        }
        // Made without the map's lock: creating an instance is slow and may fail.
        auto made = new_plugin_instance(pool.host_, pool.compiled_, preopens);
        if (!made) return std::unexpected(made.error().to_string());
        (*made)->set_plugin_id(pool.plugin_id_);  // named in the watchdog's stderr line
        auto runtime = std::make_shared<PooledRuntime>(std::move(*made), pool.plugin_id_);
        pool.runtimes_.lock()->insert_or_assign(std::move(key), runtime);
        return runtime;
    } catch (const std::exception& e) {
        // Callers see an exception as error text, the same way as a failed instance.
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace orvane::plugin_host
