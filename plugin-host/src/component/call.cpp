// Calls across the component boundary: lifted exports called by the host or by another
// component's lowering, host functions called by guests, the resource built-ins, and the
// reentrance and leave rules around them.
//
// Handles in the Vals of a call live in the host's table: a lifted own handle moves there
// from its component's table and on into the receiver's; a lifted borrow is lent by its
// owner and stands in the host's table until the call returns.

#include <fmt/format.h>

#include <array>

#include "component/runtime.hpp"
#include "wasm/byte_reader.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component::detail {
namespace {

using wasm::ValType;

size_t flat_count(const std::vector<Field>& params) {
    size_t n = 0;
    for (const auto& p : params)
        n += flatten(*p.type).size();
    return n;
}

TypeRef params_tuple(const FunctionType& f) {
    std::vector<TypeRef> elements;
    for (const auto& p : f.params)
        elements.push_back(p.type);
    return ValueType::tuple(std::move(elements));
}

// The instances a call from `caller` into `callee` enters: the callee and its ancestors,
// less those the caller is already inside.
std::vector<Ci*> entering_set(Ci* callee, Ci* caller) {
    std::vector<Ci*> in_caller;
    for (Ci* c = caller; c; c = c->parent)
        in_caller.push_back(c);
    std::vector<Ci*> out;
    for (Ci* c = callee; c; c = c->parent) {
        if (std::find(in_caller.begin(), in_caller.end(), c) == in_caller.end()) out.push_back(c);
    }
    return out;
}

// Marks the instances entered for the call's duration.
class Entered {
  public:
    static std::expected<Entered, Error> enter(Ci* callee, Ci* caller) {
        Entered e;
        e.set_ = entering_set(callee, caller);
        for (Ci* c : e.set_) {
            if (!c->may_enter) return std::unexpected(trap("cannot enter component instance"));
        }
        for (Ci* c : e.set_)
            c->may_enter = false;
        return e;
    }
    Entered(Entered&& o) noexcept : set_(std::move(o.set_)) { o.set_.clear(); }
    ~Entered() {
        for (Ci* c : set_)
            c->may_enter = true;
    }

  private:
    Entered() = default;
    std::vector<Ci*> set_;
};

// The calls of realloc and post-return may not leave their instance.
class NoLeave {
  public:
    explicit NoLeave(Ci* ci) : ci_(ci) { ci_->may_leave = false; }
    ~NoLeave() { ci_->may_leave = true; }

  private:
    Ci* ci_;
};

std::span<uint8_t> memory_of(wasm::Store& store, const CanonOpts& opts) {
    return opts.memory ? store.memory_data(*opts.memory) : std::span<uint8_t>();
}

std::expected<uint32_t, Error> unsupported_handle(const ValueType& t) {
    return std::unexpected(
        trap(fmt::format("{} values cannot cross yet", component::to_string(t.kind))));
}

}  // namespace

Error trap(std::string text) {
    return Error(std::move(text));
}

wasm::FuncType flat_signature(const FunctionType& f, bool lift, bool async, bool callback) {
    return component::flat_signature(f.params, f.result.get(), lift, async, callback);
}

std::expected<std::optional<Val>, Error> Runtime::invoke(const RtFunc& f, Ci* caller,
                                                         std::vector<Val>& args) {
    if (f.host) {
        HostCall call{*self, data};
        return f.host(call, args);
    }
    return call_lifted(f, caller, args);
}

std::expected<std::optional<Val>, Error> Runtime::call_lifted(const RtFunc& f, Ci* caller,
                                                              std::vector<Val>& args) {
    Ci* ci = f.ci;
    if (f.opts.async)
        return std::unexpected(trap("calls of async-lifted functions are not supported yet"));
    PH_TRY(entered, Entered::enter(ci, caller));
    contexts.push_back({0, 0});
    struct PopContext {
        std::vector<std::array<uint32_t, 2>>& c;
        ~PopContext() { c.pop_back(); }
    } pop{contexts};

    const bool from_host = caller == nullptr;
    CallScope callee_scope, host_scope;
    LowerTarget to;
    to.memory = [&] { return memory_of(*store, f.opts); };
    to.realloc = [&](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                     uint32_t size) -> std::expected<uint32_t, Error> {
        if (!f.opts.realloc) return std::unexpected(trap("no realloc to allocate with"));
        NoLeave no_leave(ci);
        contexts.push_back({0, 0});
        const wasm::Value argv[] = {
            wasm::Value::from_i32(int32_t(old_ptr)), wasm::Value::from_i32(int32_t(old_size)),
            wasm::Value::from_i32(int32_t(align)), wasm::Value::from_i32(int32_t(size))};
        auto got = store->call(*f.opts.realloc, argv);
        contexts.pop_back();
        if (!got) return std::unexpected(got.error());
        return uint32_t(got->at(0).i32);
    };
    to.encoding = f.opts.encoding;
    to.host_side = from_host;
    to.handle = [&](const ValueType& t, uint32_t h) -> std::expected<uint32_t, Error> {
        if (t.kind == TypeKind::Own) {
            PH_TRY(rep, host_table->take_own(t.rt, h));
            return ci->table.add_own(t.rt, rep);
        }
        if (t.kind == TypeKind::Borrow) {
            PH_TRY(rep, host_table->lend(t.rt, h, host_scope));
            if (t.rt && t.rt->impl == ci) return rep;
            return ci->table.add_borrow(t.rt, rep, callee_scope);
        }
        return unsupported_handle(t);
    };

    std::vector<wasm::Value> flat;
    if (flat_count(f.type.params) > kMaxFlatParams) {
        const TypeRef tuple = params_tuple(f.type);
        PH_TRY(ptr, allocate(to, layout_of(*tuple)));
        PH_TRY_VOID(component::store(*tuple, Val::tuple(args), to, ptr));
        flat.push_back(wasm::Value::from_i32(int32_t(ptr)));
    } else {
        for (size_t i = 0; i < f.type.params.size(); ++i)
            PH_TRY_VOID(lower_flat(*f.type.params[i].type, args[i], to, flat));
    }

    PH_TRY(results, store->call(f.core, flat));

    std::optional<Val> result;
    if (f.type.result) {
        LiftSource from;
        from.memory = memory_of(*store, f.opts);
        from.encoding = f.opts.encoding;
        from.host_side = from_host;
        from.handle = [&](const ValueType& t, uint32_t h) -> std::expected<uint32_t, Error> {
            if (t.kind == TypeKind::Own) {
                PH_TRY(rep, ci->table.take_own(t.rt, h));
                return host_table->add_own(t.rt, rep);
            }
            return unsupported_handle(t);
        };
        if (flatten(*f.type.result).size() > kMaxFlatResults) {
            PH_TRY(v, load(*f.type.result, from, uint32_t(results.at(0).i32)));
            result = std::move(v);
        } else {
            size_t next = 0;
            PH_TRY(v, lift_flat(*f.type.result, from, results, next));
            result = std::move(v);
        }
    }
    PH_TRY_VOID(ci->table.end_call(callee_scope));
    (void)host_table->end_call(host_scope);

    if (f.opts.post_return) {
        NoLeave no_leave(ci);
        PH_TRY(done, store->call(*f.opts.post_return, results));
        (void)done;
    }
    return result;
}

std::expected<void, Error> Runtime::destroy(const ResourceTypeRef& type, uint32_t rep, Ci* caller) {
    if (type->host_defined) {
        if (type->host_destructor) type->host_destructor(rep);
        return {};
    }
    if (!type->destructor) return {};
    Ci* impl = const_cast<Ci*>(static_cast<const Ci*>(type->impl));
    PH_TRY(entered, Entered::enter(impl, caller));
    contexts.push_back({0, 0});
    const wasm::Value argv[] = {wasm::Value::from_i32(int32_t(rep))};
    auto done = store->call(*type->destructor, argv);
    contexts.pop_back();
    if (!done) return std::unexpected(done.error());
    return {};
}

wasm::Func Runtime::lower(std::shared_ptr<const RtFunc> f, Ci* ci, const CanonOpts& opts) {
    const wasm::FuncType flat_type = flat_signature(f->type, false, opts.async, false);
    auto body = [this, f, ci, opts](wasm::Store&, std::span<const wasm::Value> params,
                                    std::span<wasm::Value> results) -> std::expected<void, Error> {
        if (!ci->may_leave) return std::unexpected(trap("cannot leave component instance"));
        if (opts.async) return std::unexpected(trap("async-lowered calls are not supported yet"));
        const bool to_host = bool(f->host);
        CallScope caller_scope, transit;
        std::vector<std::pair<ResourceTypeRef, uint32_t>> transit_borrows;

        LiftSource from;
        from.memory = memory_of(*store, opts);
        from.encoding = opts.encoding;
        from.host_side = to_host;
        from.handle = [&](const ValueType& t, uint32_t h) -> std::expected<uint32_t, Error> {
            if (t.kind == TypeKind::Own) {
                PH_TRY(rep, ci->table.take_own(t.rt, h));
                return host_table->add_own(t.rt, rep);
            }
            if (t.kind == TypeKind::Borrow) {
                PH_TRY(rep, ci->table.lend(t.rt, h, caller_scope));
                const uint32_t index = host_table->add_borrow(t.rt, rep, transit);
                transit_borrows.emplace_back(t.rt, index);
                return index;
            }
            return unsupported_handle(t);
        };
        std::vector<Val> args;
        if (flat_count(f->type.params) > kMaxFlatParams) {
            PH_TRY(tuple, load(*params_tuple(f->type), from, uint32_t(params[0].i32)));
            args = std::move(tuple.items);
        } else {
            size_t next = 0;
            for (const auto& p : f->type.params) {
                PH_TRY(v, lift_flat(*p.type, from, params, next));
                args.push_back(std::move(v));
            }
        }

        PH_TRY(result, invoke(*f, ci, args));

        for (const auto& [type, index] : transit_borrows)
            (void)host_table->drop(type, index);
        (void)host_table->end_call(transit);
        (void)ci->table.end_call(caller_scope);

        if (!f->type.result) return {};
        if (!result) return std::unexpected(trap("the callee gave no result"));
        LowerTarget to;
        to.memory = [&] { return memory_of(*store, opts); };
        to.realloc = [&](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                         uint32_t size) -> std::expected<uint32_t, Error> {
            if (!opts.realloc) return std::unexpected(trap("no realloc to allocate with"));
            NoLeave no_leave(ci);
            contexts.push_back({0, 0});
            const wasm::Value argv[] = {
                wasm::Value::from_i32(int32_t(old_ptr)), wasm::Value::from_i32(int32_t(old_size)),
                wasm::Value::from_i32(int32_t(align)), wasm::Value::from_i32(int32_t(size))};
            auto got = store->call(*opts.realloc, argv);
            contexts.pop_back();
            if (!got) return std::unexpected(got.error());
            return uint32_t(got->at(0).i32);
        };
        to.encoding = opts.encoding;
        to.host_side = to_host;
        to.handle = [&](const ValueType& t, uint32_t h) -> std::expected<uint32_t, Error> {
            if (t.kind == TypeKind::Own) {
                PH_TRY(rep, host_table->take_own(t.rt, h));
                return ci->table.add_own(t.rt, rep);
            }
            return unsupported_handle(t);
        };
        if (flatten(*f->type.result).size() > kMaxFlatResults) {
            const uint32_t ptr = uint32_t(params.back().i32);
            const Layout l = layout_of(*f->type.result);
            if (ptr % l.align) return std::unexpected(trap("unaligned pointer"));
            if (uint64_t(ptr) + l.size > to.memory().size())
                return std::unexpected(trap("pointer out of bounds of memory"));
            return component::store(*f->type.result, *result, to, ptr);
        }
        std::vector<wasm::Value> out;
        PH_TRY_VOID(lower_flat(*f->type.result, *result, to, out));
        if (!results.empty() && !out.empty()) results[0] = out[0];
        return {};
    };
    return store->new_host_func(flat_type, std::move(body));
}

std::expected<wasm::Func, Error> Runtime::builtin(const Canon& k, Ci* ci, const RtType* type,
                                                  const CanonOpts& opts) {
    using VT = ValType;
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
                    PH_TRY(dropped, ci->table.drop(rt, uint32_t(p[0].i32)));
                    if (dropped.own) return destroy(rt, dropped.rep, ci);
                    return {};
                });
        }
        case CanonKind::ContextGet:
        case CanonKind::ContextSet: {
            const uint32_t slot = k.immediate;
            if (k.kind == CanonKind::ContextGet) {
                return store->new_host_func(
                    {{}, {VT::I32}},
                    [this, slot](wasm::Store&, std::span<const wasm::Value>,
                                 std::span<wasm::Value> r) -> std::expected<void, Error> {
                        r[0] = wasm::Value::from_i32(int32_t(contexts.back()[slot]));
                        return {};
                    });
            }
            return store->new_host_func(
                {{VT::I32}, {}},
                [this, slot](wasm::Store&, std::span<const wasm::Value> p,
                             std::span<wasm::Value>) -> std::expected<void, Error> {
                    contexts.back()[slot] = uint32_t(p[0].i32);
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
                    if (inc ? ci->backpressure == 0xffff : ci->backpressure == 0)
                        return std::unexpected(trap("backpressure counter out of range"));
                    ci->backpressure += inc ? 1 : -1;
                    return {};
                });
        }
        default:
            break;
    }
    // The async built-ins: their signatures, and a trap until they are run.
    wasm::FuncType sig;
    switch (k.kind) {
        case CanonKind::SubtaskCancel:
        case CanonKind::StreamCancelRead:
        case CanonKind::StreamCancelWrite:
        case CanonKind::FutureCancelRead:
        case CanonKind::FutureCancelWrite:
            sig = {{VT::I32}, {VT::I32}};
            break;
        case CanonKind::SubtaskDrop:
        case CanonKind::WaitableSetDrop:
        case CanonKind::StreamDropReadable:
        case CanonKind::StreamDropWritable:
        case CanonKind::FutureDropReadable:
        case CanonKind::FutureDropWritable:
        case CanonKind::ErrorContextDrop:
            sig = {{VT::I32}, {}};
            break;
        case CanonKind::WaitableSetNew:
        case CanonKind::ThreadYield:
            sig = {{}, {VT::I32}};
            break;
        case CanonKind::WaitableSetWait:
        case CanonKind::WaitableSetPoll:
        case CanonKind::ErrorContextNew:
            sig = {{VT::I32, VT::I32}, {VT::I32}};
            break;
        case CanonKind::WaitableJoin:
        case CanonKind::ErrorContextDebugMessage:
            sig = {{VT::I32, VT::I32}, {}};
            break;
        case CanonKind::StreamNew:
        case CanonKind::FutureNew:
            sig = {{}, {VT::I64}};
            break;
        case CanonKind::StreamRead:
        case CanonKind::StreamWrite:
            sig = {{VT::I32, VT::I32, VT::I32}, {VT::I32}};
            break;
        case CanonKind::FutureRead:
        case CanonKind::FutureWrite:
            sig = {{VT::I32, VT::I32}, {VT::I32}};
            break;
        case CanonKind::TaskReturn: {
            if (k.result && k.has_result_list) {
                if (!type || !type->value)
                    return std::unexpected(Error("task.return of an unknown type"));
                sig.params = flatten(*type->value);
                if (sig.params.size() > kMaxFlatParams) sig.params = {VT::I32};
            }
            break;
        }
        case CanonKind::TaskCancel:
            break;
        default:
            return std::unexpected(
                Error(fmt::format("`{}` is not supported", component::to_string(k.kind))));
    }
    (void)opts;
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

std::unexpected<Error> refuse(std::string text) {
    return std::unexpected(Error(std::move(text)));
}

// Checks a value the host passes against its type before anything of the guest runs.
std::expected<void, Error> check_value(const ValueType& t, const Val& v, const HandleTable& table,
                                       int depth = 0) {
    if (depth > 100) return refuse("value nested too deeply");
    if (v.kind != t.kind) {
        return refuse(fmt::format("{} value where {} is expected", component::to_string(v.kind),
                                  component::to_string(t.kind)));
    }
    auto each = [&](const std::vector<TypeRef>& types) -> std::expected<void, Error> {
        if (types.size() != v.items.size())
            return refuse(fmt::format("{} value of the wrong size", component::to_string(t.kind)));
        for (size_t i = 0; i < types.size(); ++i)
            PH_TRY_VOID(check_value(*types[i], v.items[i], table, depth + 1));
        return {};
    };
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
            if (v.bits >= 0x110000 || (v.bits >= 0xd800 && v.bits <= 0xdfff))
                return refuse("invalid `char` bit pattern");
            return {};
        case TypeKind::List:
            for (const Val& item : v.items)
                PH_TRY_VOID(check_value(*t.element, item, table, depth + 1));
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
            if (v.bits >= t.cases.size()) return refuse("invalid variant discriminant");
            return payload(t.cases[v.bits].type);
        case TypeKind::Enum:
            if (v.bits >= t.labels.size()) return refuse("invalid enum discriminant");
            return {};
        case TypeKind::Option:
            if (v.bits > 1) return refuse("invalid option discriminant");
            return payload(v.bits ? t.element : nullptr);
        case TypeKind::Result:
            if (v.bits > 1) return refuse("invalid result discriminant");
            return payload(v.bits ? t.err : t.ok);
        case TypeKind::Own:
        case TypeKind::Borrow: {
            bool own = false;
            const ResourceTypeRef* held = table.type_of(uint32_t(v.bits), &own);
            if (!held) return refuse(fmt::format("unknown handle index {}", v.bits));
            if (*held != t.rt) return refuse("mismatched resource types");
            if (t.kind == TypeKind::Own && !own)
                return refuse(
                    fmt::format("handle index {} is a borrow, not an own handle", v.bits));
            return {};
        }
        case TypeKind::Stream:
        case TypeKind::Future:
        case TypeKind::ErrorContext:
            return refuse(
                fmt::format("{} values cannot be passed yet", component::to_string(t.kind)));
        default:
            return {};
    }
}

}  // namespace

std::expected<std::optional<Val>, Error> Instance::call(const Func& func,
                                                        std::span<const Val> args) {
    if (rt_->locked) return refuse("cannot enter component instance");
    const detail::RtFunc& f = *func.f_;
    if (f.runtime && f.runtime != rt_.get()) return refuse("function of another instance");
    if (args.size() != f.type.params.size()) {
        return refuse(fmt::format("function takes {} arguments, {} given", f.type.params.size(),
                                  args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (auto ok = check_value(*f.type.params[i].type, args[i], *rt_->host_table); !ok) {
            return refuse(
                fmt::format("argument `{}`: {}", f.type.params[i].name, ok.error().message()));
        }
    }
    std::vector<Val> copy(args.begin(), args.end());
    auto result = rt_->invoke(f, nullptr, copy);
    if (!result) rt_->locked = true;
    return result;
}

std::expected<void, Error> Instance::drop(uint32_t handle) {
    if (rt_->locked) return refuse("cannot enter component instance");
    const ResourceTypeRef* held = rt_->host_table->type_of(handle);
    if (!held) return refuse(fmt::format("unknown handle index {}", handle));
    const ResourceTypeRef type = *held;
    PH_TRY(dropped, rt_->host_table->drop(type, handle));
    if (!dropped.own) return {};
    auto done = rt_->destroy(type, dropped.rep, nullptr);
    if (!done) rt_->locked = true;
    return done;
}

}  // namespace orvane::plugin_host::component
