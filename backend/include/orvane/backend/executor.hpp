#pragma once

// Clocks and the delayed-task executor of the analytics client, behind small interfaces so
// tests can drive time by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::backend {

class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
};

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

std::shared_ptr<WallClock> system_wall_clock();
std::shared_ptr<MonotonicClock> system_monotonic_clock();

// Runs tasks later, off the caller's thread.
class DelayedExecutor {
  public:
    virtual ~DelayedExecutor() = default;
    // Runs the task once the delay has passed; may be called from any thread.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// One background thread, started by the first task, that runs tasks in the order of their
// due times (equal times in submission order). A task that throws is dropped and the
// thread goes on. The destructor stops the thread; tasks not yet due are dropped.
//
// Threads: run_after from any thread; tasks run on the executor's own thread. queue_ and
// stopping_ are guarded by mutex_.
class BackgroundExecutor final : public DelayedExecutor {
  public:
    BackgroundExecutor() = default;
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;
    ~BackgroundExecutor() override;

    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  private:
    using Due = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Due, std::function<void()>> queue_;
    std::uint64_t next_seq_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvane::backend
