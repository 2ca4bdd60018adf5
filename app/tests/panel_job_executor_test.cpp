/*
 * Tests the Qt-backed job executor with real threads and the real event loop. Work started through
 * spawn_thread or run_blocking reports through atomics that the test thread polls with eventually,
 * while hand-backs and timers are tied to a QObject receiver. The test thread plays the UI thread,
 * so its id tells where a callback ran, and hand-backs reach it once its events are processed.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvane/app/panel/job_executor.hpp"
#include "support/eventually.hpp"

namespace orvane::app::panel {
namespace {

using test_support::eventually;

TEST(QtJobExecutor, ThreadsCarryTheirNameAndPoolJobsRunOffTheUiThread) {
    auto executor = qt_job_executor();
    std::mutex mutex;
    std::string name;
    std::atomic<bool> done = false;
    ASSERT_TRUE(executor->spawn_thread("listing-stat", [&] {
        // Linux limits a thread name to 16 bytes with the terminating null, so the 12 characters
        // of "listing-stat" come back uncut.
        char buffer[16] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        std::lock_guard lock(mutex);
        name = buffer;
        done = true;
    }));
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(name, "listing-stat");
    }

    std::atomic<bool> off_ui = false;
    std::atomic<bool> ran = false;
    const auto ui = std::this_thread::get_id();
    executor->run_blocking([&] {
        // Stored before ran, so once ran reads true the comparison has been made.
        off_ui = std::this_thread::get_id() != ui;
        ran = true;
    });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_TRUE(off_ui.load());
}

TEST(QtJobExecutor, HandBacksRunOnTheUiThreadOnlyWhileTheReceiverLives) {
    auto executor = qt_job_executor();
    auto receiver = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::atomic<int> live_runs = 0;
    std::atomic<int> gone_runs = 0;
    std::atomic<bool> on_ui = false;
    const auto ui = std::this_thread::get_id();
    QPointer<QObject> live_handle(receiver.get());
    QPointer<QObject> gone_handle(gone.get());
    // Posted from a pool thread, as the jobs do.
    std::atomic<bool> posted = false;
    executor->run_blocking([&, live_handle, gone_handle] {
        executor->post(live_handle, [&] {
            on_ui = std::this_thread::get_id() == ui;
            ++live_runs;
        });
        executor->post(gone_handle, [&] { ++gone_runs; });
        posted = true;
    });
    // Yielding runs no Qt events, so both hand-backs are still undelivered on this thread when the
    // second receiver is destroyed below. An event-processing wait here could deliver to that
    // receiver while it still lives.
    while (!posted)
        std::this_thread::yield();
    gone.reset();
    ASSERT_TRUE(eventually([&] { return live_runs.load() == 1; })) << live_runs.load();
    QCoreApplication::processEvents();
    EXPECT_EQ(gone_runs.load(), 0);
    EXPECT_TRUE(on_ui.load());

    // A timer whose receiver went first does not fire.
    std::atomic<int> fired = 0;
    auto short_lived = std::make_unique<QObject>();
    executor->start_timer(std::chrono::milliseconds(1), short_lived.get(), [&] { ++fired; });
    executor->start_timer(std::chrono::milliseconds(1), receiver.get(), [&] { ++fired; });
    short_lived.reset();
    ASSERT_TRUE(eventually([&] { return fired.load() == 1; })) << fired.load();
    // The count of 1 may be reached before the other 1 ms timer is due, so a further 20 ms gives a
    // wrongly surviving timer time to fire.
    QTest::qWait(20);
    EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace orvane::app::panel
