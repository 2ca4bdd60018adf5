// wasi:clocks and wasi:random. Every context has them: they need no grant.

#include <fmt/format.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "orvane/plugin_host/host_state.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {

using component::HostCall;
using component::Val;

// Supplies guests with clocks, timers and random numbers. link_wasi_clocks_random registers the
// bodies, with signatures that desc finds in wit::wasi_imports(). Clock readings are nanosecond
// counts from clock_gettime, and both waits end up as a steady-clock timer in wait_until. Secure
// bytes come from the kernel through wasi_random_fill, insecure ones from a generator whose state
// lies in the caller's WasiContext, or in a per-thread one from context_of. A request for bytes is
// cut to kMaxRandomBytes, so the answer can be shorter than asked.
void wasi_random_fill(void* data, size_t size) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        // getrandom may return fewer bytes than asked for, above all for large requests, so the
        // loop goes on with the rest.
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            // A signal came before any byte was written; nothing has moved, so the same request is
            // made again.
            if (errno == EINTR) continue;
            std::fprintf(stderr, "getrandom: %s\n", std::strerror(errno));
            std::abort();  // no source of randomness is no state to go on in
        }
        at += n;
        size -= size_t(n);
    }
}

uint64_t WasiContext::next_insecure() {
    // splitmix64
    uint64_t z = (insecure_state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

using Result = std::expected<std::optional<Val>, Error>;

// More than a guest can sensibly ask for at once; `max-len` lets the answer be shorter.
constexpr uint64_t kMaxRandomBytes = 1 << 20;

const wit::FunctionDesc& desc(const char* iface, const char* name) {
    for (const auto& i : wit::wasi_imports()) {
        if (i.name != iface) continue;
        for (const auto& f : i.functions) {
            if (f.name == name) return f;
        }
    }
    // The names come from this program and not from a guest, so a miss ends the process instead of
    // becoming an Error.
    std::fprintf(stderr, "no host descriptor for %s %s\n", iface, name);
    std::abort();
}

component::FunctionType type_of(const char* iface, const char* name) {
    const auto& d = desc(iface, name);
    return {d.params, d.result, d.async};
}

std::expected<void, Error> def(component::Linker& linker, const char* iface, const char* name,
                               component::HostFunction f) {
    return linker.define_func(iface, name, type_of(iface, name), std::move(f));
}

uint64_t clock_ns(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    // Seconds and nanoseconds in one count: 2 s and 5 ns give 2000000005.
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t resolution_ns(clockid_t id) {
    timespec ts{};
    ::clock_getres(id, &ts);
    // At least 1, so that a guest dividing by the resolution does not divide by zero, even if the
    // call failed and left ts at zero.
    return std::max<uint64_t>(1, uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec));
}

// A context for calls from a store that is no plug-in instance.
WasiContext& context_of(HostCall& call) {
    auto* state = static_cast<HostState*>(call.data);
    if (state && state->wasi) return *state->wasi;
    // Made at a thread's first such call and kept for that thread. With an empty list make opens
    // nothing, so it does not take its error path.
    static thread_local std::unique_ptr<WasiContext> scratch = [] {
        auto made = WasiContext::make({});
        return made ? std::move(*made) : nullptr;
    }();
    return *scratch;
}

std::shared_ptr<component::Completion> wait_until(HostCall& call, uint64_t mark) {
    // The monotonic clock is the steady clock's: CLOCK_MONOTONIC on Linux.
    using namespace std::chrono;
    const auto far = steady_clock::time_point::max().time_since_epoch().count();
    // The guest's mark is unsigned but the clock's count is signed: UINT64_MAX cast directly would
    // be -1, a time long past, and the wait would end at once. Clamped, it becomes the latest time
    // point there is.
    const auto when = steady_clock::time_point(
        steady_clock::duration(int64_t(std::min<uint64_t>(mark, uint64_t(far)))));
    return call.instance.timer(when);
}

// Builds one Val for a single byte, so an answer costs far more memory than its byte count; the
// cap on requests bounds this too.
Val bytes(std::vector<uint8_t> data) {
    std::vector<Val> out;
    out.reserve(data.size());
    for (uint8_t b : data)
        out.push_back(Val::u8(b));
    return Val::list(std::move(out));
}

}  // namespace

std::expected<void, Error> link_wasi_clocks_random(component::Linker& linker) {
    const char* const mono = "wasi:clocks/monotonic-clock@0.3.0";
    const char* const sys = "wasi:clocks/system-clock@0.3.0";
    PH_TRY_VOID(def(linker, mono, "now", [](HostCall&, std::vector<Val>&) -> Result {
        return Val::u64(clock_ns(CLOCK_MONOTONIC));
    }));
    PH_TRY_VOID(def(linker, mono, "get-resolution", [](HostCall&, std::vector<Val>&) -> Result {
        return Val::u64(resolution_ns(CLOCK_MONOTONIC));
    }));
    // Registered without def, because the body returns a HostAnswer: no value, and a completion
    // that the timer fulfils later.
    PH_TRY_VOID(linker.define_func(
        mono, "wait-until", type_of(mono, "wait-until"),
        [](HostCall& call, std::vector<Val>& args) -> std::expected<component::HostAnswer, Error> {
            return component::HostAnswer{std::nullopt, wait_until(call, args.at(0).bits)};
        }));
    PH_TRY_VOID(linker.define_func(
        mono, "wait-for", type_of(mono, "wait-for"),
        [](HostCall& call, std::vector<Val>& args) -> std::expected<component::HostAnswer, Error> {
            const uint64_t now = clock_ns(CLOCK_MONOTONIC);
            const uint64_t d = args.at(0).bits;
            // Saturates instead of wrapping: with now at 100 and d at UINT64_MAX the sum would be
            // 99, already past, and the longest wait would be no wait.
            const uint64_t mark = d > UINT64_MAX - now ? UINT64_MAX : now + d;
            return component::HostAnswer{std::nullopt, wait_until(call, mark)};
        }));
    PH_TRY_VOID(def(linker, sys, "now", [](HostCall&, std::vector<Val>&) -> Result {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        // Seconds are signed, for times before 1970; nanoseconds stay below 1000000000 and fit 32
        // bits.
        return Val::record({Val::s64(int64_t(ts.tv_sec)), Val::u32(uint32_t(ts.tv_nsec))});
    }));
    PH_TRY_VOID(def(linker, sys, "get-resolution", [](HostCall&, std::vector<Val>&) -> Result {
        return Val::u64(resolution_ns(CLOCK_REALTIME));
    }));

    const char* const random = "wasi:random/random@0.3.0";
    const char* const insecure = "wasi:random/insecure@0.3.0";
    PH_TRY_VOID(
        def(linker, random, "get-random-bytes", [](HostCall&, std::vector<Val>& args) -> Result {
            // The cut comes before the allocation, so a huge number from the guest reserves no
            // more than the cap.
            std::vector<uint8_t> out(std::min(args.at(0).bits, kMaxRandomBytes));
            wasi_random_fill(out.data(), out.size());
            return bytes(std::move(out));
        }));
    PH_TRY_VOID(def(linker, random, "get-random-u64", [](HostCall&, std::vector<Val>&) -> Result {
        uint64_t v = 0;
        wasi_random_fill(&v, sizeof v);
        return Val::u64(v);
    }));
    PH_TRY_VOID(def(linker, insecure, "get-insecure-random-bytes",
                    [](HostCall& call, std::vector<Val>& args) -> Result {
                        WasiContext& ctx = context_of(call);
                        std::vector<uint8_t> out(std::min(args.at(0).bits, kMaxRandomBytes));
                        // One generator step fills eight bytes, and the last copy is cut to what
                        // is left: 20 bytes take three steps, copying 8, 8 and 4.
                        for (size_t i = 0; i < out.size(); i += 8) {
                            const uint64_t w = ctx.next_insecure();
                            std::memcpy(out.data() + i, &w, std::min<size_t>(8, out.size() - i));
                        }
                        return bytes(std::move(out));
                    }));
    PH_TRY_VOID(def(linker, insecure, "get-insecure-random-u64",
                    [](HostCall& call, std::vector<Val>&) -> Result {
                        return Val::u64(context_of(call).next_insecure());
                    }));
    PH_TRY_VOID(def(linker, "wasi:random/insecure-seed@0.3.0", "get-insecure-seed",
                    [](HostCall& call, std::vector<Val>&) -> Result {
                        const auto [a, b] = context_of(call).insecure_seed();
                        return Val::tuple({Val::u64(a), Val::u64(b)});
                    }));
    return {};
}

}  // namespace orvane::plugin_host
