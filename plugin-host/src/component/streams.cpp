// Streams and futures: the state both ends share, the copy and drop built-ins, ends
// crossing between handle tables, and the host's consumers and producers.
//
// A copy waits in the shared state until the other side arrives, then moves as many items
// as both buffers allow. Numbers move as bytes; other items are lifted out of the writer's
// memory (their handles moving into the host's table) and lowered into the reader's. The
// result reaches the guest as an event of its end, delivered by a wait or at once.

#include <fmt/format.h>

#include <cstring>

#include "component/entry.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component::detail {
namespace {

using wasm::ValType;

// Decides two things for an element type: whether a copy may move plain bytes, and whether one
// instance may hold both sides of it. A null type (items without values) counts as true. Kinds
// outside the list go through lift and lower instead.
bool number_or_none(const TypeRef& t) {
    if (!t) return true;
    switch (t->kind) {
        case TypeKind::U8:
        case TypeKind::U16:
        case TypeKind::U32:
        case TypeKind::U64:
        case TypeKind::S8:
        case TypeKind::S16:
        case TypeKind::S32:
        case TypeKind::S64:
        case TypeKind::F32:
        case TypeKind::F64:
            return true;
        default:
            return false;
    }
}

// Two absent types match and an absent one does not match a present one. Otherwise the comparison
// is by structure, so separately built type objects still agree.
bool same_element(const TypeRef& a, const TypeRef& b) {
    if (!a || !b) return !a && !b;
    return same_structure(*a, *b);
}

const char* noun(bool future) {
    return future ? "future" : "stream";
}

HandleKind end_kind(bool future, bool readable) {
    if (future) return readable ? HandleKind::FutureReadable : HandleKind::FutureWritable;
    return readable ? HandleKind::StreamReadable : HandleKind::StreamWritable;
}

// The kind check is what makes the static_cast valid, since the table holds other kinds of objects
// too. The result is a borrowed pointer: code that removes the handle must first copy out whatever
// it still needs, as lift_end does with the shared state.
std::expected<CopyEnd*, Error> find_end(HandleTable& table, uint32_t index, bool future,
                                        bool readable) {
    PH_TRY(found, table.object(index));
    if (found.kind != end_kind(future, readable)) {
        return std::unexpected(trap(fmt::format("handle index {} is not the {} end of a {}", index,
                                                readable ? "readable" : "writable", noun(future))));
    }
    return static_cast<CopyEnd*>(found.object);
}

// The new end starts in its default state and shares ownership of the stream or future state, so
// that state lives as long as either end or a port still refers to it.
std::shared_ptr<CopyEnd> new_end(std::shared_ptr<Shared> shared, bool readable) {
    auto e = std::make_shared<CopyEnd>();
    e->shared = std::move(shared);
    e->readable = readable;
    return e;
}

// The table chooses the index, so the owner and index are written back after insertion. A null
// `ci` marks an end that belongs to the host's table.
uint32_t add_end(HandleTable& table, Ci* ci, std::shared_ptr<CopyEnd> e) {
    CopyEnd* raw = e.get();
    const uint32_t index = table.add_object(end_kind(raw->shared->future, raw->readable), e);
    raw->ci = ci;
    raw->index = index;
    return index;
}

}  // namespace

// ---- buffers

namespace {
constexpr uint32_t kMaxBatch = 1u << 16;
}  // namespace

bool GuestBuffer::raw() const {
    return number_or_none(t);
}

// Returns an empty span for valueless items and for n = 0. That matters because a zero-length
// buffer's pointer is not bounds-checked when the copy starts, so it must not reach subspan. The
// memory is looked up on each call because a guest memory can grow between calls.
std::span<uint8_t> GuestBuffer::bytes(uint32_t n) const {
    if (!t || n == 0) return {};
    auto memory = memory_of(*rt->store, opts);
    return memory.subspan(ptr, size_t(n) * layout.size);
}

// Lifts n items starting at the current position. Progress moves after the whole batch has loaded,
// so a failing item leaves the buffer's position unchanged. The caller must keep n within what
// remains.
std::expected<std::vector<Val>, Error> GuestBuffer::read(uint32_t n) {
    std::vector<Val> out;
    if (!t) {
        // Items without values take no guest memory, so their count bounds nothing: the
        // host takes them in batches of a size it can hold.
        n = std::min(n, kMaxBatch);
        // The result may be shorter than asked: a request for 200000 valueless items yields 65536.
        // Callers have to count what came back rather than what they requested.
        out.resize(n, Val::tuple({}));
        progress += n;
        return out;
    }
    LiftSource from;
    from.memory = memory_of(*rt->store, opts);
    from.encoding = opts.encoding;
    from.handle = rt->lift_hook(ci);
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        PH_TRY(v, load(*t, from, ptr + i * layout.size));
        out.push_back(std::move(v));
    }
    advance(n);
    return out;
}

std::expected<void, Error> GuestBuffer::write(const std::vector<Val>& vs) {
    // Capacity is checked before the first store, so an oversized batch traps with nothing
    // written.
    if (vs.size() > remain()) return std::unexpected(trap("more items than the buffer holds"));
    if (!t) {
        progress += uint32_t(vs.size());
        return {};
    }
    // The two closures below capture these copies rather than `this`, so they do not depend on the
    // buffer object.
    Runtime* r = rt;
    Ci* c = ci;
    const CanonOpts o = opts;
    LowerTarget to;
    // Memory is passed as a function because a realloc call in the middle of lowering can grow it,
    // which would make a span taken earlier stale.
    to.memory = [r, o] { return memory_of(*r->store, o); };
    to.realloc = [r, c, o](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                           uint32_t size) -> std::expected<uint32_t, Error> {
        if (!o.realloc) return std::unexpected(trap("no realloc to allocate with"));
        // The canonical ABI does not let a guest's realloc call back out of its instance while
        // values are being lowered. The guard's scope covers the call to it.
        NoLeave no_leave(c);
        const wasm::Value argv[] = {
            wasm::Value::from_i32(int32_t(old_ptr)), wasm::Value::from_i32(int32_t(old_size)),
            wasm::Value::from_i32(int32_t(align)), wasm::Value::from_i32(int32_t(size))};
        PH_TRY(got, r->store->call(*o.realloc, argv));
        return uint32_t(got.at(0).i32);
    };
    to.encoding = opts.encoding;
    to.handle = rt->lower_hook(ci);
    for (const Val& v : vs) {
        PH_TRY_VOID(component::store(*t, v, to, ptr));
        // Advancing item by item moves the position to the next slot and keeps progress equal to
        // the number of items stored, even when a later item fails.
        advance(1);
    }
    return {};
}

namespace {

// Moves n items from `src` to `dst`.
std::expected<void, Error> copy_items(GuestBuffer& dst, GuestBuffer& src, uint32_t n) {
    // Asking one buffer is enough, as both ends of a stream or future carry the same element type.
    // Callers pass an n that fits both buffers.
    if (dst.raw()) {
        auto from = src.bytes(n);
        auto to = dst.bytes(n);
        // One instance may read and write its own stream of numbers, so the two ranges can
        // overlap, hence memmove. Valueless items give empty spans, and then just the counts
        // advance.
        if (!from.empty()) std::memmove(to.data(), from.data(), from.size());
        src.advance(n);
        dst.advance(n);
        return {};
    }
    // Lifted items take more host memory than guest memory: they move a batch at a time.
    while (n > 0) {
        // With 150000 items the batches are 65536, 65536 and 18928. Each is lowered before the
        // next is lifted, which bounds the host memory held at any moment.
        const uint32_t batch = std::min(n, kMaxBatch);
        PH_TRY(vs, src.read(batch));
        PH_TRY_VOID(dst.write(vs));
        n -= batch;
    }
    return {};
}

}  // namespace

// ---- the shared state

void Shared::set_pending(Ci* inst, std::shared_ptr<GuestBuffer> buffer, OnCopy on_copy,
                         OnCopyDone on_copy_done) {
    // The serial numbers the parked buffers, and step_ports compares it with a port's `served` to
    // tell a new copy from one already offered. Clearing the slot passes no buffer and leaves the
    // number alone.
    if (buffer) ++serial;
    pending_inst = inst;
    pending_buffer = std::move(buffer);
    pending_on_copy = std::move(on_copy);
    pending_on_copy_done = std::move(on_copy_done);
}

void Shared::reset_and_notify_pending(uint32_t result) {
    // The callback is moved out before the slot is cleared, since clearing would destroy it. When
    // it runs the slot is already empty, so the result it reports needs no later reclaim.
    OnCopyDone done = std::move(pending_on_copy_done);
    reset_pending();
    if (done) done(result);
}

void Shared::cancel() {
    reset_and_notify_pending(kCopyCancelled);
}

void Shared::drop() {
    // A second drop does nothing. A buffer found waiting here belongs to the other side, because
    // the drop built-in refuses an end that is still copying, and its owner learns of the drop
    // through its own event.
    if (dropped) return;
    dropped = true;
    if (pending_buffer) reset_and_notify_pending(kCopyDropped);
}

// The reader's half of the meeting. With nobody waiting, the read parks its buffer and returns
// without calling back, and the caller sees that no event was set. Otherwise a waiting buffer is
// the writer's, since an end can have one copy under way at a time.
std::expected<void, Error> Shared::read(Ci* inst, const std::shared_ptr<GuestBuffer>& dst,
                                        OnCopy on_copy, OnCopyDone on_copy_done) {
    if (future) {
        if (!pending_buffer) {
            set_pending(inst, dst, std::move(on_copy), std::move(on_copy_done));
            return {};
        }
        if (inst == pending_inst && !number_or_none(t))
            return std::unexpected(trap("cannot read from and write to intra-component future"));
        // A future carries a single item, so one copy finishes both sides. The waiting writer is
        // notified first, which also empties the slot, and then the reader.
        PH_TRY_VOID(copy_items(*dst, *pending_buffer, 1));
        reset_and_notify_pending(kCopyCompleted);
        on_copy_done(kCopyCompleted);
        return {};
    }
    if (dropped) {
        on_copy_done(kCopyDropped);
        return {};
    }
    if (!pending_buffer) {
        set_pending(inst, dst, std::move(on_copy), std::move(on_copy_done));
        return {};
    }
    if (inst == pending_inst && !number_or_none(t))
        return std::unexpected(trap("cannot read from and write to intra-component stream"));
    // Suppose a writer waits with 10 items and a read has room for 4. Four move, the read
    // completes, and the writer gets an event, but its buffer stays parked until that event is
    // taken. Another read before then can still take the other 6, and the writer's event will
    // report 10. The reclaim function passed to the callback is what finally empties the slot.
    if (pending_buffer->remain() > 0) {
        if (dst->remain() > 0) {
            const uint32_t n = std::min(dst->remain(), pending_buffer->remain());
            PH_TRY_VOID(copy_items(*dst, *pending_buffer, n));
            pending_on_copy([this] { reset_pending(); });
        }
        // A zero-length read that finds items waiting also completes here. It takes nothing and
        // leaves the writer parked without an event.
        on_copy_done(kCopyCompleted);
        return {};
    }
    // The waiting write has nothing left to give, either because it was zero-length or because
    // earlier reads used it up. It completes now and this read takes over the slot.
    reset_and_notify_pending(kCopyCompleted);
    set_pending(inst, dst, std::move(on_copy), std::move(on_copy_done));
    return {};
}

// Mirrors read, with the roles of the buffers swapped. The dropped check comes first for futures
// as well, so writing to a future whose reader has gone reports the drop instead of parking.
std::expected<void, Error> Shared::write(Ci* inst, const std::shared_ptr<GuestBuffer>& src,
                                         OnCopy on_copy, OnCopyDone on_copy_done) {
    if (dropped) {
        on_copy_done(kCopyDropped);
        return {};
    }
    if (!pending_buffer) {
        set_pending(inst, src, std::move(on_copy), std::move(on_copy_done));
        return {};
    }
    if (inst == pending_inst && !number_or_none(t)) {
        return std::unexpected(
            trap(fmt::format("cannot read from and write to intra-component {}", noun(future))));
    }
    if (future) {
        PH_TRY_VOID(copy_items(*pending_buffer, *src, 1));
        reset_and_notify_pending(kCopyCompleted);
        on_copy_done(kCopyCompleted);
        return {};
    }
    if (pending_buffer->remain() > 0) {
        if (src->remain() > 0) {
            const uint32_t n = std::min(src->remain(), pending_buffer->remain());
            PH_TRY_VOID(copy_items(*pending_buffer, *src, n));
            pending_on_copy([this] { reset_pending(); });
        }
        on_copy_done(kCopyCompleted);
        return {};
    }
    // When both sides are zero-length, the write completes and the read stays parked. Completing
    // the read and parking the write instead would tell the reader that data is ready when none
    // is.
    if (src->zero_length() && pending_buffer->zero_length()) {
        on_copy_done(kCopyCompleted);
        return {};
    }
    reset_and_notify_pending(kCopyCompleted);
    set_pending(inst, src, std::move(on_copy), std::move(on_copy_done));
    return {};
}

// The event is built here and not when it was set, so its count includes items moved in the
// meantime, and the end's state changes at delivery. The flag and the stored function are cleared
// before it runs; with no function stored, a default Event comes back.
Event CopyEnd::take_event() {
    pending = false;
    auto f = std::move(pending_event);
    pending_event = nullptr;
    return f ? f() : Event{};
}

// ---- ends crossing tables

std::expected<uint32_t, Error> Runtime::lift_end(Ci* from, const ValueType& t, uint32_t index) {
    const bool future = t.kind == TypeKind::Future;
    // Takes a readable end out of a guest's table, or out of the host's own when `from` is null,
    // and gives it a new handle in the host's table. Writable ends are refused by the lookup, so
    // they cannot cross.
    HandleTable& table = from ? from->table : *host_table;
    PH_TRY(e, find_end(table, index, future, true));
    if (!same_element(e->shared->t, t.element))
        return std::unexpected(trap(fmt::format("{} of the wrong type", noun(future))));
    // The checks from here on run before anything is removed, so a refused end stays in its table
    // untouched. An end that is finished, copying or joined to a waitable set cannot be handed
    // over.
    if (e->state == CopyEnd::State::Done) {
        return std::unexpected(
            trap(future ? "cannot lift future after previous read succeeded"
                        : "cannot lift stream after being notified that the writable end dropped"));
    }
    if (e->copying())
        return std::unexpected(trap(fmt::format("cannot remove busy {}", noun(future))));
    if (e->wset) {
        return std::unexpected(
            trap(fmt::format("cannot lift {} while it's in a waitable set", noun(future))));
    }
    // Removing the handle may destroy the end and its reference, so the shared state is held
    // locally first. The new end is a fresh object over the same state.
    auto shared = e->shared;
    PH_TRY(gone, table.remove_object(index));
    (void)gone;
    return add_end(*host_table, nullptr, new_end(std::move(shared), true));
}

std::expected<uint32_t, Error> Runtime::lower_end(Ci* to, const ValueType& t, uint32_t index) {
    const bool future = t.kind == TypeKind::Future;
    PH_TRY(e, find_end(*host_table, index, future, true));
    if (!same_element(e->shared->t, t.element))
        return std::unexpected(trap(fmt::format("{} of the wrong type", noun(future))));
    // As in lift_end, this reference carries the shared state across the removal. A null `to` puts
    // the end back into the host's table under a newly assigned handle.
    auto shared = e->shared;
    PH_TRY(gone, host_table->remove_object(index));
    (void)gone;
    HandleTable& table = to ? to->table : *host_table;
    return add_end(table, to, new_end(std::move(shared), true));
}

HandleHook Runtime::lift_hook(Ci* ci) {
    // The number returned is a handle in the host's table, and that is what a lifted value
    // carries. For an owned resource the representation leaves the guest's table before it is
    // added to the host's, so the guest's handle no longer works.
    return [this, ci](const ValueType& vt, uint32_t h) -> std::expected<uint32_t, Error> {
        switch (vt.kind) {
            case TypeKind::Own: {
                PH_TRY(rep, ci->table.take_own(vt.rt, h));
                return host_table->add_own(vt.rt, rep);
            }
            case TypeKind::Stream:
            case TypeKind::Future:
                return lift_end(ci, vt, h);
            default:
                return std::unexpected(
                    trap(fmt::format("{} values cannot cross yet", component::to_string(vt.kind))));
        }
    };
}

HandleHook Runtime::lower_hook(Ci* ci) {
    // The inverse of lift_hook: handles in lowered values are host handles, taken out of the
    // host's table and entered in the guest's. An item copied between two guests goes through both
    // hooks, resting in the host's table in between.
    return [this, ci](const ValueType& vt, uint32_t h) -> std::expected<uint32_t, Error> {
        switch (vt.kind) {
            case TypeKind::Own: {
                PH_TRY(rep, host_table->take_own(vt.rt, h));
                return ci->table.add_own(vt.rt, rep);
            }
            case TypeKind::Stream:
            case TypeKind::Future:
                return lower_end(ci, vt, h);
            default:
                return std::unexpected(
                    trap(fmt::format("{} values cannot cross yet", component::to_string(vt.kind))));
        }
    };
}

// ---- the built-ins

std::expected<wasm::Func, Error> Runtime::copy_builtin(const Canon& k, Ci* ci, const RtType* type,
                                                       const CanonOpts& opts) {
    using VT = ValType;
    auto leave_check = [ci]() -> std::expected<void, Error> {
        if (!ci->may_leave) return std::unexpected(trap("cannot leave component instance"));
        return {};
    };
    // A sync copy or cancel whose event is not there yet runs the loop beneath until it is.
    auto wait_for_event = [this](CopyEnd* e) -> std::expected<void, Error> {
        // While this flag is set, the cancel built-in refuses the end. block_until can run other
        // guest code, which must not cancel a copy that another caller is blocked on. The flag is
        // cleared before the result is returned, so a failed wait clears it too.
        e->sync_waiter = true;
        auto done = block_until([e] { return e->pending; });
        e->sync_waiter = false;
        return done;
    };
    // A mismatch here is an ordinary Error raised while the built-in is being made, whereas wrong
    // handles met at call time trap.
    if (!type || !type->value ||
        (type->value->kind != TypeKind::Stream && type->value->kind != TypeKind::Future))
        return std::unexpected(Error("stream or future built-in of another type"));
    const TypeRef elem = type->value->element;
    const bool future = type->value->kind == TypeKind::Future;
    switch (k.kind) {
        case CanonKind::StreamNew:
        case CanonKind::FutureNew:
            return store->new_host_func(
                {{}, {VT::I64}},
                [ci, elem, future, leave_check](
                    wasm::Store&, std::span<const wasm::Value>,
                    std::span<wasm::Value> r) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    auto shared = std::make_shared<Shared>();
                    shared->future = future;
                    shared->t = elem;
                    // The readable index goes into the low 32 bits and the writable one into the
                    // high 32. Indices 1 and 2 come back as 0x0000000200000001.
                    const uint32_t ri = add_end(ci->table, ci, new_end(shared, true));
                    const uint32_t wi = add_end(ci->table, ci, new_end(shared, false));
                    r[0] = wasm::Value::from_i64(int64_t(uint64_t(ri) | (uint64_t(wi) << 32)));
                    return {};
                });
        case CanonKind::StreamRead:
        case CanonKind::StreamWrite:
        case CanonKind::FutureRead:
        case CanonKind::FutureWrite: {
            const bool readable =
                k.kind == CanonKind::StreamRead || k.kind == CanonKind::FutureRead;
            const uint32_t code = future ? (readable ? kEventFutureRead : kEventFutureWrite)
                                         : (readable ? kEventStreamRead : kEventStreamWrite);
            const bool async = opts.async;
            // A synchronous copy may have to block inside a core call, so the instance is marked
            // as soon as such a built-in is created, before any call is made.
            if (!async) ci->blocks_in_core = true;
            wasm::FuncType sig = future ? wasm::FuncType{{VT::I32, VT::I32}, {VT::I32}}
                                        : wasm::FuncType{{VT::I32, VT::I32, VT::I32}, {VT::I32}};
            return store->new_host_func(
                sig,
                [this, ci, elem, future, readable, code, async, opts, leave_check, wait_for_event](
                    wasm::Store&, std::span<const wasm::Value> p,
                    std::span<wasm::Value> r) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    const uint32_t index = uint32_t(p[0].i32);
                    PH_TRY(e, find_end(ci->table, index, future, readable));
                    if (!same_element(e->shared->t, elem))
                        return std::unexpected(
                            trap(fmt::format("{} of the wrong type", noun(future))));
                    if (e->state == CopyEnd::State::Done) {
                        const char* text =
                            future ? (readable
                                          ? "cannot read from future after previous read succeeded"
                                          : "cannot write to future after previous write "
                                            "succeeded or readable end dropped")
                                   : (readable ? "cannot read from stream after being notified "
                                                 "that the writable end dropped"
                                               : "cannot write to stream after being notified "
                                                 "that the readable end dropped");
                        return std::unexpected(trap(text));
                    }
                    // Both a running copy and a cancellation still in progress count as busy.
                    // Allowing one copy per end is what lets the shared state manage with a single
                    // pending slot.
                    if (e->state != CopyEnd::State::Idle)
                        return std::unexpected(trap(fmt::format("{} end is busy", noun(future))));
                    if (e->wset && !async) {
                        return std::unexpected(trap(
                            "waitable cannot be used synchronously while added to a waitable set"));
                    }
                    // The buffer is checked whole before anything moves.
                    auto buffer = std::make_shared<GuestBuffer>();
                    buffer->rt = this;
                    buffer->ci = ci;
                    buffer->opts = opts;
                    buffer->t = elem;
                    buffer->ptr = uint32_t(p[1].i32);
                    buffer->length = future ? 1 : uint32_t(p[2].i32);
                    // The result packs the item count above four bits of status in a 32-bit value,
                    // leaving 28 bits for the count.
                    if (buffer->length > GuestBuffer::kMaxLength)
                        return std::unexpected(trap("stream buffer longer than 2^28 - 1 items"));
                    if (elem) {
                        buffer->layout = layout_of(*elem);
                        // Zero-length copies skip the memory, alignment and bounds checks, so they
                        // are accepted with any pointer. GuestBuffer::bytes relies on returning
                        // early for them.
                        if (buffer->length > 0) {
                            if (!opts.memory)
                                return std::unexpected(trap("no memory to copy with"));
                            if (buffer->ptr % buffer->layout.align)
                                return std::unexpected(trap("unaligned pointer"));
                            // The sum is done in 64 bits so that it cannot wrap. Pointer
                            // 0xfffffff0 with four 8-byte items ends at 0x100000010, which in 32
                            // bits would be 0x10 and pass the check.
                            const uint64_t end = uint64_t(buffer->ptr) +
                                                 uint64_t(buffer->length) * buffer->layout.size;
                            if (end > memory_of(*store, opts).size())
                                return std::unexpected(trap("pointer out of bounds of memory"));
                        }
                    }
                    // The callbacks keep a bare pointer to the end. It stays valid because
                    // dropping or lifting an end is refused while it is copying.
                    CopyEnd* end = e;
                    OnCopy on_copy;
                    OnCopyDone on_copy_done;
                    if (future) {
                        on_copy_done = [end, index, code](uint32_t result) {
                            // The state changes when the event is taken, so the end stays busy
                            // until then. A cancelled future copy returns to Idle and may be tried
                            // again, while a completed or dropped one is final.
                            end->set_pending_event([end, index, code, result] {
                                end->state = result == kCopyCancelled ? CopyEnd::State::Idle
                                                                      : CopyEnd::State::Done;
                                return Event{code, index, result};
                            });
                        };
                    } else {
                        auto event = [end, index, code, buffer](
                                         uint32_t result, const std::function<void()>& reclaim) {
                            // Reclaiming first empties the shared slot, so that a later copy on
                            // this end does not meet its own old buffer. Progress is read at this
                            // point too: 5 items moved give 80 with the status in the low bits.
                            reclaim();
                            end->state = result == kCopyDropped ? CopyEnd::State::Done
                                                                : CopyEnd::State::Idle;
                            return Event{code, index, result | (buffer->progress << 4)};
                        };
                        // Called when items have moved but the buffer may still take part in more
                        // copies. Calling it again sets a new event, and since the count is read
                        // at delivery, nothing is lost.
                        on_copy = [end, event](std::function<void()> reclaim) {
                            end->set_pending_event([event, reclaim = std::move(reclaim)] {
                                return event(kCopyCompleted, reclaim);
                            });
                        };
                        // Called when the copy is over. The slot has already been cleared, or was
                        // not occupied by this copy, so there is nothing to reclaim.
                        on_copy_done = [end, event](uint32_t result) {
                            end->set_pending_event(
                                [event, result] { return event(result, [] {}); });
                        };
                    }
                    // The state must be set before the shared call, because that call can finish
                    // the copy at once and taking the event below then moves the state on to Idle
                    // or Done.
                    e->state = CopyEnd::State::Copying;
                    std::shared_ptr<Shared> shared = e->shared;
                    if (readable)
                        PH_TRY_VOID(
                            shared->read(ci, buffer, std::move(on_copy), std::move(on_copy_done)));
                    else
                        PH_TRY_VOID(
                            shared->write(ci, buffer, std::move(on_copy), std::move(on_copy_done)));
                    // No event means the copy is parked. An async caller is told so and receives
                    // the event later; a sync caller blocks until it exists.
                    if (!e->pending) {
                        if (async) {
                            r[0] = wasm::Value::from_i32(int32_t(kBlocked));
                            return {};
                        }
                        PH_TRY_VOID(wait_for_event(e));
                    }
                    // Taking the event here hands its payload straight to the caller and clears
                    // it, so the same result is not delivered a second time by a wait.
                    r[0] = wasm::Value::from_i32(int32_t(e->take_event().payload));
                    return {};
                });
        }
        case CanonKind::StreamCancelRead:
        case CanonKind::StreamCancelWrite:
        case CanonKind::FutureCancelRead:
        case CanonKind::FutureCancelWrite: {
            const bool readable =
                k.kind == CanonKind::StreamCancelRead || k.kind == CanonKind::FutureCancelRead;
            // For a cancel the async choice comes from the definition's own flag, while reads and
            // writes take it from the canonical options.
            const bool async = k.flag;
            if (!async) ci->blocks_in_core = true;
            return store->new_host_func(
                {{VT::I32}, {VT::I32}},
                [this, ci, elem, future, readable, async, leave_check, wait_for_event](
                    wasm::Store&, std::span<const wasm::Value> p,
                    std::span<wasm::Value> r) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    PH_TRY(e, find_end(ci->table, uint32_t(p[0].i32), future, readable));
                    if (!same_element(e->shared->t, elem))
                        return std::unexpected(
                            trap(fmt::format("{} of the wrong type", noun(future))));
                    // Requiring Copying also turns away a second cancel, as the first one has
                    // moved the state to Cancelling.
                    if (e->state != CopyEnd::State::Copying || e->sync_waiter)
                        return std::unexpected(
                            trap(fmt::format("no {} copy to cancel", noun(future))));
                    if (e->wset && !async) {
                        return std::unexpected(trap(
                            "waitable cannot be used synchronously while added to a waitable set"));
                    }
                    e->state = CopyEnd::State::Cancelling;
                    // A partial copy not yet delivered ends as cancelled, with its count, as
                    // the pinned toolchain's runtime reports it.
                    const bool partial = e->pending;
                    if (!e->pending) {
                        std::shared_ptr<Shared> shared = e->shared;
                        // A host producer may have kept a waker for this read. It is withdrawn
                        // first, because step_ports skips a port that holds one, and the next read
                        // would go unanswered until the old waker fired.
                        if (auto port = shared->port.lock()) revoke_waker(*port);
                        // Cancelling calls the parked copy's completion callback, which normally
                        // sets the event at once, so the blocked and waiting paths below apply
                        // only if it did not.
                        shared->cancel();
                        if (!e->pending) {
                            if (async) {
                                r[0] = wasm::Value::from_i32(int32_t(kBlocked));
                                return {};
                            }
                            PH_TRY_VOID(wait_for_event(e));
                        }
                    }
                    // If 3 items had moved, the payload 48 plus completed becomes 48 plus
                    // cancelled. A future is exempt: once its value has moved, the copy stays
                    // completed.
                    uint32_t payload = e->take_event().payload;
                    if (partial && !future && (payload & 0xf) == kCopyCompleted)
                        payload = (payload & ~0xfu) | kCopyCancelled;
                    r[0] = wasm::Value::from_i32(int32_t(payload));
                    return {};
                });
        }
        case CanonKind::StreamDropReadable:
        case CanonKind::StreamDropWritable:
        case CanonKind::FutureDropReadable:
        case CanonKind::FutureDropWritable: {
            const bool readable =
                k.kind == CanonKind::StreamDropReadable || k.kind == CanonKind::FutureDropReadable;
            return store->new_host_func(
                {{VT::I32}, {}},
                [ci, elem, future, readable, leave_check](
                    wasm::Store&, std::span<const wasm::Value> p,
                    std::span<wasm::Value>) -> std::expected<void, Error> {
                    PH_TRY_VOID(leave_check());
                    const uint32_t index = uint32_t(p[0].i32);
                    PH_TRY(e, find_end(ci->table, index, future, readable));
                    if (!same_element(e->shared->t, elem))
                        return std::unexpected(
                            trap(fmt::format("{} of the wrong type", noun(future))));
                    if (e->copying()) {
                        return std::unexpected(trap(fmt::format(
                            "cannot {} busy {}", readable ? "remove" : "drop", noun(future))));
                    }
                    // A future's writer reaches Done by delivering its value or by learning that
                    // the reader has gone. Until then, dropping it would leave the reader without
                    // an answer.
                    if (future && !readable && e->state != CopyEnd::State::Done)
                        return std::unexpected(
                            trap("cannot drop future write end without first writing a value"));
                    // The local reference keeps the state alive once the end is removed. The
                    // removed end leaves its waitable set while `gone` still owns it, and the
                    // other side is notified last, when this handle no longer exists.
                    std::shared_ptr<Shared> shared = e->shared;
                    PH_TRY(gone, ci->table.remove_object(index));
                    static_cast<CopyEnd*>(gone.get())->join(nullptr);
                    shared->drop();
                    return {};
                });
        }
        default:
            return std::unexpected(
                Error(fmt::format("`{}` is not supported", component::to_string(k.kind))));
    }
}

// ---- the host's side

void Runtime::revoke_waker(Port& p) {
    // Forgets a kept waker in both places that know its id: the notifier's outstanding set,
    // changed under its mutex, and the table of answers. Clearing the field lets step_ports serve
    // the port again.
    if (!p.waker) return;
    {
        std::lock_guard lock(notifier->mutex);
        notifier->outstanding.erase(*p.waker);
    }
    answers.erase(*p.waker);
    p.waker.reset();
}

// Makes one pass over the host's ports and returns whether any consumer or producer was called. A
// failure in a callback ends the pass early; ports already marked finished are then skipped by
// later passes until they are erased.
std::expected<bool, Error> Runtime::step_ports() {
    bool progressed = false;
    // Callbacks may register new ports through consume or produce, which would invalidate
    // iteration over the live list. The copy also keeps each port alive during its call.
    const auto snapshot = ports;
    for (const auto& pp : snapshot) {
        Port& p = *pp;
        Shared& s = *p.shared;
        if (p.finished) continue;
        if (p.producer && s.dropped) {
            // The reader went: this is the producer's last call.
            revoke_waker(p);
            p.finished = true;
            CopyDest none;
            PH_TRY(answer, p.producer(*store, none, Waker(), true));
            (void)answer;
            progressed = true;
            continue;
        }
        if (p.waker) continue;
        if (p.consumer) {
            // A parked write is offered once, as recorded by its serial. The local buffer
            // reference below keeps it alive even if the callback causes the slot to be cleared.
            if (s.pending_buffer && s.serial != p.served) {
                p.served = s.serial;
                std::shared_ptr<GuestBuffer> buffer = s.pending_buffer;
                uint32_t taken = 0;
                CopySource source;
                source.count = buffer->remain();
                source.read = [&](uint32_t n) -> std::expected<std::vector<Val>, Error> {
                    // Requests are cut to what remains, so a consumer may ask for more than there
                    // is. `taken` counts the items actually returned, which can be fewer when they
                    // carry no values.
                    auto items = buffer->read(std::min(n, buffer->remain()));
                    if (items) taken += uint32_t(items->size());
                    return items;
                };
                source.read_bytes =
                    [&](uint32_t n) -> std::expected<std::span<const uint8_t>, Error> {
                    if (!buffer->raw()) return std::unexpected(Error("the items are not numbers"));
                    n = std::min(n, buffer->remain());
                    // The span has to be taken before advancing, since advancing moves the pointer
                    // it starts from. It is a view into guest memory and not a copy.
                    auto bytes = buffer->bytes(n);
                    buffer->advance(n);
                    taken += n;
                    return std::span<const uint8_t>(bytes);
                };
                PH_TRY(answer, p.consumer(*store, source, false));
                progressed = true;
                if (s.future) {
                    if (taken) {
                        s.reset_and_notify_pending(kCopyCompleted);
                        p.finished = true;
                    }
                } else if (taken || buffer->zero_length()) {
                    // A zero-length write is acknowledged although nothing was taken, otherwise it
                    // would stay parked. The reclaim function owns the shared state, which may
                    // otherwise be gone by the time the guest takes its event.
                    s.pending_on_copy([sp = p.shared] { sp->reset_pending(); });
                }
                if (answer == StepResult::Dropped) {
                    p.finished = true;
                    // If the buffer is still parked, dropping replaces its event with a dropped
                    // one. The count is read at delivery, so the writer still learns how many
                    // items were taken.
                    s.drop();
                }
            } else if (s.dropped && !s.pending_buffer) {
                // The writer has gone and nothing is left to read, so the consumer gets its last
                // call, with an empty source and the final flag set.
                p.finished = true;
                CopySource none;
                PH_TRY(answer, p.consumer(*store, none, true));
                (void)answer;
                progressed = true;
            }
            continue;
        }
        if (!s.pending_buffer || s.serial == p.served) continue;
        p.served = s.serial;
        std::shared_ptr<GuestBuffer> buffer = s.pending_buffer;
        const uint32_t before = buffer->progress;
        CopyDest dest;
        dest.room = buffer->remain();
        // For numbers the producer can fill guest memory directly and then call commit with the
        // item count; until it does, the bytes do not count as delivered. Other items have to go
        // through write, which lowers them.
        if (buffer->raw()) dest.bytes = buffer->bytes(dest.room);
        dest.commit = [&](uint32_t n) -> std::expected<void, Error> {
            if (!buffer->raw()) return std::unexpected(Error("the items are not numbers"));
            if (n > buffer->remain()) return std::unexpected(Error("commit past the room"));
            buffer->advance(n);
            return {};
        };
        dest.write = [&](const std::vector<Val>& items) -> std::expected<void, Error> {
            return buffer->write(items);
        };
        // The waker is registered only if the step keeps it.
        std::shared_ptr<Completion> wake = make_completion();
        const uint64_t id = wake->id_;
        // The waker shares ownership of the completion, so it can be called after this step has
        // returned. It resolves with no value because it signals readiness and nothing more.
        Waker waker = [wake] { wake->resolve(std::optional<Val>()); };
        auto answered = p.producer(*store, dest, waker, false);
        progressed = true;
        if (!answered) {
            {
                std::lock_guard lock(notifier->mutex);
                notifier->outstanding.erase(id);
            }
            return std::unexpected(answered.error());
        }
        const uint32_t moved = buffer->progress - before;
        // Waiting applies only if nothing moved. A producer that answers NotReady after delivering
        // some items is treated as having made progress, and the reader gets those items now.
        if (*answered == StepResult::NotReady && moved == 0) {
            p.waker = id;
            std::weak_ptr<Port> weak = pp;
            // The answer holds the port weakly, so a kept waker does not prolong a port's life.
            // Clearing the waker and `served` lets the next pass offer the still parked read
            // again.
            answers[id] = [weak](std::optional<Val>) -> std::expected<void, Error> {
                if (auto port = weak.lock()) {
                    port->waker.reset();
                    port->served = 0;  // offer the same read again
                }
                return {};
            };
            continue;
        }
        {
            std::lock_guard lock(notifier->mutex);
            notifier->outstanding.erase(id);
        }
        if (s.future) {
            // A delivered value completes the future whatever the producer answered, so even
            // Dropped together with a value counts as success.
            if (moved) {
                s.reset_and_notify_pending(kCopyCompleted);
                p.finished = true;
            } else if (*answered == StepResult::Dropped) {
                // A host future that ends without its value: the reader learns it went.
                p.finished = true;
                s.drop();
            } else if (*answered == StepResult::Cancelled) {
                s.reset_and_notify_pending(kCopyCancelled);
            }
            continue;
        }
        // Dropped and Cancelled are tested before `moved`, and no items are lost by that: a
        // producer that writes 3 items and answers Dropped gives the reader one event with both
        // the count 3 and the drop.
        if (*answered == StepResult::Dropped) {
            p.finished = true;
            s.drop();
        } else if (*answered == StepResult::Cancelled) {
            s.reset_and_notify_pending(kCopyCancelled);
        } else if (moved) {
            s.pending_on_copy([sp = p.shared] { sp->reset_pending(); });
        } else {
            // Nothing moved and the producer did not ask to wait, so the read completes with a
            // count of zero, as a zero-length read does.
            s.reset_and_notify_pending(kCopyCompleted);
        }
    }
    // Erasing waits until the loop is over and works on the live list, so ports added by callbacks
    // during the pass are kept.
    std::erase_if(ports, [](const std::shared_ptr<Port>& p) { return p->finished; });
    return progressed;
}

void Runtime::fail_ports(const Error& why) {
    // The list is emptied before any callback runs, so callbacks work on a fresh list. Each
    // unfinished port is marked finished and then gets one last call carrying the failure; its
    // answer is ignored because there is no further step to apply it to.
    const auto snapshot = std::move(ports);
    ports.clear();
    for (const auto& p : snapshot) {
        revoke_waker(*p);
        if (p->finished) continue;
        p->finished = true;
        if (p->consumer) {
            CopySource none;
            none.failure = why;
            (void)p->consumer(*store, none, true);
        } else {
            CopyDest none;
            none.failure = why;
            (void)p->producer(*store, none, Waker(), true);
        }
    }
}

}  // namespace orvane::plugin_host::component::detail

namespace orvane::plugin_host::component {

std::expected<void, Error> Instance::consume(uint32_t handle, Consumer consumer) {
    if (rt_->locked) return std::unexpected(Error("cannot enter component instance"));
    auto found = rt_->host_table->object(handle);
    if (!found) return std::unexpected(found.error());
    if (found->kind != HandleKind::StreamReadable && found->kind != HandleKind::FutureReadable)
        return std::unexpected(Error(fmt::format("handle index {} is no readable end", handle)));
    auto* e = static_cast<detail::CopyEnd*>(found->object);
    // Every check comes before the handle is removed, so a refused call leaves the caller's handle
    // usable.
    if (e->state != detail::CopyEnd::State::Idle)
        return std::unexpected(Error(fmt::format("handle index {} is busy", handle)));
    auto port = std::make_shared<detail::Port>();
    port->shared = e->shared;
    port->consumer = std::move(consumer);
    // The port owns the shared state, and the state refers back to it weakly, which avoids an
    // ownership cycle. The cancel built-in follows this link to find the waker.
    port->shared->port = port;
    // The port already holds the shared state, so it survives the removal of the end; `e` must not
    // be used after this. The consumer itself is first called from a later step_ports pass.
    auto gone = rt_->host_table->remove_object(handle);
    if (!gone) return std::unexpected(gone.error());
    rt_->ports.push_back(std::move(port));
    return {};
}

std::expected<uint32_t, Error> Instance::produce(const TypeRef& type, Producer producer) {
    if (rt_->locked) return std::unexpected(Error("cannot enter component instance"));
    if (!type || (type->kind != TypeKind::Stream && type->kind != TypeKind::Future))
        return std::unexpected(Error("a producer needs a stream or future type"));
    // No writable end is created: the port plays the writer's part. The caller receives a readable
    // end in the host's table, which lower_end can move into a guest.
    auto shared = std::make_shared<detail::Shared>();
    shared->future = type->kind == TypeKind::Future;
    shared->t = type->element;
    auto port = std::make_shared<detail::Port>();
    port->shared = shared;
    port->producer = std::move(producer);
    shared->port = port;
    rt_->ports.push_back(std::move(port));
    return detail::add_end(*rt_->host_table, nullptr, detail::new_end(std::move(shared), true));
}

}  // namespace orvane::plugin_host::component
