#pragma once

// Holds a worker until the test lets it go: a container's probe, say, waits on it.
// Threads: waited on by any thread, released from the test thread.

#include <condition_variable>
#include <mutex>

namespace orvane::app::test_support {

struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

}  // namespace orvane::app::test_support
