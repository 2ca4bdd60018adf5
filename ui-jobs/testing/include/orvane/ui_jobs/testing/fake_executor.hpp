#pragma once

// A job executor driven by hand: blocking jobs, hand-backs and threads wait in queues until
// the test runs them, and timers run on a manual clock. Single-threaded: everything runs on
// the test's thread.

#include <QCoreApplication>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::app::panel::testing {

class FakeExecutor final : public JobExecutor {
  public:
    // The clock must outlive the executor's timers: the test owns both.
    explicit FakeExecutor(ui::ManualTime& time) : time_(time) {}

    // ---- Script
    bool refuse_threads = false;
    // Called as each thread is asked for, before it is queued.
    std::function<void(const std::string& name)> on_spawn;

    // ---- Records
    std::size_t blocking_started = 0;
    std::size_t threads_started = 0;
    std::deque<std::function<void()>> blocking;
    std::deque<std::function<void()>> threads;
    std::deque<std::function<void()>> posts;

    // ---- Driving
    // Runs the oldest waiting blocking job; false when none waits.
    bool run_one_blocking() {
        if (blocking.empty()) return false;
        auto job = std::move(blocking.front());
        blocking.pop_front();
        job();
        return true;
    }
    bool run_one_thread() {
        if (threads.empty()) return false;
        auto job = std::move(threads.front());
        threads.pop_front();
        job();
        return true;
    }
    // Runs the hand-backs waiting now and those they post, then the Qt events they queued
    // (the root view's sync pass).
    void pump() {
        while (!posts.empty()) {
            auto fn = std::move(posts.front());
            posts.pop_front();
            fn();
        }
        QCoreApplication::processEvents();
    }
    // Blocking jobs, threads and hand-backs until nothing waits.
    void settle() {
        for (;;) {
            pump();
            if (run_one_blocking()) continue;
            if (run_one_thread()) continue;
            if (posts.empty()) return;
        }
    }

    // Drops every job still waiting (they hold the executor).
    void drop_waiting() {
        blocking.clear();
        threads.clear();
        posts.clear();
    }

    // ---- JobExecutor
    void run_blocking(std::function<void()> job) override {
        ++blocking_started;
        blocking.push_back(std::move(job));
    }
    void post(QPointer<QObject> receiver, std::function<void()> fn) override {
        posts.push_back([receiver = std::move(receiver), fn = std::move(fn)] {
            if (receiver) fn();
        });
    }
    void start_timer(ui::Duration delay, QPointer<QObject> receiver,
                     std::function<void()> fn) override {
        time_.start_timer(delay, [receiver = std::move(receiver), fn = std::move(fn)] {
            if (receiver) fn();
        });
    }
    bool spawn_thread(std::string name, std::function<void()> fn) override {
        if (on_spawn) on_spawn(name);
        if (refuse_threads) return false;
        ++threads_started;
        threads.push_back(std::move(fn));
        return true;
    }

  private:
    ui::ManualTime& time_;
};

}  // namespace orvane::app::panel::testing
