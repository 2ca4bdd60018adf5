// Instantiation: the component's definitions are run in order, each index space filled
// with runtime items (core instances in the one store, functions, types with fresh
// resource types, nested component instances), the root's imports taken from the linker.
// A dry run does only what the import check needs: types, imports and aliases.

#include <fmt/format.h>

#include <atomic>

#include "component/define_value_type.hpp"
#include "component/entry.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component {
namespace detail {
namespace {

template <class T>
using Result = std::expected<T, Error>;

std::atomic<uint64_t> g_resource_ids{0};

std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error(std::move(text)));
}

struct CoreInst {
    std::map<std::string, wasm::Extern, std::less<>> exports;
};

// A component being instantiated.
struct Frame : TypeSpace {
    Ci* ci = nullptr;
    std::vector<wasm::Func> core_funcs;
    std::vector<wasm::Table> core_tables;
    std::vector<wasm::Memory> core_memories;
    std::vector<wasm::Global> core_globals;
    std::vector<std::shared_ptr<const CoreInst>> core_instances;
    std::vector<std::shared_ptr<const RtFunc>> funcs;
    std::vector<std::pair<std::string, RtItem>> exports;
};

const char* kind_name(ExternKind k) {
    switch (k) {
        case ExternKind::CoreModule:
            return "module";
        case ExternKind::Func:
            return "function";
        case ExternKind::Value:
            return "value";
        case ExternKind::Type:
            return "type";
        case ExternKind::Component:
            return "component";
        case ExternKind::Instance:
            return "instance";
    }
    return "item";
}

ExternKind kind_of(Sort s) {
    switch (s) {
        case Sort::Func:
            return ExternKind::Func;
        case Sort::Type:
            return ExternKind::Type;
        case Sort::Instance:
            return ExternKind::Instance;
        case Sort::Component:
            return ExternKind::Component;
        case Sort::CoreModule:
            return ExternKind::CoreModule;
        default:
            return ExternKind::Value;
    }
}

class Instantiator {
  public:
    Instantiator(Runtime* rt, const Linker& linker) : rt_(rt), linker_(linker) {}

    // Runs `c`'s definitions. `args` are a nested component's instantiation arguments; the
    // root (null) takes its imports from the linker. Without a runtime it is a dry run.
    Result<std::shared_ptr<const RtInstance>> run(const std::shared_ptr<const Component>& c,
                                                  const TypeSpace* lexical, Ci* ci,
                                                  const std::map<std::string, RtItem>* args);

  private:
    bool dry() const { return rt_ == nullptr; }

    Result<TypeRef> valtype(const ValTypeRef& r, const TypeSpace& s);
    Result<TypeRef> defvaltype(const DefValType& d, const TypeSpace& s);
    Result<std::shared_ptr<const FunctionType>> functype(const FuncTypeDef& f, const TypeSpace& s);
    Result<RtType> type_def(const std::shared_ptr<const TypeDef>& t, const TypeSpace& s,
                            const Frame* f);
    Result<RtType> outer_type(const Alias& a, const TypeSpace& s);

    Result<void> import(const Import& imp, Frame& f, const std::map<std::string, RtItem>* args);
    Result<std::shared_ptr<const RtInstance>> bind_instance(const RtType& type,
                                                            const LinkedInstance& host,
                                                            const std::string& name);
    Result<void> alias(const Alias& a, Frame& f);
    Result<void> core_instance(const CoreInstanceDef& d, Frame& f);
    Result<void> instance(const InstanceDef& d, Frame& f);
    Result<void> canon(const Canon& k, Frame& f);
    Result<CanonOpts> options(const CanonOptions& o, const Frame& f);
    Result<RtItem> item(const SortIdx& s, const Frame& f);
    void push(const RtItem& item, Frame& f);

    Runtime* rt_;
    const Linker& linker_;
    std::vector<std::shared_ptr<Frame>> frames_;  // alive until instantiation ends
};

Result<TypeRef> Instantiator::valtype(const ValTypeRef& r, const TypeSpace& s) {
    if (r.primitive) return ValueType::primitive(*r.primitive);
    if (r.index >= s.types.size()) return fail(fmt::format("type index {} out of bounds", r.index));
    const RtType& t = s.types[r.index];
    if (t.kind != TypeDef::Kind::Value) {
        return fail(fmt::format("type index {} is not a value type", r.index));
    }
    if (!t.value)
        return fail(fmt::format("type index {} cannot be known before instantiation", r.index));
    return t.value;
}

Result<TypeRef> Instantiator::defvaltype(const DefValType& d, const TypeSpace& s) {
    // What the validator checks is not checked again: references resolve, nothing more.
    struct Resolved {
        Instantiator& in;
        const TypeSpace& s;

        Result<TypeRef> valtype(const ValTypeRef& r) { return in.valtype(r, s); }
        Result<void> shape(const DefValType&) { return {}; }
        Result<void> label(const std::string&, const char*) { return {}; }
        Result<void> element(const DefValType&, const TypeRef&) { return {}; }
        Result<void> handle(uint32_t index, ValueType& t) {
            if (index >= s.types.size() || s.types[index].kind != TypeDef::Kind::Resource)
                return fail(fmt::format("type index {} is not a resource type", index));
            t.rt = s.types[index].resource;
            t.resource = t.rt->name;
            return {};
        }
    };
    Resolved resolved{*this, s};
    return define_value_type(d, resolved);
}

Result<std::shared_ptr<const FunctionType>> Instantiator::functype(const FuncTypeDef& f,
                                                                   const TypeSpace& s) {
    auto out = std::make_shared<FunctionType>();
    out->async = f.async;
    for (const auto& p : f.params) {
        PH_TRY(t, valtype(p.type, s));
        out->params.push_back({p.label, t});
    }
    if (f.result) {
        PH_TRY(t, valtype(*f.result, s));
        out->result = t;
    }
    return std::shared_ptr<const FunctionType>(std::move(out));
}

Result<RtType> Instantiator::type_def(const std::shared_ptr<const TypeDef>& t, const TypeSpace& s,
                                      const Frame* f) {
    RtType out;
    out.kind = t->kind;
    switch (t->kind) {
        case TypeDef::Kind::Value: {
            PH_TRY(v, defvaltype(t->value, s));
            out.value = v;
            break;
        }
        case TypeDef::Kind::Func: {
            PH_TRY(fn, functype(t->func, s));
            out.func = fn;
            break;
        }
        case TypeDef::Kind::Resource: {
            auto r = std::make_shared<ResourceType>();
            r->name = fmt::format("resource#{}", ++g_resource_ids);
            r->impl = f ? f->ci : nullptr;
            if (t->resource.dtor && f && !dry()) {
                if (*t->resource.dtor >= f->core_funcs.size())
                    return fail("destructor function index out of bounds");
                r->destructor = f->core_funcs[*t->resource.dtor];
            }
            out.resource = std::move(r);
            break;
        }
        case TypeDef::Kind::Component:
        case TypeDef::Kind::Instance:
            out.def = t;
            out.scope = &s;
            break;
    }
    return out;
}

Result<RtType> Instantiator::outer_type(const Alias& a, const TypeSpace& s) {
    const TypeSpace* target = &s;
    for (uint32_t i = 0; i < a.outer_count && target; ++i)
        target = target->parent;
    if (!target || a.outer_index >= target->types.size()) return fail("invalid outer type alias");
    return target->types[a.outer_index];
}

Result<std::shared_ptr<const RtInstance>> Instantiator::bind_instance(const RtType& type,
                                                                      const LinkedInstance& host,
                                                                      const std::string& name) {
    if (type.kind != TypeDef::Kind::Instance || !type.def)
        return fail(fmt::format("import `{}` is not typed as an instance", name));
    TypeSpace inner;
    inner.parent = type.scope;
    auto out = std::make_shared<RtInstance>();
    for (const Decl& d : type.def->decls) {
        switch (d.kind) {
            case Decl::Kind::CoreType:
                break;
            case Decl::Kind::Type: {
                PH_TRY(t, type_def(d.type, inner, nullptr));
                inner.types.push_back(std::move(t));
                break;
            }
            case Decl::Kind::Alias:
                if (d.alias.kind == Alias::Kind::Outer && d.alias.sort == Sort::Type) {
                    PH_TRY(t, outer_type(d.alias, inner));
                    inner.types.push_back(std::move(t));
                } else if (!(d.alias.kind == Alias::Kind::Outer &&
                             d.alias.sort == Sort::CoreType)) {
                    return fail(
                        fmt::format("import `{}`: instance aliases in its type are not "
                                    "supported",
                                    name));
                }
                break;
            case Decl::Kind::Import:
                return fail(fmt::format("import `{}`: an instance type has no imports", name));
            case Decl::Kind::Export: {
                RtItem item;
                item.kind = d.desc.kind;
                if (d.desc.kind == ExternKind::Type) {
                    if (d.desc.sub_resource) {
                        auto r = host.resources.find(d.name);
                        if (r == host.resources.end()) {
                            return fail(fmt::format(
                                "instance `{}`: resource `{}` is not defined in the linker", name,
                                d.name));
                        }
                        item.type.kind = TypeDef::Kind::Resource;
                        item.type.resource = r->second;
                    } else {
                        // Types other than resources are the component's own business.
                        if (d.desc.index >= inner.types.size())
                            return fail("type index out of bounds");
                        item.type = inner.types[d.desc.index];
                    }
                    inner.types.push_back(item.type);
                } else if (d.desc.kind == ExternKind::Func) {
                    if (d.desc.index >= inner.types.size() ||
                        inner.types[d.desc.index].kind != TypeDef::Kind::Func) {
                        return fail("function type index out of bounds");
                    }
                    const FunctionType& want = *inner.types[d.desc.index].func;
                    auto f = host.funcs.find(d.name);
                    if (f == host.funcs.end()) {
                        return fail(
                            fmt::format("instance `{}`: function `{}` is not defined in the linker",
                                        name, d.name));
                    }
                    if (!same_structure(want, f->second->type)) {
                        return fail(fmt::format(
                            "instance `{}`: function `{}` has the wrong type: the component "
                            "expects {}, the host gives {}",
                            name, d.name, want.to_string(), f->second->type.to_string()));
                    }
                    item.func = f->second;
                } else {
                    return fail(
                        fmt::format("instance `{}`: {} exports are not supported from "
                                    "the host",
                                    name, kind_name(d.desc.kind)));
                }
                out->exports.emplace_back(d.name, std::move(item));
                break;
            }
        }
    }
    return std::shared_ptr<const RtInstance>(std::move(out));
}

Result<void> Instantiator::import(const Import& imp, Frame& f,
                                  const std::map<std::string, RtItem>* args) {
    if (args) {
        auto given = args->find(imp.name);
        if (given == args->end()) return fail(fmt::format("missing import named `{}`", imp.name));
        push(given->second, f);
        return {};
    }
    RtItem item;
    item.kind = imp.desc.kind;
    switch (imp.desc.kind) {
        case ExternKind::Instance: {
            const LinkedInstance* host = linker_.find(imp.name);
            if (!host) {
                return fail(
                    fmt::format("component imports instance `{}`, but a matching "
                                "implementation was not found in the linker",
                                imp.name));
            }
            if (imp.desc.index >= f.types.size()) return fail("type index out of bounds");
            PH_TRY(bound, bind_instance(f.types[imp.desc.index], *host, imp.name));
            item.instance = bound;
            break;
        }
        case ExternKind::Type:
            if (!imp.desc.sub_resource && imp.desc.index < f.types.size()) {
                item.type = f.types[imp.desc.index];
                break;
            }
            [[fallthrough]];
        default:
            return fail(
                fmt::format("component imports {} `{}`, but a matching implementation "
                            "was not found in the linker",
                            kind_name(imp.desc.kind), imp.name));
    }
    push(item, f);
    return {};
}

void Instantiator::push(const RtItem& item, Frame& f) {
    switch (item.kind) {
        case ExternKind::Func:
            f.funcs.push_back(item.func);
            break;
        case ExternKind::Type:
            f.types.push_back(item.type);
            break;
        case ExternKind::Instance:
            f.instances.push_back(item.instance);
            break;
        case ExternKind::Component:
            f.components.push_back(item.component);
            break;
        case ExternKind::CoreModule:
            f.modules.push_back(item.module);
            break;
        case ExternKind::Value:
            break;
    }
}

Result<RtItem> Instantiator::item(const SortIdx& s, const Frame& f) {
    RtItem out;
    out.kind = kind_of(s.sort);
    auto bounds = [&](size_t size) -> Result<void> {
        if (s.index >= size)
            return fail(fmt::format("{} index {} out of bounds", to_string(s.sort), s.index));
        return {};
    };
    switch (s.sort) {
        case Sort::Func:
            PH_TRY_VOID(bounds(f.funcs.size()));
            out.func = f.funcs[s.index];
            break;
        case Sort::Type:
            PH_TRY_VOID(bounds(f.types.size()));
            out.type = f.types[s.index];
            break;
        case Sort::Instance:
            PH_TRY_VOID(bounds(f.instances.size()));
            out.instance = f.instances[s.index];
            break;
        case Sort::Component:
            PH_TRY_VOID(bounds(f.components.size()));
            out.component = f.components[s.index];
            break;
        case Sort::CoreModule:
            PH_TRY_VOID(bounds(f.modules.size()));
            out.module = f.modules[s.index];
            break;
        default:
            return fail(fmt::format("a {} cannot be passed between components", to_string(s.sort)));
    }
    return out;
}

Result<void> Instantiator::alias(const Alias& a, Frame& f) {
    switch (a.kind) {
        case Alias::Kind::InstanceExport: {
            if (a.instance >= f.instances.size()) return fail("instance index out of bounds");
            const auto& inst = f.instances[a.instance];
            RtItem found;
            found.kind = kind_of(a.sort);
            if (inst) {
                const RtItem* e = inst->find(a.name);
                if (!e) return fail(fmt::format("instance has no export named `{}`", a.name));
                found = *e;
            } else if (!dry()) {
                return fail("alias of an instance that is not there");
            }
            push(found, f);
            return {};
        }
        case Alias::Kind::CoreInstanceExport: {
            if (dry()) return {};
            if (a.instance >= f.core_instances.size())
                return fail("core instance index out of bounds");
            const auto& exports = f.core_instances[a.instance]->exports;
            auto e = exports.find(a.name);
            if (e == exports.end())
                return fail(fmt::format("core instance has no export named `{}`", a.name));
            switch (e->second.kind) {
                case wasm::ExternKind::Func:
                    f.core_funcs.push_back(e->second.func());
                    break;
                case wasm::ExternKind::Table:
                    f.core_tables.push_back(e->second.table());
                    break;
                case wasm::ExternKind::Memory:
                    f.core_memories.push_back(e->second.memory());
                    break;
                case wasm::ExternKind::Global:
                    f.core_globals.push_back(e->second.global());
                    break;
                case wasm::ExternKind::Tag:
                    return fail("core tags are not supported");
            }
            return {};
        }
        case Alias::Kind::Outer: {
            const TypeSpace* target = &f;
            for (uint32_t i = 0; i < a.outer_count && target; ++i)
                target = target->parent;
            if (!target) return fail("invalid outer alias count");
            switch (a.sort) {
                case Sort::Type:
                    if (a.outer_index >= target->types.size()) return fail("invalid outer alias");
                    f.types.push_back(target->types[a.outer_index]);
                    return {};
                case Sort::CoreModule:
                    if (a.outer_index >= target->modules.size()) return fail("invalid outer alias");
                    f.modules.push_back(target->modules[a.outer_index]);
                    return {};
                case Sort::Component:
                    if (a.outer_index >= target->components.size())
                        return fail("invalid outer alias");
                    f.components.push_back(target->components[a.outer_index]);
                    return {};
                case Sort::CoreType:
                    return {};
                default:
                    return fail("invalid outer alias sort");
            }
        }
    }
    return {};
}

Result<void> Instantiator::core_instance(const CoreInstanceDef& d, Frame& f) {
    auto out = std::make_shared<CoreInst>();
    if (d.instantiate) {
        if (d.module >= f.modules.size() || !f.modules[d.module])
            return fail("module index out of bounds");
        const wasm::Module& module = *f.modules[d.module];
        std::map<std::string, const CoreInst*, std::less<>> args;
        for (const auto& a : d.args) {
            if (a.instance >= f.core_instances.size())
                return fail("core instance index out of bounds");
            args[a.name] = f.core_instances[a.instance].get();
        }
        std::vector<wasm::Import> imports;
        for (const auto& imp : module.info().imports) {
            auto arg = args.find(imp.module);
            if (arg == args.end())
                return fail(fmt::format("missing module instantiation argument `{}`", imp.module));
            auto e = arg->second->exports.find(imp.name);
            if (e == arg->second->exports.end()) {
                return fail(fmt::format("module instantiation argument `{}` has no export `{}`",
                                        imp.module, imp.name));
            }
            imports.push_back({imp.module, imp.name, e->second});
        }
        PH_TRY(inst, rt_->store->instantiate(module, imports));
        for (const auto& e : module.info().exports) {
            if (auto ext = rt_->store->get_export(inst, e.name)) out->exports[e.name] = *ext;
        }
    } else {
        for (const auto& e : d.exports) {
            wasm::Extern ext;
            auto pick = [&](auto& space, wasm::ExternKind kind) -> Result<void> {
                if (e.item.index >= space.size()) return fail("core index out of bounds");
                ext = {kind, space[e.item.index].index};
                return {};
            };
            switch (e.item.sort) {
                case Sort::CoreFunc:
                    PH_TRY_VOID(pick(f.core_funcs, wasm::ExternKind::Func));
                    break;
                case Sort::CoreTable:
                    PH_TRY_VOID(pick(f.core_tables, wasm::ExternKind::Table));
                    break;
                case Sort::CoreMemory:
                    PH_TRY_VOID(pick(f.core_memories, wasm::ExternKind::Memory));
                    break;
                case Sort::CoreGlobal:
                    PH_TRY_VOID(pick(f.core_globals, wasm::ExternKind::Global));
                    break;
                default:
                    return fail("core tags are not supported");
            }
            out->exports[e.name] = ext;
        }
    }
    f.core_instances.push_back(std::move(out));
    return {};
}

Result<void> Instantiator::instance(const InstanceDef& d, Frame& f) {
    if (!d.instantiate) {
        auto out = std::make_shared<RtInstance>();
        for (const auto& e : d.exports) {
            PH_TRY(it, item(e.item, f));
            out->exports.emplace_back(e.name, std::move(it));
        }
        f.instances.push_back(std::move(out));
        return {};
    }
    if (d.component >= f.components.size() || !f.components[d.component])
        return fail("component index out of bounds");
    const RtComponent& c = *f.components[d.component];
    std::map<std::string, RtItem> args;
    for (const auto& a : d.args) {
        PH_TRY(it, item(a.item, f));
        args[a.name] = std::move(it);
    }
    rt_->instances.push_back(std::make_unique<Ci>());
    Ci* child = rt_->instances.back().get();
    child->parent = f.ci;
    PH_TRY(exports, run(c.def, c.lexical, child, &args));
    f.instances.push_back(std::move(exports));
    return {};
}

Result<CanonOpts> Instantiator::options(const CanonOptions& o, const Frame& f) {
    CanonOpts out;
    out.encoding = o.encoding.value_or(StringEncoding::Utf8);
    out.async = o.async;
    auto func = [&](const std::optional<uint32_t>& i) -> Result<std::optional<wasm::Func>> {
        if (!i) return std::optional<wasm::Func>();
        if (*i >= f.core_funcs.size()) return fail("core function index out of bounds");
        return std::optional<wasm::Func>(f.core_funcs[*i]);
    };
    if (o.memory) {
        if (*o.memory >= f.core_memories.size()) return fail("memory index out of bounds");
        out.memory = f.core_memories[*o.memory];
    }
    PH_TRY(realloc, func(o.realloc));
    PH_TRY(post_return, func(o.post_return));
    PH_TRY(callback, func(o.callback));
    out.realloc = realloc;
    out.post_return = post_return;
    out.callback = callback;
    return out;
}

Result<void> Instantiator::canon(const Canon& k, Frame& f) {
    if (dry()) {
        if (k.kind == CanonKind::Lift) f.funcs.push_back(nullptr);
        return {};
    }
    PH_TRY(opts, options(k.options, f));
    switch (k.kind) {
        case CanonKind::Lift: {
            if (k.type >= f.types.size() || f.types[k.type].kind != TypeDef::Kind::Func)
                return fail("lift of a type that is no function type");
            if (k.func >= f.core_funcs.size()) return fail("core function index out of bounds");
            auto fn = std::make_shared<RtFunc>();
            fn->type = *f.types[k.type].func;
            fn->runtime = rt_;
            fn->ci = f.ci;
            fn->core = f.core_funcs[k.func];
            fn->opts = opts;
            f.funcs.push_back(std::move(fn));
            return {};
        }
        case CanonKind::Lower: {
            if (k.func >= f.funcs.size() || !f.funcs[k.func])
                return fail("function index out of bounds");
            f.core_funcs.push_back(rt_->lower(f.funcs[k.func], f.ci, opts));
            return {};
        }
        default:
            break;
    }
    RtType result_type;
    const RtType* type = nullptr;
    if (k.kind == CanonKind::TaskReturn) {
        if (k.result) {
            PH_TRY(t, valtype(*k.result, f));
            result_type.value = t;
        }
        type = &result_type;
    } else if (k.type < f.types.size()) {
        type = &f.types[k.type];
    }
    if (k.kind == CanonKind::WaitableSetWait || k.kind == CanonKind::WaitableSetPoll) {
        if (k.memory >= f.core_memories.size()) return fail("memory index out of bounds");
        opts.memory = f.core_memories[k.memory];
    }
    PH_TRY(core, rt_->builtin(k, f.ci, type, opts));
    f.core_funcs.push_back(core);
    return {};
}

Result<std::shared_ptr<const RtInstance>> Instantiator::run(
    const std::shared_ptr<const Component>& c, const TypeSpace* lexical, Ci* ci,
    const std::map<std::string, RtItem>* args) {
    auto frame = std::make_shared<Frame>();
    frames_.push_back(frame);
    Frame& f = *frame;
    f.parent = lexical;
    f.ci = ci;
    for (const Definition& d : c->definitions) {
        switch (d.kind) {
            case Definition::Kind::CoreModule: {
                const auto& m = c->modules[d.index];
                if (!dry() && !m.compiled) return fail("core module was not compiled");
                f.modules.push_back(m.compiled);
                break;
            }
            case Definition::Kind::CoreInstance:
                if (!dry()) PH_TRY_VOID(core_instance(c->core_instances[d.index], f));
                break;
            case Definition::Kind::CoreType:
                break;
            case Definition::Kind::Component: {
                auto rc = std::make_shared<RtComponent>();
                rc->def = c->components[d.index];
                rc->lexical = &f;
                f.components.push_back(std::move(rc));
                break;
            }
            case Definition::Kind::Instance:
                if (dry()) {
                    f.instances.push_back(nullptr);
                } else {
                    PH_TRY_VOID(instance(c->instances[d.index], f));
                }
                break;
            case Definition::Kind::Alias:
                PH_TRY_VOID(alias(c->aliases[d.index], f));
                break;
            case Definition::Kind::Type: {
                PH_TRY(t, type_def(c->types[d.index], f, &f));
                f.types.push_back(std::move(t));
                break;
            }
            case Definition::Kind::Canon:
                PH_TRY_VOID(canon(c->canons[d.index], f));
                break;
            case Definition::Kind::Start:
                return fail("component start functions are not supported");
            case Definition::Kind::Import:
                PH_TRY_VOID(import(c->imports[d.index], f, args));
                break;
            case Definition::Kind::Export: {
                const Export& e = c->exports[d.index];
                PH_TRY(it, item(e.item, f));
                f.exports.emplace_back(e.name, it);
                push(it, f);
                break;
            }
            case Definition::Kind::Value:
                return fail("component values are not supported");
        }
    }
    auto out = std::make_shared<RtInstance>();
    out->exports = std::move(f.exports);
    return std::shared_ptr<const RtInstance>(std::move(out));
}

// The semver key under which compatible versions meet, or none for an exact-only name.
std::optional<std::string> compatible_key(std::string_view name) {
    const size_t at = name.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view version = name.substr(at + 1);
    if (version.find_first_of("-+") != std::string_view::npos) return std::nullopt;
    const size_t dot = version.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view major = version.substr(0, dot);
    if (major != "0") return std::string(name.substr(0, at + 1)) + std::string(major);
    const size_t dot2 = version.find('.', dot + 1);
    return std::string(name.substr(0, at + 1)) + std::string(version.substr(0, dot2));
}

// Gives own and borrow types the linker's resource types.
Result<TypeRef> bind_resources(const TypeRef& t,
                               const std::map<std::string, ResourceTypeRef>& resources) {
    if (!t) return t;
    auto out = std::make_shared<ValueType>(*t);
    if (t->kind == TypeKind::Own || t->kind == TypeKind::Borrow) {
        auto r = resources.find(t->resource);
        if (r == resources.end())
            return fail(fmt::format("resource `{}` is not defined in the linker", t->resource));
        out->rt = r->second;
        out->resource = r->second->name;
    }
    for (auto& f : out->fields)
        PH_TRY_VOID([&]() -> Result<void> {
            PH_TRY(x, bind_resources(f.type, resources));
            f.type = x;
            return {};
        }());
    for (auto& c : out->cases) {
        PH_TRY(x, bind_resources(c.type, resources));
        c.type = x;
    }
    for (auto& e : out->elements) {
        PH_TRY(x, bind_resources(e, resources));
        e = x;
    }
    for (TypeRef* e : {&out->element, &out->ok, &out->err}) {
        PH_TRY(x, bind_resources(*e, resources));
        *e = x;
    }
    return TypeRef(std::move(out));
}

}  // namespace
}  // namespace detail

using detail::RtFunc;

// ---- function types

std::string FunctionType::to_string() const {
    std::string out = async ? "async (" : "(";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) out += ", ";
        out += params[i].name + ": " + params[i].type->to_string();
    }
    out += ")";
    if (result) out += " -> " + result->to_string();
    return out;
}

bool same_structure(const FunctionType& a, const FunctionType& b) {
    if (a.params.size() != b.params.size() || bool(a.result) != bool(b.result)) return false;
    for (size_t i = 0; i < a.params.size(); ++i) {
        if (!same_structure(*a.params[i].type, *b.params[i].type)) return false;
    }
    return !a.result || same_structure(*a.result, *b.result);
}

// ---- linker

Linker::Linker() = default;
Linker::~Linker() = default;

std::expected<void, Error> Linker::define_instance(const std::string& name) {
    if (instances_.count(name)) return detail::fail(fmt::format("`{}` is defined twice", name));
    auto inst = std::make_unique<detail::LinkedInstance>();
    inst->name = name;
    instances_[name] = std::move(inst);
    return {};
}

std::expected<void, Error> Linker::define_resource(const std::string& instance,
                                                   const std::string& name, ResourceTypeRef type) {
    auto inst = instances_.find(instance);
    if (inst == instances_.end())
        return detail::fail(fmt::format("instance `{}` is not defined", instance));
    if (!inst->second->resources.emplace(name, type).second)
        return detail::fail(fmt::format("`{}#{}` is defined twice", instance, name));
    resources_[instance + "#" + name] = std::move(type);
    return {};
}

std::expected<void, Error> Linker::define_func(const std::string& instance, const std::string& name,
                                               FunctionType type, HostFunction func) {
    auto inst = instances_.find(instance);
    if (inst == instances_.end())
        return detail::fail(fmt::format("instance `{}` is not defined", instance));
    auto f = std::make_shared<RtFunc>();
    for (auto& p : type.params) {
        PH_TRY(t, detail::bind_resources(p.type, resources_));
        p.type = t;
    }
    PH_TRY(result, detail::bind_resources(type.result, resources_));
    type.result = result;
    f->type = std::move(type);
    f->host = std::move(func);
    if (!inst->second->funcs.emplace(name, std::move(f)).second)
        return detail::fail(fmt::format("`{}` of `{}` is defined twice", name, instance));
    return {};
}

std::expected<void, Error> Linker::define_func(const std::string& instance, const std::string& name,
                                               FunctionType type, AsyncHostFunction func) {
    PH_TRY_VOID(define_func(instance, name, std::move(type), HostFunction()));
    auto& f = instances_[instance]->funcs[name];
    auto copy = std::make_shared<RtFunc>(*f);
    copy->async_host = std::move(func);
    f = std::move(copy);
    return {};
}

const detail::LinkedInstance* Linker::find(std::string_view name) const {
    if (auto exact = instances_.find(std::string(name)); exact != instances_.end())
        return exact->second.get();
    const auto key = detail::compatible_key(name);
    if (!key) return nullptr;
    for (const auto& [n, inst] : instances_) {
        if (detail::compatible_key(n) == key) return inst.get();
    }
    return nullptr;
}

// ---- instances

const FunctionType& Func::type() const {
    return f_->type;
}

Instance::Instance(std::unique_ptr<detail::Runtime> runtime) : rt_(std::move(runtime)) {
    rt_->self = this;
}

Instance::~Instance() {
    // Strands unwind while the store is there; then the store goes, so that nothing of the
    // guest runs while the tables go.
    rt_->end_strands();
    rt_->owned_store.reset();
}

std::expected<void, Error> Instance::check_imports(const Component& component,
                                                   const Linker& linker) {
    detail::Instantiator dry(nullptr, linker);
    // A copy that shares nothing with the caller's component is not needed: the dry run
    // only reads it.
    std::shared_ptr<const Component> view(std::shared_ptr<const Component>(), &component);
    PH_TRY(exports, dry.run(view, nullptr, nullptr, nullptr));
    (void)exports;
    return {};
}

std::expected<std::unique_ptr<Instance>, Error> Instance::make(
    std::shared_ptr<const Component> component, const Linker& linker,
    std::unique_ptr<wasm::Store> store, HandleTable& host_table, void* data) {
    auto rt = std::make_unique<detail::Runtime>();
    rt->store = store.get();
    rt->owned_store = std::move(store);
    rt->host_table = &host_table;
    rt->data = data;
    rt->component = component;
    rt->instances.push_back(std::make_unique<detail::Ci>());
    detail::Ci* root = rt->instances.back().get();
    std::unique_ptr<Instance> self(new Instance(std::move(rt)));
    detail::Instantiator run(self->rt_.get(), linker);
    // Start functions run as a synchronous task, which may not block.
    detail::Task starting;
    starting.f = std::make_shared<detail::RtFunc>();
    starting.ci = root;
    detail::Current current_task(*self->rt_, &starting);
    PH_TRY(exports, run.run(component, nullptr, root, nullptr));
    self->rt_->exports = std::move(exports);
    return self;
}

std::optional<Func> Instance::func(std::string_view name) const {
    const detail::RtItem* item = rt_->exports->find(name);
    if (!item || item->kind != ExternKind::Func || !item->func) return std::nullopt;
    return Func(item->func);
}

std::optional<Func> Instance::func(std::string_view instance, std::string_view name) const {
    const detail::RtItem* inst = rt_->exports->find(instance);
    if (!inst || inst->kind != ExternKind::Instance || !inst->instance) return std::nullopt;
    const detail::RtItem* item = inst->instance->find(name);
    if (!item || item->kind != ExternKind::Func || !item->func) return std::nullopt;
    return Func(item->func);
}

bool Instance::locked() const {
    return rt_->locked;
}

HandleTable& Instance::host_table() {
    return *rt_->host_table;
}

wasm::Store& Instance::store() {
    return *rt_->store;
}

}  // namespace orvane::plugin_host::component
