#pragma once

// A few threads that copy whole files while the copy's walk goes on. The walk hands the
// files over in plan order, a run of them per job, and is held while the queue is full; whatever it
// does next that depends on the files before (a conflict question, a directory's attributes, the
// end of the run) waits for the pool first. Once a job has failed, jobs handed over after it are
// dropped unrun and wait_all answers the failure of the earliest job that failed.
//
// Threads: submit, wait_all and failed are called by the walk's thread only; the jobs run
// on the pool's threads and must not touch the walk's own state.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/core/transfer/worker.hpp"

namespace orvane::core::transfer {

class CopyPool {
  public:
    using Job = std::function<StepResult()>;

    // The threads start with the first job.
    explicit CopyPool(std::size_t threads, std::size_t queue_limit);
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;
    // Waits for every job, then ends the threads.
    ~CopyPool();

    void submit(Job job);
    // Waits until no job is queued or running.
    StepResult wait_all();
    // Some job has failed since the last wait_all.
    bool failed() const;

  private:
    struct Queued {
        std::uint64_t seq = 0;
        Job job;
    };
    void run();
    void start_threads();

    const std::size_t thread_count_;
    const std::size_t queue_limit_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable state_changed_;
    std::deque<Queued> queue_;
    std::size_t running_ = 0;
    std::uint64_t next_seq_ = 0;
    bool stopping_ = false;
    // The earliest failed job and its text; failed_ mirrors it for reads without the lock.
    std::optional<std::pair<std::uint64_t, std::string>> failure_;
    std::atomic<bool> failed_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::core::transfer
