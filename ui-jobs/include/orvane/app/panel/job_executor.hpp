#pragma once

// Where the panels' background jobs run: a pool for blocking work, the hand-back to the UI
// thread, a one-shot timer and named threads of their own. The Qt implementation uses the
// global thread pool and queued calls; tests put a hand-driven fake in its place.
//
// Hand-backs and timers hold a weak handle of their receiver: one whose receiver is gone
// by the time it would run is dropped.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "orvane/ui/clock.hpp"

namespace orvane::app::panel {

class JobExecutor {
  public:
    virtual ~JobExecutor() = default;
    // Runs the job on the pool for blocking work. Any thread.
    virtual void run_blocking(std::function<void()> job) = 0;
    // Runs `fn` on the UI thread on a later turn while the receiver lives. Any thread.
    virtual void post(QPointer<QObject> receiver, std::function<void()> fn) = 0;
    // Runs `fn` once on the UI thread after `delay` while the receiver lives. UI thread.
    virtual void start_timer(ui::Duration delay, QPointer<QObject> receiver,
                             std::function<void()> fn) = 0;
    // Starts a thread of that name (at most 15 bytes are kept) running `fn`; it is not
    // joined. False when the system could not start it.
    virtual bool spawn_thread(std::string name, std::function<void()> fn) = 0;
};

// The global thread pool, queued calls to the application object and single-shot timers.
std::shared_ptr<JobExecutor> qt_job_executor();

}  // namespace orvane::app::panel
