#pragma once

// Running components: a linker of host definitions, instantiation of a decoded component
// with all its core instances and nested components in one store, and calls across the
// component boundary with the canonical ABI.
//
// Calls run in the instance's own event loop: the host starts a call of any export and runs
// the loop on its thread until the call has its results. Callback-lifted exports park
// between their steps; async-lowered calls give subtasks; host functions may answer later
// through a completion, timers among them. The loop sleeps while only timers or host
// answers are due, and a call that nothing can ever finish fails with "deadlock detected:
// event loop cannot make further progress".
//
// Core code that blocks (a wait, a sync-lowered call whose callee has not returned) runs the
// loop nested on the same stack until its condition holds: other tasks of the instances on
// the stack stay out meanwhile, and a task blocked lower on the stack resumes only after
// the waits above it have returned.
//
// Handles that the host holds (own and borrow handles of resources, guest-defined or its
// own) are indexes in the host's handle table, given at instantiation. Vals passed to and
// from calls carry those indexes.
//
// Threads: a Linker is built once and then only read, from any thread. An Instance is used
// by one thread at a time (its owner's lock); its host functions run on that thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/plugin_host/component/binary.hpp"
#include "orvane/plugin_host/component/canonical_abi.hpp"
#include "orvane/plugin_host/component/handle_table.hpp"
#include "orvane/plugin_host/component/value.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host::component {

struct FunctionType {
    std::vector<Field> params;
    TypeRef result;  // null: no result
    bool async = false;

    std::string to_string() const;  // "(a: u32, b: string) -> bool"
};

// The same shape: parameter count and types, result; names of types and parameters and
// the async marker are not compared.
bool same_structure(const FunctionType& a, const FunctionType& b);

class Instance;

// What a host function sees of the call.
struct HostCall {
    Instance& instance;
    void* data;  // the embedder's, given at instantiation
};

// A host function. `args` are lifted (own handles in them now belong to the function;
// borrows live until it returns). It gives the result if the type has one. An error traps
// the calling guest with its text.
using HostFunction =
    std::function<std::expected<std::optional<Val>, Error>(HostCall& call, std::vector<Val>& args)>;

namespace detail {
struct RtFunc;
struct LinkedInstance;
class Runtime;
struct Notifier;
struct CallState;
}  // namespace detail

// The later answer of an async host function, or a timer's expiry. Resolved once, from any
// thread; that wakes the instance's loop. Dropped unresolved, it fails the call, so that
// no guest waits for an answer that cannot come.
class Completion {
  public:
    ~Completion();
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    void resolve(std::expected<std::optional<Val>, Error> result);

  private:
    friend class detail::Runtime;
    friend class Instance;
    Completion(std::shared_ptr<detail::Notifier> notifier, uint64_t id)
        : notifier_(std::move(notifier)), id_(id) {}
    std::shared_ptr<detail::Notifier> notifier_;
    uint64_t id_;
};

// What an async host function gives: its result at once, or a completion for later.
struct HostAnswer {
    std::optional<Val> result;
    std::shared_ptr<Completion> later;
};
using AsyncHostFunction =
    std::function<std::expected<HostAnswer, Error>(HostCall& call, std::vector<Val>& args)>;

// ---- the host's side of streams and futures
//
// The host holds the readable end of a guest's stream or future that reached it (in a
// result, an argument of a host function, a future's value or a stream item) as a handle
// of its table, and attaches a consumer to it. It can also make a stream or future of its
// own, fed by a producer, and pass its readable end to a guest. The loop calls a consumer
// whenever the guest writes, and a producer whenever the guest reads.

// What a step answers. `Dropped`: the host is done with its end (a consumer stops reading,
// a producer ends the stream); `NotReady`: a producer has nothing yet and keeps the waker.
enum class StepResult { Completed, Dropped, Cancelled, NotReady };

// What one guest write offers a consumer. A future offers its one value.
struct CopySource {
    uint32_t count = 0;  // items the guest offers now
    // Lifts up to `n` of them; own handles and stream ends in them move to the host's table.
    std::function<std::expected<std::vector<Val>, Error>(uint32_t n)> read;
    // Streams of numbers: the bytes of up to `n` items, straight from guest memory. Valid
    // until the step returns.
    std::function<std::expected<std::span<const uint8_t>, Error>(uint32_t n)> read_bytes;
    std::optional<Error> failure;  // a finish call after a trap: the trap
};

// Where one guest read wants its items.
struct CopyDest {
    uint32_t room = 0;  // items the guest takes now
    // Streams of numbers: the guest's buffer itself, valid only during the step (any call
    // into the store or a memory grow moves it); `commit` says how many items it now holds.
    std::span<uint8_t> bytes;
    std::function<std::expected<void, Error>(uint32_t n)> commit;
    // Lowers items into the buffer after those committed so far: own handles and stream
    // ends in them move out of the host's table; strings are allocated by the reader.
    std::function<std::expected<void, Error>(const std::vector<Val>& items)> write;
    std::optional<Error> failure;  // a finish call after a trap: the trap
};

// Wakes a producer that answered NotReady; callable once, from any thread. Until then the
// loop counts the read as awaited, never as stuck; a kept waker dropped uncalled fails the
// read, so that no guest waits for a wake that cannot come.
using Waker = std::function<void()>;

// `finish`: the other end went (the guest dropped it, or the instance trapped: `failure`)
// and this is the last call; the source or destination is empty then.
using Consumer =
    std::function<std::expected<StepResult, Error>(wasm::Store&, CopySource&, bool finish)>;
using Producer = std::function<std::expected<StepResult, Error>(wasm::Store&, CopyDest&,
                                                                const Waker&, bool finish)>;

// The host's definitions for a component's imports, by instance name.
class Linker {
  public:
    Linker();
    ~Linker();
    Linker(const Linker&) = delete;
    Linker& operator=(const Linker&) = delete;

    // ---- definitions; each name once
    // An instance under an interface name ("orvane:host/plugin-host", "wasi:cli/stdout@0.3.0").
    // Without further definitions it serves interfaces that only define types.
    std::expected<void, Error> define_instance(const std::string& name);
    std::expected<void, Error> define_resource(const std::string& instance, const std::string& name,
                                               ResourceTypeRef type);
    // Resources in `type` are named "<instance>#<resource>" and defined before.
    std::expected<void, Error> define_func(const std::string& instance, const std::string& name,
                                           FunctionType type, HostFunction func);
    // A function that may answer later. Called through a sync lowering, the guest waits.
    std::expected<void, Error> define_func(const std::string& instance, const std::string& name,
                                           FunctionType type, AsyncHostFunction func);

    // ---- lookup
    // The instance for an imported name: the exact name, else one whose version is
    // compatible (0.x: same major and minor; from 1.0: same major; pre-releases only exact).
    const detail::LinkedInstance* find(std::string_view name) const;

  private:
    std::map<std::string, std::unique_ptr<detail::LinkedInstance>> instances_;
    std::map<std::string, ResourceTypeRef> resources_;  // "<instance>#<name>"
};

// A function of an instantiated component.
class Func {
  public:
    Func() = default;  // none
    const FunctionType& type() const;
    explicit operator bool() const { return bool(f_); }

  private:
    friend class Instance;
    explicit Func(std::shared_ptr<const detail::RtFunc> f) : f_(std::move(f)) {}
    std::shared_ptr<const detail::RtFunc> f_;
};

// A call the host started: done once the callee has given its results (it may go on
// running after that).
class PendingCall {
  public:
    bool done() const;
    // The results once done, or the call's failure.
    std::expected<std::optional<Val>, Error> result() const;
    // The same, moved out: for the one reader of the results.
    std::expected<std::optional<Val>, Error> take_result();

  private:
    friend class Instance;
    explicit PendingCall(std::shared_ptr<detail::CallState> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::CallState> s_;
};

struct LoopStats {
    uint64_t steps = 0;    // guest steps the loop ran
    uint64_t sleeps = 0;   // waits for a timer or a host answer
    uint64_t wakeups = 0;  // returns from those waits
};

// Per-thread state of the host's own (which store a thread holds, say) that follows guest
// code onto the threads its blocking tasks run on. `capture` runs on the thread that hands
// the turn over; what it gives runs on the thread that takes it. A carrier stays for the
// process: register each once.
void carry_thread_state(std::function<std::function<void()>()> capture);

class Instance {
  public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Checks the component's imports against the linker; nothing is instantiated.
    static std::expected<void, Error> check_imports(const Component& component,
                                                    const Linker& linker);

    // Instantiates the component into `store`: imports from the linker, every core instance
    // and nested component, fresh resource types. A trap of a start function fails it.
    // `host_table` holds the host's handles and outlives the instance; `data` is handed
    // to host functions.
    static std::expected<std::unique_ptr<Instance>, Error> make(
        std::shared_ptr<const Component> component, const Linker& linker,
        std::unique_ptr<wasm::Store> store, HandleTable& host_table, void* data = nullptr);

    // ---- exports
    std::optional<Func> func(std::string_view name) const;
    std::optional<Func> func(std::string_view instance, std::string_view name) const;

    // ---- calls
    // Calls an exported function with lowered arguments and gives the lifted result. A
    // trap fails the call with its text and locks the instance: every later call and drop
    // fails with "cannot enter component instance". Arguments of the wrong shape or
    // handles of the wrong resource type fail without entering the guest and lock nothing.
    // Runs the loop until the call has its results.
    std::expected<std::optional<Val>, Error> call(const Func& func, std::span<const Val> args);
    // Starts a call, sync- or async-lifted, as far as it goes without the loop. Arguments
    // are checked as for `call`. With `reader`, which must read the function's result type,
    // a result that comes in memory form goes there and the call's result stays empty; a
    // flat one is lifted as usual.
    std::expected<PendingCall, Error> start(const Func& func, std::span<const Val> args,
                                            std::shared_ptr<ResultReader> reader = {});
    // The same with the arguments taken over rather than copied.
    std::expected<PendingCall, Error> start_taking(const Func& func, std::vector<Val> args,
                                                   std::shared_ptr<ResultReader> reader = {});
    // Whether `func` is a sync-lifted export of this instance's guest: such a call runs to
    // its end within start, and call_direct can run it with nothing kept for the loop.
    bool runs_direct(const Func& func) const;
    // Calls such a function as start and run_until would, checked and failing the same way,
    // and gives its result; with `reader` as for start. The arguments are only read.
    std::expected<std::optional<Val>, Error> call_direct(
        const Func& func, std::span<const Val> args,
        const std::shared_ptr<ResultReader>& reader = {});
    // Runs the loop on this thread until the call is done or `done` holds. Fails with the
    // trap of any task (the instance is locked then) or with the no-progress error.
    std::expected<void, Error> run_until(const PendingCall& call);
    std::expected<void, Error> run_until(const std::function<bool()>& done);
    // Tasks that have not finished yet.
    size_t tasks() const;
    LoopStats loop_stats() const;

    // ---- for async host functions
    std::shared_ptr<Completion> completion();
    // Resolves with no value at `deadline`, on the loop's thread.
    std::shared_ptr<Completion> timer(std::chrono::steady_clock::time_point deadline);
    // Drops a handle of the host's table; an own handle's destructor runs. A stream or
    // future end goes, and the guest's end learns it was dropped.
    std::expected<void, Error> drop(uint32_t handle);

    // ---- streams and futures
    // Attaches a consumer to the readable end of a stream or future in the host's table;
    // the handle goes from the table.
    std::expected<void, Error> consume(uint32_t handle, Consumer consumer);
    // A new stream or future of `type` fed by `producer`; its readable end in the host's
    // table, for passing to the guest.
    std::expected<uint32_t, Error> produce(const TypeRef& type, Producer producer);

    // Ends what runs in the instance, from any thread: guest code and the loop's sleeps.
    // Nothing runs in it afterwards; every later call fails.
    void interrupt();

    bool locked() const;
    HandleTable& host_table();
    wasm::Store& store();

  private:
    explicit Instance(std::unique_ptr<detail::Runtime> runtime);
    std::unique_ptr<detail::Runtime> rt_;
};

}  // namespace orvane::plugin_host::component
