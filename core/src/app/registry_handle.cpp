/*
 * Wraps the mount registry in a mutex and hands out guards that, in debug builds, mark the thread
 * holding the lock. lock_registry checks that mark before it locks, the guard's constructor sets
 * it and the destructor clears it.
 */
#include "orvane/core/app/registry_handle.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvane::core::app {

namespace {

#ifndef NDEBUG
// The registry whose lock this thread holds: locking it again would wait forever.
thread_local const RegistryMutex* held_by_this_thread = nullptr;
#endif

void note_locked(const RegistryMutex* mutex) {
#ifndef NDEBUG
    held_by_this_thread = mutex;
#else
    (void)mutex;
#endif
}

}  // namespace

RegistryHandle make_registry_handle(vfs::MountRegistry registry) {
    return std::make_shared<RegistryMutex>(std::string(kRegistryPoisoned), std::move(registry));
}

RegistryGuard::RegistryGuard(RegistryMutex& mutex, RegistryMutex::Guard guard)
    : mutex_(&mutex), guard_(std::move(guard)) {
    note_locked(mutex_);
}

// The source gives up its mutex pointer, so its destructor leaves the mark alone while the moved
// guard still holds the lock.
RegistryGuard::RegistryGuard(RegistryGuard&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)), guard_(std::move(other.guard_)) {}

RegistryGuard::~RegistryGuard() {
    if (mutex_) note_locked(nullptr);
}

RegistryGuard lock_registry(RegistryMutex& mutex) {
#ifndef NDEBUG
    // Must precede lock(), which would never return to report the mistake.
    if (held_by_this_thread == &mutex) {
        std::fputs("vfs registry locked again by the thread holding it\n", stderr);
        std::abort();
    }
#endif
    return RegistryGuard(mutex, mutex.lock());
}

}  // namespace orvane::core::app
