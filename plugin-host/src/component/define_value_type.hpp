#pragma once

// The value type a type definition defines, made by the one walk the validator and the
// instantiator share. They differ in how a reference resolves and in what is checked on
// the way, which the caller's `space` says:
//   Result<TypeRef> valtype(const ValTypeRef&)           a referenced value type
//   Result<void> handle(uint32_t index, ValueType& t)    the resource of an own or borrow
//   Result<void> shape(const DefValType&)                before any reference is resolved
//   Result<void> label(const std::string&, const char*)  each field, case, flag or enum tag
//   Result<void> element(const DefValType&, const TypeRef&)  an element once resolved
// Checks fail in the order of the definition: a case's label before its type.

#include <expected>
#include <memory>
#include <optional>

#include "orvane/plugin_host/component/binary.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component::detail {

template <class Space>
std::expected<TypeRef, Error> define_value_type(const DefValType& d, Space& space) {
    auto one = [&](const std::optional<ValTypeRef>& r) -> std::expected<TypeRef, Error> {
        if (!r) return TypeRef();
        return space.valtype(*r);
    };
    auto t = std::make_shared<ValueType>();
    t->kind = d.kind;
    PH_TRY_VOID(space.shape(d));
    switch (d.kind) {
        case TypeKind::Record:
            for (const auto& f : d.fields) {
                PH_TRY_VOID(space.label(f.label, "field"));
                PH_TRY(ft, space.valtype(f.type));
                t->fields.push_back({f.label, ft});
            }
            break;
        case TypeKind::Variant:
            for (const auto& c : d.cases) {
                PH_TRY_VOID(space.label(c.label, "variant case"));
                PH_TRY(ct, one(c.type));
                t->cases.push_back({c.label, ct});
            }
            break;
        case TypeKind::Flags:
        case TypeKind::Enum:
            for (const auto& l : d.labels)
                PH_TRY_VOID(space.label(l, d.kind == TypeKind::Flags ? "flag" : "enum tag"));
            t->labels = d.labels;
            break;
        case TypeKind::Tuple:
            for (const auto& e : d.tuple) {
                PH_TRY(et, space.valtype(e));
                t->elements.push_back(et);
            }
            break;
        case TypeKind::List:
        case TypeKind::Option:
        case TypeKind::Stream:
        case TypeKind::Future: {
            PH_TRY(et, one(d.element));
            t->element = et;
            t->length = d.length;
            PH_TRY_VOID(space.element(d, et));
            break;
        }
        case TypeKind::Result: {
            PH_TRY(ok, one(d.ok));
            PH_TRY(err, one(d.err));
            t->ok = ok;
            t->err = err;
            break;
        }
        case TypeKind::Own:
        case TypeKind::Borrow:
            PH_TRY_VOID(space.handle(d.resource, *t));
            break;
        default:
            break;  // primitives
    }
    return TypeRef(std::move(t));
}

}  // namespace orvane::plugin_host::component::detail
