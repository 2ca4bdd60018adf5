// The time budget of guest calls: a guest that loops is stopped after its budget, its
// instance is poisoned, and everything else runs on; waits for the host do not count.
// Budgets of 50 ms; the tests look at outcomes, never at durations.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hooks_guest.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"

namespace orvane::plugin_host {
namespace {

namespace gr = vfs::guest_runtime;
using namespace std::chrono_literals;
using vfs_types::ErrorCode;

constexpr const char* kExceeded = "plugin call exceeded its time budget";
constexpr const char* kLine =
    "wasm plugin demo.loop stopped: call exceeded its time budget of 50 ms\n";

const PluginHost& limited_host() {
    static const PluginHost h = PluginHost::from_engine(host().engine(), {50ms, 50ms});
    return h;
}

std::shared_ptr<PluginInner> limited_instance() {
    auto p = hooked_instance(limited_host());
    p->set_plugin_id("demo.loop");
    return p;
}

wit::PanelContext some_context() {
    wit::PanelContext c;
    c.plugin_id = "demo.loop";
    c.cwd = "/";
    return c;
}

// What one looping call gave: its error text as its caller sees it.
using Loop = std::function<std::string(const std::shared_ptr<PluginInner>&)>;

TEST(Watchdog, ALoopingGuestIsStoppedAndItsInstanceAnswersIoAfter) {
    const std::vector<std::pair<std::string, Loop>> cases = {
        {"activate",
         [](auto& p) {
             behave(*p, "activate", Act::Spin);
             auto guard = p->lock_store(CallClass::Ui);
             auto r = gr::finish_ui_activate(gr::run_ui_activate(*guard));
             EXPECT_EQ(r.error().kind(), ::orvane::vfs::FsError::Io);
             return r.error().to_string();
         }},
        {"render-panel-chrome",
         [](auto& p) {
             auto guard = p->lock_store(CallClass::Ui);
             auto ui = gr::finish_ui_activate(gr::run_ui_activate(*guard));
             EXPECT_TRUE(ui);
             behave(*p, "render-panel-chrome", Act::Spin);
             auto r = gr::run_render_panel_chrome(*guard, {ui->handle}, some_context());
             return r ? std::string("answered") : r.error().message();
         }},
        {"sync-lifted stat",
         [](auto& p) {
             behave(*p, "stat", Act::Spin);
             auto r = gr::blocking_stat(p, some_descriptor(*p));
             EXPECT_EQ(r.error().kind(), ErrorCode::Other);
             return r.error().to_string();
         }},
        {"endless short sleeps",
         [](auto& p) {
             behave(*p, "read-stream", Act::SleepLoop);
             auto r = gr::blocking_read_stream(p, some_descriptor(*p), 0);
             return r ? std::string("answered") : r.error().to_string();
         }},
    };
    for (const auto& [name, loop] : cases) {
        auto p = limited_instance();
        testing::internal::CaptureStderr();
        EXPECT_EQ(loop(p), kExceeded) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kLine) << name;
        EXPECT_TRUE(p->poisoned()) << name;
        // That isolate runs no guest code again: the instance answers as a poisoned one.
        EXPECT_EQ(gr::blocking_stat(p, some_descriptor(*p)),
                  gr::Outcome<gr::TypedStat>(std::unexpect, ErrorCode::Io))
            << name;
        auto locked = p->lock_store(CallClass::Ui);
        ASSERT_FALSE(locked) << name;
        EXPECT_EQ(locked.error().to_string(), "plugin host poisoned") << name;
        // Another instance of the same compiled plug-in works on.
        auto other = limited_instance();
        EXPECT_TRUE(gr::blocking_stat(other, some_descriptor(*other))) << name;
    }
    EXPECT_EQ(gr::armed_calls(), 0u);
}

// world_full's read-stream traps once the wait is over: the trap, not the budget, ends it.
TEST(Watchdog, WaitsShorterThanTheBudgetAndWaitsForTheHostAreNotStopped) {
    const ErrorCode trapped = ErrorCode::other("unreachable");
    {
        auto p = limited_instance();
        behave(*p, "read-stream", Act::SleepOnce, 10);
        testing::internal::CaptureStderr();
        auto r = gr::blocking_read_stream(p, some_descriptor(*p), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), trapped);
        EXPECT_FALSE(p->poisoned());
    }
    {
        auto p = limited_instance();
        behave(*p, "read-stream", Act::HostWait);
        std::thread poker;
        hooks().wait = [&](component::HostCall& call, uint32_t) {
            auto done = call.instance.completion();
            // The host answers after several budgets' time.
            poker = std::thread([done] {
                std::this_thread::sleep_for(300ms);
                done->resolve(std::optional<component::Val>());
            });
            return done;
        };
        testing::internal::CaptureStderr();
        auto r = gr::blocking_read_stream(p, some_descriptor(*p), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        poker.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), trapped);
        EXPECT_FALSE(p->poisoned());
        hooks() = {};
    }
    {
        // Host imports are the host's time too.
        auto p = limited_instance();
        behave(*p, "stat", Act::Poke);
        hooks().poke = [](auto&, uint32_t) -> uint32_t {
            std::this_thread::sleep_for(200ms);
            return 0;
        };
        EXPECT_TRUE(gr::blocking_stat(p, some_descriptor(*p)));
        EXPECT_FALSE(p->poisoned());
        hooks() = {};
    }
}

// A file-system call looping on an instance that a UI caller shares holds the UI caller no
// longer than the UI budget, and the busy answer poisons nothing.
TEST(Watchdog, AUiCallOnAnInstanceBusyInALoopGivesUpAfterItsBudget) {
    static const PluginHost h = PluginHost::from_engine(host().engine(), {50ms, 2000ms});
    auto p = hooked_instance(h);
    behave(*p, "stat", Act::Spin);
    const auto d = some_descriptor(*p);
    testing::internal::CaptureStderr();
    std::thread looping([&] {
        auto r = gr::blocking_stat(p, d);
        EXPECT_EQ(r.error(), ErrorCode::other(kExceeded));
    });
    while (gr::armed_calls() == 0)
        std::this_thread::sleep_for(1ms);
    auto busy = p->lock_store(CallClass::Ui);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), ::orvane::vfs::FsError::Io);
    EXPECT_EQ(busy.error().to_string(), "plugin instance busy");
    looping.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wasm plugin  stopped: call exceeded its time budget of 2000 ms\n");
}

TEST(Watchdog, ABusyAnswerDoesNotPoison) {
    static const PluginHost h = PluginHost::from_engine(host().engine(), {50ms, 2000ms});
    auto p = hooked_instance(h);
    behave(*p, "stat", Act::Poke);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, answered = false;
    hooks().poke = [&](auto&, uint32_t) -> uint32_t {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return answered; });
        return 0;
    };
    const auto d = some_descriptor(*p);
    std::thread holder([&] { EXPECT_TRUE(gr::blocking_stat(p, d)); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    auto busy = p->lock_store(CallClass::Ui);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().to_string(), "plugin instance busy");
    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_FALSE(p->poisoned());
    EXPECT_TRUE(p->lock_store(CallClass::Ui));
    hooks() = {};
}

// Calls that start while the watchdog sleeps with nothing to watch, on a thread whose slot
// it has seen armed before and on a thread that never armed, are stopped all the same.
TEST(Watchdog, ACallStartingWhileTheWatchdogIdlesIsStopped) {
    const std::vector<std::pair<std::string, bool>> cases = {{"a thread that armed before", true},
                                                             {"a thread's first call", false}};
    for (const auto& [name, armed_before] : cases) {
        auto p = limited_instance();
        testing::internal::CaptureStderr();
        auto done = std::async(std::launch::async, [&, armed_before = armed_before] {
            if (armed_before && !gr::blocking_stat(p, some_descriptor(*p))) return std::string();
            // Several budgets' time: the watchdog has looked, found no call and gone idle.
            std::this_thread::sleep_for(300ms);
            behave(*p, "stat", Act::Spin);
            auto r = gr::blocking_stat(p, some_descriptor(*p));
            return r ? std::string("answered") : r.error().to_string();
        });
        if (done.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << name << ": the call ran on past its budget";
            p->instance().interrupt();
        }
        EXPECT_EQ(done.get(), kExceeded) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kLine) << name;
        EXPECT_TRUE(p->poisoned()) << name;
    }
    EXPECT_EQ(gr::armed_calls(), 0u);
}

}  // namespace
}  // namespace orvane::plugin_host
