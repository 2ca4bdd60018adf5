/*
 * Runs queued jobs in the background on a fixed set of threads and keeps the failure with the
 * lowest sequence number. submit numbers and queues a job, run takes it from the front and calls
 * it with the mutex released, and wait_all hands over the failure and clears it for the next
 * round. work_ready_ wakes the workers; state_changed_ wakes a caller waiting for room or for the
 * pool to drain.
 */
#include "copy_pool.hpp"

#include <exception>

namespace orvane::core::transfer {

CopyPool::CopyPool(std::size_t threads, std::size_t queue_limit)
    : thread_count_(threads), queue_limit_(queue_limit) {}

CopyPool::~CopyPool() {
    {
        std::unique_lock lock(mutex_);
        state_changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void CopyPool::start_threads() {
    threads_.reserve(thread_count_);
    for (std::size_t i = 0; i < thread_count_; ++i)
        threads_.emplace_back([this] { run(); });
}

void CopyPool::submit(Job job) {
    if (threads_.empty()) start_threads();
    {
        std::unique_lock lock(mutex_);
        state_changed_.wait(lock, [&] { return queue_.size() < queue_limit_; });
        queue_.push_back(Queued{++next_seq_, std::move(job)});
    }
    work_ready_.notify_one();
}

StepResult CopyPool::wait_all() {
    std::unique_lock lock(mutex_);
    state_changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    if (!failure_) return {};
    std::string text = std::move(failure_->second);
    failure_.reset();
    failed_.store(false, std::memory_order_relaxed);
    return std::unexpected(std::move(text));
}

bool CopyPool::failed() const {
    return failed_.load(std::memory_order_relaxed);
}

void CopyPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // An empty queue here means stopping_ is set, so the thread ends.
        if (queue_.empty()) return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        // A job after one that failed never runs, as it would not have in a copy of one
        // file at a time.
        if (failure_ && failure_->first < next.seq) {
            state_changed_.notify_all();
            continue;
        }
        // Counted before the lock is released; otherwise a waiter could see an empty queue and
        // nothing running while this job is still in hand.
        ++running_;
        lock.unlock();
        state_changed_.notify_all();
        StepResult result;
        try {
            result = next.job();
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        } catch (...) {
            result = std::unexpected(std::string("transfer worker failed"));
        }
        lock.lock();
        --running_;
        // Jobs can end out of order: if job 5 fails and then job 3, 3 replaces 5.
        if (!result && (!failure_ || next.seq < failure_->first)) {
            failure_.emplace(next.seq, std::move(result).error());
            failed_.store(true, std::memory_order_relaxed);
        }
        state_changed_.notify_all();
    }
}

}  // namespace orvane::core::transfer
