// The component binary format, decoded section by section as the pinned toolchain emits
// it (version 0x0d, layer 1).

#include <fmt/format.h>

#include "orvane/plugin_host/component/binary.hpp"
#include "wasm/byte_reader.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component {
namespace {

using wasm::ByteReader;

constexpr int kMaxNesting = 32;  // nested components and type declarators

template <class T>
using Result = std::expected<T, Error>;

std::unexpected<Error> fail(const ByteReader& in, std::string_view what) {
    return std::unexpected(in.error(what));
}
std::unexpected<Error> fail_at(size_t offset, std::string_view what) {
    return std::unexpected(ByteReader::error_at(offset, what));
}

std::optional<TypeKind> primitive_of(int64_t code) {
    switch (code & 0x7f) {
        case 0x7f:
            return TypeKind::Bool;
        case 0x7e:
            return TypeKind::S8;
        case 0x7d:
            return TypeKind::U8;
        case 0x7c:
            return TypeKind::S16;
        case 0x7b:
            return TypeKind::U16;
        case 0x7a:
            return TypeKind::S32;
        case 0x79:
            return TypeKind::U32;
        case 0x78:
            return TypeKind::S64;
        case 0x77:
            return TypeKind::U64;
        case 0x76:
            return TypeKind::F32;
        case 0x75:
            return TypeKind::F64;
        case 0x74:
            return TypeKind::Char;
        case 0x73:
            return TypeKind::String;
        case 0x64:
            return TypeKind::ErrorContext;
        default:
            return std::nullopt;
    }
}

class Decoder {
  public:
    explicit Decoder(int depth) : depth_(depth) {}

    Result<std::shared_ptr<Component>> component(ByteReader& in);

  private:
    Result<std::string> name(ByteReader& in) {
        PH_TRY(text, in.name());
        return std::string(text);
    }

    // nameattributes: the name, with its attributes decoded and ignored.
    Result<std::string> extern_name(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(form, in.u8());
        if (form > 2)
            return fail_at(at, fmt::format("invalid extern name discriminant 0x{:02x}", form));
        PH_TRY(text, name(in));
        last_implements_.reset();
        if (form == 2) {
            PH_TRY(n, in.count(2));
            bool seen[3] = {false, false, false};
            static const char* const kinds[] = {"implements", "versionsuffix", "external-id"};
            for (uint32_t i = 0; i < n; ++i) {
                const size_t attr_at = in.offset();
                PH_TRY(kind, in.u8());
                if (kind > 2) return fail_at(attr_at, "invalid name attribute");
                if (seen[kind])
                    return fail_at(attr_at,
                                   fmt::format("duplicate '{}' option in name", kinds[kind]));
                seen[kind] = true;
                PH_TRY(value, name(in));
                if (kind == 0) last_implements_ = std::move(value);
            }
        }
        return text;
    }

    Result<ValTypeRef> valtype(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.s33());
        if (code < 0) {
            auto prim = primitive_of(code);
            if (!prim)
                return fail_at(at,
                               fmt::format("invalid value type 0x{:02x}", uint8_t(code & 0x7f)));
            return ValTypeRef{prim, 0};
        }
        if (code > UINT32_MAX) return fail_at(at, "type index too large");
        return ValTypeRef{std::nullopt, uint32_t(code)};
    }

    Result<std::optional<ValTypeRef>> optional_valtype(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(present, in.u8());
        if (present == 0) return std::optional<ValTypeRef>();
        if (present != 1) return fail_at(at, "invalid optional value type");
        PH_TRY(t, valtype(in));
        return std::optional<ValTypeRef>(t);
    }

    Result<std::vector<LabelType>> label_types(ByteReader& in) {
        PH_TRY(n, in.count(2));
        std::vector<LabelType> out;
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            PH_TRY(label, name(in));
            PH_TRY(t, valtype(in));
            out.push_back({std::move(label), t});
        }
        return out;
    }

    Result<std::vector<std::string>> labels(ByteReader& in) {
        PH_TRY(n, in.count(1));
        std::vector<std::string> out;
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            PH_TRY(label, name(in));
            out.push_back(std::move(label));
        }
        return out;
    }

    Result<DefValType> defvaltype(ByteReader& in, uint8_t code) {
        const size_t at = in.offset() - 1;
        DefValType t;
        if (auto prim = primitive_of(code)) {
            t.kind = *prim;
            return t;
        }
        switch (code) {
            case 0x72: {
                t.kind = TypeKind::Record;
                PH_TRY(fields, label_types(in));
                t.fields = std::move(fields);
                return t;
            }
            case 0x71: {
                t.kind = TypeKind::Variant;
                PH_TRY(n, in.count(3));
                for (uint32_t i = 0; i < n; ++i) {
                    CaseDef c;
                    PH_TRY(label, name(in));
                    c.label = std::move(label);
                    PH_TRY(payload, optional_valtype(in));
                    c.type = payload;
                    const size_t refines_at = in.offset();
                    PH_TRY(refines, in.u8());
                    if (refines != 0)
                        return fail_at(refines_at, "variant case refinement is not supported");
                    t.cases.push_back(std::move(c));
                }
                return t;
            }
            case 0x70:
            case 0x67: {
                t.kind = TypeKind::List;
                PH_TRY(element, valtype(in));
                t.element = element;
                if (code == 0x67) {
                    PH_TRY(length, in.u32());
                    t.length = length;
                }
                return t;
            }
            case 0x6f: {
                t.kind = TypeKind::Tuple;
                PH_TRY(n, in.count(1));
                for (uint32_t i = 0; i < n; ++i) {
                    PH_TRY(element, valtype(in));
                    t.tuple.push_back(element);
                }
                return t;
            }
            case 0x6e:
            case 0x6d: {
                t.kind = code == 0x6e ? TypeKind::Flags : TypeKind::Enum;
                PH_TRY(names, labels(in));
                t.labels = std::move(names);
                return t;
            }
            case 0x6b: {
                t.kind = TypeKind::Option;
                PH_TRY(element, valtype(in));
                t.element = element;
                return t;
            }
            case 0x6a: {
                t.kind = TypeKind::Result;
                PH_TRY(ok, optional_valtype(in));
                PH_TRY(err, optional_valtype(in));
                t.ok = ok;
                t.err = err;
                return t;
            }
            case 0x69:
            case 0x68: {
                t.kind = code == 0x69 ? TypeKind::Own : TypeKind::Borrow;
                PH_TRY(index, in.u32());
                t.resource = index;
                return t;
            }
            case 0x66:
            case 0x65: {
                t.kind = code == 0x66 ? TypeKind::Stream : TypeKind::Future;
                PH_TRY(element, optional_valtype(in));
                t.element = element;
                return t;
            }
            case 0x63: {
                t.kind = TypeKind::List;
                t.is_map = true;
                PH_TRY(key, valtype(in));
                PH_TRY(value, valtype(in));
                t.map_key = key;
                t.element = value;
                return t;
            }
            default:
                return fail_at(at, fmt::format("invalid type opcode 0x{:02x}", code));
        }
    }

    Result<ExternDesc> extern_desc(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(kind, in.u8());
        ExternDesc d;
        switch (kind) {
            case 0x00: {
                const size_t sort_at = in.offset();
                PH_TRY(sort, in.u8());
                if (sort != 0x11) return fail_at(sort_at, "invalid core extern type: only modules");
                d.kind = ExternKind::CoreModule;
                PH_TRY(index, in.u32());
                d.index = index;
                return d;
            }
            case 0x01:
            case 0x04:
            case 0x05: {
                d.kind = kind == 0x01   ? ExternKind::Func
                         : kind == 0x04 ? ExternKind::Component
                                        : ExternKind::Instance;
                PH_TRY(index, in.u32());
                d.index = index;
                return d;
            }
            case 0x02: {
                d.kind = ExternKind::Value;
                const size_t bound_at = in.offset();
                PH_TRY(bound, in.u8());
                if (bound == 0x00) {
                    PH_TRY(index, in.u32());
                    d.index = index;
                } else if (bound == 0x01) {
                    PH_TRY(t, valtype(in));
                    d.value_type = t;
                } else {
                    return fail_at(bound_at, "invalid value bound");
                }
                return d;
            }
            case 0x03: {
                d.kind = ExternKind::Type;
                const size_t bound_at = in.offset();
                PH_TRY(bound, in.u8());
                if (bound == 0x00) {
                    PH_TRY(index, in.u32());
                    d.index = index;
                } else if (bound == 0x01) {
                    d.sub_resource = true;
                } else {
                    return fail_at(bound_at, "invalid type bound");
                }
                return d;
            }
            default:
                return fail_at(at, fmt::format("invalid extern type 0x{:02x}", kind));
        }
    }

    Result<Sort> sort(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.u8());
        if (code == 0x00) return core_sort(in);
        switch (code) {
            case 0x01:
                return Sort::Func;
            case 0x02:
                return Sort::Value;
            case 0x03:
                return Sort::Type;
            case 0x04:
                return Sort::Component;
            case 0x05:
                return Sort::Instance;
            default:
                return fail_at(at, fmt::format("invalid sort 0x{:02x}", code));
        }
    }

    Result<Sort> core_sort(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.u8());
        switch (code) {
            case 0x00:
                return Sort::CoreFunc;
            case 0x01:
                return Sort::CoreTable;
            case 0x02:
                return Sort::CoreMemory;
            case 0x03:
                return Sort::CoreGlobal;
            case 0x04:
                return Sort::CoreTag;
            case 0x10:
                return Sort::CoreType;
            case 0x11:
                return Sort::CoreModule;
            case 0x12:
                return Sort::CoreInstance;
            default:
                return fail_at(at, fmt::format("invalid core sort 0x{:02x}", code));
        }
    }

    Result<SortIdx> sort_idx(ByteReader& in) {
        PH_TRY(s, sort(in));
        PH_TRY(index, in.u32());
        return SortIdx{s, index};
    }

    Result<Alias> alias(ByteReader& in) {
        Alias a;
        PH_TRY(s, sort(in));
        a.sort = s;
        const size_t at = in.offset();
        PH_TRY(kind, in.u8());
        switch (kind) {
            case 0x00:
            case 0x01: {
                a.kind = kind == 0 ? Alias::Kind::InstanceExport : Alias::Kind::CoreInstanceExport;
                PH_TRY(instance, in.u32());
                a.instance = instance;
                PH_TRY(n, name(in));
                a.name = std::move(n);
                return a;
            }
            case 0x02: {
                a.kind = Alias::Kind::Outer;
                PH_TRY(count, in.u32());
                PH_TRY(index, in.u32());
                a.outer_count = count;
                a.outer_index = index;
                return a;
            }
            default:
                return fail_at(at, fmt::format("invalid alias kind 0x{:02x}", kind));
        }
    }

    Result<wasm::ValType> core_valtype(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.u8());
        switch (code) {
            case 0x7f:
                return wasm::ValType::I32;
            case 0x7e:
                return wasm::ValType::I64;
            case 0x7d:
                return wasm::ValType::F32;
            case 0x7c:
                return wasm::ValType::F64;
            case 0x7b:
                return wasm::ValType::V128;
            case 0x70:
                return wasm::ValType::FuncRef;
            case 0x6f:
                return wasm::ValType::ExternRef;
            default:
                return fail_at(at, fmt::format("invalid core value type 0x{:02x}", code));
        }
    }

    Result<wasm::FuncType> core_functype_body(ByteReader& in) {
        wasm::FuncType f;
        PH_TRY(np, in.count());
        for (uint32_t i = 0; i < np; ++i) {
            PH_TRY(t, core_valtype(in));
            f.params.push_back(t);
        }
        PH_TRY(nr, in.count());
        for (uint32_t i = 0; i < nr; ++i) {
            PH_TRY(t, core_valtype(in));
            f.results.push_back(t);
        }
        return f;
    }

    Result<wasm::Limits> limits(ByteReader& in, bool* shared) {
        const size_t at = in.offset();
        PH_TRY(flags, in.u8());
        if (flags > 7) return fail_at(at, "invalid limits flags");
        if (shared) *shared = flags & 2;
        wasm::Limits l;
        if (flags & 4) {
            PH_TRY(min, in.u64());
            l.min = min;
            if (flags & 1) {
                PH_TRY(max, in.u64());
                l.max = max;
            }
        } else {
            PH_TRY(min, in.u32());
            l.min = min;
            if (flags & 1) {
                PH_TRY(max, in.u32());
                l.max = max;
            }
        }
        return l;
    }

    // A core import description inside a module type, function types resolved against
    // the module type's own type space.
    Result<wasm::ExternType> core_extern(ByteReader& in, const std::vector<wasm::FuncType>& types) {
        const size_t at = in.offset();
        PH_TRY(kind, in.u8());
        wasm::ExternType e;
        switch (kind) {
            case 0x00:
            case 0x04: {
                if (kind == 0x04) {
                    PH_TRY(attr, in.u8());
                    (void)attr;
                }
                const size_t index_at = in.offset();
                PH_TRY(index, in.u32());
                if (index >= types.size()) return fail_at(index_at, "type index out of bounds");
                e.kind = kind == 0 ? wasm::ExternKind::Func : wasm::ExternKind::Tag;
                e.func = types[index];
                return e;
            }
            case 0x01: {
                e.kind = wasm::ExternKind::Table;
                PH_TRY(element, core_valtype(in));
                e.table.element = element;
                PH_TRY(l, limits(in, nullptr));
                e.table.limits = l;
                return e;
            }
            case 0x02: {
                e.kind = wasm::ExternKind::Memory;
                PH_TRY(l, limits(in, &e.memory.shared));
                e.memory.limits = l;
                return e;
            }
            case 0x03: {
                e.kind = wasm::ExternKind::Global;
                PH_TRY(type, core_valtype(in));
                e.global.type = type;
                const size_t mut_at = in.offset();
                PH_TRY(mut, in.u8());
                if (mut > 1) return fail_at(mut_at, "malformed mutability");
                e.global.mutable_ = mut;
                return e;
            }
            default:
                return fail_at(at, "malformed import kind");
        }
    }

    Result<std::shared_ptr<const CoreTypeDef>> core_type(ByteReader& in, bool in_module_type) {
        const size_t at = in.offset();
        PH_TRY(form, in.u8());
        auto t = std::make_shared<CoreTypeDef>();
        if (form == 0x60) {
            t->kind = CoreTypeDef::Kind::Func;
            PH_TRY(f, core_functype_body(in));
            t->func = std::move(f);
            return t;
        }
        if (form == 0x50 && !in_module_type) {
            t->kind = CoreTypeDef::Kind::Module;
            std::vector<wasm::FuncType> local;
            PH_TRY(n, in.count(2));
            for (uint32_t i = 0; i < n; ++i) {
                CoreModuleDecl d;
                const size_t decl_at = in.offset();
                PH_TRY(kind, in.u8());
                switch (kind) {
                    case 0x00: {
                        d.kind = CoreModuleDecl::Kind::Import;
                        PH_TRY(module, name(in));
                        PH_TRY(field, name(in));
                        PH_TRY(e, core_extern(in, local));
                        d.import = {std::move(module), std::move(field), std::move(e)};
                        break;
                    }
                    case 0x01: {
                        d.kind = CoreModuleDecl::Kind::Type;
                        PH_TRY(inner, core_type(in, true));
                        d.type = inner->func;
                        local.push_back(inner->func);
                        break;
                    }
                    case 0x02: {
                        d.kind = CoreModuleDecl::Kind::Alias;
                        PH_TRY(sort, in.u8());
                        PH_TRY(outer, in.u8());
                        if (sort != 0x10 || outer != 0x01)
                            return fail_at(decl_at, "invalid module type alias");
                        PH_TRY(count, in.u32());
                        PH_TRY(index, in.u32());
                        d.outer_count = count;
                        d.outer_index = index;
                        if (count != 1 || index >= core_types_.size() ||
                            core_types_[index]->kind != CoreTypeDef::Kind::Func) {
                            return fail_at(decl_at, "invalid outer alias of a core type");
                        }
                        local.push_back(core_types_[index]->func);
                        break;
                    }
                    case 0x03: {
                        d.kind = CoreModuleDecl::Kind::Export;
                        PH_TRY(field, name(in));
                        PH_TRY(e, core_extern(in, local));
                        d.name = std::move(field);
                        d.export_type = std::move(e);
                        break;
                    }
                    default:
                        return fail_at(decl_at, "invalid module type declaration");
                }
                t->decls.push_back(std::move(d));
            }
            return t;
        }
        // A subtype without supertypes around a function type is that function type;
        // the non-final form takes a 0x00 prefix here, since a bare 0x50 is a module type.
        if (form == 0x4f || (form == 0x00 && in.peek() == uint8_t(0x50))) {
            if (form == 0x00) PH_TRY_VOID(in.skip(1));
            const size_t supers_at = in.offset();
            PH_TRY(supers, in.u32());
            const size_t inner_at = in.offset();
            PH_TRY(inner, in.u8());
            if (supers == 0 && inner == 0x60) {
                t->kind = CoreTypeDef::Kind::Func;
                PH_TRY(f, core_functype_body(in));
                t->func = std::move(f);
                return t;
            }
            return fail_at(supers ? supers_at : inner_at,
                           "garbage-collected core types are not supported");
        }
        if (form == 0x4e || form == 0x50 || form == 0x5e || form == 0x5f || form == 0x00) {
            return fail_at(at, "garbage-collected core types are not supported");
        }
        return fail_at(at, fmt::format("invalid core type form 0x{:02x}", form));
    }

    Result<std::vector<Decl>> decls(ByteReader& in, bool component_type) {
        if (depth_ >= kMaxNesting) return fail(in, "type declarations nested too deeply");
        ++depth_;
        PH_TRY(n, in.count(2));
        std::vector<Decl> out;
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            Decl d;
            const size_t at = in.offset();
            PH_TRY(kind, in.u8());
            switch (kind) {
                case 0x00: {
                    d.kind = Decl::Kind::CoreType;
                    PH_TRY(t, core_type(in, false));
                    d.core_type = std::move(t);
                    break;
                }
                case 0x01: {
                    d.kind = Decl::Kind::Type;
                    PH_TRY(t, type(in));
                    d.type = std::move(t);
                    break;
                }
                case 0x02: {
                    d.kind = Decl::Kind::Alias;
                    PH_TRY(a, alias(in));
                    d.alias = std::move(a);
                    break;
                }
                case 0x03:
                case 0x04: {
                    if (kind == 0x03 && !component_type)
                        return fail_at(at, "imports are not allowed in an instance type");
                    d.kind = kind == 0x03 ? Decl::Kind::Import : Decl::Kind::Export;
                    PH_TRY(n2, extern_name(in));
                    PH_TRY(desc, extern_desc(in));
                    d.name = std::move(n2);
                    d.implements = last_implements_;
                    d.desc = desc;
                    break;
                }
                default:
                    return fail_at(at, fmt::format("invalid type declaration 0x{:02x}", kind));
            }
            out.push_back(std::move(d));
        }
        --depth_;
        return out;
    }

    Result<std::shared_ptr<const TypeDef>> type(ByteReader& in) {
        PH_TRY(code, in.u8());
        auto t = std::make_shared<TypeDef>();
        switch (code) {
            case 0x40:
            case 0x43: {
                t->kind = TypeDef::Kind::Func;
                t->func.async = code == 0x43;
                PH_TRY(params, label_types(in));
                t->func.params = std::move(params);
                const size_t at = in.offset();
                PH_TRY(form, in.u8());
                if (form == 0x00) {
                    PH_TRY(r, valtype(in));
                    t->func.result = r;
                } else if (form == 0x01) {
                    const size_t zero_at = in.offset();
                    PH_TRY(zero, in.u8());
                    if (zero != 0) return fail_at(zero_at, "named results are not supported");
                } else {
                    return fail_at(at, "invalid function result list");
                }
                return t;
            }
            case 0x41:
            case 0x42: {
                t->kind = code == 0x41 ? TypeDef::Kind::Component : TypeDef::Kind::Instance;
                PH_TRY(d, decls(in, code == 0x41));
                t->decls = std::move(d);
                return t;
            }
            case 0x3f: {
                t->kind = TypeDef::Kind::Resource;
                PH_TRY(rep, core_valtype(in));
                t->resource.rep = rep;
                const size_t at = in.offset();
                PH_TRY(has_dtor, in.u8());
                if (has_dtor == 1) {
                    PH_TRY(f, in.u32());
                    t->resource.dtor = f;
                } else if (has_dtor != 0) {
                    return fail_at(at, "invalid resource destructor");
                }
                return t;
            }
            default: {
                t->kind = TypeDef::Kind::Value;
                PH_TRY(v, defvaltype(in, code));
                t->value = std::move(v);
                return t;
            }
        }
    }

    Result<CanonOptions> options(ByteReader& in) {
        CanonOptions o;
        PH_TRY(n, in.count(1));
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = in.offset();
            PH_TRY(code, in.u8());
            auto twice = [&](bool present) -> Result<void> {
                if (present) return fail_at(at, "canonical option given twice");
                return {};
            };
            switch (code) {
                case 0x00:
                case 0x01:
                case 0x02:
                    if (o.encoding)
                        return fail_at(at, "canonical encoding option conflicts with another");
                    o.encoding = StringEncoding(code);
                    break;
                case 0x03: {
                    PH_TRY_VOID(twice(o.memory.has_value()));
                    PH_TRY(m, in.u32());
                    o.memory = m;
                    break;
                }
                case 0x04: {
                    PH_TRY_VOID(twice(o.realloc.has_value()));
                    PH_TRY(f, in.u32());
                    o.realloc = f;
                    break;
                }
                case 0x05: {
                    PH_TRY_VOID(twice(o.post_return.has_value()));
                    PH_TRY(f, in.u32());
                    o.post_return = f;
                    break;
                }
                case 0x06:
                    PH_TRY_VOID(twice(o.async));
                    o.async = true;
                    break;
                case 0x07: {
                    PH_TRY_VOID(twice(o.callback.has_value()));
                    PH_TRY(f, in.u32());
                    o.callback = f;
                    break;
                }
                default:
                    return fail_at(at, fmt::format("invalid canonical option 0x{:02x}", code));
            }
        }
        return o;
    }

    Result<bool> flag(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(b, in.u8());
        if (b > 1) return fail_at(at, "invalid flag byte");
        return b == 1;
    }

    Result<Canon> canon(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.u8());
        Canon c;
        auto sub_zero = [&]() -> Result<void> {
            const size_t zero_at = in.offset();
            PH_TRY(zero, in.u8());
            if (zero != 0) return fail_at(zero_at, "invalid canonical function sort");
            return {};
        };
        auto read_type = [&]() -> Result<void> {
            PH_TRY(t, in.u32());
            c.type = t;
            return {};
        };
        auto read_opts = [&]() -> Result<void> {
            PH_TRY(o, options(in));
            c.options = std::move(o);
            return {};
        };
        auto read_flag = [&]() -> Result<void> {
            PH_TRY(f, flag(in));
            c.flag = f;
            return {};
        };
        switch (code) {
            case 0x00: {
                c.kind = CanonKind::Lift;
                PH_TRY_VOID(sub_zero());
                PH_TRY(f, in.u32());
                c.func = f;
                PH_TRY_VOID(read_opts());
                PH_TRY_VOID(read_type());
                return c;
            }
            case 0x01: {
                c.kind = CanonKind::Lower;
                PH_TRY_VOID(sub_zero());
                PH_TRY(f, in.u32());
                c.func = f;
                PH_TRY_VOID(read_opts());
                return c;
            }
            case 0x02:
                c.kind = CanonKind::ResourceNew;
                PH_TRY_VOID(read_type());
                return c;
            case 0x03:
                c.kind = CanonKind::ResourceDrop;
                PH_TRY_VOID(read_type());
                return c;
            case 0x07: {  // the older async resource.drop form
                c.kind = CanonKind::ResourceDrop;
                c.flag = true;
                PH_TRY_VOID(read_type());
                return c;
            }
            case 0x04:
                c.kind = CanonKind::ResourceRep;
                PH_TRY_VOID(read_type());
                return c;
            case 0x24:
                c.kind = CanonKind::BackpressureInc;
                return c;
            case 0x25:
                c.kind = CanonKind::BackpressureDec;
                return c;
            case 0x09: {
                c.kind = CanonKind::TaskReturn;
                const size_t form_at = in.offset();
                PH_TRY(form, in.u8());
                if (form == 0x00) {
                    PH_TRY(r, valtype(in));
                    c.result = r;
                    c.has_result_list = true;
                } else if (form == 0x01) {
                    PH_TRY(zero, in.u8());
                    if (zero != 0) return fail_at(form_at, "named results are not supported");
                } else {
                    return fail_at(form_at, "invalid task.return result list");
                }
                PH_TRY_VOID(read_opts());
                return c;
            }
            case 0x05:
                c.kind = CanonKind::TaskCancel;
                return c;
            case 0x0a:
            case 0x0b: {
                c.kind = code == 0x0a ? CanonKind::ContextGet : CanonKind::ContextSet;
                PH_TRY(t, core_valtype(in));
                c.core_type = t;
                PH_TRY(i, in.u32());
                c.immediate = i;
                return c;
            }
            case 0x06:
                c.kind = CanonKind::SubtaskCancel;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x0d:
                c.kind = CanonKind::SubtaskDrop;
                return c;
            case 0x0e:
                c.kind = CanonKind::StreamNew;
                PH_TRY_VOID(read_type());
                return c;
            case 0x0f:
            case 0x10:
            case 0x16:
            case 0x17: {
                c.kind = code == 0x0f   ? CanonKind::StreamRead
                         : code == 0x10 ? CanonKind::StreamWrite
                         : code == 0x16 ? CanonKind::FutureRead
                                        : CanonKind::FutureWrite;
                PH_TRY_VOID(read_type());
                PH_TRY_VOID(read_opts());
                return c;
            }
            case 0x11:
                c.kind = CanonKind::StreamCancelRead;
                break;
            case 0x12:
                c.kind = CanonKind::StreamCancelWrite;
                break;
            case 0x18:
                c.kind = CanonKind::FutureCancelRead;
                break;
            case 0x19:
                c.kind = CanonKind::FutureCancelWrite;
                break;
            case 0x13:
                c.kind = CanonKind::StreamDropReadable;
                PH_TRY_VOID(read_type());
                return c;
            case 0x14:
                c.kind = CanonKind::StreamDropWritable;
                PH_TRY_VOID(read_type());
                return c;
            case 0x15:
                c.kind = CanonKind::FutureNew;
                PH_TRY_VOID(read_type());
                return c;
            case 0x1a:
                c.kind = CanonKind::FutureDropReadable;
                PH_TRY_VOID(read_type());
                return c;
            case 0x1b:
                c.kind = CanonKind::FutureDropWritable;
                PH_TRY_VOID(read_type());
                return c;
            case 0x1c:
            case 0x1d:
                c.kind =
                    code == 0x1c ? CanonKind::ErrorContextNew : CanonKind::ErrorContextDebugMessage;
                PH_TRY_VOID(read_opts());
                return c;
            case 0x1e:
                c.kind = CanonKind::ErrorContextDrop;
                return c;
            case 0x1f:
                c.kind = CanonKind::WaitableSetNew;
                return c;
            case 0x20:
            case 0x21: {
                c.kind = code == 0x20 ? CanonKind::WaitableSetWait : CanonKind::WaitableSetPoll;
                PH_TRY_VOID(read_flag());
                PH_TRY(m, in.u32());
                c.memory = m;
                return c;
            }
            case 0x22:
                c.kind = CanonKind::WaitableSetDrop;
                return c;
            case 0x23:
                c.kind = CanonKind::WaitableJoin;
                return c;
            case 0x26:
                c.kind = CanonKind::ThreadIndex;
                return c;
            case 0x27: {
                c.kind = CanonKind::ThreadNewIndirect;
                PH_TRY_VOID(read_type());
                PH_TRY(t, in.u32());
                c.table = t;
                return c;
            }
            case 0x28:
                c.kind = CanonKind::ThreadResumeLater;
                return c;
            case 0x29:
                c.kind = CanonKind::ThreadSuspend;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x0c:
                c.kind = CanonKind::ThreadYield;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x2a:
                c.kind = CanonKind::ThreadSuspendThenResume;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x2b:
                c.kind = CanonKind::ThreadYieldThenResume;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x2c:
                c.kind = CanonKind::ThreadSuspendThenPromote;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x2d:
                c.kind = CanonKind::ThreadYieldThenPromote;
                PH_TRY_VOID(read_flag());
                return c;
            case 0x40: {
                c.kind = CanonKind::ThreadSpawnRef;
                PH_TRY_VOID(read_flag());
                PH_TRY_VOID(read_type());
                return c;
            }
            case 0x41: {
                c.kind = CanonKind::ThreadSpawnIndirect;
                PH_TRY_VOID(read_flag());
                PH_TRY_VOID(read_type());
                PH_TRY(t, in.u32());
                c.table = t;
                return c;
            }
            case 0x42:
                c.kind = CanonKind::ThreadAvailableParallelism;
                PH_TRY_VOID(read_flag());
                return c;
            default:
                return fail_at(at, fmt::format("invalid canonical function opcode 0x{:02x}", code));
        }
        // stream/future cancel: a type and async?
        PH_TRY_VOID(read_type());
        PH_TRY_VOID(read_flag());
        return c;
    }

    Result<void> section(ByteReader& body, uint8_t id, size_t section_at, Component& c);

    int depth_;
    std::optional<std::string> last_implements_;  // of the extern name read last
    // The core types defined so far (sections and outer aliases of core types), for the
    // outer aliases inside module types.
    std::vector<std::shared_ptr<const CoreTypeDef>> core_types_;
};

Result<std::shared_ptr<Component>> Decoder::component(ByteReader& in) {
    if (depth_ > kMaxNesting) return fail(in, "components nested too deeply");
    const size_t start = in.offset();
    PH_TRY(magic, in.fixed_u32());
    if (magic != 0x6d736100) return fail_at(start, "magic header not detected");
    const size_t version_at = in.offset();
    PH_TRY(version, in.fixed_u32());
    const uint16_t v = uint16_t(version & 0xffff), layer = uint16_t(version >> 16);
    if (layer == 0 && v == 1) return fail_at(version_at, "a core module, not a component");
    if (layer != 1) return fail_at(version_at + 2, fmt::format("unknown binary layer {}", layer));
    if (v != 0x0d) return fail_at(version_at, fmt::format("unknown component version 0x{:x}", v));

    // The section headers first: an input cut short fails before any body is read.
    for (ByteReader scan = in; !scan.at_end();) {
        const size_t section_at = scan.offset();
        PH_TRY_VOID(scan.u8());
        PH_TRY(size, scan.u32());
        if (size > scan.remaining()) {
            return fail_at(section_at,
                           fmt::format("section of {} bytes is longer than the input", size));
        }
        PH_TRY_VOID(scan.sub(size));
    }

    auto c = std::make_shared<Component>();
    while (!in.at_end()) {
        const size_t section_at = in.offset();
        PH_TRY(id, in.u8());
        PH_TRY(size, in.u32());
        if (size > in.remaining()) {
            return fail_at(section_at,
                           fmt::format("section of {} bytes is longer than the input", size));
        }
        PH_TRY(body, in.sub(size));
        PH_TRY_VOID(section(body, id, section_at, *c));
    }
    return c;
}

Result<void> Decoder::section(ByteReader& body, uint8_t id, size_t section_at, Component& c) {
    size_t item_at = section_at;
    auto add = [&](Definition::Kind kind, size_t index) {
        c.definitions.push_back({kind, uint32_t(index), item_at});
    };
    switch (id) {
        case 0: {
            PH_TRY(n, body.name());
            (void)n;
            return {};
        }
        case 1: {
            CoreModule m;
            m.offset = body.offset();
            m.bytes = body.rest();
            PH_TRY(info, wasm::read_module_info(m.bytes, m.offset));
            m.info = std::move(info);
            add(Definition::Kind::CoreModule, c.modules.size());
            c.modules.push_back(std::move(m));
            return {};
        }
        case 2: {
            PH_TRY(n, body.count(2));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                CoreInstanceDef d;
                const size_t at = body.offset();
                PH_TRY(form, body.u8());
                if (form == 0x00) {
                    PH_TRY(module, body.u32());
                    d.module = module;
                    PH_TRY(na, body.count(2));
                    for (uint32_t k = 0; k < na; ++k) {
                        PH_TRY(arg_name, name(body));
                        const size_t sort_at = body.offset();
                        PH_TRY(sort, body.u8());
                        if (sort != 0x12)
                            return fail_at(sort_at,
                                           "core instantiation argument is not an instance");
                        PH_TRY(index, body.u32());
                        d.args.push_back({std::move(arg_name), index});
                    }
                } else if (form == 0x01) {
                    d.instantiate = false;
                    PH_TRY(ne, body.count(3));
                    for (uint32_t k = 0; k < ne; ++k) {
                        PH_TRY(export_name, name(body));
                        PH_TRY(sort, core_sort(body));
                        PH_TRY(index, body.u32());
                        d.exports.push_back({std::move(export_name), {sort, index}});
                    }
                } else {
                    return fail_at(at, fmt::format("invalid core instance form 0x{:02x}", form));
                }
                add(Definition::Kind::CoreInstance, c.core_instances.size());
                c.core_instances.push_back(std::move(d));
            }
            break;
        }
        case 3: {
            PH_TRY(n, body.count(1));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(t, core_type(body, false));
                core_types_.push_back(t);
                add(Definition::Kind::CoreType, c.core_types.size());
                c.core_types.push_back(std::move(t));
            }
            break;
        }
        case 4: {
            Decoder nested(depth_ + 1);
            PH_TRY(inner, nested.component(body));
            add(Definition::Kind::Component, c.components.size());
            c.components.push_back(std::move(inner));
            return {};
        }
        case 5: {
            PH_TRY(n, body.count(2));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                InstanceDef d;
                const size_t at = body.offset();
                PH_TRY(form, body.u8());
                if (form == 0x00) {
                    PH_TRY(component_index, body.u32());
                    d.component = component_index;
                    PH_TRY(na, body.count(3));
                    for (uint32_t k = 0; k < na; ++k) {
                        PH_TRY(arg_name, name(body));
                        PH_TRY(item, sort_idx(body));
                        d.args.push_back({std::move(arg_name), item, std::nullopt});
                    }
                } else if (form == 0x01) {
                    d.instantiate = false;
                    PH_TRY(ne, body.count(3));
                    for (uint32_t k = 0; k < ne; ++k) {
                        PH_TRY(export_name, extern_name(body));
                        PH_TRY(item, sort_idx(body));
                        d.exports.push_back({std::move(export_name), item, last_implements_});
                    }
                } else {
                    return fail_at(at, fmt::format("invalid instance form 0x{:02x}", form));
                }
                add(Definition::Kind::Instance, c.instances.size());
                c.instances.push_back(std::move(d));
            }
            break;
        }
        case 6: {
            PH_TRY(n, body.count(3));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(a, alias(body));
                if (a.sort == Sort::CoreType && a.kind == Alias::Kind::Outer) {
                    // Outer core types resolve where the decoder sees them only in this
                    // component; others stay unresolved for module-type aliases.
                    core_types_.push_back(a.outer_count == 0 && a.outer_index < core_types_.size()
                                              ? core_types_[a.outer_index]
                                              : std::make_shared<CoreTypeDef>(CoreTypeDef{
                                                    CoreTypeDef::Kind::Module, {}, {}}));
                }
                add(Definition::Kind::Alias, c.aliases.size());
                c.aliases.push_back(std::move(a));
            }
            break;
        }
        case 7: {
            PH_TRY(n, body.count(1));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(t, type(body));
                add(Definition::Kind::Type, c.types.size());
                c.types.push_back(std::move(t));
            }
            break;
        }
        case 8: {
            PH_TRY(n, body.count(1));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(k, canon(body));
                add(Definition::Kind::Canon, c.canons.size());
                c.canons.push_back(std::move(k));
            }
            break;
        }
        case 9: {
            Start s;
            PH_TRY(f, body.u32());
            s.func = f;
            PH_TRY(n, body.count(1));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(v, body.u32());
                s.args.push_back(v);
            }
            PH_TRY(r, body.u32());
            s.results = r;
            add(Definition::Kind::Start, c.starts.size());
            c.starts.push_back(std::move(s));
            break;
        }
        case 10: {
            PH_TRY(n, body.count(3));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(import_name, extern_name(body));
                PH_TRY(desc, extern_desc(body));
                add(Definition::Kind::Import, c.imports.size());
                c.imports.push_back({std::move(import_name), desc, last_implements_});
            }
            break;
        }
        case 11: {
            PH_TRY(n, body.count(4));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                Export e;
                PH_TRY(export_name, extern_name(body));
                e.name = std::move(export_name);
                e.implements = last_implements_;
                PH_TRY(item, sort_idx(body));
                e.item = item;
                PH_TRY(ascribed, flag(body));
                if (ascribed) {
                    PH_TRY(desc, extern_desc(body));
                    e.desc = desc;
                }
                add(Definition::Kind::Export, c.exports.size());
                c.exports.push_back(std::move(e));
            }
            break;
        }
        case 12: {
            PH_TRY(n, body.count(2));
            for (uint32_t i = 0; i < n; ++i) {
                item_at = body.offset();
                PH_TRY(t, valtype(body));
                (void)t;
                PH_TRY(len, body.u32());
                PH_TRY_VOID(body.skip(len));
                add(Definition::Kind::Value, c.values++);
            }
            break;
        }
        default:
            return fail_at(section_at, fmt::format("invalid section id {}", id));
    }
    if (!body.at_end()) return fail(body, "section size mismatch: unexpected bytes at the end");
    return {};
}

}  // namespace

const char* to_string(Sort sort) {
    switch (sort) {
        case Sort::CoreFunc:
            return "core func";
        case Sort::CoreTable:
            return "core table";
        case Sort::CoreMemory:
            return "core memory";
        case Sort::CoreGlobal:
            return "core global";
        case Sort::CoreTag:
            return "core tag";
        case Sort::CoreType:
            return "core type";
        case Sort::CoreModule:
            return "core module";
        case Sort::CoreInstance:
            return "core instance";
        case Sort::Func:
            return "func";
        case Sort::Value:
            return "value";
        case Sort::Type:
            return "type";
        case Sort::Component:
            return "component";
        case Sort::Instance:
            return "instance";
    }
    return "?";
}

std::expected<std::shared_ptr<Component>, Error> decode_component(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    Decoder decoder(0);
    return decoder.component(in);
}

}  // namespace orvane::plugin_host::component
