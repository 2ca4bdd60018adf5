// FNV-1a over 10 MiB in a guest against the same C built natively, the cost of a
// host -> guest call and of a host -> guest -> host round trip, and of a concurrent call of
// a callback-lifted component export that returns at once. Prints the ratios.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fnv1a.h"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

using namespace orvane::plugin_host::wasm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kBytes = 10 * 1024 * 1024;

template <class F>
double best_seconds(int rounds, F&& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "wasm_bench: {}\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    std::ifstream in(ORVANE_GUEST_WASM, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    auto engine = Engine::make();
    if (!engine) die(engine.error().message());
    auto module = (*engine)->compile(bytes);
    if (!module) die(module.error().message());
    auto store = *(*engine)->new_store();

    uint64_t host_calls = 0;
    std::vector<Import> imports;
    for (const char* name : {"i32", "i64", "f32", "f64", "mixed", "fail", "noop"}) {
        const auto& wanted =
            std::find_if((*module)->info().imports.begin(), (*module)->info().imports.end(),
                         [&](const ImportType& i) { return i.name == name; })
                ->type.func;
        Func f = store->new_host_func(
            wanted,
            [&host_calls](Store&, auto, auto) -> std::expected<void, orvane::plugin_host::Error> {
                ++host_calls;
                return {};
            });
        imports.push_back({"host", name, {ExternKind::Func, f.index}});
    }
    auto instance = store->instantiate(**module, imports);
    if (!instance) die(instance.error().message());
    auto func = [&](const char* name) { return store->get_export(*instance, name)->func(); };
    Memory memory = store->get_export(*instance, "memory")->memory();

    // The data: 10 MiB of a fixed pattern, in the guest's memory and in a host buffer.
    auto pages = store->memory_grow(memory, kBytes / 65536 + 1);
    if (!pages) die(pages.error().message());
    const int32_t base = int32_t(*pages * 65536);
    std::vector<unsigned char> native(kBytes);
    for (int32_t i = 0; i < kBytes; ++i)
        native[i] = (unsigned char)(i * 131 + (i >> 9));
    std::memcpy(store->memory_data(memory).data() + base, native.data(), kBytes);

    const std::vector<Value> args{Value::from_i32(base), Value::from_i32(kBytes)};
    uint32_t guest_hash = 0, native_hash = 0;
    Func fnv = func("fnv1a");
    for (int i = 0; i < 5; ++i)
        store->call(fnv, args);  // let the engine tier up
    const double guest =
        best_seconds(15, [&] { guest_hash = uint32_t(store->call(fnv, args)->at(0).i32); });
    const double host = best_seconds(15, [&] {
        native_hash = fnv1a_bytes(native.data(), kBytes);
        asm volatile("" : : "r"(native_hash) : "memory");
    });
    if (guest_hash != native_hash)
        die(fmt::format("hashes differ: {:08x} {:08x}", guest_hash, native_hash));

    constexpr int kCalls = 200'000;
    Func noop = func("noop");
    Func round_trip = func("call_noop");
    for (int i = 0; i < 10'000; ++i)
        store->call(round_trip, {});
    const double to_guest = best_seconds(5, [&] {
        for (int i = 0; i < kCalls; ++i)
            store->call(noop, {});
    });
    const double there_and_back = best_seconds(5, [&] {
        for (int i = 0; i < kCalls; ++i)
            store->call(round_trip, {});
    });

    // Every plug-in file-system call takes this path: start, task.return, exit.
    namespace component = orvane::plugin_host::component;
    auto plugin_host = orvane::plugin_host::PluginHost::make();
    if (!plugin_host) die(plugin_host.error().message());
    std::ifstream ping_in(ORVANE_PING_WASM, std::ios::binary);
    std::vector<uint8_t> ping_bytes{std::istreambuf_iterator<char>(ping_in),
                                    std::istreambuf_iterator<char>()};
    auto compiled = plugin_host->compile_bytes(ping_bytes);
    if (!compiled) die(compiled.error().message());
    component::Linker linker;
    component::HandleTable table;
    auto ping_store = plugin_host->engine()->new_store();
    if (!ping_store) die(ping_store.error().message());
    auto ping_instance = component::Instance::make((*compiled)->shared_component(), linker,
                                                   std::move(*ping_store), table);
    if (!ping_instance) die(ping_instance.error().message());
    component::Instance& pinged = **ping_instance;
    const component::Func ping = *pinged.func("ping");
    auto concurrent_call = [&] {
        auto pending = pinged.start(ping, {});
        if (!pending || !pending->done()) die("the ping call did not return at once");
        asm volatile("" : : "r"(pending->result()->has_value()) : "memory");
    };
    for (int i = 0; i < 10'000; ++i)
        concurrent_call();
    const double concurrent = best_seconds(5, [&] {
        for (int i = 0; i < kCalls; ++i)
            concurrent_call();
    });

    fmt::print("fnv1a 10 MiB: guest {:.2f} ms, native {:.2f} ms, ratio {:.2f} (target <= 1.3)\n",
               guest * 1e3, host * 1e3, guest / host);
    fmt::print("host -> guest call: {:.0f} ns\n", to_guest / kCalls * 1e9);
    fmt::print("host -> guest -> host round trip: {:.0f} ns (target < 2000)\n",
               there_and_back / kCalls * 1e9);
    fmt::print("concurrent call of a callback export (task.return, exit): {:.0f} ns (target < 2000)\n",
               concurrent / kCalls * 1e9);
    return 0;
}
