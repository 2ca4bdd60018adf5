// One blocking_stat round trip on a trivial guest (its stat fills a 192-byte answer and
// returns it) and the host's share of it. The guest's own time is that of an equivalent
// call that does no host work: a core export of the engine test guest that fills 192
// bytes of its memory, called straight through the engine on a store entered once, so
// that only the guest's code and the engine's own crossing count. The host's share is the
// round trip less that: the store lock and entry, the watchdog, the budget clock, the
// canonical ABI's lowering, the task and the typed lift of the result.
// The sides take turns in blocks of calls; the figures are the medians over all rounds of
// wall and processor time per call, with the load before and after. Beside them, the same
// call under the bare store lock, with no watchdog and the direct call's own arguments and
// reader, gives the share of the blocking call's frame around it: the watchdog, the budget
// clock, the thread's kept arguments and reader, and the result's wrapping.
//   guest_calls_bench [--rounds N]
//   guest_calls_bench --only-stats N   N round trips and nothing else, for a profiler
//   guest_calls_bench --only-fills N   N bare fills the same way
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "../support/compare.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/plugin_host/vfs/typed_lift.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"
#include "orvane/plugin_host/wit/codec.hpp"

using namespace orvane::plugin_host;
namespace bench = orvane::bench;

namespace {

constexpr int kCalls = 100'000;
constexpr int32_t kAnswerBytes = 192;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "guest_calls_bench: {}\n", what);
    std::exit(1);
}

double ns_per_call(double ms) {
    return ms * 1e6 / kCalls;
}

// The engine test guest's `fill`, the stand-in for the guest's own part of a stat.
struct BareGuest {
    std::shared_ptr<const wasm::Module> module;
    std::unique_ptr<wasm::Store> store;
    wasm::Func fill;
    std::vector<wasm::Value> args;

    explicit BareGuest(wasm::Engine& engine) {
        std::ifstream in(ORVANE_ENGINE_WASM, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        auto compiled = engine.compile(bytes);
        if (!compiled) die(compiled.error().message());
        module = std::move(*compiled);
        store = *engine.new_store();
        // Its host imports are never called by `fill`.
        std::vector<wasm::Import> imports;
        for (const wasm::ImportType& i : module->info().imports) {
            wasm::Func f = store->new_host_func(
                i.type.func,
                [](wasm::Store&, auto, auto) -> std::expected<void, Error> { return {}; });
            imports.push_back({i.module, i.name, {wasm::ExternKind::Func, f.index}});
        }
        auto instance = store->instantiate(*module, imports);
        if (!instance) die(instance.error().message());
        fill = store->get_export(*instance, "fill")->func();
        auto buffer = store->call(store->get_export(*instance, "buffer")->func(), {});
        if (!buffer) die(buffer.error().message());
        args = {buffer->at(0), wasm::Value::from_i32(kAnswerBytes), wasm::Value::from_i32(0)};
    }

    void calls() {
        wasm::EnteredStore entered(*store);
        std::vector<wasm::Value> results;
        for (int i = 0; i < kCalls; ++i)
            if (!store->call_into(fill, args, results)) die("fill failed");
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    int only_stats = 0;
    int only_fills = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--only-stats") only_stats = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--only-fills") only_fills = std::atoi(argv[++i]);
    }

    auto host = PluginHost::make();
    if (!host) die(host.error().message());
    auto plugin = host->compile(ORVANE_WORLD_WASM);
    if (!plugin) die(plugin.error().message());
    auto made = new_plugin_instance(*host, *plugin);
    if (!made) die(made.error().message());
    auto p = *made;
    const auto& rt = p->bindings().filesystem.stat.type().params[0].type->rt;
    const wit::Borrow<wit::FsDescriptorResource> d{p->state().table.add_own(rt, 1)};
    if (only_stats > 0) {
        for (int i = 0; i < only_stats; ++i) {
            auto r = vfs::guest_runtime::blocking_stat(p, d);
            if (!r || !*r) die("blocking_stat failed");
        }
        return 0;
    }
    BareGuest guest(*host->engine());
    if (only_fills > 0) {
        for (int i = 0; i < only_fills; i += kCalls)
            guest.calls();
        return 0;
    }

    const auto stats = [&] {
        for (int i = 0; i < kCalls; ++i) {
            auto r = vfs::guest_runtime::blocking_stat(p, d);
            if (!r || !*r) die("blocking_stat failed");
        }
    };
    const std::vector<component::Val> args = {
        wit::Wit<vfs::guest_runtime::DescriptorRef>::to_val(d)};
    const auto bare_stats = [&] {
        for (int i = 0; i < kCalls; ++i) {
            auto guard = p->acquire_store();
            if (!guard) die("lock");
            auto reader =
                std::make_shared<vfs::typed_lift::Reader<vfs::guest_runtime::TypedStat>>();
            // The way a blocking call of a sync export takes, less the watchdog.
            auto called = p->instance().call_direct(p->bindings().filesystem.stat, args, reader);
            if (!called) die("stat failed");
            if (!reader->value() || !*reader->value()) die("stat result");
        }
    };

    bench::print_load("before");
    const bench::Comparison round_trip = bench::compare(rounds, stats, [&] { guest.calls(); });
    const bench::Comparison watchdog = bench::compare(rounds, stats, bare_stats);
    bench::print_load("after");

    fmt::print("{} rounds of {} calls a side; per call:\n", rounds, kCalls);
    fmt::print("blocking_stat round trip           {:7.0f} ns wall  {:7.0f} ns cpu\n",
               ns_per_call(round_trip.ours_ms), ns_per_call(round_trip.ours_cpu_ms));
    fmt::print("the guest's own part (bare fill)   {:7.0f} ns wall  {:7.0f} ns cpu\n",
               ns_per_call(round_trip.reference_ms), ns_per_call(round_trip.reference_cpu_ms));
    fmt::print("under the bare store lock          {:7.0f} ns wall  {:7.0f} ns cpu\n",
               ns_per_call(watchdog.reference_ms), ns_per_call(watchdog.reference_cpu_ms));
    fmt::print("the call's frame (watchdog, ...)   {:7.0f} ns wall  {:7.0f} ns cpu\n",
               ns_per_call(watchdog.ours_ms - watchdog.reference_ms),
               ns_per_call(watchdog.ours_cpu_ms - watchdog.reference_cpu_ms));
    bench::report_value("the host's share, wall",
                        ns_per_call(round_trip.ours_ms - round_trip.reference_ms), "ns", 1000);
    bench::report_value("the host's share, cpu",
                        ns_per_call(round_trip.ours_cpu_ms - round_trip.reference_cpu_ms), "ns",
                        1000);
    return 0;
}
