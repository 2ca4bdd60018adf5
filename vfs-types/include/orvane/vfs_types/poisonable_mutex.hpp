#pragma once

// A mutex that owns its value and is marked poisoned when a thread leaves a locked section
// through an exception. Every later lock writes the owner's fixed text on standard error
// and aborts, so a half-updated shared structure is never used.
//
// Thread safety: lock() may be called from any thread; the value is reached only through
// a Guard, which holds the lock for its lifetime.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvane::vfs_types {

namespace detail {
[[noreturn]] void abort_poisoned(const std::string& text);
}

template <class T>
class PoisonableMutex {
  public:
    class Guard {
      public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
            owner_->mutex_.unlock();
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner)
            : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

        PoisonableMutex* owner_;
        int exceptions_;
    };

    // poisoned_text is what a lock after poisoning prints, e.g. "vfs registry mutex poisoned".
    template <class... Args>
    explicit PoisonableMutex(std::string poisoned_text, Args&&... args)
        : poisoned_text_(std::move(poisoned_text)), value_(std::forward<Args>(args)...) {}

    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Blocks until the lock is free. Aborts with the fixed text when the mutex is poisoned.
    Guard lock() {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            detail::abort_poisoned(poisoned_text_);
        }
        return Guard(this);
    }

    // Blocks until the lock is free, like lock(), but gives no guard instead of aborting when
    // the mutex is poisoned, for owners whose operations skip their work on a poisoned value.
    std::optional<Guard> lock_unless_poisoned() {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return std::nullopt;
        }
        return std::optional<Guard>(Guard(this));
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  private:
    std::string poisoned_text_;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace orvane::vfs_types
