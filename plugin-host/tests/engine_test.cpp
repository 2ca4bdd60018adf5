/*
 * Checks the WebAssembly engine from the host's side: guests are compiled to modules, instantiated
 * in stores and called with typed values, and their failures come back as errors or, from a host
 * function, as its own exception. The tests of a process share one engine, and most run a guest
 * through Basic, which ties a store, an instance and the host functions together. Threads then
 * take turns holding stores through EnteredStore, with Worker supplying a thread that lives on
 * between holds. The exported key functions serve the whole program and pass calls through until a
 * test switches them to simulation.
 */
#include "orvane/plugin_host/wasm/engine.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "guest_files.hpp"

// V8 looks the protection-key calls up by name when it starts. These, exported from the
// test program, hand each call on to the C library, unless a test has them answer as a
// processor with keys would; then they count the code ranges V8 puts a key on.
namespace {

// Off by default, so the other tests get the C library's answers. It has to be switched on before
// the engine first starts, as the key calls are looked up then.
std::atomic<bool> g_keys_simulated{false};
std::atomic<int> g_keys_allocated{0};
std::atomic<int> g_ranges_keyed{0};

// The C library's `name` called with `args`; without one, the failure of a system that
// has no keys.
template <class... Args>
int c_library(const char* name, Args... args) {
    // RTLD_NEXT skips this program's own definition, which would otherwise call itself without
    // end. The function type is built from the arguments' types, so callers must pass exactly the
    // types of the C prototype.
    const auto real = reinterpret_cast<int (*)(Args...)>(dlsym(RTLD_NEXT, name));
    if (!real) {
        // ENOSYS is what a kernel without the call reports, so the caller sees an ordinary system
        // without keys.
        errno = ENOSYS;
        return -1;
    }
    return real(args...);
}

}  // namespace

extern "C" int pkey_alloc(unsigned int flags, unsigned int access_rights) noexcept {
    if (!g_keys_simulated.load()) return c_library("pkey_alloc", flags, access_rights);
    // Keys count up from 1, because key 0 is the default one that pages carry anyway. The first
    // call returns 1, the second 2, and the counter also shows whether keys were asked for at all.
    return 1 + g_keys_allocated.fetch_add(1);
}

extern "C" int pkey_free(int key) noexcept {
    if (!g_keys_simulated.load()) return c_library("pkey_free", key);
    // Reports success but does not take the key back; numbers given out are not used again.
    return 0;
}

extern "C" int pkey_mprotect(void* address, std::size_t length, int prot, int key) noexcept {
    if (!g_keys_simulated.load()) return c_library("pkey_mprotect", address, length, prot, key);
    // Only a positive key ties a range to a key of its own: 0 is the default key, and -1 makes the
    // call a plain mprotect.
    if (key > 0) g_ranges_keyed.fetch_add(1);
    // The page protection itself is really changed, just without the key, so guest code runs on
    // processors that have none.
    return mprotect(address, length, prot);
}

extern "C" int pkey_get(int key) noexcept {
    if (!g_keys_simulated.load()) return c_library("pkey_get", key);
    // Zero means that the key forbids neither access nor writing.
    return 0;
}

extern "C" int pkey_set(int key, unsigned int access_rights) noexcept {
    if (!g_keys_simulated.load()) return c_library("pkey_set", key, access_rights);
    // The rights are accepted and dropped, so pkey_get goes on answering 0.
    return 0;
}

namespace orvane::plugin_host::wasm {
namespace {

std::shared_ptr<Engine> engine() {
    // A local static is initialised once even when several threads arrive together. If making the
    // engine throws, it stays uninitialised and the next call tries again.
    static std::shared_ptr<Engine> shared = [] {
        auto made = Engine::make();
        if (!made) throw std::runtime_error(made.error().message());
        return *made;
    }();
    return shared;
}

std::shared_ptr<const Module> compile(const std::string& name) {
    auto bytes = guest_bytes(name);
    auto module = engine()->compile(bytes);
    // Throwing lets tests use the module directly in an expression; the guest's name is put in
    // front to show which one failed.
    if (!module) throw std::runtime_error(name + ": " + module.error().message());
    return *module;
}

// A store with engine_basic instantiated; its host functions answer with simple rules
// so that each direction of each number type shows.
struct Basic {
    std::unique_ptr<Store> store;
    Instance instance;
    // Not owned and possibly null. The counter has to outlive this object, and it is atomic
    // because the guest may be called from several threads.
    std::atomic<int>* noop_calls = nullptr;

    explicit Basic(const std::shared_ptr<const Module>& module, std::atomic<int>* noops = nullptr)
        : noop_calls(noops) {
        store = *engine()->new_store();
        using VT = ValType;
        std::vector<Import> imports;
        // Each function is first made in the store and then imported by its handle under the
        // module name "host", so this has to happen before the instantiation below.
        auto add = [&](const char* name, FuncType type, HostFunc f) {
            imports.push_back(
                {"host", name, {ExternKind::Func, store->new_host_func(type, f).index}});
        };
        add("i32", {{VT::I32}, {VT::I32}},
            [](Store&, auto p, auto r) -> std::expected<void, Error> {
                r[0] = Value::from_i32(p[0].i32 * 10);
                return {};
            });
        add("i64", {{VT::I64}, {VT::I64}},
            [](Store&, auto p, auto r) -> std::expected<void, Error> {
                r[0] = Value::from_i64(p[0].i64 * 10);
                return {};
            });
        add("f32", {{VT::F32}, {VT::F32}},
            [](Store&, auto p, auto r) -> std::expected<void, Error> {
                r[0] = Value::from_f32(p[0].f32 + 0.25f);
                return {};
            });
        add("f64", {{VT::F64}, {VT::F64}},
            [](Store&, auto p, auto r) -> std::expected<void, Error> {
                r[0] = Value::from_f64(p[0].f64 + 0.125);
                return {};
            });
        add("mixed", {{VT::I32, VT::I64, VT::F32, VT::F64}, {VT::F64}},
            [](Store&, auto p, auto r) -> std::expected<void, Error> {
                // The 64-bit argument passes through double, which is exact up to 2^53; the test
                // stays below that with 2^40.
                r[0] = Value::from_f64(double(p[0].i32) + double(p[1].i64) + p[2].f32 + p[3].f64);
                return {};
            });
        // Throws instead of returning an error, to show how an exception passes through guest
        // frames.
        add("fail", {{}, {}}, [](Store&, auto, auto) -> std::expected<void, Error> {
            throw std::runtime_error("boom");
        });
        // The function keeps a pointer to this object, so a Basic must stay where it was built:
        // the tests construct it in place or behind a unique_ptr and do not move it.
        add("noop", {{}, {}}, [this](Store&, auto, auto) -> std::expected<void, Error> {
            if (noop_calls) ++*noop_calls;
            return {};
        });
        auto made = store->instantiate(*module, imports);
        if (!made) throw std::runtime_error(made.error().message());
        instance = *made;
    }

    Func func(const char* name) {
        auto e = store->get_export(instance, name);
        // A missing export or one of another kind throws, so a misspelt name cannot pass for the
        // failed call that a test expects.
        if (!e || e->kind != ExternKind::Func)
            throw std::runtime_error(std::string("no export ") + name);
        return e->func();
    }
    std::expected<std::vector<Value>, Error> call(const char* name, std::vector<Value> args = {}) {
        return store->call(func(name), args);
    }
    Memory memory() { return store->get_export(instance, "memory")->memory(); }
};

TEST(Engine, HostImportsOfEveryNumberType) {
    Basic b(compile("engine_basic"));
    // The host turns -4 into -40 and the guest adds 1, so a correct -39 needs both the argument
    // and the result to cross the border with their sign.
    EXPECT_EQ(b.call("call_i32", {Value::from_i32(-4)})->at(0).i32, -39);
    EXPECT_EQ(b.call("call_i64", {Value::from_i64(INT64_C(123456789012))})->at(0).i64,
              INT64_C(1234567890121));
    // The division cuts towards zero, so ten times the argument is -9223372036854775800, just
    // inside the range, and adding 1 cannot overflow.
    EXPECT_EQ(b.call("call_i64", {Value::from_i64(INT64_MIN / 10)})->at(0).i64,
              INT64_MIN / 10 * 10 + 1);
    // The host's answers, 1.25 here and 1.125 in the next line, come back doubled. These fractions
    // are exact in binary.
    EXPECT_FLOAT_EQ(b.call("call_f32", {Value::from_f32(1.0f)})->at(0).f32, 2.5f);
    EXPECT_DOUBLE_EQ(b.call("call_f64", {Value::from_f64(1.0)})->at(0).f64, 2.25);
    auto mixed = b.call("call_mixed", {Value::from_i32(1), Value::from_i64(INT64_C(1) << 40),
                                       Value::from_f32(0.5f), Value::from_f64(0.25)});
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_DOUBLE_EQ(mixed->at(0).f64, 1.0 + double(INT64_C(1) << 40) + 0.75);
    auto nan = b.call("call_f64", {Value::from_f64(NAN)});
    ASSERT_TRUE(nan);
    // NaN is not equal to itself, so it can only be recognised with isnan.
    EXPECT_TRUE(std::isnan(nan->at(0).f64));
}

TEST(Engine, ArgumentsAreCheckedAgainstTheFunctionType) {
    Basic b(compile("engine_basic"));
    auto wrong_type = b.call("call_i32", {Value::from_i64(1)});
    ASSERT_FALSE(wrong_type);
    // Arguments are counted from 0 in the message. The mismatch is an ordinary error of the call
    // and does not throw.
    EXPECT_EQ(wrong_type.error().message(), "argument 0 is i64, the function takes i32");
    auto wrong_count = b.call("call_i32", {});
    ASSERT_FALSE(wrong_count);
    EXPECT_EQ(wrong_count.error().message(), "function takes 1 arguments, 0 given");
}

TEST(Engine, MemoryWrittenByTheGuestIsReadByTheHostAlsoAfterGrow) {
    Basic b(compile("engine_basic"));
    const int32_t buffer = b.call("buffer")->at(0).i32;
    ASSERT_TRUE(b.call("fill", {Value::from_i32(buffer), Value::from_i32(5), Value::from_i32(10)}));
    // This is a view into the guest's memory, not a copy: the write further down goes through it
    // and is seen by the guest.
    auto bytes = b.store->memory_data(b.memory());
    ASSERT_GE(bytes.size(), size_t(buffer + 5));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + buffer, bytes.begin() + buffer + 5),
              (std::vector<uint8_t>{10, 11, 12, 13, 14}));

    // The host writes, the guest reads.
    bytes[buffer] = 100;
    // The guest adds the host's 100 to the 11 it wrote itself.
    EXPECT_EQ(b.call("sum", {Value::from_i32(buffer), Value::from_i32(2)})->at(0).i32, 111);

    const size_t before = bytes.size();
    // Grows by two pages of 65536 bytes and writes 77 to the first new byte, whose address it
    // returns; that address equals the old size.
    auto at = b.call("grow_and_write", {Value::from_i32(2), Value::from_i32(77)});
    ASSERT_TRUE(at) << at.error();
    ASSERT_EQ(size_t(at->at(0).i32), before);
    // The view is fetched anew, since the earlier one keeps its old length and may point to memory
    // that growing has left behind.
    auto grown = b.store->memory_data(b.memory());
    ASSERT_EQ(grown.size(), before + 2 * 65536);
    EXPECT_EQ(grown[before], 77);

    // A grow by the host is seen by the guest, and the host's view follows it too.
    auto old = b.store->memory_grow(b.memory(), 1);
    ASSERT_TRUE(old) << old.error();
    // memory_grow gives the size before the grow, in pages and not in bytes.
    EXPECT_EQ(*old, grown.size() / 65536);
    EXPECT_EQ(b.call("memory_pages")->at(0).i32, int32_t(*old + 1));
    auto last = b.store->memory_data(b.memory());
    ASSERT_EQ(last.size(), grown.size() + 65536);
    // The last byte of the new page is used to show that the page is reachable to its very end
    // from both sides.
    last[last.size() - 1] = 9;
    EXPECT_EQ(
        b.call("sum", {Value::from_i32(int32_t(last.size() - 1)), Value::from_i32(1)})->at(0).i32,
        9);
}

TEST(Engine, ExportedGlobalsAndTablesAreReadAndSet) {
    auto module = compile("engine_globals");
    auto store = *engine()->new_store();
    auto instance = store->instantiate(*module, {});
    ASSERT_TRUE(instance) << instance.error();
    auto global = [&](const char* name) { return store->get_export(*instance, name)->global(); };
    // Results are dereferenced unchecked, so this helper is meant for calls that must succeed.
    auto call = [&](const char* name, std::vector<Value> args = {}) {
        return *store->call(store->get_export(*instance, name)->func(), args);
    };

    EXPECT_EQ(store->global_get(global("g32")).i32, 7);
    EXPECT_EQ(store->global_get(global("g64")).i64, INT64_C(-9000000000));
    EXPECT_FLOAT_EQ(store->global_get(global("gf32")).f32, 1.5f);
    EXPECT_DOUBLE_EQ(store->global_get(global("gf64")).f64, 2.25);
    EXPECT_EQ(store->global_get(global("fixed")).i32, 42);

    ASSERT_TRUE(store->global_set(global("g32"), Value::from_i32(-1)));
    ASSERT_TRUE(store->global_set(global("g64"), Value::from_i64(INT64_MAX)));
    ASSERT_TRUE(store->global_set(global("gf64"), Value::from_f64(-0.5)));
    EXPECT_EQ(call("get_g32")[0].i32, -1);
    EXPECT_EQ(call("get_g64")[0].i64, INT64_MAX);
    EXPECT_DOUBLE_EQ(call("get_gf64")[0].f64, -0.5);
    EXPECT_EQ(store->global_set(global("fixed"), Value::from_i32(1)).error().message(),
              "global is immutable");
    // The global holds an i32 and the value is an f64; the store refuses it rather than
    // converting.
    EXPECT_FALSE(store->global_set(global("g32"), Value::from_f64(1)));

    Table table = store->get_export(*instance, "table")->table();
    // The guest starts with two slots: 0 holds the export "double", 1 is null.
    EXPECT_EQ(store->table_size(table), 2u);
    auto slot0 = store->table_get(table, 0);
    ASSERT_TRUE(slot0) << slot0.error();
    ASSERT_NE(slot0->ref, Value::null_ref);
    EXPECT_EQ(slot0->ref, store->get_export(*instance, "double")->index)
        << "the same function, the same handle";
    EXPECT_EQ(store->table_get(table, 1)->ref, Value::null_ref);
    EXPECT_EQ(call("call_slot", {Value::from_i32(0), Value::from_i32(21)})[0].i32, 42);

    Func negate = store->get_export(*instance, "negate")->func();
    ASSERT_TRUE(store->table_set(table, 1, Value::from_ref(ValType::FuncRef, negate.index)));
    // The function set from the host is what the guest's indirect call now reaches: slot 1 turns 5
    // into -5.
    EXPECT_EQ(call("call_slot", {Value::from_i32(1), Value::from_i32(5)})[0].i32, -5);
    auto grown = store->table_grow(table, 3, Value::zero(ValType::FuncRef));
    ASSERT_TRUE(grown) << grown.error();
    // table_grow returns the old size. From 2 slots it goes to 5, so the valid indices are 0 to 4
    // and the read of 5 below must fail.
    EXPECT_EQ(*grown, 2u);
    EXPECT_EQ(store->table_size(table), 5u);
    EXPECT_FALSE(store->table_get(table, 5));
    EXPECT_FALSE(store->table_grow(table, 100, Value::zero(ValType::FuncRef)))
        << "past the maximum";

    // The guest hands its two arguments back in reverse order, which shows that several results
    // keep both their types and their places.
    auto pair = store->call(store->get_export(*instance, "pair")->func(),
                            std::vector{Value::from_i32(3), Value::from_i64(-4)});
    ASSERT_TRUE(pair) << pair.error();
    ASSERT_EQ(pair->size(), 2u);
    EXPECT_EQ((*pair)[0].i64, -4);
    EXPECT_EQ((*pair)[1].i32, 3);
}

TEST(Engine, OneModuleInTwentyStoresOnTwentyThreads) {
    auto module = compile("engine_basic");
    // Read after the compile, so the final comparison covers only the instantiations on the
    // threads.
    const uint64_t compiled = engine()->stats().modules_compiled;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 20; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            Basic b(module);
            for (int i = 0; i < 200; ++i) {
                auto r = b.call("call_i64", {Value::from_i64(int64_t(t) * 1000 + i)});
                // The argument is different for each thread and round, so an answer meant for
                // another one would show: thread 3 in round 7 sends 3007 and expects 30071.
                if (!r || r->at(0).i64 != (int64_t(t) * 1000 + i) * 10 + 1) ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(engine()->stats().modules_compiled, compiled) << "instantiating compiles nothing";
}

TEST(Engine, OneStoreCalledFromSeveralThreadsInTurn) {
    Basic b(compile("engine_basic"));
    const int32_t buffer = b.call("buffer")->at(0).i32;
    for (int t = 0; t < 6; ++t) {
        // Each thread is joined before the next starts. The calls never overlap, but each comes
        // from a thread the store has not seen before.
        std::thread([&, t] {
            ASSERT_TRUE(b.call(
                "fill", {Value::from_i32(buffer + t), Value::from_i32(1), Value::from_i32(t)}));
            auto r = b.call("call_i32", {Value::from_i32(t)});
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->at(0).i32, t * 10 + 1);
        }).join();
    }
    // The six bytes were written by six threads, so the sum of 15 shows that they all worked on
    // the same memory.
    EXPECT_EQ(b.call("sum", {Value::from_i32(buffer), Value::from_i32(6)})->at(0).i32,
              0 + 1 + 2 + 3 + 4 + 5);
}

TEST(Engine, ConcurrentCallsIntoOneStoreAreSerialised) {
    // Declared before b, which keeps a pointer to it, and therefore destroyed after it.
    std::atomic<int> noops{0};
    Basic b(compile("engine_basic"), &noops);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The test takes no lock of its own; the order between the 4 * 100 calls has to come from
        // the store.
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE(b.call("call_noop"));
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(noops.load(), 400);
}

// Entered for a burst, the store behaves call by call as it does without: traps are errors,
// a host function's exception comes out, a grow inside the guest moves the host's view, and
// results land in the reused vector. Another thread's burst waits until this one ends.
TEST(Engine, AStoreEnteredForABurstBehavesAsCallByCall) {
    Basic b(compile("engine_basic"));
    {
        EnteredStore outer(*b.store);
        // The same thread may enter a store it already holds, where a simple lock would block for
        // good.
        EnteredStore nested(*b.store);
        std::vector<Value> results;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(b.store->call_into(b.func("call_i32"), std::vector{Value::from_i32(i)},
                                           results));
            // One vector serves all three rounds, so a size of 1 shows that its old content is
            // replaced and not added to.
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].i32, i * 10 + 1);
        }
        auto trap = b.call("trap_unreachable");
        ASSERT_FALSE(trap);
        EXPECT_EQ(trap.error().message(), "unreachable");
        // The exception passes out of the call while both holds are in place, and the calls after
        // it show that the store is still entered and usable.
        EXPECT_THROW((void)b.call("call_fail"), std::runtime_error);

        const size_t before = b.store->memory_data(b.memory()).size();
        auto at = b.call("grow_and_write", {Value::from_i32(1), Value::from_i32(55)});
        ASSERT_TRUE(at) << at.error();
        auto grown = b.store->memory_data(b.memory());
        ASSERT_EQ(grown.size(), before + 65536);
        EXPECT_EQ(grown[before], 55);
    }

    std::atomic<bool> other_done{false};
    std::thread other;
    {
        // The hold is taken before the thread is started, so the other one has to find the store
        // occupied.
        EnteredStore held(*b.store);
        other = std::thread([&] {
            EnteredStore theirs(*b.store);
            auto r = b.call("call_i32", {Value::from_i32(4)});
            EXPECT_TRUE(r && r->at(0).i32 == 41);
            other_done = true;
        });
        // Gives the other thread time to get through if the hold did not work. A slow start of
        // that thread cannot make the test fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(other_done) << "the other thread ran while the store was entered here";
        ASSERT_TRUE(b.call("call_i32", {Value::from_i32(1)}));
    }
    // Joined only after the hold has ended; inside the block each thread would wait for the other.
    other.join();
    EXPECT_TRUE(other_done);
}

// Runs jobs on a thread of its own, one at a time, each to its end before run() returns.
class Worker {
  public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        // An empty job is the sign to stop. run() returns once the loop has taken it, and the join
        // then waits for the thread's end.
        run({});
        thread_.join();
    }
    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        pending_ = true;
        cv_.notify_all();
        // Waiting releases the mutex, which the loop needs in order to take the job. pending_
        // going back to false means that the job has finished, not merely begun.
        cv_.wait(lock, [&] { return !pending_; });
    }

  private:
    void loop() {
        for (;;) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return pending_; });
            // Decided before pending_ is cleared, because from then on the caller may go on and
            // put another job in place.
            const bool last = !job_;
            // The job runs with the mutex held, so it must not call run() on the same worker. An
            // exception leaving it would end the process.
            if (job_) job_();
            pending_ = false;
            cv_.notify_all();
            if (last) return;
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool pending_ = false;
    // Declared last so that the mutex, the condition and the flag are ready before the thread
    // starts to use them.
    std::thread thread_;
};

// A thread's hold of a store gives the store up when it ends, also though the thread keeps
// its place for the next hold: threads in turn each get the store with the others' work in
// it, a thread that ends leaves the store to the rest, and a store that goes first leaves
// the thread to hold others.
TEST(Engine, ThreadsHoldingAStoreInTurnEachGetIt) {
    auto module = compile("engine_basic");
    // Held by pointer so that the store can be destroyed in the middle of the test while the
    // worker lives on.
    auto b = std::make_unique<Basic>(module);
    const int32_t buffer = b->call("buffer")->at(0).i32;
    // Writes one byte that belongs to this slot and makes a second call within the same hold. A
    // thread that missed its turn or worked on another store would leave a gap in the final sum.
    auto hold_and_fill = [&](Basic& basic, int slot) {
        EnteredStore held(*basic.store);
        std::vector<Value> results;
        ASSERT_TRUE(basic.store->call_into(
            basic.func("fill"),
            std::vector{Value::from_i32(buffer + slot), Value::from_i32(1), Value::from_i32(slot)},
            results));
        ASSERT_TRUE(basic.store->call_into(basic.func("call_i32"),
                                           std::vector{Value::from_i32(slot)}, results));
        EXPECT_EQ(results.at(0).i32, slot * 10 + 1);
    };
    Worker worker;
    // The worker takes slots 0, 2 and 4 and the main thread 1, 3 and 5, so the store changes hands
    // six times before the short-lived thread gets it.
    for (int slot = 0; slot < 6; slot += 2) {
        worker.run([&] { hold_and_fill(*b, slot); });
        hold_and_fill(*b, slot + 1);
    }
    // A thread that held the store and ended.
    std::thread([&] { hold_and_fill(*b, 6); }).join();
    hold_and_fill(*b, 7);
    worker.run([&] { hold_and_fill(*b, 8); });
    EXPECT_EQ(b->call("sum", {Value::from_i32(buffer), Value::from_i32(9)})->at(0).i32,
              0 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8);

    // The worker keeps its place in the store that goes, then holds another.
    b.reset();
    // Made from the same module, so the buffer's address found in the first store is valid here as
    // well.
    auto other = std::make_unique<Basic>(module);
    worker.run([&] { hold_and_fill(*other, 1); });
    hold_and_fill(*other, 2);
    worker.run([&] { hold_and_fill(*other, 3); });
    // Starts at slot 1, since slot 0 was not written in this store: 1 + 2 + 3 = 6.
    EXPECT_EQ(other->call("sum", {Value::from_i32(buffer + 1), Value::from_i32(3)})->at(0).i32,
              1 + 2 + 3);
}

// Holds of two stores interleave on two threads, also nested in one another and with one
// store going while a thread still has its place there: every call runs in its own store.
TEST(Engine, HoldsOfTwoStoresInterleaveOnTwoThreads) {
    auto module = compile("engine_basic");
    auto a = std::make_unique<Basic>(module);
    auto b = std::make_unique<Basic>(module);
    const int32_t buffer = a->call("buffer")->at(0).i32;
    // Both instances come from one module; the check makes sure that one address can serve for
    // both stores.
    ASSERT_EQ(b->call("buffer")->at(0).i32, buffer);
    auto hold_and_fill = [&](Basic& basic, int slot, int value) {
        EnteredStore held(*basic.store);
        std::vector<Value> results;
        ASSERT_TRUE(basic.store->call_into(
            basic.func("fill"),
            std::vector{Value::from_i32(buffer + slot), Value::from_i32(1), Value::from_i32(value)},
            results));
    };
    auto sum = [&](Basic& basic) {
        return basic.call("sum", {Value::from_i32(buffer), Value::from_i32(4)})->at(0).i32;
    };
    Worker worker;
    // Store a gets 1 to 4 and store b gets 10 to 40, one value per slot. A write that lands in the
    // wrong store changes both sums, 10 and 100.
    hold_and_fill(*a, 0, 1);
    hold_and_fill(*b, 0, 10);
    worker.run([&] { hold_and_fill(*b, 1, 20); });
    worker.run([&] { hold_and_fill(*a, 1, 2); });
    {
        EnteredStore outer(*b->store);
        // While b is held, the same thread enters a and leaves it, then enters b a second time.
        // Leaving a must bring it back to b.
        hold_and_fill(*a, 2, 3);
        hold_and_fill(*b, 2, 30);
    }
    {
        EnteredStore outer(*a->store);
        // The main thread sits in run() holding a until the worker has finished with b. If a hold
        // of one store blocked the other, this would hang.
        worker.run([&] { hold_and_fill(*b, 3, 40); });
        hold_and_fill(*a, 3, 4);
    }
    EXPECT_EQ(sum(*a), 1 + 2 + 3 + 4);
    EXPECT_EQ(sum(*b), 10 + 20 + 30 + 40);

    a.reset();
    // Slots 0 and 1 are overwritten after a is gone, while slots 2 and 3 keep their 30 and 40, so
    // b must come to 180.
    hold_and_fill(*b, 0, 50);
    worker.run([&] { hold_and_fill(*b, 1, 60); });
    EXPECT_EQ(sum(*b), 50 + 60 + 30 + 40);
}

TEST(Engine, TheToolchainsTableLinkingPattern) {
    auto store = *engine()->new_store();
    auto table_instance = store->instantiate(*compile("link_table"), {});
    ASSERT_TRUE(table_instance) << table_instance.error();
    // The table is shared by handle: the main module calls through it, and the fixup module,
    // instantiated later, fills it.
    Extern table = *store->get_export(*table_instance, "$imports");
    Func triple = store->new_host_func({{ValType::I32}, {ValType::I32}},
                                       [](Store&, auto p, auto r) -> std::expected<void, Error> {
                                           r[0] = Value::from_i32(p[0].i32 * 3);
                                           return {};
                                       });
    std::vector<Import> main_imports{{"", "$imports", table}};
    auto main = store->instantiate(*compile("link_main"), main_imports);
    ASSERT_TRUE(main) << main.error();
    Func run = store->get_export(*main, "run")->func();
    auto before = store->call(run, std::vector{Value::from_i32(1)});
    // The main module can be instantiated with an empty slot; only the call through it fails.
    ASSERT_FALSE(before) << "the slot is still empty";

    std::vector<Import> fixup_imports{{"", "$imports", table},
                                      {"host", "triple", {ExternKind::Func, triple.index}}};
    // Instantiating alone puts the host function into the table, with no call into this instance.
    // The main instance sees the change because it holds the same table.
    ASSERT_TRUE(store->instantiate(*compile("link_fixup"), fixup_imports));
    auto after = store->call(run, std::vector{Value::from_i32(14)});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->at(0).i32, 42);
}

TEST(Engine, InstantiationChecksTheImports) {
    auto module = compile("link_main");
    auto store = *engine()->new_store();
    auto missing = store->instantiate(*module, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing import `` `$imports`");
    Func f = store->new_host_func(
        {}, [](Store&, auto, auto) -> std::expected<void, Error> { return {}; });
    // The names are right and only the kind is wrong, so the error can come from nothing but the
    // check of the kind.
    std::vector<Import> wrong{{"", "$imports", {ExternKind::Func, f.index}}};
    auto kind = store->instantiate(*module, wrong);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().message(), "import `` `$imports` is not a table");
}

// Every trap fails its call with a text, and the store goes on working.
TEST(Engine, TrapsAreErrorsWithATextAndTheStoreLivesOn) {
    struct Case {
        const char* name;
        const char* export_name;
        std::vector<Value> args;
        const char* text;
    };
    // The address -8 is read as unsigned, 4294967288, far outside the memory. INT32_MIN / -1 would
    // be 2147483648, one more than an i32 can hold. The recursion is deep enough to use up the
    // stack.
    const std::vector<Case> cases = {
        {"unreachable", "trap_unreachable", {}, "unreachable"},
        {"out-of-bounds load", "load", {Value::from_i32(-8)}, "memory access out of bounds"},
        {"division by zero", "div", {Value::from_i32(1), Value::from_i32(0)}, "divide by zero"},
        {"overflowing division",
         "div",
         {Value::from_i32(INT32_MIN), Value::from_i32(-1)},
         "divide result unrepresentable"},
        {"deep recursion",
         "recurse",
         {Value::from_i32(10'000'000)},
         "Maximum call stack size exceeded"},
    };
    Basic b(compile("engine_basic"));
    // Printed for the log and not checked: the same texts are expected whether it is on or off.
    std::cout << "trap handler: " << (engine()->stats().trap_handler ? "on" : "off") << "\n";
    for (const auto& c : cases) {
        auto r = b.call(c.export_name, c.args);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.text) << c.name;
        // A good call follows each trap in the same store: 1 * 10 + 1 = 11.
        auto after = b.call("call_i32", {Value::from_i32(1)});
        ASSERT_TRUE(after) << c.name << ": " << after.error();
        EXPECT_EQ(after->at(0).i32, 11) << c.name;
    }
}

// A host function's exception leaves the guest as a trap and is thrown again from the call,
// once no guest frame is left; the store works on afterwards.
TEST(Engine, AThrowingHostFunctionsExceptionComesOutOfTheCall) {
    Basic b(compile("engine_basic"));
    try {
        (void)b.call("call_fail", {});
        // Reached only if the call returns instead of throwing; without it a swallowed exception
        // would pass unnoticed.
        ADD_FAILURE() << "the exception did not come out of the call";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    auto after = b.call("call_i32", {Value::from_i32(1)});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->at(0).i32, 11);
}

TEST(Engine, DeepRecursionOnAThreadOtherThanTheCreator) {
    Basic b(compile("engine_basic"));
    // First recurses on the creating thread, so that whatever the store notes about a stack there
    // is in place before other threads come.
    ASSERT_TRUE(b.call("recurse", {Value::from_i32(100)}));
    for (int t = 0; t < 3; ++t) {
        std::thread([&] {
            // Each thread has a stack at another address. The limit has to fit the one that runs
            // now; the creator's would either stop the guest too early or let it run off the end.
            auto r = b.call("recurse", {Value::from_i32(10'000'000)});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "Maximum call stack size exceeded");
            // A depth of 1000 must work right after the overflow, so the limit is neither used up
            // nor left too tight.
            auto ok = b.call("recurse", {Value::from_i32(1000)});
            EXPECT_TRUE(ok) << ok.error();
        }).join();
    }
}

// A protection key opens code only to the thread that asked for it and the threads it
// starts later: with a key on guest code, a thread that already ran when the engine first
// started faults the moment it runs a guest. Keys are simulated here, so the engine must
// put none on its code on any processor. The engine starts once per process: this runs in
// a process of its own.
TEST(EngineDeathTest, AThreadStartedBeforeTheEnginesFirstUseRunsGuests) {
    // In this style the child starts the program afresh and runs just this test, instead of going
    // on from a fork in which the engine may have been started already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto fail = [](const std::string& why) {
                // gtest runs this block in a child process, where a failed assertion would not
                // reach the parent. The reason goes to stderr, and the exit code 1 fails the check
                // for 0.
                std::fprintf(stderr, "%s\n", why.c_str());
                std::_Exit(1);
            };
            g_keys_simulated = true;
            std::promise<std::function<std::string()>> work;
            std::promise<std::string> outcome;
            std::thread early(
                [&, job = work.get_future()]() mutable { outcome.set_value(job.get()()); });
            Basic b(compile("engine_basic"));  // the engine's first use
            work.set_value([&]() -> std::string {
                // This runs on the early thread, which was started before the engine's first use
                // and has been waiting for its job since.
                auto call = b.call("call_i32", {Value::from_i32(4)});
                if (!call) return "call: " + call.error().message();
                if (call->at(0).i32 != 41) return "call: " + std::to_string(call->at(0).i32);
                // A trap is tried as well as a plain call, because handling it must also work on a
                // thread older than the engine.
                auto trap = b.call("load", {Value::from_i32(-8)});
                if (trap) return "the out-of-bounds load did not trap";
                if (trap.error().message() != "memory access out of bounds")
                    return "trap: " + trap.error().message();
                // An empty text stands for success; the main thread turns any other into a failed
                // exit.
                return "";
            });
            const std::string failed = outcome.get_future().get();
            early.join();
            if (!failed.empty()) fail(failed);
            if (g_keys_allocated.load() == 0) fail("the engine never reached the simulated keys");
            if (g_ranges_keyed.load() != 0)
                fail("guest code under a protection key " + std::to_string(g_ranges_keyed.load()) +
                     " times");
            std::_Exit(0);  // no teardown: the engine outlives the test
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Engine, CompileErrorsCarryTheCompilersText) {
    std::vector<uint8_t> bytes = guest_bytes("engine_basic");
    bytes.resize(bytes.size() - 10);  // cut into the last section
    auto cut = engine()->compile(bytes);
    ASSERT_FALSE(cut);
    // Only the presence of a text is checked, since its wording for a cut module is the compiler's
    // affair.
    EXPECT_FALSE(cut.error().message().empty());

    // A valid header and sections whose code does not validate.
    auto text = engine()->compile(std::vector<uint8_t>{
        0,  'a', 's', 'm', 1, 0,    0,   0, 1, 4, 1, 0x60, 0, 0,  // type () -> ()
        3,  2,   1,   0,                                          // one function
        10, 5,   1,   3,   0, 0x6a, 0x0b});                       // i32.add on nothing
    ASSERT_FALSE(text);
    // Looks for the part that names the function, so the rest of the message may change without
    // breaking the test.
    EXPECT_NE(text.error().message().find("Compiling function #0 failed"), std::string::npos)
        << text.error();
}

}  // namespace
}  // namespace orvane::plugin_host::wasm
