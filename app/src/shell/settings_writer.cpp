/*
 * Runs settings saves, either at once in the caller or in order on one worker thread. A write
 * brings a job and may bring a callback with a receiver; the callback runs after its job, and is
 * dropped if the receiver is gone by then. The background writer queues writes under a mutex and
 * posts the callbacks to the application's event loop.
 */
#include <QCoreApplication>
#include <QMetaObject>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/app/services.hpp"

namespace orvane::app {

namespace {

// Through the application object, which outlives every receiver; the receiver is tested
// on the UI thread, where it is destroyed.
void hand_back(QPointer<QObject> receiver, std::function<void()> done) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!done || !app) return;
    QMetaObject::invokeMethod(
        app,
        [receiver, done = std::move(done)] {
            if (receiver) done();
        },
        Qt::QueuedConnection);
}

class InlineWriter final : public SettingsWriter {
  public:
    void write(std::function<void()> job, QPointer<QObject> receiver,
               std::function<void()> done) override {
        // Job and callback both finish before write returns; a null receiver drops the callback.
        job();
        if (done && receiver) done();
    }
    void wait_idle() override {}
};

// Saves reread and rewrite settings.json whole, so they must keep their order: one worker.
class BackgroundWriter final : public SettingsWriter {
  public:
    BackgroundWriter() : worker_([this] { run(); }) {}
    // Saves still queued are not lost: the worker leaves only when the queue is empty, and the
    // join waits for that.
    ~BackgroundWriter() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void write(std::function<void()> job, QPointer<QObject> receiver,
               std::function<void()> done) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(Job{std::move(job), std::move(receiver), std::move(done)});
            ++given_;
        }
        wake_.notify_all();
    }

    void wait_idle() override {
        std::unique_lock lock(mutex_);
        // Only writes given before this call count: with given_ at 3 and finished_ at 1 it waits
        // for two more jobs, even if a fourth arrives meanwhile. Their callbacks may still be
        // waiting in the event loop.
        const std::uint64_t target = given_;
        idle_.wait(lock, [&] { return finished_ >= target; });
    }

  private:
    struct Job {
        std::function<void()> job;
        QPointer<QObject> receiver;
        std::function<void()> done;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything ran
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // The lock is not held during the job, so a slow save does not block a write from the
            // UI thread.
            lock.unlock();
            job.job();
            hand_back(std::move(job.receiver), std::move(job.done));
            lock.lock();
            ++finished_;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    std::uint64_t given_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread worker_;  // last: it starts once the rest exists
};

}  // namespace

std::shared_ptr<SettingsWriter> inline_settings_writer() {
    return std::make_shared<InlineWriter>();
}

std::shared_ptr<SettingsWriter> background_settings_writer() {
    return std::make_shared<BackgroundWriter>();
}

}  // namespace orvane::app
