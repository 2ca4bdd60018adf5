// Tasks, subtasks, waitable sets and the instance's event loop.
//
// A callback-lifted task runs its core function, then parks in the loop between callback
// calls; a sync-lifted one runs on the caller's stack; a stackful one runs on a strand, a
// thread of its own that hands the turn back whenever the task waits, so the caller and the
// loop go on meanwhile. Other core code that blocks runs the loop nested (`run_until` with
// `nested`), so a task blocked lower on that stack goes on only once the waits above it
// have returned.
//
// The loop sleeps on the notifier's condition variable until the earliest timer or a host
// answer. With no ready task, no timer and no host answer outstanding, nothing can change
// any more: that is the no-progress error.

#include <fmt/format.h>

#include <system_error>

#include "component/entry.hpp"
#include "orvane/plugin_host/wasm/budget_clock.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component {

// If resolve() already ran, its id is gone from `outstanding` and this does nothing. Otherwise the
// waiting call gets an error, so the loop does not sleep for an answer that can no longer come.
Completion::~Completion() {
    resolve(std::unexpected(Error("the host dropped a pending call")));
}

// May run on any thread: it only queues the result under the notifier's mutex, and step() hands it
// to its handler on the loop's side.
void Completion::resolve(std::expected<std::optional<Val>, Error> result) {
    {
        std::lock_guard lock(notifier_->mutex);
        // Erasing the id claims the answer. A second resolve, or the destructor after one, finds
        // nothing to erase and its result is dropped.
        if (!notifier_->outstanding.erase(id_)) return;
        notifier_->resolved.emplace_back(id_, std::move(result));
    }
    // Notified after the lock is released, so that the woken loop does not at once block on the
    // mutex.
    notifier_->cv.notify_all();
}

namespace {

std::mutex g_carriers_mutex;
std::vector<std::function<std::function<void()>()>> g_carriers;

}  // namespace

// `capture` runs on the thread giving the turn away, and the function it returns runs on the
// strand's thread. Captures are called with the carriers' lock held, so one must not register
// another carrier.
void carry_thread_state(std::function<std::function<void()>()> capture) {
    std::lock_guard lock(g_carriers_mutex);
    g_carriers.push_back(std::move(capture));
}

}  // namespace orvane::plugin_host::component

namespace orvane::plugin_host::component::detail {
namespace {

constexpr const char* kDeadlock = "deadlock detected: event loop cannot make further progress";
constexpr const char* kInterrupted = "wasm execution interrupted";

// Counts core values, not parameters: a parameter whose type flattens to two values counts as two.
// run_task compares the sum with kMaxFlatParams.
size_t flat_count(const std::vector<Field>& params) {
    size_t n = 0;
    for (const auto& p : params)
        n += flat_size(*p.type);
    return n;
}

TypeRef params_tuple(const FunctionType& f) {
    std::vector<TypeRef> elements;
    for (const auto& p : f.params)
        elements.push_back(p.type);
    return ValueType::tuple(std::move(elements));
}

// Arguments too many to pass flat go through guest memory as one tuple; rare, so apart.
[[gnu::noinline, gnu::cold]] std::expected<void, Error> lower_spilled(
    const FunctionType& type, std::span<const Val> args, LowerTarget& to,
    std::vector<wasm::Value>& flat) {
    // The tuple gives the spilled arguments one common layout in parameter order. The core
    // function then receives a single i32, the address of that tuple.
    const TypeRef tuple = params_tuple(type);
    PH_TRY(ptr, allocate(to, layout_of(*tuple)));
    PH_TRY_VOID(component::store(*tuple, Val::tuple({args.begin(), args.end()}), to, ptr));
    flat.push_back(wasm::Value::from_i32(int32_t(ptr)));
    return {};
}

// Returns what the handle hooks return, so that they can pass its error straight on for kinds they
// do not convert.
std::expected<uint32_t, Error> unsupported_handle(const ValueType& t) {
    return std::unexpected(
        trap(fmt::format("{} values cannot cross yet", component::to_string(t.kind))));
}

}  // namespace

// ---- waitables

Waitable::~Waitable() {
    // Leaves its set first, since the set holds plain pointers and would otherwise keep one to a
    // destroyed waitable.
    join(nullptr);
}

// Keeps both directions in step: a waitable is in at most one set, and `wset` names the set whose
// `elems` holds it. Null just leaves. Joining the same set again moves the waitable to the back.
void Waitable::join(WaitableSet* set) {
    if (wset) std::erase(wset->elems, this);
    wset = set;
    if (set) set->elems.push_back(this);
}

// Only looks, so ready() can ask repeatedly without using up an event.
bool WaitableSet::has_event() const {
    for (const Waitable* w : elems) {
        if (w->pending) return true;
    }
    return false;
}

// Takes the first pending event and moves its waitable to the back, so that a busy one cannot
// starve the rest. With [A, B, C] and only B pending, the order becomes [A, C, B]. With nothing
// pending the result is an empty event.
Event WaitableSet::take_event() {
    for (size_t i = 0; i < elems.size(); ++i) {
        Waitable* w = elems[i];
        if (!w->pending) continue;
        // The others come first next time.
        elems.erase(elems.begin() + ptrdiff_t(i));
        elems.push_back(w);
        return w->take_event();
    }
    return {};
}

// An index of 0 raises no event, as there would be no handle to report it under. Several changes
// before the event is taken merge into one, since take_event() reads the state only then.
void Subtask::progress() {
    if (index) pending = true;
}

// Gives back what was lent for the call: first the handles made for the transit, then the two
// scopes that counted the loans. The flag makes a repeated call harmless.
void Subtask::deliver_resolve() {
    if (delivered) return;
    delivered = true;
    for (const auto& [type, h] : transit_borrows)
        (void)rt->host_table->drop(type, h);
    transit_borrows.clear();
    (void)rt->host_table->end_call(transit);
    (void)ci->table.end_call(caller_scope);
}

// The loans end when the caller takes the event that reports the resolution, not at the moment the
// callee resolves.
Event Subtask::take_event() {
    pending = false;
    if (resolved()) deliver_resolve();
    return {kEventSubtask, index, uint32_t(state)};
}

// ---- starting and running tasks

std::expected<std::shared_ptr<Task>, Error> Runtime::start(std::shared_ptr<const RtFunc> f,
                                                           Ci* caller, OnStart on_start,
                                                           OnResolve on_resolve,
                                                           std::shared_ptr<ResultReader> reader,
                                                           std::shared_ptr<void> owner) {
    // A host function gets no Task, so null is returned both for a finished call and for one still
    // awaiting its completion.
    if (f->is_host()) {
        PH_TRY(args, on_start());
        HostCall call{*self, data};
        if (f->host) {
            PH_TRY(result, f->host(call, args));
            PH_TRY_VOID(on_resolve(false, std::move(result)));
            return nullptr;
        }
        PH_TRY(answer, f->async_host(call, args));
        if (!answer.later) {
            PH_TRY_VOID(on_resolve(false, std::move(answer.result)));
            return nullptr;
        }
        // Ids are unique only within one notifier. A foreign completion would queue its result
        // where this loop does not look, and its id could match another call's.
        if (answer.later->notifier_ != notifier)
            return std::unexpected(
                trap("a host function answered with another instance's completion"));
        // The host may have resolved the completion on another thread by now. That result waits in
        // the notifier until step() runs, by which time the handler is registered. Capturing
        // `owner` keeps it alive until then.
        answers[answer.later->id_] = [on_resolve, owner](std::optional<Val> r) {
            return on_resolve(false, std::move(r));
        };
        return nullptr;
    }
    Ci* ci = f->ci;
    if (caller) {
        // Calls between a component and its ancestors are refused for now, as the reference
        // runtime does.
        for (Ci* c = caller; c; c = c->parent) {
            // The walk starts at the caller itself, so a component calling its own export is
            // refused here too.
            if (c == ci) return std::unexpected(trap("cannot enter component instance"));
        }
        for (Ci* c = ci; c; c = c->parent) {
            if (c == caller) return std::unexpected(trap("cannot enter component instance"));
        }
    }
    if (!may_enter_from(ci, caller))
        return std::unexpected(trap("cannot enter component instance"));
    std::shared_ptr<Task> t;
    // Host calls reuse one Task to save an allocation. A use count of 1 means that only
    // `spare_task` still holds it; otherwise someone may yet read its state, and a new Task is
    // made.
    if (!caller && spare_task && spare_task->finished && spare_task.use_count() == 1) {
        t = spare_task;
        *t = Task();
    } else {
        t = std::make_shared<Task>();
        if (!caller) spare_task = t;
    }
    t->f = std::move(f);
    t->ci = ci;
    t->caller = caller;
    t->on_start = std::move(on_start);
    t->on_resolve = std::move(on_resolve);
    if (!caller) t->reader = std::move(reader);
    t->owner = std::move(owner);
    // Balanced by exit_task(), or by resume() when the task is cancelled before it starts.
    ++live_tasks;
    if (t->f->type.async) {
        if (caller && t->needs_exclusive() && ci->exclusive)
            PH_TRY_VOID(let_holder_finish(ci, caller));
        // The last condition keeps arrival order: while others wait to enter, a newcomer queues
        // behind them even if it could run now. It is returned parked, with no argument lowered
        // yet.
        if (ci->backpressure > 0 || (t->needs_exclusive() && ci->exclusive) ||
            ci->waiting_to_enter > 0) {
            ++ci->waiting_to_enter;
            t->park = Task::Park::Enter;
            parked.push_back(t);
            return t;
        }
        // Claimed before any guest code runs, so that a task started from within this one sees the
        // instance as taken.
        if (t->needs_exclusive()) ci->exclusive = t.get();
        // Core code that blocks would run the loop nested on the caller's stack, where the
        // caller could not go on meanwhile: its first call runs on a strand instead.
        if (caller && ci->blocks_in_core) t->first_on_strand = true;
    }
    PH_TRY_VOID(run_task(t));
    return t;
}

std::expected<std::optional<Val>, Error> Runtime::call_direct(
    const std::shared_ptr<const RtFunc>& f, std::span<const Val> args,
    const std::shared_ptr<ResultReader>& reader) {
    Ci* ci = f->ci;
    if (!may_enter_from(ci, nullptr))
        return std::unexpected(trap("cannot enter component instance"));
    // The task lives on this stack. run_task needs its shared pointer only for a strand or a
    // callback, which a sync export has neither of; nothing keeps the task past the call, so
    // it points at the function and the reader the caller holds without counting them.
    Task t;
    // The aliasing constructor with an empty owner gives a pointer without a reference count. It
    // is valid only while the caller's `f` lives, which covers this call.
    t.f = std::shared_ptr<const RtFunc>(std::shared_ptr<void>(), f.get());
    t.ci = ci;
    std::optional<Val> result;
    // Lowering only reads the arguments: they stay the caller's.
    t.given = args;
    // Runs inside run_task(), through task_return(), so `result` is set before the return below.
    // It stays empty if the value went through the reader instead.
    t.on_resolve = [&result](bool, std::optional<Val> r) -> std::expected<void, Error> {
        result = std::move(r);
        return {};
    };
    t.reader = std::shared_ptr<ResultReader>(std::shared_ptr<void>(), reader.get());
    ++live_tasks;
    PH_TRY_VOID(run_task(std::shared_ptr<Task>(std::shared_ptr<void>(), &t)));
    return result;
}

// Kept out of run_task so that a plain call's code stays small.
std::expected<void, Error> Runtime::start_strand(const std::shared_ptr<Task>& tp) {
    Task& t = *tp;
    t.first_on_strand = false;
    t.strand = std::make_shared<Strand>();
    // Keeps the task alive while its thread exists and lets end_strands() find it. switch_to()
    // removes it when the strand is done.
    stranded.push_back(tp);
    // A plain pointer is enough for the thread, because switch_to() joins it before letting go of
    // the Strand.
    Strand* s = t.strand.get();
    auto body = [this, tp, s] {
        {
            std::unique_lock lock(s->mutex);
            // The new thread stays here until switch_to() gives it the turn, so it touches no
            // runtime state while the starter still runs.
            s->cv.wait(lock, [s] { return s->running; });
        }
        s->take_over();
        if (s->abandon)
            s->outcome = std::unexpected(trap("the instance is gone"));
        else
            s->outcome = run_task(tp, true);
        std::lock_guard lock(s->mutex);
        // `done` is set together with the last handing back of the turn, which is how switch_to()
        // tells an ended strand from one that merely waits.
        s->done = true;
        s->running = false;
        s->cv.notify_all();
    };
    try {
        s->thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        // Without a thread there is nothing to switch to or join, so the task must not stay listed
        // for end_strands().
        std::erase(stranded, tp);
        t.strand.reset();
        return std::unexpected(trap(fmt::format("cannot start a stackful task: {}", e.what())));
    }
    return switch_to(tp);
}

std::expected<void, Error> Runtime::run_task(const std::shared_ptr<Task>& tp, bool on_strand) {
    Task& t = *tp;
    const RtFunc& f = *t.f;
    Ci* ci = t.ci;
    // Such a task comes through here twice: first on the starter's stack, which only sets up the
    // strand, then on the strand with `on_strand` true, which does the work.
    if ((t.stackful() || t.first_on_strand) && !on_strand) [[unlikely]]
        return start_strand(tp);
    SpareValues spare_results(*this);
    std::vector<wasm::Value>& results = *spare_results;
    {
        PH_TRY(entered, Entered::enter(ci, t.caller));
        // Remembered so that Reopen can let others into these same instances while the task is
        // blocked.
        t.entered_callee = ci;
        t.entered_caller = t.caller;
        Current current_task(*this, &t);
        t.state = Task::State::Started;
        std::vector<Val> started;
        if (t.on_start) {
            PH_TRY(got, t.on_start());
            started = std::move(got);
        }
        // A task from start() gets its values from the hook, evaluated only now that it really
        // starts; call_direct() leaves the hook empty and passes a view of the caller's arguments.
        const std::span<const Val> args = t.on_start ? std::span<const Val>(started) : t.given;

        // The hooks capture no more than std::function keeps without allocating.
        LowerTarget to;
        // Looked up at each use, because the guest's realloc may grow the memory and so move it.
        to.memory = [this, &f] { return memory_of(*store, f.opts); };
        to.realloc = [this, &t](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                                uint32_t size) -> std::expected<uint32_t, Error> {
            const RtFunc& f = *t.f;
            if (!f.opts.realloc) return std::unexpected(trap("no realloc to allocate with"));
            // The guest must not call out of its instance while it allocates in the middle of a
            // lowering.
            NoLeave no_leave(t.ci);
            const wasm::Value argv[] = {
                wasm::Value::from_i32(int32_t(old_ptr)), wasm::Value::from_i32(int32_t(old_size)),
                wasm::Value::from_i32(int32_t(align)), wasm::Value::from_i32(int32_t(size))};
            PH_TRY(got, store->call(*f.opts.realloc, argv));
            return uint32_t(got.at(0).i32);
        };
        to.encoding = f.opts.encoding;
        to.host_side = t.caller == nullptr;
        to.handle = [this, &t](const ValueType& vt, uint32_t h) -> std::expected<uint32_t, Error> {
            Ci* ci = t.ci;
            if (vt.kind == TypeKind::Own) {
                // Ownership moves: the handle leaves the host's table before the callee's table
                // gets a new one for the same representation.
                PH_TRY(rep, host_table->take_own(vt.rt, h));
                return ci->table.add_own(vt.rt, rep);
            }
            if (vt.kind == TypeKind::Borrow) {
                PH_TRY(rep, host_table->lend(vt.rt, h, t.host_scope));
                // The instance that implements the resource gets the representation itself. No
                // handle is made, so there is none for it to drop before it returns.
                if (vt.rt && vt.rt->impl == ci) return rep;
                // Counted in the callee's scope; task_return() traps if the guest still holds such
                // a borrow.
                return ci->table.add_borrow(vt.rt, rep, t.callee_scope);
            }
            if (vt.kind == TypeKind::Stream || vt.kind == TypeKind::Future)
                return lower_end(ci, vt, h);
            return unsupported_handle(vt);
        };
        SpareValues spare_flat(*this);
        std::vector<wasm::Value>& flat = *spare_flat;
        if (flat_count(f.type.params) > kMaxFlatParams) [[unlikely]] {
            PH_TRY_VOID(lower_spilled(f.type, args, to, flat));
        } else {
            for (size_t i = 0; i < f.type.params.size(); ++i)
                PH_TRY_VOID(lower_flat(*f.type.params[i].type, args[i], to, flat));
        }
        PH_TRY_VOID(store->call_into(f.core, flat, results));

        // Only a sync-lifted function gives its result as core return values. An async-lifted one
        // has to report it through task_return() before it exits.
        if (!f.opts.async) {
            std::optional<Val> result;
            if (f.type.result) {
                LiftSource from;
                from.memory = memory_of(*store, f.opts);
                from.encoding = f.opts.encoding;
                from.host_side = t.caller == nullptr;
                from.handle = [&](const ValueType& vt,
                                  uint32_t h) -> std::expected<uint32_t, Error> {
                    if (vt.kind == TypeKind::Own) {
                        // Taken out of the callee's table, so the guest cannot go on using a
                        // resource it has given away. A borrow in a result falls through to the
                        // unsupported error.
                        PH_TRY(rep, ci->table.take_own(vt.rt, h));
                        return host_table->add_own(vt.rt, rep);
                    }
                    if (vt.kind == TypeKind::Stream || vt.kind == TypeKind::Future)
                        return lift_end(ci, vt, h);
                    return unsupported_handle(vt);
                };
                // A result too large to return flat comes back as one i32, its address in guest
                // memory. With a reader it is read straight into that, and `result` stays empty.
                if (flat_size(*f.type.result) > kMaxFlatResults) {
                    const uint32_t ptr = uint32_t(results.at(0).i32);
                    if (t.reader) {
                        PH_TRY_VOID(load_into(*f.type.result, from, ptr, *t.reader));
                    } else {
                        PH_TRY(v, load(*f.type.result, from, ptr));
                        result = std::move(v);
                    }
                } else {
                    size_t next = 0;
                    PH_TRY(v, lift_flat(*f.type.result, from, results, next));
                    result = std::move(v);
                }
            }
            // Must come before post_return, which may free the guest memory that the result was
            // lifted from.
            PH_TRY_VOID(task_return(t, std::move(result)));
            if (f.opts.post_return) {
                NoLeave no_leave(ci);
                // Receives the same core results as were lifted, so the guest can find what it has
                // to free.
                PH_TRY(done, store->call(*f.opts.post_return, results));
                (void)done;
            }
            return exit_task(t);
        }
    }
    // Reached after the scope above has left the instance. Without a callback, the return of the
    // core function is the end of the task; with one, the first core result says what to do next.
    if (!f.opts.callback) return exit_task(t);
    return after_core(tp, uint32_t(results.at(0).i32));
}

// ---- strands

namespace {

// This thread's state that a strand takes over: the budget clock and the host's own.
std::vector<std::function<void()>> capture_thread_state() {
    // Runs on the thread that gives up the turn, while the functions it collects are meant for the
    // thread that takes it.
    std::vector<std::function<void()>> out;
    out.push_back([clock = wasm::current_budget_clock()] { wasm::install_budget_clock(clock); });
    std::lock_guard lock(g_carriers_mutex);
    for (const auto& capture : g_carriers)
        out.push_back(capture());
    return out;
}

// Opens the instances a blocked task entered for the scope's duration.
class Reopen {
  public:
    explicit Reopen(Task* t)
        : callee_(t ? t->entered_callee : nullptr), caller_(t ? t->entered_caller : nullptr) {
        for_each_entering(callee_, caller_, [](Ci* c) { c->may_enter = true; });
    }
    ~Reopen() {
        for_each_entering(callee_, caller_, [](Ci* c) { c->may_enter = false; });
    }
    // A copy would shut the instances when it died, while the original still needs them open.
    Reopen(const Reopen&) = delete;
    Reopen& operator=(const Reopen&) = delete;

  private:
    Ci* callee_;
    Ci* caller_;
};

}  // namespace

// Runs on the strand's own thread each time it gets the turn, since the turn may come from a
// different thread than before.
void Strand::take_over() const {
    for (const auto& apply : carried)
        apply();
}

// Handing back the turn makes the calling thread wait, so it is right only on the very thread that
// belongs to this task.
bool Runtime::on_own_strand(const Task* t) const {
    return t && t->strand && t->strand->thread.get_id() == std::this_thread::get_id();
}

std::expected<void, Error> Runtime::switch_to(const std::shared_ptr<Task>& tp) {
    Strand& s = *tp->strand;
    // The strand's saved frames go on top of the current ones for its turn and are cut off again
    // afterwards. With two frames here and one of the strand's, the stack grows to three, then
    // index 2 is saved and two remain.
    const size_t base = current.size();
    current.insert(current.end(), s.frames.begin(), s.frames.end());
    s.frames.clear();
    // Filled before `running` is set, so the mutex makes it visible to the strand when it wakes.
    s.carried = capture_thread_state();
    store->release_while([&] {
        std::unique_lock lock(s.mutex);
        s.running = true;
        s.cv.notify_all();
        // This thread sleeps until the turn comes back. Just one side runs at a time, which is why
        // the runtime's own state needs no lock.
        s.cv.wait(lock, [&] { return !s.running; });
    });
    s.frames.assign(current.begin() + ptrdiff_t(base), current.end());
    current.resize(base);
    // The strand has only suspended: it has parked itself again, and the loop gives it another
    // turn when its condition holds.
    if (!s.done) return {};
    s.thread.join();
    std::erase(stranded, tp);
    // Moved out first, because resetting the strand destroys it.
    auto outcome = std::move(s.outcome);
    tp->strand.reset();
    return outcome;
}

std::expected<void, Error> Runtime::suspend(Task& t, std::function<bool()> until) {
    Strand& s = *t.strand;
    // Called by ready() while this thread sleeps, so whatever it refers to must outlive the wait.
    s.until = std::move(until);
    t.park = Task::Park::Strand;
    // Parked before the turn is given back; afterwards this thread may no longer touch the list.
    parked.push_back(t.shared_from_this());
    {
        // Others may enter the task's instances while it waits. The scope ends once the turn is
        // back, shutting them before core code goes on.
        Reopen reopen(&t);
        store->release_while([&] {
            std::unique_lock lock(s.mutex);
            s.running = false;
            s.cv.notify_all();
            s.cv.wait(lock, [&] { return s.running; });
        });
    }
    s.take_over();
    s.until = nullptr;
    // The error makes the blocked core call fail, so that the strand's stack unwinds and its
    // thread can end.
    if (s.abandon) return std::unexpected(trap("the instance is gone"));
    return {};
}

std::expected<void, Error> Runtime::let_holder_finish(Ci* ci, Ci* caller) {
    // The holder waits on its strand for what has come already: it goes on first, so that a
    // guest's call need not wait behind a task that is only ready to end.
    auto it = std::find_if(parked.begin(), parked.end(), [&](const auto& p) {
        return p.get() == ci->exclusive && p->park == Task::Park::Strand;
    });
    // Doing nothing is not an error: the holder keeps the instance, and start() then queues the
    // newcomer.
    if (it == parked.end() || !(*it)->strand->until() || !may_enter_from(ci, caller)) return {};
    std::shared_ptr<Task> holder = *it;
    // Taken off the list first, since the holder parks itself again if it waits once more. It then
    // still holds the instance, which start() checks afterwards.
    parked.erase(it);
    holder->park = Task::Park::None;
    return switch_to(holder);
}

void Runtime::end_strands() {
    // A strand that waits again is given the turn again: each wait fails until its core call
    // is over.
    while (!stranded.empty()) {
        // A copy is needed, because switch_to() erases the entry from `stranded` when the strand
        // ends.
        std::shared_ptr<Task> t = stranded.back();
        std::erase(parked, t);
        t->park = Task::Park::None;
        t->strand->abandon = true;
        (void)switch_to(t);
    }
}

Runtime::~Runtime() {
    // Must happen while the members still exist: the strands' threads use them, and destroying a
    // thread that was not joined ends the process.
    end_strands();
}

std::expected<void, Error> Runtime::task_return(Task& t, std::optional<Val> result) {
    if (t.state == Task::State::Resolved)
        return std::unexpected(trap("task.return called after the task already returned"));
    // The guest must drop each borrow it received for this call before it returns, as the loans
    // end here.
    if (t.callee_scope.borrows)
        return std::unexpected(trap("borrow handles still remain at the end of the call"));
    (void)t.ci->table.end_call(t.callee_scope);
    (void)host_table->end_call(t.host_scope);
    // Set before the hook runs, so that a second return is refused whatever the hook does. The
    // `false` tells the hook that this is a real return, not a cancellation.
    t.state = Task::State::Resolved;
    return t.on_resolve(false, std::move(result));
}

std::expected<void, Error> Runtime::exit_task(Task& t) {
    // Coming to the end of the core code is not enough; a result, even an empty one, must have
    // been reported.
    if (t.state != Task::State::Resolved)
        return std::unexpected(trap("async task exited without returning a value"));
    if (t.ci->exclusive == &t) t.ci->exclusive = nullptr;
    // Lets start() reuse the object for the next host call once nobody else holds it.
    t.finished = true;
    --live_tasks;
    // Nothing reads the result or calls the hooks any more.
    t.reader.reset();
    t.owner.reset();
    return {};
}

std::expected<void, Error> Runtime::after_core(const std::shared_ptr<Task>& tp, uint32_t packed) {
    Task& t = *tp;
    // The low four bits are the code and the other 28 a handle index. 0x52 means code 2, wait, on
    // the set at index 5; code 0 ends the task and code 1 yields.
    const uint32_t code = packed & 0xf;
    if (code > 2) return std::unexpected(trap("unsupported callback code"));
    if (code == 0) return exit_task(t);
    if (code == 2) {
        PH_TRY(found, t.ci->table.object(packed >> 4));
        if (found.kind != HandleKind::WaitableSet) {
            return std::unexpected(
                trap(fmt::format("handle index {} is not a waitable set", packed >> 4)));
        }
        t.wait_set = static_cast<WaitableSet*>(found.object);
        // Counts the tasks parked on this set; resume() takes it down again.
        ++t.wait_set->waiting;
    }
    // Given up between callback calls so that other tasks can use the instance; resume() claims it
    // again.
    if (t.ci->exclusive == &t) t.ci->exclusive = nullptr;
    t.park = code == 1 ? Task::Park::Yield : Task::Park::Wait;
    parked.push_back(tp);
    return {};
}

bool Runtime::ready(const Task& t) const {
    // Holds for every kind of parking: while an instance is being run further down the stack, its
    // tasks have to wait.
    if (!may_enter_from(t.ci, nullptr)) return false;
    switch (t.park) {
        case Task::Park::Enter:
            return t.ci->backpressure == 0 && !(t.needs_exclusive() && t.ci->exclusive);
        case Task::Park::Yield:
            return !t.ci->exclusive;
        case Task::Park::Wait:
            // A pending cancellation wakes the task even if its set has no event.
            return !t.ci->exclusive &&
                   (t.wait_set->has_event() || t.state == Task::State::PendingCancel);
        case Task::Park::Strand:
            return t.strand->until();
        case Task::Park::None:
            break;
    }
    return false;
}

std::expected<void, Error> Runtime::resume(const std::shared_ptr<Task>& tp, bool cancel,
                                           Ci* caller) {
    Task& t = *tp;
    Ci* ci = t.ci;
    // Remembered and cleared first, because the code run below may park the task anew. The caller
    // must already have removed it from `parked`.
    const Task::Park park = t.park;
    t.park = Task::Park::None;
    if (park == Task::Park::Enter) {
        --ci->waiting_to_enter;
        if (cancel) {
            // Cancelled before it started: no argument was lowered.
            t.state = Task::State::Resolved;
            t.finished = true;
            --live_tasks;
            // `true` with no value reports the cancellation. The task has not run, so exit_task()
            // is not involved.
            return t.on_resolve(true, std::nullopt);
        }
        if (t.needs_exclusive()) ci->exclusive = &t;
        t.caller = nullptr;
        return run_task(tp);
    }
    if (park == Task::Park::Strand) return switch_to(tp);
    Event event;
    if (park == Task::Park::Wait) {
        --t.wait_set->waiting;
        // A cancellation goes before the set's events, and those stay pending for a later wait.
        if (!cancel && !t.deliver_pending_cancel(true))
            event = t.wait_set->take_event();
        else
            event.code = kEventTaskCancelled;
        t.wait_set = nullptr;
    } else if (cancel || t.deliver_pending_cancel(true)) {
        event.code = kEventTaskCancelled;
    }
    // Held for the callback call; after_core() or exit_task() releases it.
    ci->exclusive = &t;
    std::vector<wasm::Value> results;
    {
        PH_TRY(entered, Entered::enter(ci, caller));
        t.entered_callee = ci;
        t.entered_caller = caller;
        Current current_task(*this, &t);
        const wasm::Value argv[] = {wasm::Value::from_i32(int32_t(event.code)),
                                    wasm::Value::from_i32(int32_t(event.index)),
                                    wasm::Value::from_i32(int32_t(event.payload))};
        PH_TRY(got, store->call(*t.f->opts.callback, argv));
        results = std::move(got);
    }
    // Outside the scope above, so the instance has been left before the task is parked again or
    // ends.
    return after_core(tp, uint32_t(results.at(0).i32));
}

std::expected<void, Error> Runtime::request_cancel(const std::shared_ptr<Task>& tp, Ci* caller) {
    Task& t = *tp;
    auto unpark = [&] { std::erase(parked, tp); };
    // Still queued to enter: it is resolved as cancelled at once, without running any guest code.
    if (t.state == Task::State::Initial && t.park == Task::Park::Enter) {
        unpark();
        t.state = Task::State::CancelDelivered;
        return resume(tp, true, caller);
    }
    if (t.state != Task::State::Started) return {};
    const bool parked_here = t.park == Task::Park::Yield || t.park == Task::Park::Wait;
    // Between callback calls and with the instance free, the callback can hear of the cancellation
    // right now, on the canceller's stack.
    if (parked_here && !t.ci->exclusive && may_enter_from(t.ci, caller)) {
        unpark();
        t.state = Task::State::CancelDelivered;
        return resume(tp, true, caller);
    }
    // Otherwise it is only noted. A task waiting on a set becomes ready through this state, and
    // others learn of it when they next look.
    t.state = Task::State::PendingCancel;
    return {};
}

// ---- the loop

std::shared_ptr<Completion> Runtime::make_completion() {
    std::lock_guard lock(notifier->mutex);
    const uint64_t id = notifier->next_id++;
    // Recorded before the host gets the completion, so that sleep() knows an answer is still to
    // come.
    notifier->outstanding[id] = true;
    return std::shared_ptr<Completion>(new Completion(notifier, id));
}

std::expected<void, Error> Runtime::answer(uint64_t id,
                                           std::expected<std::optional<Val>, Error> r) {
    timer_holds.erase(id);
    auto found = answers.find(id);
    // Not an error: an id without a handler has nothing left to do.
    if (found == answers.end()) return {};
    auto handler = std::move(found->second);
    // Removed before the call, since the handler may run code that adds answers and so disturbs
    // the iterator.
    answers.erase(found);
    if (!r) return std::unexpected(trap(r.error().message()));
    return handler(std::move(*r));
}

std::expected<bool, Error> Runtime::step() {
    bool progressed = false;
    std::vector<std::pair<uint64_t, std::expected<std::optional<Val>, Error>>> arrived;
    {
        std::lock_guard lock(notifier->mutex);
        // Swapped out so that the handlers run without the mutex, which they would need again to
        // make a completion.
        arrived.swap(notifier->resolved);
    }
    for (auto& [id, r] : arrived) {
        PH_TRY_VOID(answer(id, std::move(r)));
        progressed = true;
    }
    // Read once, so a handler that keeps setting new timers cannot hold this loop forever: those
    // due after this moment wait for a later step.
    const auto now = std::chrono::steady_clock::now();
    while (!timers.empty() && timers.top().at <= now) {
        const uint64_t id = timers.top().id;
        timers.pop();
        PH_TRY_VOID(answer(id, std::optional<Val>()));
        progressed = true;
    }
    // Answers and timers end the step, which lets run_until() check its condition before any task
    // runs.
    if (progressed) return true;
    PH_TRY(ported, step_ports());
    if (ported) return true;
    for (auto it = parked.begin(); it != parked.end(); ++it) {
        if (!ready(**it)) continue;
        // The copy keeps the task alive once its entry is gone. At most one task is resumed per
        // step, as resuming may change `parked` and spoil the iterator.
        std::shared_ptr<Task> t = *it;
        parked.erase(it);
        ++stats.steps;
        PH_TRY_VOID(resume(t, false, nullptr));
        return true;
    }
    return false;
}

std::expected<void, Error> Runtime::sleep() {
    std::unique_lock lock(notifier->mutex);
    if (notifier->interrupted) return std::unexpected(trap(kInterrupted));
    // Checked under the same lock as the wait: an answer that came after step() looked is noticed
    // here and not slept through.
    if (!notifier->resolved.empty()) return {};
    if (timers.empty() && notifier->outstanding.empty()) return std::unexpected(trap(kDeadlock));
    ++stats.sleeps;
    // Tested again at each wakeup, so a spurious one does not end the sleep.
    auto arrived = [&] { return !notifier->resolved.empty() || notifier->interrupted; };
    // A sleep on the guest's timer is the guest's time; a wait for the host is not.
    wasm::BudgetCount counted(!timers.empty());
    if (!timers.empty())
        notifier->cv.wait_until(lock, timers.top().at, arrived);
    else
        notifier->cv.wait(lock, arrived);
    ++stats.wakeups;
    if (notifier->interrupted) return std::unexpected(trap(kInterrupted));
    return {};
}

std::expected<void, Error> Runtime::run_until(const std::function<bool()>& done, bool nested) {
    // Asked before the lock check, so a wait already satisfied succeeds even on a locked instance.
    if (done()) return {};
    if (locked && !nested) return std::unexpected(trap("cannot enter component instance"));
    while (!done()) {
        auto progressed = step();
        // Three outcomes: true goes round again, false means there was nothing to do and it is
        // time to sleep, and an error skips the sleep.
        if (progressed && !*progressed) {
            auto slept = sleep();
            if (!slept) progressed = std::unexpected(slept.error());
        }
        if (!progressed) {
            lock_down(progressed.error());
            return std::unexpected(progressed.error());
        }
    }
    return {};
}

std::expected<void, Error> Runtime::check_block() {
    const Task* t = task();
    if (!t || !t->may_block())
        return std::unexpected(trap("cannot block a synchronous task before returning"));
    // A nested loop runs further guest code on top of this stack, so a reserve is demanded before
    // it starts.
    if (store->stack_left() < kNestedWaitReserve)
        return std::unexpected(trap("nested waits exhausted the guest stack budget"));
    return {};
}

std::expected<void, Error> Runtime::block_until(const std::function<bool()>& done) {
    if (done()) return {};
    // A strand gives its turn back and needs no nested loop, so the checks below do not apply to
    // it.
    if (on_own_strand(task())) return suspend(*task(), done);
    PH_TRY_VOID(check_block());
    Reopen reopen(task());
    return run_until(done, true);
}

std::expected<void, Error> Runtime::yield_step() {
    // Ready at once, but parked at the back, so ready tasks ahead of it get their turn first.
    if (on_own_strand(task())) return suspend(*task(), [] { return true; });
    // Yielding is optional, so with little stack left it is skipped, where a real wait would trap.
    if (store->stack_left() < kNestedWaitReserve) return {};
    Reopen reopen(task());
    // One step at most and no sleep: if nothing was ready, the guest simply goes on.
    auto stepped = step();
    if (!stepped) {
        lock_down(stepped.error());
        return std::unexpected(stepped.error());
    }
    return {};
}

}  // namespace orvane::plugin_host::component::detail
