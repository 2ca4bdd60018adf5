// One blocking_stat round trip on a trivial guest (its stat answers at once): the whole
// blocking call, with the store lock, the watchdog armed and the budget clock switched at
// every boundary, beside the same call of the export under the bare lock with no watchdog.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "../support/compare.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/plugin_host/wit/codec.hpp"

using namespace orvane::plugin_host;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 200'000;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "guest_calls_bench: {}\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    auto host = PluginHost::make();
    if (!host) die(host.error().message());
    auto plugin = host->compile(ORVANE_WORLD_WASM);
    if (!plugin) die(plugin.error().message());
    auto made = new_plugin_instance(*host, *plugin);
    if (!made) die(made.error().message());
    auto p = *made;
    const auto& rt = p->bindings().filesystem.stat.type().params[0].type->rt;
    const wit::Borrow<wit::FsDescriptorResource> d{p->state().table.add_own(rt, 1)};

    const auto armed = orvane::bench::median_cost(11, [&] {
        for (int i = 0; i < kCalls; ++i) {
            auto r = vfs::guest_runtime::blocking_stat(p, d);
            if (!r || !*r) die("blocking_stat failed");
        }
    });
    const std::vector<component::Val> args = {
        wit::Wit<vfs::guest_runtime::DescriptorRef>::to_val(d)};
    const auto bare = orvane::bench::median_cost(11, [&] {
        for (int i = 0; i < kCalls; ++i) {
            auto guard = p->acquire_store();
            if (!guard) die("lock");
            auto pending = p->instance().start(p->bindings().filesystem.stat, args);
            if (!pending || !p->instance().run_until(*pending)) die("stat failed");
            auto r = wit::Wit<vfs::guest_runtime::TypedStat>::from_val(*pending->result().value());
            if (!r || !*r) die("stat result");
        }
    });
    fmt::print("blocking_stat round trip, watchdog armed: {:.0f} ns (cpu {:.0f} ns)\n",
               armed.wall / kCalls * 1e9, armed.cpu / kCalls * 1e9);
    fmt::print("the same call under the bare store lock, no watchdog: {:.0f} ns (cpu {:.0f} ns)\n",
               bare.wall / kCalls * 1e9, bare.cpu / kCalls * 1e9);
    fmt::print("the watchdog's share: {:.0f} ns\n", (armed.wall - bare.wall) / kCalls * 1e9);
    return 0;
}
