/*
 * Wakes either a callback or a thread blocked on a Notifier. The Notifier keeps a flag under its
 * mutex, so a wake that comes before the wait is remembered, several wakes count as one, and a
 * successful wait clears it.
 */
#include "orvane/vfs_types/poll.hpp"

namespace orvane::vfs_types {

namespace {

class FnWakeTarget final : public WakeTarget {
  public:
    explicit FnWakeTarget(std::function<void()> fn) : fn_(std::move(fn)) {}
    void wake() override { fn_(); }

  private:
    std::function<void()> fn_;
};

}  // namespace

Waker Waker::from_fn(std::function<void()> fn) {
    return Waker(std::make_shared<FnWakeTarget>(std::move(fn)));
}

void Notifier::wake() {
    {
        std::lock_guard lock(mutex_);
        notified_ = true;
    }
    cv_.notify_one();
}

void Notifier::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return notified_; });
    notified_ = false;
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // On timeout the flag is still false, so nothing needs clearing.
    if (!cv_.wait_for(lock, timeout, [this] { return notified_; })) return false;
    notified_ = false;
    return true;
}

}  // namespace orvane::vfs_types
