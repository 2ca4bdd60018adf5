// FNV-1a over 10 MiB in a guest against the same C built natively, the cost of a
// host -> guest call and of a host -> guest -> host round trip (each alone, and in a burst
// with the store entered once, which has the 1 µs target), and of a concurrent call of
// a callback-lifted component export that returns at once, and 64 MiB through a stream<u8>
// from a guest to a host consumer and from a host producer to a guest, each beside a
// memcpy of the same size. Prints the ratios.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "fnv1a.h"
#include "../support/compare.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

using namespace orvane::plugin_host::wasm;
using Clock = std::chrono::steady_clock;

namespace {

// Signed 32-bit because it goes to the guest as an i32. The value is exactly 160 pages of 64 KiB.
constexpr int32_t kBytes = 10 * 1024 * 1024;

// Ends the whole run with status 1, since figures taken after a failed step would mean nothing.
// Being noreturn, it lets callers use the result right after their check.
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
    // One stub per import name. Its type is copied from the module's own import list, so the
    // signatures agree without being spelled out here.
    for (const char* name : {"i32", "i64", "f32", "f64", "mixed", "fail", "noop"}) {
        const auto& wanted =
            std::find_if((*module)->info().imports.begin(), (*module)->info().imports.end(),
                         [&](const ImportType& i) { return i.name == name; })
                ->type.func;
        // The same body serves each signature: it ignores arguments and results and only bumps a
        // counter, so a round trip costs little beyond the crossing itself.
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
    // Looks the export up by name and unwraps it unchecked, so a name passed here must be a
    // function the guest exports.
    auto func = [&](const char* name) { return store->get_export(*instance, name)->func(); };
    Memory memory = store->get_export(*instance, "memory")->memory();

    // The data: 10 MiB of a fixed pattern, in the guest's memory and in a host buffer.
    auto pages = store->memory_grow(memory, kBytes / 65536 + 1);
    if (!pages) die(pages.error().message());
    // Growing returns the old size in pages, so the data starts where the memory used to end and
    // overwrites nothing the guest already had. With 2 pages before, base is 131072 and the data
    // ends at 10616832, inside the 161 added pages.
    const int32_t base = int32_t(*pages * 65536);
    std::vector<unsigned char> native(kBytes);
    // The shifted term changes the pattern every 512 bytes, so it doesn't simply repeat every 256:
    // byte 0 is 0, byte 512 is 1. The largest product, 10485759 * 131, still fits in an int32_t.
    for (int32_t i = 0; i < kBytes; ++i)
        native[i] = (unsigned char)(i * 131 + (i >> 9));
    // The data pointer is fetched only now because growing a linear memory may move it; one taken
    // before the growth could dangle.
    std::memcpy(store->memory_data(memory).data() + base, native.data(), kBytes);

    const std::vector<Value> args{Value::from_i32(base), Value::from_i32(kBytes)};
    uint32_t guest_hash = 0, native_hash = 0;
    Func fnv = func("fnv1a");
    for (int i = 0; i < 5; ++i)
        store->call(fnv, args);  // let the engine tier up
    // The guest hands back a signed i32; the cast gives the same bits as unsigned, comparable with
    // the native hash.
    const orvane::bench::Seconds guest =
        orvane::bench::median_cost(11, [&] { guest_hash = uint32_t(store->call(fnv, args)->at(0).i32); });
    const orvane::bench::Seconds host = orvane::bench::median_cost(11, [&] {
        native_hash = fnv1a_bytes(native.data(), kBytes);
        // Makes the hash look used and memory look changed, so the compiler can neither drop the
        // native loop nor reuse one result for all runs.
        asm volatile("" : : "r"(native_hash) : "memory");
    });
    // Equal hashes show that both sides went over the same bytes; without that the ratio would
    // compare different work.
    if (guest_hash != native_hash)
        die(fmt::format("hashes differ: {:08x} {:08x}", guest_hash, native_hash));

    // Each call alone, and calls in a burst with the store entered once (as under a plug-in's
    // store lock); the median of several blocks, in ns per call.
    constexpr int kCalls = 200'000;
    constexpr int kBlocks = 9;
    Func noop = func("noop");
    Func round_trip = func("call_noop");
    for (int i = 0; i < 10'000; ++i)
        store->call(round_trip, {});
    // One result vector is lent to all the calls below, so the timed loops don't construct a new
    // one per call.
    std::vector<Value> reused;
    // Times blocks of kCalls calls and turns milliseconds per block into nanoseconds per call: a
    // 30 ms block gives 30 * 1e6 / 200000 = 150 ns.
    auto per_call_ns = [&](Func f, bool burst) {
        std::vector<double> blocks;
        for (int b = 0; b < kBlocks; ++b) {
            blocks.push_back(orvane::bench::time_ms([&] {
                // Built inside the timed lambda and destroyed at its end, so a burst pays for
                // entering and leaving once, spread over 200,000 calls. Left empty, it does
                // nothing and each call stands alone.
                std::optional<EnteredStore> entered;
                if (burst) entered.emplace(*store);
                for (int i = 0; i < kCalls; ++i)
                    if (!store->call_into(f, {}, reused)) die("the call failed");
            }) * 1e6 / kCalls);
        }
        return orvane::bench::median(blocks);
    };
    const double to_guest = per_call_ns(noop, false);
    const double to_guest_burst = per_call_ns(noop, true);
    const double there_and_back = per_call_ns(round_trip, false);
    const double there_and_back_burst = per_call_ns(round_trip, true);
    // Handles must not pile up across calls, in a burst or not.
    const long rss_before = orvane::bench::rss_kib();
    // Two passes of 2 million give the 4 million calls named in the output. The baseline is read
    // after the timed calls, so memory they already claimed isn't counted as growth.
    for (bool burst : {false, true}) {
        std::optional<EnteredStore> entered;
        if (burst) entered.emplace(*store);
        for (int i = 0; i < 2'000'000; ++i)
            if (!store->call_into(round_trip, {}, reused)) die("the call failed");
    }
    const long rss_growth = orvane::bench::rss_kib() - rss_before;

    // Every plug-in file-system call takes this path: start, task.return, exit.
    namespace component = orvane::plugin_host::component;
    // The components are compiled by this host, so their stores must come from its engine and not
    // from the one made above; a module and its store have to share an engine.
    auto plugin_host = orvane::plugin_host::PluginHost::make();
    if (!plugin_host) die(plugin_host.error().message());
    std::ifstream ping_in(ORVANE_PING_WASM, std::ios::binary);
    std::vector<uint8_t> ping_bytes{std::istreambuf_iterator<char>(ping_in),
                                    std::istreambuf_iterator<char>()};
    auto compiled = plugin_host->compile_bytes(ping_bytes);
    if (!compiled) die(compiled.error().message());
    component::Linker linker;
    // Shared by the ping instance and every stream instance made below.
    component::HandleTable table;
    auto ping_store = plugin_host->engine()->new_store();
    if (!ping_store) die(ping_store.error().message());
    // The store moves into the instance here, so ping_store must not be used afterwards.
    auto ping_instance = component::Instance::make((*compiled)->shared_component(), linker,
                                                   std::move(*ping_store), table);
    if (!ping_instance) die(ping_instance.error().message());
    component::Instance& pinged = **ping_instance;
    const component::Func ping = *pinged.func("ping");
    auto concurrent_call = [&] {
        auto pending = pinged.start(ping, {});
        // Nothing here would drive a call that is still pending, and timing only its start would
        // flatter the figure, so anything but an immediate finish ends the run.
        if (!pending || !pending->done()) die("the ping call did not return at once");
        asm volatile("" : : "r"(pending->result()->has_value()) : "memory");
    };
    for (int i = 0; i < 10'000; ++i)
        concurrent_call();
    const orvane::bench::Seconds concurrent = orvane::bench::median_cost(11, [&] {
        for (int i = 0; i < kCalls; ++i)
            concurrent_call();
    });

    // 64 MiB through stream<u8>, in 64 KiB guest writes and reads.
    constexpr size_t kStreamed = 64u << 20;
    constexpr uint32_t kChunk = 64u << 10;
    std::ifstream streams_in(ORVANE_STREAMS_WASM, std::ios::binary);
    std::vector<uint8_t> streams_bytes{std::istreambuf_iterator<char>(streams_in),
                                       std::istreambuf_iterator<char>()};
    auto streams_compiled = plugin_host->compile_bytes(streams_bytes);
    if (!streams_compiled) die(streams_compiled.error().message());
    component::Linker stream_linker;
    (void)stream_linker.define_instance("host");
    const auto u32 = component::ValueType::primitive(component::TypeKind::U32);
    const auto u8 = component::ValueType::primitive(component::TypeKind::U8);
    const auto byte_stream = component::ValueType::stream(u8);
    (void)stream_linker.define_func(
        "host", "log", component::FunctionType{{{"v", u32}}, nullptr, false},
        component::HostFunction(
            [](component::HostCall&, std::vector<component::Val>&)
                -> std::expected<std::optional<component::Val>, orvane::plugin_host::Error> {
                return std::nullopt;
            }));
    (void)stream_linker.define_func(
        "host", "source",
        component::FunctionType{{},
                                component::ValueType::tuple(
                                    {byte_stream, component::ValueType::future(
                                                      component::ValueType::result(nullptr, u8))}),
                                false},
        component::HostFunction(
            [](component::HostCall&, std::vector<component::Val>&)
                -> std::expected<std::optional<component::Val>, orvane::plugin_host::Error> {
                // The import has to be defined with the right type for the component to link, but
                // no timed path is meant to call it; an error makes such a call show.
                return std::unexpected(orvane::plugin_host::Error("not in the bench"));
            }));
    // Both vectors are zero-filled here, which touches their pages before timing, so the copies
    // don't pay for first use of the memory.
    std::vector<uint8_t> sink(kStreamed), source(kStreamed);
    for (size_t i = 0; i < kStreamed; ++i)
        source[i] = uint8_t(i * 131 + (i >> 9));
    // Gives each run a fresh store and instance. It is called inside the timed lambdas, so both
    // stream figures include instantiation, though not compilation.
    auto stream_instance = [&] {
        auto s = plugin_host->engine()->new_store();
        if (!s) die(s.error().message());
        auto made = component::Instance::make((*streams_compiled)->shared_component(),
                                              stream_linker, std::move(*s), table);
        if (!made) die(made.error().message());
        return std::move(*made);
    };
    using orvane::plugin_host::component::StepResult;
    const orvane::bench::Seconds guest_to_host = orvane::bench::median_cost(11, [&] {
        auto g = stream_instance();
        auto rx = g->call(*g->func("bytes-new"), {});
        size_t at = 0;
        // The consumer is attached before bytes-pump runs, so the guest's writes have a taker. It
        // appends at offset `at`, and sink has no room beyond the kStreamed bytes requested from
        // the pump.
        if (!g->consume(uint32_t((*rx)->bits),
                        [&](Store&, component::CopySource& from,
                            bool finish) -> std::expected<StepResult, orvane::plugin_host::Error> {
                            if (finish) return StepResult::Completed;
                            auto got = from.read_bytes(from.count);
                            if (!got) return std::unexpected(got.error());
                            std::memcpy(sink.data() + at, got->data(), got->size());
                            at += got->size();
                            return StepResult::Completed;
                        }))
            die("consume failed");
        const component::Val args[] = {component::Val::u32(uint32_t(kStreamed)),
                                       component::Val::u32(kChunk)};
        auto sent = g->call(*g->func("bytes-pump"), args);
        if (!sent || at != kStreamed) die("the pump fell short");
    });
    const orvane::bench::Seconds host_to_guest = orvane::bench::median_cost(11, [&] {
        auto g = stream_instance();
        size_t at = 0;
        auto tx =
            g->produce(byte_stream,
                       [&](Store&, component::CopyDest& to, const component::Waker&,
                           bool finish) -> std::expected<StepResult, orvane::plugin_host::Error> {
                           if (finish) return StepResult::Completed;
                           // Dropped ends the stream, which tells the draining guest that no more
                           // bytes will come. With 64 KiB of room each time, 1024 copies bring
                           // `at` to kStreamed and the next request ends here.
                           if (at == kStreamed) return StepResult::Dropped;
                           const size_t n = std::min<size_t>(to.room, kStreamed - at);
                           std::memcpy(to.bytes.data(), source.data() + at, n);
                           at += n;
                           // The bytes are copied first and committed after, because the commit
                           // states how many of the offered bytes are filled.
                           if (auto c = to.commit(uint32_t(n)); !c)
                               return std::unexpected(c.error());
                           return StepResult::Completed;
                       });
        if (!tx) die(tx.error().message());
        const component::Val args[] = {component::Val::handle(component::TypeKind::Stream, *tx),
                                       component::Val::u32(kChunk)};
        auto got = g->call(*g->func("bytes-drain"), args);
        if (!got || (*got)->bits != kStreamed) die("the drain fell short");
    });
    // The baseline for both stream directions: one copy of the same size between the same host
    // buffers, with the barrier keeping it from being optimised away.
    const orvane::bench::Seconds plain_copy = orvane::bench::median_cost(11, [&] {
        std::memcpy(sink.data(), source.data(), kStreamed);
        asm volatile("" : : "r"(sink.data()) : "memory");
    });

    fmt::print("fnv1a 10 MiB: guest {:.2f} ms (cpu {:.2f}), native {:.2f} ms (cpu {:.2f}), "
               "ratio {:.2f} (target <= 1.3)\n",
               guest.wall * 1e3, guest.cpu * 1e3, host.wall * 1e3, host.cpu * 1e3,
               guest.wall / host.wall);
    fmt::print("host -> guest call: {:.0f} ns alone, {:.0f} ns in a burst\n", to_guest,
               to_guest_burst);
    fmt::print("host -> guest -> host round trip alone: {:.0f} ns\n", there_and_back);
    orvane::bench::report_value("host -> guest -> host, burst", there_and_back_burst, "ns", 1000);
    fmt::print("resident size after 4 million more round trips: {:+} KiB\n", rss_growth);
    // Each sample covers kCalls calls and is in seconds, so 0.2 s prints as 1000 ns.
    fmt::print("concurrent call of a callback export (task.return, exit): {:.0f} ns, cpu {:.0f} ns "
               "(target < 2000)\n",
               concurrent.wall / kCalls * 1e9, concurrent.cpu / kCalls * 1e9);
    fmt::print(
        "stream<u8> 64 MiB, guest -> host consumer: {:.1f} ms (cpu {:.1f}), {:.1f}x a memcpy "
        "({:.1f} ms, cpu {:.1f})\n",
        guest_to_host.wall * 1e3, guest_to_host.cpu * 1e3, guest_to_host.wall / plain_copy.wall,
        plain_copy.wall * 1e3, plain_copy.cpu * 1e3);
    fmt::print("stream<u8> 64 MiB, host producer -> guest: {:.1f} ms (cpu {:.1f}), {:.1f}x a memcpy\n",
               host_to_guest.wall * 1e3, host_to_guest.cpu * 1e3,
               host_to_guest.wall / plain_copy.wall);
    // Targets are only printed: a missed one still exits with 0, and only die gives a failing
    // status.
    return 0;
}
