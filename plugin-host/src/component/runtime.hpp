#pragma once

// What instantiation builds and calls use: component instances with their handle tables and
// reentrance flags, component functions, and the runtime items of the index spaces.

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "orvane/plugin_host/component/canonical_abi.hpp"
#include "orvane/plugin_host/component/instance.hpp"

namespace orvane::plugin_host::component::detail {

class Runtime;
struct Task;

// One component instance: the root or a nested one.
struct Ci {
    Ci* parent = nullptr;
    HandleTable table;
    bool may_enter = true;
    bool may_leave = true;
    uint32_t backpressure = 0;  // only async calls wait for it
    uint32_t waiting_to_enter = 0;
    Task* exclusive = nullptr;  // the async task running core code here
    // Its core code can block (a wait, a sync-lowered call of an async function).
    bool blocks_in_core = false;
};

struct CanonOpts {
    StringEncoding encoding = StringEncoding::Utf8;
    std::optional<wasm::Memory> memory;
    std::optional<wasm::Func> realloc, post_return, callback;
    bool async = false;
};

// A component-level function: a lifted core function of some instance, or a host function.
struct RtFunc {
    FunctionType type;
    Runtime* runtime = nullptr;  // lifted: the runtime of its instance
    Ci* ci = nullptr;
    wasm::Func core;
    CanonOpts opts;
    HostFunction host;  // set for host functions
    AsyncHostFunction async_host;
    bool is_host() const { return bool(host) || bool(async_host); }
};

// ---- concurrency

enum EventCode : uint32_t {
    kEventNone = 0,
    kEventSubtask = 1,
    kEventStreamRead = 2,
    kEventStreamWrite = 3,
    kEventFutureRead = 4,
    kEventFutureWrite = 5,
    kEventTaskCancelled = 6,
};

struct Event {
    uint32_t code = kEventNone, index = 0, payload = 0;
};

struct WaitableSet;

// What `waitable-set.wait` waits on. At most one event waits for delivery at a time.
struct Waitable {
    Ci* ci = nullptr;
    uint32_t index = 0;  // in ci->table, 0 while not there
    bool pending = false;
    WaitableSet* wset = nullptr;
    bool sync_waiter = false;
    virtual ~Waitable();
    // Delivers the pending event.
    virtual Event take_event() = 0;
    void join(WaitableSet* set);
};

struct WaitableSet {
    WaitableSet() = default;
    WaitableSet(const WaitableSet&) = delete;
    WaitableSet& operator=(const WaitableSet&) = delete;
    // Only while the instance goes can a set go before its members.
    ~WaitableSet() {
        for (Waitable* w : elems)
            w->wset = nullptr;
    }
    std::vector<Waitable*> elems;
    uint32_t waiting = 0;  // tasks waiting on it
    bool has_event() const;
    Event take_event();
};

// The caller's side of a call from a guest.
struct Subtask : Waitable {
    enum State : uint32_t {
        Starting = 0,
        Started = 1,
        Returned = 2,
        CancelledBeforeStarted = 3,
        CancelledBeforeReturned = 4,
    };
    Runtime* rt = nullptr;
    State state = Starting;
    bool cancel_requested = false;
    bool delivered = false;        // the resolve reached the caller
    std::shared_ptr<Task> callee;  // a guest callee, for cancellation
    // Borrows the caller lent into the call, and their stand-ins in the host's table.
    CallScope caller_scope, transit;
    std::vector<std::pair<ResourceTypeRef, uint32_t>> transit_borrows;
    std::optional<Val> result;  // sync lowerings lower it after the wait

    bool resolved() const { return state >= Returned; }
    void progress();
    void deliver_resolve();
    Event take_event() override;
};

// ---- streams and futures

enum CopyResult : uint32_t { kCopyCompleted = 0, kCopyDropped = 1, kCopyCancelled = 2 };
inline constexpr uint32_t kBlocked = 0xffffffff;

// Guest memory that a copy reads values from or writes them into.
struct GuestBuffer {
    static constexpr uint32_t kMaxLength = (1u << 28) - 1;
    Runtime* rt = nullptr;
    Ci* ci = nullptr;
    CanonOpts opts;
    TypeRef t;  // null: elements without values
    uint32_t ptr = 0, length = 0, progress = 0;
    Layout layout;
    uint32_t remain() const { return length - progress; }
    bool zero_length() const { return length == 0; }
    // Numbers (or nothing) move as bytes; other elements are lifted and lowered.
    bool raw() const;
    // Lifts the next n values: their handles move to the host's table.
    std::expected<std::vector<Val>, Error> read(uint32_t n);
    // Lowers values after the progress so far: their handles move into `ci`'s table.
    std::expected<void, Error> write(const std::vector<Val>& vs);
    // raw(): the bytes of the next n elements, valid until the store is called again.
    std::span<uint8_t> bytes(uint32_t n) const;
    void advance(uint32_t n) {
        ptr += n * layout.size;
        progress += n;
    }
};

using OnCopy = std::function<void(std::function<void()> reclaim)>;
using OnCopyDone = std::function<void(uint32_t result)>;

struct Port;

// What both ends of a stream or future share: the copy waiting for the other side.
struct Shared {
    bool future = false;
    TypeRef t;  // the element type
    bool dropped = false;
    Ci* pending_inst = nullptr;
    std::shared_ptr<GuestBuffer> pending_buffer;
    OnCopy pending_on_copy;
    OnCopyDone pending_on_copy_done;
    uint64_t serial = 0;       // counts the copies that waited here
    std::weak_ptr<Port> port;  // the host's side, when it holds one

    void set_pending(Ci* inst, std::shared_ptr<GuestBuffer> buffer, OnCopy on_copy,
                     OnCopyDone on_copy_done);
    void reset_pending() { set_pending(nullptr, nullptr, nullptr, nullptr); }
    void reset_and_notify_pending(uint32_t result);
    void cancel();
    void drop();
    std::expected<void, Error> read(Ci* inst, const std::shared_ptr<GuestBuffer>& dst,
                                    OnCopy on_copy, OnCopyDone on_copy_done);
    std::expected<void, Error> write(Ci* inst, const std::shared_ptr<GuestBuffer>& src,
                                     OnCopy on_copy, OnCopyDone on_copy_done);
};

// One end of a stream or future in a handle table.
struct CopyEnd : Waitable {
    enum class State { Idle, Copying, Cancelling, Done };
    std::shared_ptr<Shared> shared;
    bool readable = true;
    State state = State::Idle;
    std::function<Event()> pending_event;

    bool copying() const { return state == State::Copying || state == State::Cancelling; }
    void set_pending_event(std::function<Event()> f) {
        pending_event = std::move(f);
        pending = true;
    }
    Event take_event() override;
};

// The host's side of a stream or future: a consumer of what the guest writes or a
// producer of what it reads.
struct Port {
    std::shared_ptr<Shared> shared;
    Consumer consumer;
    Producer producer;
    uint64_t served = 0;            // the serial of the copy last offered
    std::optional<uint64_t> waker;  // a not-ready producer's registration
    bool finished = false;
};

// The thread a task's core code runs on when it may block (a stackful task; a guest's call
// into an instance whose core code blocks, for its first core call), so that a wait gives
// control back to whoever resumed it. Threads run one at a time, passing the store between
// them.
struct Strand {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;                        // its turn: whoever resumed it waits
    bool done = false;                           // its core call is over
    bool abandon = false;                        // the instance goes: whatever it waits for fails
    std::function<bool()> until;                 // what it waits for while parked
    std::vector<Task*> frames;                   // its tasks of Runtime::current while it waits
    std::vector<std::function<void()>> carried;  // the handing thread's state, to apply
    std::expected<void, Error> outcome;

    // Takes over the thread state of the thread that handed the turn here.
    void take_over() const;
};

using OnStart = std::function<std::expected<std::vector<Val>, Error>()>;
// `cancelled`: resolved by task.cancel, without a result.
using OnResolve = std::function<std::expected<void, Error>(bool cancelled, std::optional<Val>)>;

// One call of a lifted function.
struct Task : std::enable_shared_from_this<Task> {
    enum class State { Initial, Started, PendingCancel, CancelDelivered, Resolved };
    // Enter: held back by backpressure; Strand: its core code waits on its own thread.
    enum class Park { None, Enter, Yield, Wait, Strand };
    std::shared_ptr<const RtFunc> f;
    Ci* ci = nullptr;
    Ci* caller = nullptr;
    State state = State::Initial;
    std::array<uint32_t, 2> storage{};  // context.get/set
    OnStart on_start;  // none: the arguments are `given`
    std::span<const Val> given;
    OnResolve on_resolve;
    CallScope callee_scope, host_scope;
    Park park = Park::None;
    WaitableSet* wait_set = nullptr;  // Wait: counted in its `waiting`
    bool finished = false;
    // While its core code runs: the instances entered, as the callee and caller of the entry
    // (see for_each_entering); no callee, none.
    Ci* entered_callee = nullptr;
    Ci* entered_caller = nullptr;
    std::shared_ptr<Strand> strand;  // stackful, or its first core call
    bool first_on_strand = false;
    // The host's typed reader of a result in memory form; the result given is empty then.
    std::shared_ptr<ResultReader> reader;
    // What on_start and on_resolve point into, kept for as long as they may run.
    std::shared_ptr<void> owner;

    bool async_type() const { return f && f->type.async; }
    bool stackful() const { return f && f->type.async && f->opts.async && !f->opts.callback; }
    // Only one task of an instance that shares its stack with others runs core code at a time.
    bool needs_exclusive() const { return async_type() && !stackful(); }
    bool may_block() const { return async_type() || state == State::Resolved; }
    bool deliver_pending_cancel(bool cancellable) {
        if (cancellable && state == State::PendingCancel) {
            state = State::CancelDelivered;
            return true;
        }
        return false;
    }
};

// Wakes the loop from any thread: host answers arrive here.
struct Notifier {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint64_t, std::expected<std::optional<Val>, Error>>> resolved;
    std::map<uint64_t, bool> outstanding;  // completions not resolved yet
    uint64_t next_id = 1;
    bool interrupted = false;  // for good: the loop runs nothing more
};

// What the host keeps of a call it started.
struct CallState {
    bool done = false;
    std::optional<Val> result;
    std::optional<Error> error;
    std::vector<Val> args;  // until the task starts and takes them
};

struct RtInstance;
struct RtComponent;
struct TypeSpace;

// What a type index holds.
struct RtType {
    TypeDef::Kind kind = TypeDef::Kind::Value;
    TypeRef value;  // value types; null for a type that could not be known without running
    ResourceTypeRef resource;
    std::shared_ptr<const FunctionType> func;
    std::shared_ptr<const TypeDef> def;  // instance and component types
    const TypeSpace* scope = nullptr;    // where `def` was defined, for its outer aliases
};

struct RtItem {
    ExternKind kind = ExternKind::Func;
    std::shared_ptr<const RtFunc> func;
    RtType type;
    std::shared_ptr<const RtInstance> instance;
    std::shared_ptr<const RtComponent> component;
    std::shared_ptr<const wasm::Module> module;
};

struct RtInstance {
    std::vector<std::pair<std::string, RtItem>> exports;
    const RtItem* find(std::string_view name) const {
        for (const auto& [n, item] : exports) {
            if (n == name) return &item;
        }
        return nullptr;
    }
};

// The index spaces that types, outer aliases and nested components are resolved in: a
// component being instantiated or a type's declarations.
struct TypeSpace {
    const TypeSpace* parent = nullptr;
    std::vector<RtType> types;
    std::vector<std::shared_ptr<const RtInstance>> instances;
    std::vector<std::shared_ptr<const RtComponent>> components;
    std::vector<std::shared_ptr<const wasm::Module>> modules;
    virtual ~TypeSpace() = default;
};

// A component definition with the space it was defined in.
struct RtComponent {
    std::shared_ptr<const Component> def;
    const TypeSpace* lexical = nullptr;  // alive while instantiation runs
};

// The host's side of an imported instance.
struct LinkedInstance {
    std::string name;
    std::map<std::string, ResourceTypeRef> resources;
    std::map<std::string, std::shared_ptr<const RtFunc>> funcs;
};

// The state behind an Instance: its store, component instances and call bookkeeping.
class Runtime {
  public:
    wasm::Store* store = nullptr;
    HandleTable* host_table = nullptr;
    Instance* self = nullptr;
    void* data = nullptr;
    bool locked = false;
    std::vector<std::unique_ptr<Ci>> instances;
    std::shared_ptr<const RtInstance> exports;
    std::unique_ptr<wasm::Store> owned_store;
    std::shared_ptr<const Component> component;

    // ---- the loop
    std::vector<Task*> current;  // tasks running core code, innermost last
    std::deque<std::shared_ptr<Task>> parked;
    std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
    struct Timer {
        std::chrono::steady_clock::time_point at;
        uint64_t id;
        bool operator>(const Timer& o) const { return at != o.at ? at > o.at : id > o.id; }
    };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    // What each unresolved completion resolves.
    std::map<uint64_t, std::function<std::expected<void, Error>(std::optional<Val>)>> answers;
    std::map<uint64_t, std::shared_ptr<Completion>> timer_holds;
    size_t live_tasks = 0;
    LoopStats stats;
    std::vector<std::shared_ptr<Port>> ports;
    std::vector<std::shared_ptr<Task>> stranded;  // tasks whose strand has not ended
    // Core value lists that calls have given back, for the next calls' arguments and
    // results: calls in a row allocate none.
    std::vector<std::vector<wasm::Value>> spare_values;
    // The host's last task and call state, taken again for its next call once nothing else
    // holds them: calls in a row allocate neither.
    std::shared_ptr<Task> spare_task;
    std::shared_ptr<CallState> spare_call;

    ~Runtime();
    // Unwinds every strand still waiting: what it waits for fails. Before the store goes.
    void end_strands();

    // Starts `f` for `caller` (null: the host): runs it until it blocks or finishes, or
    // parks it under backpressure. The arguments come from `on_start` as host-table
    // handles; the result goes to `on_resolve`.
    std::expected<std::shared_ptr<Task>, Error> start(std::shared_ptr<const RtFunc> f, Ci* caller,
                                                      OnStart on_start, OnResolve on_resolve,
                                                      std::shared_ptr<ResultReader> reader = {},
                                                      std::shared_ptr<void> owner = {});
    // A sync-lifted export of the guest, called by the host: it neither waits nor outlives
    // its call, so call_direct can run it with no task kept for the loop.
    static bool runs_direct(const RtFunc& f) {
        return !f.is_host() && !f.type.async && !f.opts.async;
    }
    // Runs such a call for the host on this thread's stack as start() would run it, and gives
    // its result (empty with `reader`, for a result in memory form). The caller locks the
    // instance down on a failure, as after start().
    std::expected<std::optional<Val>, Error> call_direct(const std::shared_ptr<const RtFunc>& f,
                                                         std::span<const Val> args,
                                                         const std::shared_ptr<ResultReader>& reader);
    // Runs the loop until `done` holds. `nested`: from core code that blocks.
    std::expected<void, Error> run_until(const std::function<bool()>& done, bool nested);
    // For a blocking built-in: the current task may block, and enough stack is left.
    std::expected<void, Error> check_block();
    // Blocks the current task until `done`: runs the loop nested, with the instances the
    // task entered open again meanwhile, as a blocked task leaves them.
    std::expected<void, Error> block_until(const std::function<bool()>& done);
    // The same for one step of whatever else is ready (thread.yield).
    std::expected<void, Error> yield_step();
    std::expected<void, Error> task_return(Task& t, std::optional<Val> result);
    std::expected<void, Error> request_cancel(const std::shared_ptr<Task>& t, Ci* caller);
    std::shared_ptr<Completion> make_completion();
    uint64_t add_answer(std::function<std::expected<void, Error>(std::optional<Val>)> f);
    Task* task() { return current.empty() ? nullptr : current.back(); }

    // Drops an own handle's resource: runs its destructor for `caller` (null: the host).
    std::expected<void, Error> destroy(const ResourceTypeRef& type, uint32_t rep, Ci* caller);

    // The core function that calls `f` from component instance `ci` with `opts`.
    wasm::Func lower(std::shared_ptr<const RtFunc> f, Ci* ci, const CanonOpts& opts);
    // A stream or future end crossing from `from`'s table into the host's, and back out
    // into `to`'s.
    std::expected<uint32_t, Error> lift_end(Ci* from, const ValueType& t, uint32_t index);
    std::expected<uint32_t, Error> lower_end(Ci* to, const ValueType& t, uint32_t index);
    // The handle hooks of a call for `ci`: lifting moves handles out of its table into the
    // host's, lowering moves them in.
    HandleHook lift_hook(Ci* ci);
    HandleHook lower_hook(Ci* ci);
    // Runs the host's consumers and producers that have something to do.
    std::expected<bool, Error> step_ports();
    // After a trap: every port gets its finish call with the trap, and nothing waits on it.
    void fail_ports(const Error& why);
    // A trap locks the instance: no call enters it again.
    void lock_down(const Error& why) {
        locked = true;
        fail_ports(why);
    }
    void revoke_waker(Port& p);

    // The core functions of the canonical built-ins other than lift and lower.
    std::expected<wasm::Func, Error> builtin(const Canon& canon, Ci* ci, const RtType* type,
                                             const CanonOpts& opts);

  private:
    std::expected<wasm::Func, Error> copy_builtin(const Canon& canon, Ci* ci, const RtType* type,
                                                  const CanonOpts& opts);
    std::expected<void, Error> run_task(const std::shared_ptr<Task>& t, bool on_strand = false);
    // Gives the turn to the task's strand until it waits or ends.
    std::expected<void, Error> switch_to(const std::shared_ptr<Task>& t);
    // Starts a stackful task on a thread of its own and gives it the turn.
    [[gnu::noinline, gnu::cold]] std::expected<void, Error> start_strand(
        const std::shared_ptr<Task>& t);
    // On a strand: parks its task until `until` holds and gives the turn back.
    std::expected<void, Error> suspend(Task& t, std::function<bool()> until);
    bool on_own_strand(const Task* t) const;
    // Before a guest's call waits behind the task holding `ci`: lets the holder go on if it
    // is parked on its strand and ready.
    std::expected<void, Error> let_holder_finish(Ci* ci, Ci* caller);
    std::expected<void, Error> after_core(const std::shared_ptr<Task>& t, uint32_t packed);
    std::expected<void, Error> exit_task(Task& t);
    std::expected<void, Error> resume(const std::shared_ptr<Task>& t, bool cancel, Ci* caller);
    bool ready(const Task& t) const;
    std::expected<bool, Error> step();
    std::expected<void, Error> sleep();
    std::expected<void, Error> answer(uint64_t id, std::expected<std::optional<Val>, Error> r);
};

// Failures are the rare way out: their code goes apart from the hot path's.
[[gnu::cold]] Error trap(std::string text);

// Guest stack that a nested run of the loop leaves for the code it runs.
inline constexpr size_t kNestedWaitReserve = 96 * 1024;

// The core signature of a lifted or lowered function of this type.
wasm::FuncType flat_signature(const FunctionType& f, bool lift, bool async, bool callback);

}  // namespace orvane::plugin_host::component::detail
