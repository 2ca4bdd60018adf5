// Calls across the component boundary: lowered imports called by guests (sync and async),
// the canonical built-ins, and the host's calls of exports.
//
// Handles in the Vals of a call live in the host's table: a lifted own handle moves there
// from its component's table and on into the receiver's; a lifted borrow is lent by its
// owner and stands in the host's table until the call resolves.

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "component/entry.hpp"
#include "wasm/byte_reader.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component::detail {
namespace {

using wasm::ValType;

// Counts core values, not parameters: a string flattens to a pointer and a length, so (string,
// u32) counts 3. The result decides whether parameters travel flat or through memory.
size_t flat_count(const std::vector<Field>& params) {
    size_t n = 0;
    for (const auto& p : params)
        n += flat_size(*p.type);
    return n;
}

// Parameters that don't fit flat are stored in memory as one tuple, so this type gives load()
// their offsets: for (u8, u32) the first is at 0 and the second, aligned, at 4.
TypeRef params_tuple(const FunctionType& f) {
    std::vector<TypeRef> elements;
    for (const auto& p : f.params)
        elements.push_back(p.type);
    return ValueType::tuple(std::move(elements));
}

// The common ending of the handle callbacks below, for handle kinds they have no branch for.
std::expected<uint32_t, Error> unsupported_handle(const ValueType& t) {
    return std::unexpected(
        trap(fmt::format("{} values cannot cross yet", component::to_string(t.kind))));
}

// Checks that `size` bytes at `ptr` with `align` lie in the memory.
std::expected<void, Error> check_span(std::span<const uint8_t> memory, uint32_t ptr, uint32_t align,
                                      uint32_t size) {
    // The alignment must not be zero, as it is the divisor.
    if (ptr % align) return std::unexpected(trap("unaligned pointer"));
    // The sum is taken in 64 bits because it could wrap in 32: with ptr 0xfffffffc and size 8 a
    // 32-bit sum would be 4 and pass the test.
    if (uint64_t(ptr) + size > memory.size())
        return std::unexpected(trap("pointer out of bounds of memory"));
    return {};
}

// The index comes from the guest, so the kind is checked before the cast. The pointer returned is
// borrowed from the table and is good for as long as something holds the object.
std::expected<WaitableSet*, Error> waitable_set(Ci* ci, uint32_t index) {
    PH_TRY(found, ci->table.object(index));
    if (found.kind != HandleKind::WaitableSet)
        return std::unexpected(trap(fmt::format("handle index {} is not a waitable set", index)));
    return static_cast<WaitableSet*>(found.object);
}

std::expected<Subtask*, Error> subtask(Ci* ci, uint32_t index) {
    PH_TRY(found, ci->table.object(index));
    if (found.kind != HandleKind::Subtask)
        return std::unexpected(trap(fmt::format("handle index {} is not a subtask", index)));
    return static_cast<Subtask*>(found.object);
}

// Subtasks and the ends of streams and futures can be waited on; a waitable set is itself no
// waitable and ends in the trap.
std::expected<Waitable*, Error> waitable(Ci* ci, uint32_t index) {
    PH_TRY(found, ci->table.object(index));
    switch (found.kind) {
        case HandleKind::Subtask:
            // Cast in two steps, first to the kind's real type and then to its base, so that the
            // compiler can adjust the address for the base's place in the object.
            return static_cast<Waitable*>(static_cast<Subtask*>(found.object));
        case HandleKind::StreamReadable:
        case HandleKind::StreamWritable:
        case HandleKind::FutureReadable:
        case HandleKind::FutureWritable:
            return static_cast<Waitable*>(static_cast<CopyEnd*>(found.object));
        default:
            return std::unexpected(trap(fmt::format("handle index {} is not a waitable", index)));
    }
}

// A task that only stands for synchronous core code outside any call: start functions and
// destructors called by the host.
std::shared_ptr<const RtFunc> sync_stand_in() {
    static const auto f = std::make_shared<const RtFunc>();
    return f;
}

}  // namespace

// Only builds the error; the caller returns it in std::unexpected, and that return is what carries
// the trap outwards.
Error trap(std::string text) {
    return Error(std::move(text));
}

wasm::FuncType flat_signature(const FunctionType& f, bool lift, bool async, bool callback) {
    return component::flat_signature(f.params, f.result.get(), lift, async, callback);
}

// Runs the destructor of a resource whose own handle is already out of its table. A host-defined
// type calls its C++ destructor, if set; a type without a destructor needs nothing; otherwise the
// core destructor runs inside the instance that implements the type. A null caller means that the
// host is dropping the handle.
std::expected<void, Error> Runtime::destroy(const ResourceTypeRef& type, uint32_t rep, Ci* caller) {
    if (type->host_defined) {
        if (type->host_destructor) type->host_destructor(rep);
        return {};
    }
    if (!type->destructor) return {};
    Ci* impl = const_cast<Ci*>(static_cast<const Ci*>(type->impl));
    // Entering can fail, and then the destructor does not run. The result stays in scope until the
    // core call is over.
    PH_TRY(entered, Entered::enter(impl, caller));
    Task stand_in;
    stand_in.f = sync_stand_in();
    stand_in.ci = impl;
    Current current_task(*this, caller ? task() : &stand_in);
    const wasm::Value argv[] = {wasm::Value::from_i32(int32_t(rep))};
    PH_TRY(done, store->call(*type->destructor, argv));
    (void)done;
    return {};
}

// Builds the core function through which instance ci calls the import f. A call hands start() two
// callbacks: on_start lifts the arguments out of the caller when the callee takes them, and
// on_resolve takes the result or the cancellation. An async call then returns a status at once,
// while a sync call waits for the result and lowers it before returning.
wasm::Func Runtime::lower(std::shared_ptr<const RtFunc> f, Ci* ci, const CanonOpts& opts) {
    const wasm::FuncType flat_type = flat_signature(f->type, false, opts.async, false);
    // Recorded when the function is built, before it can be called, since a sync lowering of an
    // async function may have to wait with core frames on the stack.
    if (!opts.async && f->type.async) ci->blocks_in_core = true;
    auto body = [this, f, ci, opts](wasm::Store&, std::span<const wasm::Value> params,
                                    std::span<wasm::Value> results) -> std::expected<void, Error> {
        if (!ci->may_leave) return std::unexpected(trap("cannot leave component instance"));
        if (!opts.async && f->type.async) {
            // The callee may block, so the caller must be allowed to.
            const Task* t = task();
            if (!t || !t->may_block())
                return std::unexpected(trap("cannot block a synchronous task before returning"));
        }
        const bool to_host = f->is_host();
        // Tracks this one call from the caller's side: its state, the scopes of lent handles and
        // the callee.
        auto st = std::make_shared<Subtask>();
        st->rt = this;
        st->ci = ci;
        // The two kinds of lowering have separate limits for flat parameters; beyond the limit the
        // guest passes a single pointer to a tuple in its memory.
        const size_t max_params = opts.async ? kMaxFlatAsyncParams : kMaxFlatParams;
        const bool params_in_memory = flat_count(f->type.params) > max_params;
        std::optional<uint32_t> retptr;
        // The result pointer is the last core parameter. An async call needs it for whatever
        // result there is, because the result can arrive after the core call has returned; a sync
        // call needs it only when the result is too large to return flat.
        if (f->type.result && (opts.async || flat_size(*f->type.result) > kMaxFlatResults))
            retptr = uint32_t(params.back().i32);
        // Copied because on_start can run after this core call has returned, when the span is no
        // longer valid.
        std::vector<wasm::Value> flat_args(params.begin(), params.end());

        // The callee's closures must not keep the subtask alive: it holds the callee.
        const std::weak_ptr<Subtask> weak = st;
        OnStart on_start = [this, f, ci, opts, weak, flat_args, params_in_memory,
                            to_host]() -> std::expected<std::vector<Val>, Error> {
            auto st = weak.lock();
            if (!st) return std::unexpected(trap("the caller's subtask is gone"));
            // The state leaves Starting before the arguments are lifted; a later cancellation
            // reads it to tell which of the two cancelled states applies.
            st->state = Subtask::Started;
            st->progress();
            LiftSource from;
            from.memory = memory_of(*store, opts);
            from.encoding = opts.encoding;
            from.host_side = to_host;
            from.handle = [&](const ValueType& t, uint32_t h) -> std::expected<uint32_t, Error> {
                if (t.kind == TypeKind::Own) {
                    // An own handle is moved: it leaves the caller's table first, so the caller
                    // can't use it again, and gets a new index in the host's table.
                    PH_TRY(rep, ci->table.take_own(t.rt, h));
                    return host_table->add_own(t.rt, rep);
                }
                if (t.kind == TypeKind::Borrow) {
                    // A borrow stays with its owner, which records the loan in caller_scope. The
                    // host's index is noted in transit_borrows, since this temporary handle has to
                    // be found again when the call ends.
                    PH_TRY(rep, ci->table.lend(t.rt, h, st->caller_scope));
                    const uint32_t index = host_table->add_borrow(t.rt, rep, st->transit);
                    st->transit_borrows.emplace_back(t.rt, index);
                    return index;
                }
                if (t.kind == TypeKind::Stream || t.kind == TypeKind::Future)
                    return lift_end(ci, t, h);
                return unsupported_handle(t);
            };
            std::vector<Val> args;
            if (params_in_memory) {
                // With parameters in memory, the first core value is the pointer to the tuple.
                PH_TRY(tuple, load(*params_tuple(f->type), from, uint32_t(flat_args[0].i32)));
                args = std::move(tuple.items);
            } else {
                // A cursor that lift_flat moves on by what it consumes: for (string, u32) the
                // string takes values 0 and 1 and the number value 2.
                size_t next = 0;
                for (const auto& p : f->type.params) {
                    PH_TRY(v, lift_flat(*p.type, from, flat_args, next));
                    args.push_back(std::move(v));
                }
            }
            return args;
        };

        // Moves a result out of the host's table and into the caller, through ptr when there is
        // one and otherwise into the core results. Borrow handles have no branch here, so a result
        // holding one traps.
        auto lower_result = [this, f, ci, opts, to_host](
                                const Val& result, std::optional<uint32_t> ptr,
                                std::span<wasm::Value> out_flat) -> std::expected<void, Error> {
            LowerTarget to;
            // A function, not a span, because realloc can grow the memory while a value is being
            // written, which may move it and leave an older span dangling.
            to.memory = [&] { return memory_of(*store, opts); };
            to.realloc = [&](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                             uint32_t size) -> std::expected<uint32_t, Error> {
                if (!opts.realloc) return std::unexpected(trap("no realloc to allocate with"));
                // Allocation runs guest code in the middle of lowering. While this guard stands,
                // that code can't call out of the instance; the may_leave checks trap.
                NoLeave no_leave(ci);
                const wasm::Value argv[] = {wasm::Value::from_i32(int32_t(old_ptr)),
                                            wasm::Value::from_i32(int32_t(old_size)),
                                            wasm::Value::from_i32(int32_t(align)),
                                            wasm::Value::from_i32(int32_t(size))};
                PH_TRY(got, store->call(*opts.realloc, argv));
                return uint32_t(got.at(0).i32);
            };
            to.encoding = opts.encoding;
            to.host_side = to_host;
            to.handle = [&](const ValueType& t, uint32_t h) -> std::expected<uint32_t, Error> {
                if (t.kind == TypeKind::Own) {
                    // Taken out of the host's table before it is added to the caller's, so the
                    // handle has one owner at a time.
                    PH_TRY(rep, host_table->take_own(t.rt, h));
                    return ci->table.add_own(t.rt, rep);
                }
                if (t.kind == TypeKind::Stream || t.kind == TypeKind::Future)
                    return lower_end(ci, t, h);
                return unsupported_handle(t);
            };
            if (ptr) {
                // The guest chose this pointer, so its alignment and the whole extent of the
                // result are checked before the first byte is written.
                const Layout l = layout_of(*f->type.result);
                PH_TRY_VOID(check_span(to.memory(), *ptr, l.align, l.size));
                return component::store(*f->type.result, result, to, *ptr);
            }
            std::vector<wasm::Value> out;
            PH_TRY_VOID(lower_flat(*f->type.result, result, to, out));
            // A flat result goes into the one core result. Async calls pass an empty span, but
            // they come with a pointer whenever there is a result and have returned above.
            if (!out_flat.empty() && !out.empty()) out_flat[0] = out[0];
            return {};
        };

        OnResolve on_resolve;
        if (opts.async) {
            on_resolve = [f, weak, retptr, lower_result](
                             bool cancelled,
                             std::optional<Val> result) -> std::expected<void, Error> {
                auto st = weak.lock();
                if (!st) return std::unexpected(trap("the caller's subtask is gone"));
                if (cancelled) {
                    // Starting means that the arguments were not yet lifted, so the caller still
                    // has the handles it meant to pass; after that point the cancellation counts
                    // as one before the return.
                    st->state = st->state == Subtask::Starting ? Subtask::CancelledBeforeStarted
                                                               : Subtask::CancelledBeforeReturned;
                } else {
                    if (f->type.result) {
                        if (!result) return std::unexpected(trap("the callee gave no result"));
                        // Lowered before the state changes, so the caller can't learn of the
                        // return until the result is in its memory. If lowering fails, the state
                        // stays as it was.
                        PH_TRY_VOID(lower_result(*result, retptr, {}));
                    }
                    st->state = Subtask::Returned;
                }
                st->progress();
                return {};
            };
        } else {
            // Just stores the result; the waiting call below lowers it, as the core results are at
            // hand there. The cancelled flag can be ignored because a sync call puts no subtask in
            // the table, leaving the guest no index to cancel by.
            on_resolve = [weak](bool, std::optional<Val> result) -> std::expected<void, Error> {
                auto st = weak.lock();
                if (!st) return std::unexpected(trap("the caller's subtask is gone"));
                st->result = std::move(result);
                st->state = Subtask::Returned;
                return {};
            };
        }

        // The callee may run to its end inside start(), so both callbacks can have been called
        // before it returns.
        PH_TRY(callee, start(f, ci, std::move(on_start), std::move(on_resolve)));
        st->callee = std::move(callee);
        if (opts.async) {
            // Finished already: no table entry is made and the status has no index, so the guest
            // has nothing to wait for or to drop. No event will follow either, which is why the
            // resolution is delivered here.
            if (st->resolved()) {
                st->deliver_resolve();
                results[0] = wasm::Value::from_i32(int32_t(Subtask::Returned));
                return {};
            }
            st->index = ci->table.add_object(HandleKind::Subtask, st);
            // The low four bits hold the state and the rest the subtask's index: index 3 gives 48
            // plus the state.
            results[0] = wasm::Value::from_i32(int32_t(uint32_t(st->state) | (st->index << 4)));
            return {};
        }
        // Lets other work go on until on_resolve has run, then finishes the call as if it had been
        // an ordinary function.
        PH_TRY_VOID(block_until([&] { return st->resolved(); }));
        st->deliver_resolve();
        if (!f->type.result) return {};
        if (!st->result) return std::unexpected(trap("the callee gave no result"));
        return lower_result(*st->result, retptr, results);
    };
    return store->new_host_func(flat_type, std::move(body));
}

// Makes the core function for one canonical built-in of instance ci. A wrong declaration is
// reported here, while linking; misuse by the guest becomes a trap when the function is called.
// The type is null where the built-in names none.
std::expected<wasm::Func, Error> Runtime::builtin(const Canon& k, Ci* ci, const RtType* type,
                                                  const CanonOpts& opts) {
    using VT = ValType;
    // Shared by the built-ins that may not run while the instance is barred from leaving, as
    // during a realloc called from lower().
    auto leave_check = [ci]() -> std::expected<void, Error> {
        if (!ci->may_leave) return std::unexpected(trap("cannot leave component instance"));
        return {};
    };
    switch (k.kind) {
        case CanonKind::ResourceNew:
        case CanonKind::ResourceRep:
        case CanonKind::ResourceDrop: {
            if (!type || type->kind != TypeDef::Kind::Resource)
                return std::unexpected(Error("resource built-in of a type that is no resource"));
            const ResourceTypeRef rt = type->resource;
            if (k.kind == CanonKind::ResourceNew) {
                return store->new_host_func(
                    {{VT::I32}, {VT::I32}},
                    [ci, rt, leave_check](wasm::Store&, std::span<const wasm::Value> p,
                                          std::span<wasm::Value> r) -> std::expected<void, Error> {
                        // The guest wraps its own 32-bit representation in a new own handle and
                        // gets the index back.
                        PH_TRY_VOID(leave_check());
                        r[0] = wasm::Value::from_i32(
                            int32_t(ci->table.add_own(rt, uint32_t(p[0].i32))));
                        return {};
                    });
            }
            if (k.kind == CanonKind::ResourceRep) {
                return store->new_host_func(
                    {{VT::I32}, {VT::I32}},
                    [ci, rt](wasm::Store&, std::span<const wasm::Value> p,
                             std::span<wasm::Value> r) -> std::expected<void, Error> {
                        // A plain lookup that changes nothing, hence no leave check. The type goes
                        // along so that a handle of another resource is not read.
                        PH_TRY(rep, ci->table.rep(rt, uint32_t(p[0].i32)));
                        r[0] = wasm::Value::from_i32(int32_t(rep));
                        return {};
                    });
            }
            return store->new_host_func(
                {{VT::I32}, {}},
                [this, ci, rt, leave_check](wasm::Store&, std::span<const wasm::Value> p,
                                            std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    // The handle leaves the table before the destructor runs, so the destructor
                    // can't meet it again. Dropping a borrow ends here, because the resource still
                    // belongs to its owner.
                    PH_TRY(dropped, ci->table.drop(rt, uint32_t(p[0].i32)));
                    if (dropped.own) return destroy(rt, dropped.rep, ci);
                    return {};
                });
        }
        case CanonKind::ContextGet:
        case CanonKind::ContextSet: {
            // The slot is fixed in the built-in's declaration, and the storage belongs to the
            // current task, so two tasks of one instance don't see each other's values.
            const uint32_t slot = k.immediate;
            if (k.kind == CanonKind::ContextGet) {
                return store->new_host_func(
                    {{}, {VT::I32}},
                    [this, slot](wasm::Store&, std::span<const wasm::Value>,
                                 std::span<wasm::Value> r) -> std::expected<void, Error> {
                        Task* t = task();
                        // Outside a task a read gives 0; the matching write below does nothing.
                        r[0] = wasm::Value::from_i32(t ? int32_t(t->storage[slot]) : 0);
                        return {};
                    });
            }
            return store->new_host_func(
                {{VT::I32}, {}},
                [this, slot](wasm::Store&, std::span<const wasm::Value> p,
                             std::span<wasm::Value>) -> std::expected<void, Error> {
                    if (Task* t = task()) t->storage[slot] = uint32_t(p[0].i32);
                    return {};
                });
        }
        case CanonKind::BackpressureInc:
        case CanonKind::BackpressureDec: {
            const bool inc = k.kind == CanonKind::BackpressureInc;
            return store->new_host_func(
                {},
                [ci, inc](wasm::Store&, std::span<const wasm::Value>,
                          std::span<wasm::Value>) -> std::expected<void, Error> {
                    // Keeps the counter within 0 to 65535: an increment at 65535 and a decrement
                    // at 0 trap before it changes.
                    if (inc ? ci->backpressure == 0xffff : ci->backpressure == 0)
                        return std::unexpected(trap("backpressure counter out of range"));
                    ci->backpressure += inc ? 1 : -1;
                    return {};
                });
        }
        case CanonKind::TaskReturn: {
            TypeRef result;
            wasm::FuncType sig;
            // Without a result the core function takes no parameters. A result too large to pass
            // flat is passed as one pointer, and the lifting below makes the same comparison to
            // tell the two forms apart.
            if (k.result && k.has_result_list) {
                if (!type || !type->value)
                    return std::unexpected(Error("task.return of an unknown type"));
                result = type->value;
                sig.params = flatten(*result);
                if (sig.params.size() > kMaxFlatParams) sig.params = {VT::I32};
            }
            return store->new_host_func(
                sig,
                [this, ci, result, opts, leave_check](
                    wasm::Store&, std::span<const wasm::Value> p,
                    std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    Task* t = task();
                    // The current task must belong to this instance and come from an async lift; a
                    // sync lift gives its result by returning from the core function.
                    if (!t || t->ci != ci || !t->f->opts.async)
                        return std::unexpected(trap("task.return outside of an async task"));
                    const TypeRef& want = t->f->type.result;
                    // Both must be without a result or both have one of the same structure.
                    // Structure is compared, not identity, since the two types come from separate
                    // declarations.
                    if (bool(want) != bool(result) || (want && !same_structure(*want, *result)))
                        return std::unexpected(trap("task.return of the wrong result type"));
                    const CanonOpts& lifted = t->f->opts;
                    // The memory must be the lift's when the result needs one.
                    if (lifted.encoding != opts.encoding ||
                        (opts.memory &&
                         (!lifted.memory || lifted.memory->index != opts.memory->index)))
                        return std::unexpected(
                            trap("task.return with options other than its lift"));
                    std::optional<Val> value;
                    if (result) {
                        LiftSource from;
                        from.memory = memory_of(*store, opts);
                        from.encoding = opts.encoding;
                        // A task without a caller was started by the host, so its result is for
                        // the host side.
                        from.host_side = t->caller == nullptr;
                        from.handle = [&](const ValueType& vt,
                                          uint32_t h) -> std::expected<uint32_t, Error> {
                            if (vt.kind == TypeKind::Own) {
                                // The own handle leaves the callee's table and waits in the host's
                                // until the receiver takes it.
                                PH_TRY(rep, ci->table.take_own(vt.rt, h));
                                return host_table->add_own(vt.rt, rep);
                            }
                            if (vt.kind == TypeKind::Stream || vt.kind == TypeKind::Future)
                                return lift_end(ci, vt, h);
                            return unsupported_handle(vt);
                        };
                        // With a reader the result goes from guest memory straight to it, and no
                        // Val is built; the call then resolves with an empty value. A flat result
                        // is lifted into a Val even if there is a reader.
                        if (flat_size(*result) > kMaxFlatParams && t->reader) {
                            PH_TRY_VOID(load_into(*result, from, uint32_t(p[0].i32), *t->reader));
                        } else if (flat_size(*result) > kMaxFlatParams) {
                            PH_TRY(v, load(*result, from, uint32_t(p[0].i32)));
                            value = std::move(v);
                        } else {
                            size_t next = 0;
                            PH_TRY(v, lift_flat(*result, from, p, next));
                            value = std::move(v);
                        }
                    }
                    return task_return(*t, std::move(value));
                });
        }
        case CanonKind::TaskCancel:
            return store->new_host_func(
                {},
                [this, ci, leave_check](wasm::Store&, std::span<const wasm::Value>,
                                        std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    Task* t = task();
                    if (!t || t->ci != ci || !t->f->opts.async)
                        return std::unexpected(trap("task.cancel outside of an async task"));
                    // A task may end as cancelled only after it has been told of the cancellation,
                    // whether by a wait, a poll or a yield.
                    if (t->state != Task::State::CancelDelivered)
                        return std::unexpected(
                            trap("task.cancel without a delivered cancellation"));
                    // The callee has to drop the borrows it was given before it ends, or their
                    // owner would get the loan back while handles to it still exist.
                    if (t->callee_scope.borrows)
                        return std::unexpected(
                            trap("borrow handles still remain at the end of the call"));
                    (void)ci->table.end_call(t->callee_scope);
                    (void)host_table->end_call(t->host_scope);
                    // Resolved before the callback runs, so whatever it sets off finds the task
                    // finished. The callback gets the cancelled flag and no value.
                    t->state = Task::State::Resolved;
                    return t->on_resolve(true, std::nullopt);
                });
        case CanonKind::WaitableSetNew:
            return store->new_host_func(
                {{}, {VT::I32}},
                [ci, leave_check](wasm::Store&, std::span<const wasm::Value>,
                                  std::span<wasm::Value> r) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    // The set starts empty and is held by the table; waitable.join fills it.
                    r[0] = wasm::Value::from_i32(int32_t(ci->table.add_object(
                        HandleKind::WaitableSet, std::make_shared<WaitableSet>())));
                    return {};
                });
        case CanonKind::WaitableSetWait:
        case CanonKind::WaitableSetPoll: {
            const bool wait = k.kind == CanonKind::WaitableSetWait;
            // Only the waiting form can block inside core code; poll returns at once.
            if (wait) ci->blocks_in_core = true;
            const bool cancellable = k.flag;
            return store->new_host_func(
                {{VT::I32, VT::I32}, {VT::I32}},
                [this, ci, opts, wait, cancellable, leave_check](
                    wasm::Store&, std::span<const wasm::Value> p,
                    std::span<wasm::Value> r) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    PH_TRY(set, waitable_set(ci, uint32_t(p[0].i32)));
                    const uint32_t ptr = uint32_t(p[1].i32);
                    // Checked before an event is taken, so a bad pointer traps without losing the
                    // event.
                    PH_TRY_VOID(check_span(memory_of(*store, opts), ptr, 4, 8));
                    Task* t = task();
                    // Hands the task its pending cancellation, if there is one and this built-in
                    // was declared cancellable. It is asked before the set's events, so a
                    // cancellation wins when both are ready.
                    auto cancelled = [&] { return t && t->deliver_pending_cancel(cancellable); };
                    Event event;
                    if (cancelled()) {
                        event.code = kEventTaskCancelled;
                    } else if (set->has_event()) {
                        event = set->take_event();
                    } else if (wait) {
                        // Counts the tasks blocked on this set, which keeps waitable-set.drop from
                        // removing it under them. It goes down again before the error is looked
                        // at, so a failed wait does not leave it raised.
                        ++set->waiting;
                        // The condition only looks at the pending cancellation, as it can be
                        // evaluated many times; the cancellation is delivered once, after the
                        // wait.
                        auto done = block_until([&] {
                            return set->has_event() ||
                                   (cancellable && t && t->state == Task::State::PendingCancel);
                        });
                        --set->waiting;
                        if (!done) return std::unexpected(done.error());
                        if (cancelled())
                            event.code = kEventTaskCancelled;
                        else
                            event = set->take_event();
                    }
                    // Other guest code may have run during the wait and grown the memory, so the
                    // span is fetched and checked anew.
                    auto memory = memory_of(*store, opts);
                    PH_TRY_VOID(check_span(memory, ptr, 4, 8));
                    // The event takes eight bytes: the index at ptr and the payload at ptr + 4;
                    // its code is the core result. A poll that finds nothing writes a default
                    // Event.
                    std::memcpy(memory.data() + ptr, &event.index, 4);
                    std::memcpy(memory.data() + ptr + 4, &event.payload, 4);
                    r[0] = wasm::Value::from_i32(int32_t(event.code));
                    return {};
                });
        }
        case CanonKind::WaitableSetDrop:
            return store->new_host_func(
                {{VT::I32}, {}},
                [ci, leave_check](wasm::Store&, std::span<const wasm::Value> p,
                                  std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    PH_TRY(set, waitable_set(ci, uint32_t(p[0].i32)));
                    // Members and waiting tasks refer to the set, so it must have neither; the
                    // guest first takes its waitables out with waitable.join.
                    if (!set->elems.empty() || set->waiting)
                        return std::unexpected(trap("cannot drop waitable set with waiters"));
                    PH_TRY(gone, ci->table.remove_object(uint32_t(p[0].i32)));
                    (void)gone;
                    return {};
                });
        case CanonKind::WaitableJoin:
            return store->new_host_func(
                {{VT::I32, VT::I32}, {}},
                [ci, leave_check](wasm::Store&, std::span<const wasm::Value> p,
                                  std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    PH_TRY(w, waitable(ci, uint32_t(p[0].i32)));
                    // Set while subtask.cancel blocks on this waitable. Joining a set then would
                    // let the set report an event that the blocked call is about to consume.
                    if (w->sync_waiter)
                        return std::unexpected(
                            trap("waitable cannot be added to a set while it is waited on "
                                 "synchronously"));
                    // A set index of 0 takes the waitable out of its set.
                    if (p[1].i32 == 0) {
                        w->join(nullptr);
                        return {};
                    }
                    // The set is looked up before the join, so a bad index leaves the current
                    // membership as it was.
                    PH_TRY(set, waitable_set(ci, uint32_t(p[1].i32)));
                    w->join(set);
                    return {};
                });
        case CanonKind::SubtaskDrop:
            return store->new_host_func(
                {{VT::I32}, {}},
                [ci, leave_check](wasm::Store&, std::span<const wasm::Value> p,
                                  std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    PH_TRY(st, subtask(ci, uint32_t(p[0].i32)));
                    // The guest has to have learned of the outcome first; until then the running
                    // call still needs the subtask.
                    if (!st->delivered)
                        return std::unexpected(
                            trap("cannot drop a subtask which has not yet resolved"));
                    // The object returned is kept to the end of the function, because the table
                    // may have held the last reference and st is used below.
                    PH_TRY(gone, ci->table.remove_object(uint32_t(p[0].i32)));
                    st->join(nullptr);
                    st->index = 0;
                    (void)gone;
                    return {};
                });
        case CanonKind::SubtaskCancel: {
            const bool async = k.flag;
            if (!async) ci->blocks_in_core = true;
            return store->new_host_func(
                {{VT::I32}, {VT::I32}},
                [this, ci, async, leave_check](
                    wasm::Store&, std::span<const wasm::Value> p,
                    std::span<wasm::Value> r) -> std::expected<void, Error> {
                    // Checks for misuse come first: the outcome must not have been delivered, the
                    // cancellation must be the first, and a blocking cancel can't share the
                    // subtask with a waitable set.
                    PH_TRY_VOID(leave_check());
                    PH_TRY(st, subtask(ci, uint32_t(p[0].i32)));
                    if (st->delivered)
                        return std::unexpected(
                            trap("subtask.cancel of a subtask already resolved"));
                    if (st->cancel_requested)
                        return std::unexpected(trap("subtask.cancel called twice"));
                    if (st->wset && !async)
                        return std::unexpected(trap(
                            "waitable cannot be used synchronously while added to a waitable set"));
                    // A subtask can have resolved without its event having been taken yet; then
                    // there is nothing left to cancel and its state is reported directly.
                    if (!st->resolved()) {
                        st->cancel_requested = true;
                        if (st->callee) PH_TRY_VOID(request_cancel(st->callee, ci));
                        // Looked at again because the callee may have resolved within
                        // request_cancel.
                        if (!st->resolved()) {
                            if (async) {
                                // The outcome then comes later as an event of the subtask, which
                                // the guest has to wait for.
                                r[0] = wasm::Value::from_i32(-1);  // BLOCKED
                                return {};
                            }
                            // Keeps waitable.join away during the wait and is cleared before the
                            // error is looked at, so a failure does not leave the subtask marked.
                            st->sync_waiter = true;
                            auto done = block_until([&] { return st->resolved(); });
                            st->sync_waiter = false;
                            if (!done) return std::unexpected(done.error());
                        }
                    }
                    (void)st->take_event();
                    // The outcome is given as the core result, which is why the event was taken
                    // and discarded just above; otherwise a set could report it a second time. A
                    // callee that finished in spite of the request gives Returned.
                    r[0] = wasm::Value::from_i32(int32_t(st->state));
                    return {};
                });
        }
        case CanonKind::ThreadYield: {
            const bool cancellable = k.flag;
            return store->new_host_func(
                {{}, {VT::I32}},
                [this, cancellable, leave_check](
                    wasm::Store&, std::span<const wasm::Value>,
                    std::span<wasm::Value> r) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    Task* t = task();
                    auto cancelled = [&] { return t && t->deliver_pending_cancel(cancellable); };
                    // A cancellation already pending is delivered without yielding. One that comes
                    // in during the yield is found by the second look below; both give 1, and 0
                    // means that the task just goes on.
                    if (cancelled()) {
                        r[0] = wasm::Value::from_i32(1);
                        return {};
                    }
                    PH_TRY_VOID(yield_step());
                    r[0] = wasm::Value::from_i32(cancelled() ? 1 : 0);
                    return {};
                });
        }
        default:
            break;
    }
    switch (k.kind) {
        case CanonKind::StreamCancelRead:
        case CanonKind::StreamCancelWrite:
        case CanonKind::FutureCancelRead:
        case CanonKind::FutureCancelWrite:
        case CanonKind::StreamDropReadable:
        case CanonKind::StreamDropWritable:
        case CanonKind::FutureDropReadable:
        case CanonKind::FutureDropWritable:
        case CanonKind::StreamNew:
        case CanonKind::FutureNew:
        case CanonKind::StreamRead:
        case CanonKind::StreamWrite:
        case CanonKind::FutureRead:
        case CanonKind::FutureWrite:
            // Copies, cancellations and drops of stream and future ends have their own builder.
            return copy_builtin(k, ci, type, opts);
        default:
            break;
    }
    // The error-context built-ins: their signatures, and a trap until they are run.
    wasm::FuncType sig;
    switch (k.kind) {
        case CanonKind::ErrorContextDrop:
            sig = {{VT::I32}, {}};
            break;
        case CanonKind::ErrorContextNew:
            sig = {{VT::I32, VT::I32}, {VT::I32}};
            break;
        case CanonKind::ErrorContextDebugMessage:
            sig = {{VT::I32, VT::I32}, {}};
            break;
        default:
            // An unknown kind fails while linking, whereas the error-context built-ins above still
            // link and trap only when they are called.
            return std::unexpected(
                Error(fmt::format("`{}` is not supported", component::to_string(k.kind))));
    }
    const std::string text = fmt::format("`{}` is not supported yet", component::to_string(k.kind));
    return store->new_host_func(
        sig,
        [leave_check, text](wasm::Store&, std::span<const wasm::Value>,
                            std::span<wasm::Value>) -> std::expected<void, Error> {
            PH_TRY_VOID(leave_check());
            return std::unexpected(trap(text));
        });
}

}  // namespace orvane::plugin_host::component::detail

namespace orvane::plugin_host::component {
namespace {

// For mistakes in a call made by the host, found before guest code runs. Unlike a failure inside
// the guest, a refusal does not lock the instance down, so the host can call again. Marked cold to
// keep it out of the usual path.
[[gnu::cold]] std::unexpected<Error> refuse(std::string text) {
    return std::unexpected(Error(std::move(text)));
}

// Checks a value the host passes against its type before anything of the guest runs.
std::expected<void, Error> check_value(const ValueType& t, const Val& v, const HandleTable& table,
                                       int depth = 0) {
    // Bounds the recursion on the host's own stack. The outermost value has depth 0, so 101 levels
    // pass.
    if (depth > 100) return refuse("value nested too deeply");
    // Comes first because the kind decides how bits, text and items are read below.
    if (v.kind != t.kind) {
        return refuse(fmt::format("{} value where {} is expected", component::to_string(v.kind),
                                  component::to_string(t.kind)));
    }
    // Records and tuples match by position. The count is compared first, so the loop can't read
    // past the items.
    auto each = [&](const std::vector<TypeRef>& types) -> std::expected<void, Error> {
        if (types.size() != v.items.size())
            return refuse(fmt::format("{} value of the wrong size", component::to_string(t.kind)));
        for (size_t i = 0; i < types.size(); ++i)
            PH_TRY_VOID(check_value(*types[i], v.items[i], table, depth + 1));
        return {};
    };
    // A case with a payload type needs exactly one item, which is checked one level deeper.
    auto payload = [&](const TypeRef& p) -> std::expected<void, Error> {
        if (bool(p) != (v.items.size() == 1))
            return refuse("variant payload does not match its case");
        if (p) return check_value(*p, v.items[0], table, depth + 1);
        return {};
    };
    switch (t.kind) {
        case TypeKind::String:
            if (!wasm::valid_utf8(v.text)) return refuse("string is not valid utf-8");
            return {};
        case TypeKind::Char:
            // A char is a Unicode scalar value: 0x10ffff passes, while 0x110000 and the surrogates
            // 0xd800 to 0xdfff do not.
            if (v.bits >= 0x110000 || (v.bits >= 0xd800 && v.bits <= 0xdfff))
                return refuse("invalid `char` bit pattern");
            return {};
        case TypeKind::List:
            for (const Val& item : v.items)
                PH_TRY_VOID(check_value(*t.element, item, table, depth + 1));
            // The length is set for fixed-length lists only; other lists may be of whatever
            // length, including empty.
            if (t.length && v.items.size() != *t.length)
                return refuse("fixed-length list of the wrong length");
            return {};
        case TypeKind::Record: {
            std::vector<TypeRef> types;
            for (const auto& f : t.fields)
                types.push_back(f.type);
            return each(types);
        }
        case TypeKind::Tuple:
            return each(t.elements);
        case TypeKind::Variant:
            // The range check has to come before the case is looked up by the same number.
            if (v.bits >= t.cases.size()) return refuse("invalid variant discriminant");
            return payload(t.cases[v.bits].type);
        case TypeKind::Enum:
            if (v.bits >= t.labels.size()) return refuse("invalid enum discriminant");
            return {};
        case TypeKind::Option:
            if (v.bits > 1) return refuse("invalid option discriminant");
            // 0 is none and has no payload type; 1 is some, with the element's type.
            return payload(v.bits ? t.element : nullptr);
        case TypeKind::Result:
            if (v.bits > 1) return refuse("invalid result discriminant");
            // 1 selects the error type, 0 the ok type; either can be absent.
            return payload(v.bits ? t.err : t.ok);
        case TypeKind::Own:
        case TypeKind::Borrow: {
            bool own = false;
            // Handles in arguments are indexes into the host's table, so the index, the resource
            // type and then the ownership are checked against it.
            const ResourceTypeRef* held = table.type_of(uint32_t(v.bits), &own);
            if (!held) return refuse(fmt::format("unknown handle index {}", v.bits));
            if (*held != t.rt) return refuse("mismatched resource types");
            // An own handle may be passed where a borrow is wanted, but not the other way round.
            if (t.kind == TypeKind::Own && !own)
                return refuse(
                    fmt::format("handle index {} is a borrow, not an own handle", v.bits));
            return {};
        }
        case TypeKind::Stream:
        case TypeKind::Future: {
            auto found = table.object(uint32_t(v.bits));
            if (!found) return refuse(found.error().message());
            const bool future = t.kind == TypeKind::Future;
            // Only the readable end can be handed over, and a future's end does not pass for a
            // stream's.
            if (found->kind != (future ? HandleKind::FutureReadable : HandleKind::StreamReadable)) {
                return refuse(fmt::format("handle index {} is not the readable end of a {}", v.bits,
                                          future ? "future" : "stream"));
            }
            const auto* e = static_cast<const detail::CopyEnd*>(found->object);
            const TypeRef& have = e->shared->t;
            // A stream or future may have no element type; then both sides must be without one.
            if (bool(have) != bool(t.element) || (have && !same_structure(*have, *t.element)))
                return refuse("stream or future of the wrong element type");
            return {};
        }
        case TypeKind::ErrorContext:
            return refuse(
                fmt::format("{} values cannot be passed yet", component::to_string(t.kind)));
        // For the remaining kinds the match of kinds above is enough.
        default:
            return {};
    }
}

}  // namespace

// Copies the arguments, since start_taking consumes them; callers that can give theirs up save the
// copy by calling that directly.
std::expected<PendingCall, Error> Instance::start(const Func& func, std::span<const Val> args,
                                                  std::shared_ptr<ResultReader> reader) {
    return start_taking(func, std::vector<Val>(args.begin(), args.end()), std::move(reader));
}

namespace {

// What every call the host makes is checked for before anything of the guest runs.
std::expected<void, Error> check_call(const detail::Runtime& rt, const detail::RtFunc& f,
                                      std::span<const Val> args) {
    // A function tied to no runtime passes; one of another instance is refused, because its
    // handles and memory are not those of this one.
    if (f.runtime && f.runtime != &rt) return refuse("function of another instance");
    if (args.size() != f.type.params.size()) {
        return refuse(fmt::format("function takes {} arguments, {} given", f.type.params.size(),
                                  args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // The index is known to be within both lists, as the counts were compared above. The
        // parameter's name is added to the message so that the host can find the argument at
        // fault.
        if (auto ok = check_value(*f.type.params[i].type, args[i], *rt.host_table); !ok) {
            return refuse(
                fmt::format("argument `{}`: {}", f.type.params[i].name, ok.error().message()));
        }
    }
    return {};
}

}  // namespace

// Tells whether call_direct can take the function: it must belong to this instance and be of a
// form the runtime runs without a task.
bool Instance::runs_direct(const Func& func) const {
    return func.f_->runtime == rt_.get() && detail::Runtime::runs_direct(*func.f_);
}

// Runs a synchronous export to its end and returns the result itself, with no PendingCall in
// between.
std::expected<std::optional<Val>, Error> Instance::call_direct(
    const Func& func, std::span<const Val> args, const std::shared_ptr<ResultReader>& reader) {
    if (!runs_direct(func)) return refuse("not a synchronous export of this instance");
    if (rt_->locked) return refuse("cannot enter component instance");
    wasm::EnteredStore entered(*rt_->store);
    // A refused argument returns here and leaves the instance usable; a failure of the call itself
    // locks it down below, so later calls are refused.
    PH_TRY_VOID(check_call(*rt_, *func.f_, args));
    auto called = rt_->call_direct(func.f_, args, reader);
    if (!called) rt_->lock_down(called.error());
    return called;
}

// Checks the call and starts it. Refusals come back as this function's error, while a failure of
// the guest is stored in the returned PendingCall and shows when its result is asked for.
std::expected<PendingCall, Error> Instance::start_taking(const Func& func, std::vector<Val> args,
                                                         std::shared_ptr<ResultReader> reader) {
    if (rt_->locked) return refuse("cannot enter component instance");
    // One entry of the store for the core calls a component call makes.
    wasm::EnteredStore entered(*rt_->store);
    const detail::RtFunc& f = *func.f_;
    PH_TRY_VOID(check_call(*rt_, f, args));
    std::shared_ptr<detail::CallState> state;
    // A use count of 1 means that no PendingCall and no task still holds the spare state, so it
    // can be reset and used again without an allocation. Otherwise a new state takes its place as
    // the spare, and the old one lives on with its holders.
    if (rt_->spare_call && rt_->spare_call.use_count() == 1) {
        state = rt_->spare_call;
        *state = detail::CallState();
    } else {
        state = std::make_shared<detail::CallState>();
        rt_->spare_call = state;
    }
    if (runs_direct(func)) {
        // It runs to its end here, as within start(), with no task kept for it.
        auto called = rt_->call_direct(func.f_, args, reader);
        state->done = true;
        if (called) {
            state->result = std::move(*called);
        } else {
            rt_->lock_down(called.error());
            state->error = called.error();
        }
        return PendingCall(state);
    }
    // The arguments move into the state and from there to the callee when it starts, so on_start
    // can deliver them once.
    state->args = std::move(args);
    // The task keeps the state for as long as these may run; a raw pointer keeps them within
    // std::function's own storage.
    detail::OnStart on_start = [s = state.get()]() -> std::expected<std::vector<Val>, Error> {
        return std::move(s->args);
    };
    detail::OnResolve on_resolve = [s = state.get()](
                                       bool, std::optional<Val> result) -> std::expected<void, Error> {
        s->done = true;
        s->result = std::move(result);
        return {};
    };
    // The null caller marks this as a call by the host. The state is passed along so that it
    // outlives the raw pointers in the callbacks.
    auto started = rt_->start(func.f_, nullptr, std::move(on_start), std::move(on_resolve),
                              std::move(reader), state);
    // A failed start still gives a finished call: done is set with the error, so waiting for it
    // ends at once and the result reports the failure.
    if (!started) {
        rt_->lock_down(started.error());
        state->done = true;
        state->error = started.error();
    }
    return PendingCall(state);
}

std::expected<void, Error> Instance::run_until(const PendingCall& call) {
    wasm::EnteredStore entered(*rt_->store);
    auto done = rt_->run_until([&] { return call.s_->done; }, false);
    // If the loop fails before the call is done, the call is closed with that error, so a later
    // result() gives the same reason instead of "not yet". A call that finished before the failure
    // keeps its result.
    if (!done && !call.s_->done) {
        call.s_->done = true;
        call.s_->error = done.error();
    }
    return done;
}

// Waits for a condition of the host's choosing; a failure is returned and not tied to a particular
// call.
std::expected<void, Error> Instance::run_until(const std::function<bool()>& done) {
    wasm::EnteredStore entered(*rt_->store);
    return rt_->run_until(done, false);
}

// The blocking form: start, wait if the call has not already finished inside start, then take the
// result.
std::expected<std::optional<Val>, Error> Instance::call(const Func& func,
                                                        std::span<const Val> args) {
    PH_TRY(pending, start(func, args));
    if (!pending.done()) PH_TRY_VOID(run_until(pending));
    return pending.take_result();
}

bool PendingCall::done() const {
    return s_->done;
}

// Returns a copy, so it can be asked repeatedly. The error is looked at first, because a failed
// call is marked done as well.
std::expected<std::optional<Val>, Error> PendingCall::result() const {
    if (s_->error) return std::unexpected(*s_->error);
    if (!s_->done) return refuse("the call has not given its results yet");
    return s_->result;
}

// Moves the value out, so it is to be called once; the state keeps only a moved-from value
// afterwards.
std::expected<std::optional<Val>, Error> PendingCall::take_result() {
    if (s_->error) return std::unexpected(*s_->error);
    if (!s_->done) return refuse("the call has not given its results yet");
    return std::move(s_->result);
}

size_t Instance::tasks() const {
    return rt_->live_tasks;
}

LoopStats Instance::loop_stats() const {
    return rt_->stats;
}

std::shared_ptr<Completion> Instance::completion() {
    return rt_->make_completion();
}

void Instance::interrupt() {
    {
        // The flag is set under the mutex so that a loop between its test and its sleep can't miss
        // it. The notification wakes a sleeping loop, and the store's own interrupt reaches core
        // code that is running.
        std::lock_guard lock(rt_->notifier->mutex);
        rt_->notifier->interrupted = true;
    }
    rt_->notifier->cv.notify_all();
    rt_->store->interrupt();
}

std::shared_ptr<Completion> Instance::timer(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<Completion> c;
    {
        // Ids are handed out from a counter shared through the notifier, so taking one needs its
        // lock.
        std::lock_guard lock(rt_->notifier->mutex);
        c.reset(new Completion(rt_->notifier, rt_->notifier->next_id++));
    }
    rt_->timers.push({deadline, c->id_});
    // Keeps the completion alive for the timer even if the caller lets go of the pointer it gets.
    rt_->timer_holds[c->id_] = c;
    return c;
}

// Gives up a handle that the host holds: the readable end of a stream or future, or a resource.
// Other objects in the table are refused.
std::expected<void, Error> Instance::drop(uint32_t handle) {
    if (rt_->locked) return refuse("cannot enter component instance");
    wasm::EnteredStore entered(*rt_->store);
    if (auto found = rt_->host_table->object(handle)) {
        if (found->kind != HandleKind::StreamReadable && found->kind != HandleKind::FutureReadable)
            return refuse(fmt::format("handle index {} is no resource or readable end", handle));
        auto gone = rt_->host_table->remove_object(handle);
        if (!gone) return std::unexpected(gone.error());
        // The end was removed from the table first; the reference in gone keeps it alive while the
        // shared part is told of the drop.
        static_cast<detail::CopyEnd*>(gone->get())->shared->drop();
        return {};
    }
    const ResourceTypeRef* held = rt_->host_table->type_of(handle);
    if (!held) return refuse(fmt::format("unknown handle index {}", handle));
    // Copied because held points into the table, and the drop below removes the entry it belongs
    // to.
    const ResourceTypeRef type = *held;
    PH_TRY(dropped, rt_->host_table->drop(type, handle));
    // A borrow has no destructor to run; the resource stays with its owner.
    if (!dropped.own) return {};
    // No guest is calling, hence the null caller. A failing destructor has left the guest in the
    // middle of its code, so the instance is locked down.
    auto done = rt_->destroy(type, dropped.rep, nullptr);
    if (!done) rt_->lock_down(done.error());
    return done;
}

}  // namespace orvane::plugin_host::component
