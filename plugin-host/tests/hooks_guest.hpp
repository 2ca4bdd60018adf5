#pragma once

// Instances of the guests/world_hooks.c plug-in: the whole world, plus a host hook the test
// decides (`poke` answers at once, `wait` answers when the test resolves it), and a driver
// that makes one export act first: spin, trap, poke, sleep or wait.

#include <functional>
#include <memory>
#include <mutex>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"

namespace orvane::plugin_host {

enum class Act : uint32_t { Nothing, Spin, Trap, Poke, SleepLoop, SleepOnce, HostWait };

// What the hook does; one per test process at a time.
struct Hooks {
    std::function<uint32_t(component::HostCall&, uint32_t)> poke = [](auto&, uint32_t n) {
        return n;
    };
    std::function<std::shared_ptr<component::Completion>(component::HostCall&, uint32_t)> wait;
};

inline Hooks& hooks() {
    static Hooks h;
    return h;
}

// The world's linker with the hook beside it; built once.
inline const component::Linker& hooked_linker() {
    static const std::unique_ptr<component::Linker> linker = [] {
        using component::FunctionType;
        using component::TypeKind;
        using component::Val;
        using component::ValueType;
        auto l = build_plugin_linker();
        const auto u32 = ValueType::primitive(TypeKind::U32);
        (void)l->define_instance("test:hooks/hook");
        (void)l->define_func(
            "test:hooks/hook", "poke", FunctionType{{{"n", u32}}, u32, false},
            component::HostFunction([](component::HostCall& call, std::vector<Val>& args)
                                        -> std::expected<std::optional<Val>, Error> {
                const uint32_t n = uint32_t(args.at(0).as_unsigned());
                Val out;
                out.kind = TypeKind::U32;
                out.bits = hooks().poke(call, n);
                return out;
            }));
        (void)l->define_func(
            "test:hooks/hook", "wait", FunctionType{{{"n", u32}}, nullptr, true},
            component::AsyncHostFunction([](component::HostCall& call, std::vector<Val>& args)
                                             -> std::expected<component::HostAnswer, Error> {
                const uint32_t n = uint32_t(args.at(0).as_unsigned());
                if (!hooks().wait) return component::HostAnswer{};
                return component::HostAnswer{std::nullopt, hooks().wait(call, n)};
            }));
        return l;
    }();
    return *linker;
}

inline std::shared_ptr<const CompiledPlugin> hooks_plugin() {
    static const auto plugin = compiled_guest("world_hooks");
    return plugin;
}

inline std::shared_ptr<PluginInner> hooked_instance(const PluginHost& with = host()) {
    auto made = new_plugin_instance(with, hooked_linker(), hooks_plugin());
    if (!made) throw std::runtime_error(made.error().chain());
    return *made;
}

// Tells the instance's guest what `export_name` does first from now on.
inline void behave(PluginInner& p, const std::string& export_name, Act act, uint32_t arg = 0) {
    auto f = p.instance().func("test:hooks/driver", "behave");
    if (!f) throw std::runtime_error("no driver");
    std::vector<component::Val> args = {component::Val::string(export_name),
                                        wit::Wit<uint32_t>::to_val(uint32_t(act)),
                                        wit::Wit<uint32_t>::to_val(arg)};
    auto r = p.instance().call(*f, args);
    if (!r) throw std::runtime_error("behave: " + r.error().message());
}

// A descriptor handle of the guest's resource type, whose rep the guest ignores.
inline wit::Borrow<wit::FsDescriptorResource> some_descriptor(PluginInner& p) {
    const auto& rt = p.bindings().filesystem.get_flags.type().params[0].type->rt;
    return {p.state().table.add_own(rt, 1)};
}

}  // namespace orvane::plugin_host
