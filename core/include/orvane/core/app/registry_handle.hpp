#pragma once

// The mount registry as the application shares it: one registry behind one poisonable
// mutex, reached through a shared handle by the application state, the container-open
// jobs and the plug-in glue. A thread that fails while holding the lock poisons it; every
// later lock stops the program with "vfs registry mutex poisoned".
//
// Threads: lock_registry may be called from any thread. A thread must not lock the
// registry while it already holds it; debug builds stop such a caller at once instead of
// letting it deadlock.

#include <memory>
#include <string_view>

#include "orvane/vfs/registry.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::core::app {

inline constexpr std::string_view kRegistryPoisoned = "vfs registry mutex poisoned";

using RegistryMutex = vfs_types::PoisonableMutex<vfs::MountRegistry>;
using RegistryHandle = std::shared_ptr<RegistryMutex>;

// The registry behind a new, unlocked and unpoisoned mutex.
RegistryHandle make_registry_handle(vfs::MountRegistry registry);

// The registry's lock, held until the guard is dropped.
class RegistryGuard {
  public:
    RegistryGuard(RegistryGuard&& other) noexcept;
    RegistryGuard& operator=(RegistryGuard&&) = delete;
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
    ~RegistryGuard();

    vfs::MountRegistry& operator*() const { return *guard_; }
    vfs::MountRegistry* operator->() const { return &*guard_; }

  private:
    friend RegistryGuard lock_registry(RegistryMutex& mutex);
    RegistryGuard(RegistryMutex& mutex, RegistryMutex::Guard guard);

    RegistryMutex* mutex_;
    RegistryMutex::Guard guard_;
};

// Blocks until the lock is free; a poisoned lock stops the program.
RegistryGuard lock_registry(RegistryMutex& mutex);

}  // namespace orvane::core::app
