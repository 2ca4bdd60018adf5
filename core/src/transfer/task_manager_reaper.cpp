#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "handle_reaper.hpp"

namespace orvane::core::transfer {

HandleReaper::~HandleReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HandleReaper::reap(DetachedHandle handle) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(handle));
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
    }
    wake_.notify_one();
}

void HandleReaper::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Everything handed in is joined before the reaper ends.
        if (queue_.empty()) return;
        DetachedHandle handle = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::move(handle).join();
        lock.lock();
    }
}

}  // namespace orvane::core::transfer
