// The instance's event loop on a hand-written guest (guests/async_tasks.wat): callback
// tasks that return early and go on, interleave with context slots of their own, wait under
// backpressure and on the host's timers; subtasks between nested components; core code that
// blocks; the trap rules and the no-progress error.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"

namespace orvane::plugin_host {
namespace {

using component::Val;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeadlock = "deadlock detected: event loop cannot make further progress";

// The guest with its host imports: `log` records, `sleep` answers through a timer.
struct Tasks {
    explicit Tasks(std::function<void()> on_sleep = {}) : on_sleep_(std::move(on_sleep)) {
        using component::FunctionType;
        using component::ValueType;
        const auto u32 = ValueType::primitive(component::TypeKind::U32);
        component::Linker linker;
        EXPECT_TRUE(linker.define_instance("host"));
        FunctionType log_type{{{"v", u32}}, nullptr, false};
        EXPECT_TRUE(linker.define_func(
            "host", "log", log_type,
            component::HostFunction([this](component::HostCall&, std::vector<Val>& args)
                                        -> std::expected<std::optional<Val>, Error> {
                logged.push_back(uint32_t(args.at(0).as_unsigned()));
                return std::nullopt;
            })));
        FunctionType sleep_type{{{"ms", u32}}, nullptr, true};
        EXPECT_TRUE(linker.define_func(
            "host", "sleep", sleep_type,
            component::AsyncHostFunction([this](component::HostCall& call, std::vector<Val>& args)
                                             -> std::expected<component::HostAnswer, Error> {
                if (on_sleep_) on_sleep_();
                const auto ms = std::chrono::milliseconds(uint32_t(args.at(0).as_unsigned()));
                if (ms.count() == 0) return component::HostAnswer{};
                return component::HostAnswer{std::nullopt, call.instance.timer(Clock::now() + ms)};
            })));
        auto store = host().engine()->new_store();
        if (!store) throw std::runtime_error(store.error().message());
        auto made = component::Instance::make(compiled_guest("async_tasks")->shared_component(),
                                              linker, std::move(*store), table);
        if (!made) throw std::runtime_error(made.error().chain());
        instance = std::move(*made);
    }

    component::Func func(const std::string& name) const {
        auto f = instance->func(name);
        if (!f) throw std::runtime_error("no export " + name);
        return *f;
    }
    std::expected<std::optional<Val>, Error> call(const std::string& name,
                                                  std::vector<Val> args = {}) {
        return instance->call(func(name), args);
    }
    component::PendingCall start(const std::string& name, std::vector<Val> args = {}) {
        auto pending = instance->start(func(name), args);
        if (!pending) throw std::runtime_error(pending.error().message());
        return *pending;
    }
    uint64_t number(const std::string& name) {
        auto got = call(name);
        if (!got || !*got) throw std::runtime_error(name + " failed");
        return (*got)->bits;
    }

    std::function<void()> on_sleep_;
    std::vector<uint32_t> logged;
    component::HandleTable table;
    std::unique_ptr<component::Instance> instance;
};

TEST(AsyncRuntime, ResultsArriveThroughTaskReturnBeforeTheTaskEnds) {
    Tasks g;
    auto call = g.start("work", {Val::u32(21)});
    ASSERT_TRUE(call.done());
    ASSERT_TRUE(call.result());
    EXPECT_EQ((*call.result())->as_unsigned(), 42u);
    // The task goes on in a later run of the loop.
    EXPECT_EQ(g.instance->tasks(), 1u);
    EXPECT_TRUE(g.logged.empty());
    EXPECT_EQ(g.number("state"), 0u);
    ASSERT_TRUE(g.instance->run_until([&] { return g.instance->tasks() == 0; }));
    EXPECT_EQ(g.logged, std::vector<uint32_t>{21});
    EXPECT_EQ(g.number("state"), 21u);
}

TEST(AsyncRuntime, TasksInterleaveWithContextsOfTheirOwn) {
    Tasks g;
    auto a = g.start("step", {Val::u32(1)});
    auto b = g.start("step", {Val::u32(2)});
    EXPECT_FALSE(a.done());
    EXPECT_FALSE(b.done());
    ASSERT_TRUE(g.instance->run_until(b));
    ASSERT_TRUE(g.instance->run_until(a));
    // Each step of a runs before the next of b; each task read back its own slots.
    EXPECT_EQ(g.number("trace"), 123456u);
    EXPECT_EQ((*a.result())->as_unsigned(), 1u);
    EXPECT_EQ((*b.result())->as_unsigned(), 2u);
}

TEST(AsyncRuntime, SyncExportsRunWhileATaskIsParked) {
    Tasks g;
    auto a = g.start("step", {Val::u32(1)});
    EXPECT_EQ(g.number("trace"), 1u);  // the guest is entered again while a waits
    auto yielded = g.call("yield");
    ASSERT_TRUE(yielded) << yielded.error().message();
    EXPECT_EQ((*yielded)->as_unsigned(), 0u);
    ASSERT_TRUE(g.instance->run_until(a));
}

// Only a sync export runs straight: an async one keeps its task and the loop, and a straight
// call of it is refused before anything of the guest runs.
TEST(AsyncRuntime, OnlySyncExportsRunWithoutATask) {
    Tasks g;
    EXPECT_TRUE(g.instance->runs_direct(g.func("trace")));
    EXPECT_TRUE(g.instance->runs_direct(g.func("yield")));
    for (const char* name : {"work", "step", "nap"})
        EXPECT_FALSE(g.instance->runs_direct(g.func(name))) << name;
    const std::vector<Val> args{Val::u32(1)};
    auto refused = g.instance->call_direct(g.func("step"), args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(g.instance->tasks(), 0u);
    EXPECT_FALSE(g.instance->locked());

    auto a = g.start("step", {Val::u32(1)});
    EXPECT_FALSE(a.done());
    EXPECT_EQ(g.instance->tasks(), 1u);
    // Straight calls while the task is parked, one of them yielding to the loop.
    auto traced = g.instance->call_direct(g.func("trace"), {});
    ASSERT_TRUE(traced && *traced) << traced.error().message();
    EXPECT_EQ((*traced)->bits, 1u);
    auto yielded = g.instance->call_direct(g.func("yield"), {});
    ASSERT_TRUE(yielded) << yielded.error().message();
    ASSERT_TRUE(g.instance->run_until(a));
    EXPECT_EQ((*a.result())->as_unsigned(), 1u);
}

TEST(AsyncRuntime, ThreadYieldLetsAReadyTaskOfAnotherComponentRunFirst) {
    Tasks g;
    auto tick = g.start("tick");
    EXPECT_EQ(g.number("c-trace"), 7u);
    // No run of the loop: the yield inside the other component's call ran tick's step.
    auto yielded = g.call("p-yield");
    ASSERT_TRUE(yielded) << yielded.error().message();
    EXPECT_EQ((*yielded)->as_unsigned(), 0u);
    EXPECT_TRUE(tick.done());
    EXPECT_EQ(g.number("c-trace"), 78u);
    EXPECT_EQ(g.instance->tasks(), 0u);
}

TEST(AsyncRuntime, BackpressureHoldsNewAsyncCallsUntilReleased) {
    Tasks g;
    ASSERT_TRUE(g.call("hold"));
    auto a = g.start("step", {Val::u32(1)});
    EXPECT_EQ(g.number("trace"), 0u);  // not started
    EXPECT_EQ(g.instance->tasks(), 1u);
    // Held back with nothing else to run: the loop says so rather than waiting.
    auto stuck = Tasks();
    ASSERT_TRUE(stuck.call("hold"));
    auto held = stuck.start("step", {Val::u32(1)});
    auto ran = stuck.instance->run_until(held);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), kDeadlock);

    ASSERT_TRUE(g.call("release"));
    ASSERT_TRUE(g.instance->run_until(a));
    EXPECT_EQ(g.number("trace"), 135u);
}

TEST(AsyncRuntime, TimersCompleteAfterTheirDelayInDeadlineOrder) {
    Tasks g;
    const auto began = Clock::now();
    // Far apart, so a loaded machine starting the second nap late keeps the order.
    auto slow = g.start("nap", {Val::u32(150)});
    auto fast = g.start("nap", {Val::u32(30)});
    ASSERT_TRUE(g.instance->run_until([&] { return slow.done() && fast.done(); }));
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(150));
    EXPECT_EQ((*slow.result())->as_unsigned(), 150u);
    EXPECT_EQ((*fast.result())->as_unsigned(), 30u);
    EXPECT_EQ(g.number("c-trace"), 3u * 10 + 15);  // the 30 ms nap finished first
    // One sleep per deadline, give or take an early wake-up: no spinning.
    const auto stats = g.instance->loop_stats();
    EXPECT_GE(stats.sleeps, 2u);
    EXPECT_LE(stats.sleeps, 4u);
    EXPECT_EQ(stats.wakeups, stats.sleeps);
}

TEST(AsyncRuntime, AHostAnswerThatIsReadyAtOnceNeedsNoSubtask) {
    Tasks g;
    auto got = g.call("nap", {Val::u32(0)});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ((*got)->as_unsigned(), 0u);
    EXPECT_EQ(g.instance->loop_stats().sleeps, 0u);
}

TEST(AsyncRuntime, ASyncLoweredCallOfAnAsyncCalleeWaitsOnItsTimer) {
    Tasks g;
    auto got = g.call("sync-nap", {Val::u32(20)});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ((*got)->as_unsigned(), 20u);
    EXPECT_GE(g.instance->loop_stats().sleeps, 1u);
}

TEST(AsyncRuntime, CancellingASubtaskOfAnotherComponent) {
    Tasks g;
    auto got = g.call("cancel-park");
    ASSERT_TRUE(got) << got.error().message();
    // park() started (1), and its cancellation was delivered and confirmed by task.cancel
    // before it returned (4).
    EXPECT_EQ((*got)->as_unsigned(), 14u);
    EXPECT_EQ(g.instance->tasks(), 0u);
}

TEST(AsyncRuntime, ANestedWaitThatNothingCanMeetFailsWithTheNoProgressText) {
    Tasks g;
    auto got = g.call("block");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kDeadlock);
    EXPECT_TRUE(g.instance->locked());
}

TEST(AsyncRuntime, ANestedWaitThatOnlyATaskBeneathCouldMeetFailsWithTheNoProgressText) {
    // nap-open naps, then opens the gate that gate-wait parks behind.
    {
        Tasks g;
        auto waiting = g.start("gate-wait");
        auto opened = g.call("nap-open", {Val::u32(10)});
        ASSERT_TRUE(opened) << opened.error().message();
        auto ran = g.instance->run_until(waiting);
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_EQ(g.number("c-trace"), 19u);  // the nap's 1, then the gate's 9
    }
    // The waiter yields, so nap-open's wait runs it: its own wait for the gate sits above
    // nap-open, which holds the answer but resumes only once that wait has returned.
    Tasks g;
    auto waiter = g.start("waiter");
    auto got = g.call("nap-open", {Val::u32(30)});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kDeadlock);
    EXPECT_FALSE(waiter.done());
    EXPECT_TRUE(g.instance->locked());
}

TEST(AsyncRuntime, NestedWaitsBeyondTheStackBudgetTrap) {
    // Deeper guest frames leave less stack to a wait at the bottom; somewhere between a
    // shallow call (no progress) and V8's own overflow the wait refuses with its text.
    auto outcome = [](uint32_t depth) {
        Tasks g;
        auto got = g.call("deep", {Val::u32(depth)});
        return got ? std::string("returned") : got.error().message();
    };
    ASSERT_EQ(outcome(0), kDeadlock);
    uint32_t low = 0, high = 1;
    while (outcome(high) == kDeadlock) {
        low = high;
        high *= 2;
        ASSERT_LT(high, 1u << 22) << "the wait never ran short of stack";
    }
    while (high - low > 1) {
        const uint32_t mid = low + (high - low) / 2;
        (outcome(mid) == kDeadlock ? low : high) = mid;
    }
    EXPECT_EQ(outcome(high), "nested waits exhausted the guest stack budget");
}

TEST(AsyncRuntime, TrapRulesFailTheCallAndLockTheInstance) {
    struct Case {
        const char* name;
        const char* text;
        const char* before = nullptr;  // an async export to start first
    };
    const Case cases[] = {
        {"exit-early", "async task exited without returning a value"},
        {"return-twice", "task.return called after the task already returned"},
        {"bad-code", "unsupported callback code"},
        {"sync-block", "cannot block a synchronous task before returning"},
        {"drop-global", "cannot drop waitable set with waiters", "wait-global"},
        {"join-unknown", "unknown handle index 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tasks g;
        if (c.before) (void)g.start(c.before);
        auto got = g.call(c.name);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.text);
        EXPECT_TRUE(g.instance->locked());
        auto later = g.call("state");
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().message(), "cannot enter component instance");
    }
}

TEST(AsyncRuntime, AnEmptyWaitIsStuckButAPendingTimerIsNot) {
    Tasks g;
    auto waiting = g.start("wait-global");
    auto ran = g.instance->run_until(waiting);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), kDeadlock);
    EXPECT_FALSE(waiting.result());

    Tasks napping;
    auto nap = napping.start("nap", {Val::u32(50)});
    ASSERT_TRUE(napping.instance->run_until(nap));
    EXPECT_EQ((*nap.result())->as_unsigned(), 50u);
}

TEST(AsyncRuntime, InstancesRunTheirLoopsOnTwoThreadsAtOnce) {
    // Both guests must be inside their calls at the same time to pass the barrier, then
    // both sleep in their own loops.
    std::barrier meet(2);
    auto run = [&](uint32_t* out) {
        Tasks g([&] { meet.arrive_and_wait(); });
        auto got = g.call("nap", {Val::u32(20)});
        *out = got && *got ? (*got)->as_unsigned() : 0;
    };
    uint32_t a = 0, b = 0;
    std::thread first(run, &a), second(run, &b);
    first.join();
    second.join();
    EXPECT_EQ(a, 20u);
    EXPECT_EQ(b, 20u);
}

}  // namespace
}  // namespace orvane::plugin_host
