/*
 * Hands panel work to Qt's global pool, the application's event queue, single-shot timers or
 * detached threads, and keeps no record of it, so nothing here can cancel or wait for a job.
 */
#include "orvane/app/panel/job_executor.hpp"

#include <pthread.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <system_error>
#include <thread>

namespace orvane::app::panel {

namespace {

class QtJobExecutor final : public JobExecutor {
  public:
    void run_blocking(std::function<void()> job) override {
        QThreadPool::globalInstance()->start(std::move(job));
    }

    void post(QPointer<QObject> receiver, std::function<void()> fn) override {
        // The application object outlives every job; the receiver is checked on arrival.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver = std::move(receiver), fn = std::move(fn)] {
                if (receiver) fn();
            },
            Qt::QueuedConnection);
    }

    void start_timer(ui::Duration delay, QPointer<QObject> receiver,
                     std::function<void()> fn) override {
        if (!receiver) return;
        // The cast truncates: 1.9 ms becomes 1 ms, and a delay below 1 ms becomes 0.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        // The receiver is the timer's context object, so Qt drops the call when it is destroyed
        // first.
        QTimer::singleShot(ms, receiver.data(), std::move(fn));
    }

    bool spawn_thread(std::string name, std::function<void()> fn) override {
        try {
            std::thread thread([name = std::move(name), fn = std::move(fn)] {
                ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
                fn();
            });
            // Destroying a std::thread that is still joinable would terminate the process.
            thread.detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
};

}  // namespace

std::shared_ptr<JobExecutor> qt_job_executor() {
    return std::make_shared<QtJobExecutor>();
}

}  // namespace orvane::app::panel
