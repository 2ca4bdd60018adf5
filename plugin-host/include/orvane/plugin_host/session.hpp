#pragma once

// A mounted plug-in file system's hold on its pooled instance, and the registry that lists
// the live sessions by mount URI. The registry only records: its weak entries keep no
// session alive, and a dead one stays until its URI is registered again.
//
// Threads: a registry may be used from any thread; its map's mutex is held only for the
// insert. A thread that fails while holding it poisons it, and the next user stops the
// program.

#include <memory>
#include <string>
#include <unordered_map>

#include "orvane/plugin_host/runtime_pool.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::plugin_host {

struct MountSession {
    // The URI of the mount target the file system was opened for.
    std::string uri;
    std::shared_ptr<PooledRuntime> runtime;
};

class MountSessionRegistry {
  public:
    // An empty registry.
    static std::shared_ptr<MountSessionRegistry> make();

    MountSessionRegistry(const MountSessionRegistry&) = delete;
    MountSessionRegistry& operator=(const MountSessionRegistry&) = delete;

    // Records the session under its URI, replacing the entry the URI had. The registry
    // keeps a weak handle; the caller's handle is released when the call returns.
    void register_session(std::shared_ptr<MountSession> session);

    // The live session recorded under the URI, or null.
    std::shared_ptr<MountSession> find(const std::string& uri) const;

  private:
    MountSessionRegistry();

    using Map = std::unordered_map<std::string, std::weak_ptr<MountSession>>;
    mutable vfs_types::PoisonableMutex<Map> sessions_;
};

}  // namespace orvane::plugin_host
