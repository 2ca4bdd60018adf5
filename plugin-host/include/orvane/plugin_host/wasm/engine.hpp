#pragma once

// The WebAssembly engine as the rest of the plug-in host sees it: compile a core module
// once, instantiate it into any number of independent stores, call exports, give host
// functions, and read and write memories, tables and globals. Every trap comes back as
// an Error with a text.
//
// Threads: an Engine and its Modules may be used from any thread. A Store may be used
// from any thread, one thread at a time; concurrent calls into one store are serialised
// inside it. Host functions run on the thread that called into the store.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/core_types.hpp"

namespace orvane::plugin_host::wasm {

// A core value. A reference is the index of a Func (FuncRef) in the store it came from,
// or `null_ref`.
struct Value {
    static constexpr uint32_t null_ref = UINT32_MAX;

    ValType type = ValType::I32;
    union {
        int32_t i32;
        int64_t i64;
        float f32;
        double f64;
        uint32_t ref;
    };

    Value() : i64(0) {}
    static Value from_i32(int32_t v) {
        return make(ValType::I32, [&](Value& x) { x.i32 = v; });
    }
    static Value from_i64(int64_t v) {
        return make(ValType::I64, [&](Value& x) { x.i64 = v; });
    }
    static Value from_f32(float v) {
        return make(ValType::F32, [&](Value& x) { x.f32 = v; });
    }
    static Value from_f64(double v) {
        return make(ValType::F64, [&](Value& x) { x.f64 = v; });
    }
    static Value from_ref(ValType t, uint32_t r) {
        return make(t, [&](Value& x) { x.ref = r; });
    }
    static Value zero(ValType t);

    std::string to_string() const;

  private:
    template <class F>
    static Value make(ValType t, F set) {
        Value v;
        v.type = t;
        set(v);
        return v;
    }
};

// Handles of items in one store. They stay valid as long as the store lives.
struct Func {
    uint32_t index = 0;
};
struct Memory {
    uint32_t index = 0;
};
struct Table {
    uint32_t index = 0;
};
struct Global {
    uint32_t index = 0;
};
struct Instance {
    uint32_t index = 0;
};

struct Extern {
    ExternKind kind = ExternKind::Func;
    uint32_t index = 0;

    Func func() const { return {index}; }
    Memory memory() const { return {index}; }
    Table table() const { return {index}; }
    Global global() const { return {index}; }
};

class Store;

// A host function: reads `params`, writes every element of `results` (already typed).
// An error traps the calling guest with its message. An exception it throws traps the
// guest too, and is thrown again from the store's call or instantiation once the guest's
// frames are gone, so that it unwinds through the caller.
using HostFunc = std::function<std::expected<void, Error>(
    Store& store, std::span<const Value> params, std::span<Value> results)>;

// A compiled core module, shared by every store it is instantiated in.
class Module {
  public:
    virtual ~Module() = default;
    virtual const ModuleInfo& info() const = 0;
};

// One import of an instantiation, matched to the module's imports by module and name.
struct Import {
    std::string module;
    std::string name;
    Extern item;
};

// A store: the home of instances and everything they create. Items of one store are
// never used with another.
class Store {
  public:
    virtual ~Store() = default;

    // ---- instances
    // Instantiates the module with these imports (each of the module's imports must be
    // given, with a matching kind) and runs its start function. A trap there fails it.
    virtual std::expected<Instance, Error> instantiate(const Module& module,
                                                       std::span<const Import> imports) = 0;
    // The export of that name, or none.
    virtual std::optional<Extern> get_export(Instance instance, std::string_view name) = 0;

    // ---- functions
    virtual Func new_host_func(FuncType type, HostFunc func) = 0;
    virtual const FuncType& func_type(Func func) const = 0;
    // Calls the function and gives its results. A trap, a throwing host function
    // or an exhausted stack fails with the trap's text; the store stays usable.
    std::expected<std::vector<Value>, Error> call(Func func, std::span<const Value> args) {
        std::vector<Value> results;
        if (auto done = call_into(func, args, results); !done)
            return std::unexpected(std::move(done).error());
        return results;
    }
    // The same into `results`, which is cleared first and keeps its storage for the next call.
    virtual std::expected<void, Error> call_into(Func func, std::span<const Value> args,
                                                 std::vector<Value>& results) = 0;

    // Keeps the store entered on this thread until the matching leave(), so that the calls
    // in between skip the engine's per-thread set-up and tear-down. Other threads wait for
    // the store meanwhile: hold it only while holding a lock that keeps them out anyway.
    // Pairs nest; both come on the same thread, outside any call into this store.
    virtual void enter() = 0;
    virtual void leave() = 0;

    // Lets another thread use the store while `wait` runs here: the store is given up with
    // this thread's place in it (its calls, holds and stack limit), then taken back once
    // `wait` returns. Threads that pass the store between them this way run one at a time,
    // each in its own calls. Outside any call it just runs `wait`.
    virtual void release_while(const std::function<void()>& wait) = 0;

    // How much of the guest stack budget is left below the calling frame: all of it
    // outside a call, less inside host functions called by guest code.
    virtual size_t stack_left() const = 0;

    // Ends the guest code running in the store; callable from any thread, also while no
    // guest code runs. The store runs no guest code afterwards: later calls fail.
    virtual void interrupt() = 0;
    virtual bool interrupted() const = 0;

    // ---- memories
    // The memory's bytes as they are now. The view is invalidated by any call into the
    // store and by a grow; fetch it again after those.
    virtual std::span<uint8_t> memory_data(Memory memory) = 0;
    // Grows by `pages`; gives the previous size in pages.
    virtual std::expected<uint64_t, Error> memory_grow(Memory memory, uint64_t pages) = 0;

    // ---- tables
    virtual uint64_t table_size(Table table) = 0;
    virtual std::expected<Value, Error> table_get(Table table, uint64_t index) = 0;
    virtual std::expected<void, Error> table_set(Table table, uint64_t index, Value value) = 0;
    virtual std::expected<uint64_t, Error> table_grow(Table table, uint64_t delta, Value init) = 0;

    // ---- globals
    virtual const GlobalType& global_type(Global global) const = 0;
    virtual Value global_get(Global global) = 0;
    virtual std::expected<void, Error> global_set(Global global, Value value) = 0;
};

// enter() and leave() of a store around a scope.
class EnteredStore {
  public:
    explicit EnteredStore(Store& store) : store_(store) { store_.enter(); }
    ~EnteredStore() { store_.leave(); }
    EnteredStore(const EnteredStore&) = delete;
    EnteredStore& operator=(const EnteredStore&) = delete;

  private:
    Store& store_;
};

struct EngineStats {
    uint64_t modules_compiled = 0;
    uint64_t stores_created = 0;
    bool trap_handler = false;  // out-of-bounds accesses caught by signal, not by checks
};

// The engine: compiles modules and makes stores. Copies of the shared handle share one
// engine; the process-wide runtime behind it is set up once.
class Engine {
  public:
    virtual ~Engine() = default;

    // The V8 engine. Its module (and V8 with it) is opened by the first compile or store;
    // a failure to open it is the error of that call and of every later one.
    static std::expected<std::shared_ptr<Engine>, Error> make();

    // Validates and compiles a core module. The error is the compiler's text.
    virtual std::expected<std::shared_ptr<const Module>, Error> compile(
        std::span<const uint8_t> bytes) = 0;
    virtual std::expected<std::unique_ptr<Store>, Error> new_store() = 0;
    virtual EngineStats stats() const = 0;
};

}  // namespace orvane::plugin_host::wasm
