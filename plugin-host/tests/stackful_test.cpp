// Stackful tasks on a hand-written guest (guests/stackful.wat): each waits with its own stack,
// so several run at once in one instance, sync exports barge in while they wait, a trap after
// a wait ends the call, and an instance that goes while one still waits unwinds it.

#include <gtest/gtest.h>

#include <filesystem>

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
