// Stackful tasks on a hand-written guest (guests/stackful.wat): each waits with its own stack,
// so several run at once in one instance, sync exports barge in while they wait, a trap after
// a wait ends the call, and an instance that goes while one still waits unwinds it.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"

namespace orvane::plugin_host {
namespace {

using component::Val;
using Clock = std::chrono::steady_clock;

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Host state of the calling thread, as a host import sees it.
thread_local int t_mark = 0;

struct Stackful {
    Stackful() {
        using component::FunctionType;
        using component::ValueType;
        const auto u32 = ValueType::primitive(component::TypeKind::U32);
        component::Linker linker;
        EXPECT_TRUE(linker.define_instance("host"));
        EXPECT_TRUE(linker.define_func(
            "host", "log", FunctionType{{{"v", u32}}, nullptr, false},
            component::HostFunction([this](component::HostCall&, std::vector<Val>& args)
                                        -> std::expected<std::optional<Val>, Error> {
                logged.push_back(uint32_t(args.at(0).as_unsigned()));
                log_threads.push_back(std::this_thread::get_id());
                log_marks.push_back(t_mark);
                return std::nullopt;
            })));
        EXPECT_TRUE(linker.define_func(
            "host", "sleep", FunctionType{{{"ms", u32}}, nullptr, true},
            component::AsyncHostFunction([](component::HostCall& call, std::vector<Val>& args)
                                             -> std::expected<component::HostAnswer, Error> {
                const auto ms = std::chrono::milliseconds(uint32_t(args.at(0).as_unsigned()));
                return component::HostAnswer{std::nullopt, call.instance.timer(Clock::now() + ms)};
            })));
        auto store = host().engine()->new_store();
        if (!store) throw std::runtime_error(store.error().message());
        auto made = component::Instance::make(compiled_guest("stackful")->shared_component(),
                                              linker, std::move(*store), table);
        if (!made) throw std::runtime_error(made.error().chain());
        instance = std::move(*made);
    }

    component::PendingCall start(const std::string& name, std::vector<Val> args = {}) {
        auto f = instance->func(name);
        if (!f) throw std::runtime_error("no export " + name);
        auto pending = instance->start(*f, args);
        if (!pending) throw std::runtime_error(pending.error().message());
        return *pending;
    }

    std::vector<uint32_t> logged;
    std::vector<std::thread::id> log_threads;
    std::vector<int> log_marks;
    component::HandleTable table;
    std::unique_ptr<component::Instance> instance;
};

// The engine's own threads start with its first use.
size_t settled_thread_count() {
    { Stackful warm; }
    return thread_count();
}

TEST(Stackful, TasksOfOneInstanceWaitAtOnceAndEndInTheOrderTheirWaitsEnd) {
    Stackful g;
    auto slow = g.start("nap", {Val::u32(60)});
    auto quick = g.start("nap", {Val::u32(5)});
    // Both entered before either's wait ended: no task holds the instance while it waits.
    EXPECT_EQ(g.logged, (std::vector<uint32_t>{60, 5}));
    EXPECT_FALSE(slow.done());
    EXPECT_FALSE(quick.done());
    EXPECT_EQ(g.instance->tasks(), 2u);
    ASSERT_TRUE(g.instance->run_until(slow));
    EXPECT_EQ(g.logged, (std::vector<uint32_t>{60, 5, 1005, 1060}));
    EXPECT_EQ((*quick.result())->as_unsigned(), 5u);
    EXPECT_EQ((*slow.result())->as_unsigned(), 60u);
    EXPECT_EQ(g.instance->tasks(), 0u);
}

TEST(Stackful, ASyncExportBargesInWhileATaskYields) {
    Stackful g;
    auto spin = g.start("spin");
    EXPECT_FALSE(spin.done());
    auto poke = g.instance->func("poke");
    ASSERT_TRUE(poke);
    auto poked = g.instance->call(*poke, {});
    ASSERT_TRUE(poked) << poked.error().message();
    ASSERT_TRUE(g.instance->run_until(spin));
    auto yields = spin.result();
    ASSERT_TRUE(yields) << yields.error().message();
    EXPECT_GE((*yields)->as_unsigned(), 1u);
}

TEST(Stackful, ATrapAfterAWaitEndsTheCallAndLocksTheInstance) {
    const size_t before = settled_thread_count();
    {
        Stackful g;
        auto call = g.start("nap-trap", {Val::u32(1)});
        EXPECT_FALSE(call.done());
        auto ran = g.instance->run_until(call);
        ASSERT_FALSE(ran);
        EXPECT_NE(ran.error().message().find("unreachable"), std::string::npos)
            << ran.error().message();
        EXPECT_TRUE(g.instance->locked());
        auto again = g.instance->start(*g.instance->func("nap"), std::vector<Val>{Val::u32(1)});
        EXPECT_FALSE(again);
    }
    EXPECT_EQ(thread_count(), before);
}

// The host's per-thread state goes with the guest onto the task's own thread, each time it
// takes the turn, as the handing thread has it then.
TEST(Stackful, TheHostsThreadStateFollowsTheTaskOntoItsThread) {
    static const bool registered = [] {
        component::carry_thread_state(
            [] { return std::function<void()>([mark = t_mark] { t_mark = mark; }); });
        return true;
    }();
    ASSERT_TRUE(registered);
    Stackful g;
    t_mark = 7;
    auto call = g.start("nap", {Val::u32(1)});
    ASSERT_EQ(g.log_threads.size(), 1u);
    EXPECT_NE(g.log_threads[0], std::this_thread::get_id());
    t_mark = 8;
    ASSERT_TRUE(g.instance->run_until(call));
    ASSERT_EQ(g.log_threads.size(), 2u);
    EXPECT_EQ(g.log_threads[0], g.log_threads[1]);
    EXPECT_EQ(g.log_marks, (std::vector<int>{7, 8}));
    t_mark = 0;
}

// Ten tasks wait on an hour's timer when the instance goes: each unwinds, nothing hangs, and
// their threads are gone with it.
TEST(Stackful, AnInstanceThatGoesUnwindsTheTasksStillWaiting) {
    const size_t before = settled_thread_count();
    {
        Stackful g;
        std::vector<component::PendingCall> calls;
        for (int i = 0; i < 10; ++i)
            calls.push_back(g.start("nap", {Val::u32(3'600'000)}));
        EXPECT_EQ(g.instance->tasks(), 10u);
        EXPECT_EQ(thread_count(), before + 10);
        g.instance.reset();
        for (const auto& c : calls)
            EXPECT_FALSE(c.done() && c.result());
    }
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace orvane::plugin_host
