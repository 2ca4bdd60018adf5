#include <fmt/format.h>

#include "orvane/plugin_host/component/binary.hpp"

namespace orvane::plugin_host::component {

const char* to_string(CanonKind kind) {
    static const char* const names[] = {
        "lift",
        "lower",
        "resource.new",
        "resource.drop",
        "resource.rep",
        "backpressure.inc",
        "backpressure.dec",
        "task.return",
        "task.cancel",
        "context.get",
        "context.set",
        "subtask.cancel",
        "subtask.drop",
        "stream.new",
        "stream.read",
        "stream.write",
        "stream.cancel-read",
        "stream.cancel-write",
        "stream.drop-readable",
        "stream.drop-writable",
        "future.new",
        "future.read",
        "future.write",
        "future.cancel-read",
        "future.cancel-write",
        "future.drop-readable",
        "future.drop-writable",
        "error-context.new",
        "error-context.debug-message",
        "error-context.drop",
        "waitable-set.new",
        "waitable-set.wait",
        "waitable-set.poll",
        "waitable-set.drop",
        "waitable.join",
        "thread.index",
        "thread.new-indirect",
        "thread.resume-later",
        "thread.suspend",
        "thread.yield",
        "thread.suspend-then-resume",
        "thread.yield-then-resume",
        "thread.suspend-then-promote",
        "thread.yield-then-promote",
        "thread.spawn-ref",
        "thread.spawn-indirect",
        "thread.available-parallelism",
    };
    return names[size_t(kind)];
}

namespace {

std::string val(const ValTypeRef& t) {
    return t.primitive ? component::to_string(*t.primitive) : fmt::format("type{}", t.index);
}

std::string opt_val(const std::optional<ValTypeRef>& t) {
    return t ? val(*t) : "_";
}

std::string defval(const DefValType& d) {
    std::string out = component::to_string(d.kind);
    switch (d.kind) {
        case TypeKind::Record:
            for (const auto& f : d.fields)
                out += fmt::format(" {}:{}", f.label, val(f.type));
            break;
        case TypeKind::Variant:
            for (const auto& c : d.cases)
                out += fmt::format(" {}{}", c.label, c.type ? "(" + val(*c.type) + ")" : "");
            break;
        case TypeKind::Enum:
        case TypeKind::Flags:
            for (const auto& l : d.labels)
                out += " " + l;
            break;
        case TypeKind::Tuple:
            for (const auto& t : d.tuple)
                out += " " + val(t);
            break;
        case TypeKind::List:
            if (d.is_map) return fmt::format("map {} {}", opt_val(d.map_key), opt_val(d.element));
            out += " " + opt_val(d.element);
            if (d.length) out += fmt::format(" len={}", *d.length);
            break;
        case TypeKind::Option:
        case TypeKind::Stream:
        case TypeKind::Future:
            out += " " + opt_val(d.element);
            break;
        case TypeKind::Result:
            out += fmt::format(" {} {}", opt_val(d.ok), opt_val(d.err));
            break;
        case TypeKind::Own:
        case TypeKind::Borrow:
            out += fmt::format(" type{}", d.resource);
            break;
        default:
            break;
    }
    return out;
}

std::string extern_desc(const ExternDesc& d) {
    switch (d.kind) {
        case ExternKind::CoreModule:
            return fmt::format("core module type{}", d.index);
        case ExternKind::Func:
            return fmt::format("func type{}", d.index);
        case ExternKind::Value:
            return d.value_type ? "value " + val(*d.value_type)
                                : fmt::format("value eq {}", d.index);
        case ExternKind::Type:
            return d.sub_resource ? "type sub resource" : fmt::format("type eq type{}", d.index);
        case ExternKind::Component:
            return fmt::format("component type{}", d.index);
        case ExternKind::Instance:
            return fmt::format("instance type{}", d.index);
    }
    return "?";
}

std::string alias_text(const Alias& a) {
    switch (a.kind) {
        case Alias::Kind::InstanceExport:
            return fmt::format("alias {} export instance{} \"{}\"", to_string(a.sort), a.instance,
                               a.name);
        case Alias::Kind::CoreInstanceExport:
            return fmt::format("alias {} export core instance{} \"{}\"", to_string(a.sort),
                               a.instance, a.name);
        case Alias::Kind::Outer:
            return fmt::format("alias {} outer {} {}", to_string(a.sort), a.outer_count,
                               a.outer_index);
    }
    return "?";
}

std::string options_text(const CanonOptions& o) {
    std::string out;
    if (o.encoding) {
        out += o.encoding == StringEncoding::Utf8    ? " utf8"
               : o.encoding == StringEncoding::Utf16 ? " utf16"
                                                     : " latin1+utf16";
    }
    if (o.memory) out += fmt::format(" memory={}", *o.memory);
    if (o.realloc) out += fmt::format(" realloc={}", *o.realloc);
    if (o.post_return) out += fmt::format(" post-return={}", *o.post_return);
    if (o.async) out += " async";
    if (o.callback) out += fmt::format(" callback={}", *o.callback);
    return out;
}

void type_text(const TypeDef& t, const std::string& indent, std::string& out);

void decls_text(const std::vector<Decl>& decls, const std::string& indent, std::string& out) {
    for (const Decl& d : decls) {
        switch (d.kind) {
            case Decl::Kind::CoreType:
                out += indent +
                       (d.core_type->kind == CoreTypeDef::Kind::Func
                            ? "core type func " + d.core_type->func.to_string()
                            : fmt::format("core type module ({} declarations)",
                                          d.core_type->decls.size())) +
                       "\n";
                break;
            case Decl::Kind::Type:
                out += indent + "type ";
                type_text(*d.type, indent, out);
                break;
            case Decl::Kind::Alias:
                out += indent + alias_text(d.alias) + "\n";
                break;
            case Decl::Kind::Import:
                out += fmt::format("{}import \"{}\" {}\n", indent, d.name, extern_desc(d.desc));
                break;
            case Decl::Kind::Export:
                out += fmt::format("{}export \"{}\" {}\n", indent, d.name, extern_desc(d.desc));
                break;
        }
    }
}

void type_text(const TypeDef& t, const std::string& indent, std::string& out) {
    switch (t.kind) {
        case TypeDef::Kind::Value:
            out += defval(t.value) + "\n";
            break;
        case TypeDef::Kind::Func: {
            out += t.func.async ? "async func (" : "func (";
            for (size_t i = 0; i < t.func.params.size(); ++i) {
                out += fmt::format("{}{}: {}", i ? ", " : "", t.func.params[i].label,
                                   val(t.func.params[i].type));
            }
            out += ") -> " + opt_val(t.func.result) + "\n";
            break;
        }
        case TypeDef::Kind::Component:
        case TypeDef::Kind::Instance:
            out += t.kind == TypeDef::Kind::Component ? "component\n" : "instance\n";
            decls_text(t.decls, indent + "  ", out);
            break;
        case TypeDef::Kind::Resource:
            out += fmt::format("resource rep={}{}\n", wasm::to_string(t.resource.rep),
                               t.resource.dtor ? fmt::format(" dtor={}", *t.resource.dtor) : "");
            break;
    }
}

void component_text(const Component& c, const std::string& indent, std::string& out) {
    for (const Definition& d : c.definitions) {
        switch (d.kind) {
            case Definition::Kind::CoreModule: {
                const CoreModule& m = c.modules[d.index];
                out += fmt::format("{}core module {}: {} bytes, {} imports, {} exports\n", indent,
                                   d.index, m.bytes.size(), m.info.imports.size(),
                                   m.info.exports.size());
                for (const auto& i : m.info.imports) {
                    out += fmt::format(
                        "{}  import \"{}\" \"{}\" {}{}\n", indent, i.module, i.name,
                        wasm::to_string(i.type.kind),
                        i.type.kind == wasm::ExternKind::Func ? " " + i.type.func.to_string() : "");
                }
                for (const auto& e : m.info.exports) {
                    out += fmt::format(
                        "{}  export \"{}\" {}{}\n", indent, e.name, wasm::to_string(e.type.kind),
                        e.type.kind == wasm::ExternKind::Func ? " " + e.type.func.to_string() : "");
                }
                break;
            }
            case Definition::Kind::CoreInstance: {
                const CoreInstanceDef& i = c.core_instances[d.index];
                if (i.instantiate) {
                    out += fmt::format("{}core instance {}: instantiate module{}", indent, d.index,
                                       i.module);
                    for (const auto& a : i.args)
                        out += fmt::format(" \"{}\"=instance{}", a.name, a.instance);
                } else {
                    out += fmt::format("{}core instance {}: exports", indent, d.index);
                    for (const auto& e : i.exports)
                        out += fmt::format(" \"{}\"={}{}", e.name, to_string(e.item.sort),
                                           e.item.index);
                }
                out += "\n";
                break;
            }
            case Definition::Kind::CoreType: {
                const CoreTypeDef& t = *c.core_types[d.index];
                out += fmt::format("{}core type: {}\n", indent,
                                   t.kind == CoreTypeDef::Kind::Func
                                       ? "func " + t.func.to_string()
                                       : fmt::format("module ({} declarations)", t.decls.size()));
                break;
            }
            case Definition::Kind::Component:
                out += fmt::format("{}component {}:\n", indent, d.index);
                component_text(*c.components[d.index], indent + "  ", out);
                break;
            case Definition::Kind::Instance: {
                const InstanceDef& i = c.instances[d.index];
                if (i.instantiate) {
                    out += fmt::format("{}instance {}: instantiate component{}", indent, d.index,
                                       i.component);
                    for (const auto& a : i.args)
                        out += fmt::format(" \"{}\"={}{}", a.name, to_string(a.item.sort),
                                           a.item.index);
                } else {
                    out += fmt::format("{}instance {}: exports", indent, d.index);
                    for (const auto& e : i.exports)
                        out += fmt::format(" \"{}\"={}{}", e.name, to_string(e.item.sort),
                                           e.item.index);
                }
                out += "\n";
                break;
            }
            case Definition::Kind::Alias:
                out += indent + alias_text(c.aliases[d.index]) + "\n";
                break;
            case Definition::Kind::Type:
                out += fmt::format("{}type: ", indent);
                type_text(*c.types[d.index], indent, out);
                break;
            case Definition::Kind::Canon: {
                const Canon& k = c.canons[d.index];
                out += fmt::format("{}canon {}", indent, to_string(k.kind));
                if (k.kind == CanonKind::Lift)
                    out += fmt::format(" core func{} type{}", k.func, k.type);
                if (k.kind == CanonKind::Lower) out += fmt::format(" func{}", k.func);
                out += options_text(k.options) + "\n";
                break;
            }
            case Definition::Kind::Start:
                out += fmt::format("{}start func{}\n", indent, c.starts[d.index].func);
                break;
            case Definition::Kind::Import:
                out += fmt::format("{}import \"{}\" {}\n", indent, c.imports[d.index].name,
                                   extern_desc(c.imports[d.index].desc));
                break;
            case Definition::Kind::Export: {
                const Export& e = c.exports[d.index];
                out +=
                    fmt::format("{}export \"{}\" {}{}{}\n", indent, e.name, to_string(e.item.sort),
                                e.item.index, e.desc ? " as " + extern_desc(*e.desc) : "");
                break;
            }
            case Definition::Kind::Value:
                out += fmt::format("{}value {}\n", indent, d.index);
                break;
        }
    }
}

}  // namespace

std::string dump(const Component& component) {
    std::string out;
    component_text(component, "", out);
    return out;
}

}  // namespace orvane::plugin_host::component
