/*
 * Supplies the real clocks and a worker that runs delayed tasks one at a time on a single thread.
 * run_after puts a task into a queue ordered by due time and starts the thread with the first
 * task, and run sleeps until the front entry is due. One mutex guards the queue and the stop flag;
 * tasks not yet started when the destructor runs are dropped.
 */
#include "orvane/backend/executor.hpp"

namespace orvane::backend {

namespace {

class SystemWallClock final : public WallClock {
  public:
    std::chrono::system_clock::time_point now() override {
        return std::chrono::system_clock::now();
    }
};

class SystemMonotonicClock final : public MonotonicClock {
  public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

std::shared_ptr<WallClock> system_wall_clock() {
    static const auto clock = std::make_shared<SystemWallClock>();
    return clock;
}

std::shared_ptr<MonotonicClock> system_monotonic_clock() {
    static const auto clock = std::make_shared<SystemMonotonicClock>();
    return clock;
}

BackgroundExecutor::~BackgroundExecutor() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the worker cannot miss it between its check and its wait.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundExecutor::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The sequence number breaks ties: tasks due at the same instant run in posting order.
        queue_.emplace(Due{std::chrono::steady_clock::now() + delay, next_seq_++}, std::move(task));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void BackgroundExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = queue_.begin()->first.first;
        if (std::chrono::steady_clock::now() < due) {
            // A task posted meanwhile may be due sooner, so the loop looks at the front again
            // after waking.
            wake_.wait_until(lock, due);
            continue;
        }
        auto task = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        // Unlocked while the task runs, so that the task itself can call run_after.
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task must not end the thread that later tasks need.
        }
        lock.lock();
    }
}

}  // namespace orvane::backend
