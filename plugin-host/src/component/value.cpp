/*
 * Models types and values of the plugin interface at run time. A ValueType is a node that refers
 * to its child types through TypeRef, built by the static factories, printed by to_string and
 * compared by same_structure. A Val is a tagged value: the kind says whether the content sits in
 * bits, text, items or flag_words, and the factories fill in that one slot, except that variant,
 * option and result use bits for the chosen case and items for its payload. Type and Val factories
 * check nothing against each other, so callers must pair them correctly.
 */
#include "orvane/plugin_host/component/value.hpp"

#include <fmt/format.h>

#include <bit>

namespace orvane::plugin_host::component {

// The switch has no default, which lets a compiler warn when a new TypeKind lacks a name here. The
// final "?" is reached only for a value outside the listed kinds.
const char* to_string(TypeKind kind) {
    switch (kind) {
        case TypeKind::Bool:
            return "bool";
        case TypeKind::S8:
            return "s8";
        case TypeKind::U8:
            return "u8";
        case TypeKind::S16:
            return "s16";
        case TypeKind::U16:
            return "u16";
        case TypeKind::S32:
            return "s32";
        case TypeKind::U32:
            return "u32";
        case TypeKind::S64:
            return "s64";
        case TypeKind::U64:
            return "u64";
        case TypeKind::F32:
            return "f32";
        case TypeKind::F64:
            return "f64";
        case TypeKind::Char:
            return "char";
        case TypeKind::String:
            return "string";
        case TypeKind::ErrorContext:
            return "error-context";
        case TypeKind::List:
            return "list";
        case TypeKind::Record:
            return "record";
        case TypeKind::Tuple:
            return "tuple";
        case TypeKind::Variant:
            return "variant";
        case TypeKind::Enum:
            return "enum";
        case TypeKind::Option:
            return "option";
        case TypeKind::Result:
            return "result";
        case TypeKind::Flags:
            return "flags";
        case TypeKind::Own:
            return "own";
        case TypeKind::Borrow:
            return "borrow";
        case TypeKind::Stream:
            return "stream";
        case TypeKind::Future:
            return "future";
    }
    return "?";
}

namespace {

// Hands back a mutable pointer so that each factory can fill in its own fields before the node
// leaves as a TypeRef.
std::shared_ptr<ValueType> make(TypeKind kind) {
    auto t = std::make_shared<ValueType>();
    t->kind = kind;
    return t;
}

}  // namespace

// The kind is not checked. Passing a composite kind such as List gives a node whose children were
// never set, so use the dedicated factories for those.
TypeRef ValueType::primitive(TypeKind kind) {
    return make(kind);
}

// Leaves length alone. That field is what separates list<u8> from list<u8, 4> in both to_string
// and same_structure.
TypeRef ValueType::list(TypeRef element) {
    auto t = make(TypeKind::List);
    t->element = std::move(element);
    return t;
}

TypeRef ValueType::option(TypeRef element) {
    auto t = make(TypeKind::Option);
    t->element = std::move(element);
    return t;
}

// Either side may be null, meaning that this outcome carries no payload: a null ok with a string
// err prints as result<_, string>.
TypeRef ValueType::result(TypeRef ok, TypeRef err) {
    auto t = make(TypeKind::Result);
    t->ok = std::move(ok);
    t->err = std::move(err);
    return t;
}

TypeRef ValueType::tuple(std::vector<TypeRef> elements) {
    auto t = make(TypeKind::Tuple);
    t->elements = std::move(elements);
    return t;
}

// Field order is part of the type, because same_structure compares fields position by position.
TypeRef ValueType::record(std::string name, std::vector<Field> fields) {
    auto t = make(TypeKind::Record);
    t->name = std::move(name);
    t->fields = std::move(fields);
    return t;
}

TypeRef ValueType::variant(std::string name, std::vector<Case> cases) {
    auto t = make(TypeKind::Variant);
    t->name = std::move(name);
    t->cases = std::move(cases);
    return t;
}

// Enum cases and flag names share the labels field, so only the kind tells the two apart.
TypeRef ValueType::enumeration(std::string name, std::vector<std::string> cases) {
    auto t = make(TypeKind::Enum);
    t->name = std::move(name);
    t->labels = std::move(cases);
    return t;
}

TypeRef ValueType::flags(std::string name, std::vector<std::string> names) {
    auto t = make(TypeKind::Flags);
    t->name = std::move(name);
    t->labels = std::move(names);
    return t;
}

// The resource string is kept whole and printed whole, but same_structure looks only at the part
// before the first apostrophe.
TypeRef ValueType::own(std::string resource) {
    auto t = make(TypeKind::Own);
    t->resource = std::move(resource);
    return t;
}

TypeRef ValueType::borrow(std::string resource) {
    auto t = make(TypeKind::Borrow);
    t->resource = std::move(resource);
    return t;
}

// A null element is allowed and stands for a stream without a payload type, printed as plain
// "stream". Future follows the same convention.
TypeRef ValueType::stream(TypeRef element) {
    auto t = make(TypeKind::Stream);
    t->element = std::move(element);
    return t;
}

TypeRef ValueType::future(TypeRef element) {
    auto t = make(TypeKind::Future);
    t->element = std::move(element);
    return t;
}

namespace {

// Gives absent types a visible placeholder, so callers can format a child without testing it for
// null.
std::string text_of(const TypeRef& t) {
    return t ? t->to_string() : "_";
}

}  // namespace

// Recurses through the children by way of text_of, so the type graph must not contain a cycle. A
// record p with fields x of u32 and y of list<u8> becomes "record p { x: u32, y: list<u8> }". The
// doubled braces in the format strings are fmt escapes for single ones.
std::string ValueType::to_string() const {
    std::string out;
    switch (kind) {
        case TypeKind::List:
            return length ? fmt::format("list<{}, {}>", text_of(element), *length)
                          : fmt::format("list<{}>", text_of(element));
        case TypeKind::Option:
            return fmt::format("option<{}>", text_of(element));
        case TypeKind::Result:
            return fmt::format("result<{}, {}>", text_of(ok), text_of(err));
        case TypeKind::Stream:
            return element ? fmt::format("stream<{}>", text_of(element)) : "stream";
        case TypeKind::Future:
            return element ? fmt::format("future<{}>", text_of(element)) : "future";
        case TypeKind::Own:
            return fmt::format("own<{}>", resource);
        case TypeKind::Borrow:
            return fmt::format("borrow<{}>", resource);
        case TypeKind::Tuple: {
            out = "tuple<";
            for (size_t i = 0; i < elements.size(); ++i) {
                // The separator goes in front of every element but the first, so nothing has to be
                // trimmed at the end. The other loops here do the same.
                out += (i ? ", " : "") + text_of(elements[i]);
            }
            return out + ">";
        }
        case TypeKind::Record: {
            out = fmt::format("record {} {{ ", name);
            for (size_t i = 0; i < fields.size(); ++i) {
                out +=
                    fmt::format("{}{}: {}", i ? ", " : "", fields[i].name, text_of(fields[i].type));
            }
            return out + " }";
        }
        case TypeKind::Variant: {
            out = fmt::format("variant {} {{ ", name);
            for (size_t i = 0; i < cases.size(); ++i) {
                out += (i ? ", " : "") + cases[i].name;
                // A case without a payload prints as its bare name, giving text such as "variant v
                // { a, b(u32) }".
                if (cases[i].type) out += "(" + cases[i].type->to_string() + ")";
            }
            return out + " }";
        }
        case TypeKind::Enum:
        case TypeKind::Flags: {
            out = fmt::format("{} {} {{ ", kind == TypeKind::Enum ? "enum" : "flags", name);
            for (size_t i = 0; i < labels.size(); ++i)
                out += (i ? ", " : "") + labels[i];
            return out + " }";
        }
        default:
            // The namespace qualifier is needed: inside this member function a plain to_string
            // would find the member, which takes no argument.
            return component::to_string(kind);
    }
}

namespace {

// Null compares as a value of its own: two absent types match, an absent and a present one do not.
// This also guards the dereference below.
bool same(const TypeRef& a, const TypeRef& b) {
    if (!a || !b) return !a && !b;
    return same_structure(*a, *b);
}

}  // namespace

// Compares by shape and calls itself through same for nested types. The names of records,
// variants, enums and flags are ignored, while the names and order of their fields, cases and
// labels count. Two records called a and b with the same fields are therefore equal.
bool same_structure(const ValueType& a, const ValueType& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case TypeKind::List:
            return a.length == b.length && same(a.element, b.element);
        case TypeKind::Option:
        case TypeKind::Stream:
        case TypeKind::Future:
            return same(a.element, b.element);
        case TypeKind::Result:
            return same(a.ok, b.ok) && same(a.err, b.err);
        case TypeKind::Tuple:
            // Checking the sizes first keeps the indexed loop from reading past the end of b.
            // Records and variants rely on the same check.
            if (a.elements.size() != b.elements.size()) return false;
            for (size_t i = 0; i < a.elements.size(); ++i) {
                if (!same(a.elements[i], b.elements[i])) return false;
            }
            return true;
        case TypeKind::Record:
            if (a.fields.size() != b.fields.size()) return false;
            for (size_t i = 0; i < a.fields.size(); ++i) {
                if (a.fields[i].name != b.fields[i].name ||
                    !same(a.fields[i].type, b.fields[i].type)) {
                    return false;
                }
            }
            return true;
        case TypeKind::Variant:
            if (a.cases.size() != b.cases.size()) return false;
            for (size_t i = 0; i < a.cases.size(); ++i) {
                if (a.cases[i].name != b.cases[i].name || !same(a.cases[i].type, b.cases[i].type)) {
                    return false;
                }
            }
            return true;
        case TypeKind::Enum:
        case TypeKind::Flags:
            return a.labels == b.labels;
        // Without an apostrophe find returns npos and substr keeps the whole string. So "r#1'2"
        // reduces to "r#1" and matches "r#1", but not "r#2".
        case TypeKind::Own:
        case TypeKind::Borrow:
            // A resource exported under a name ("r#1'2") is still that resource.
            return a.resource.substr(0, a.resource.find('\'')) ==
                   b.resource.substr(0, b.resource.find('\''));
        // The remaining kinds have no structure that is compared, so equal kinds are enough.
        default:
            return true;
    }
}

Val Val::boolean(bool v) {
    return Val{TypeKind::Bool, v ? 1u : 0u, {}, {}, {}};
}
Val Val::s8(int8_t v) {
    // Signed values are widened with their sign before being stored: -1 becomes
    // 0xffffffffffffffff. The other signed factories store the same 64-bit form, so to_string can
    // treat all four widths alike.
    return Val{TypeKind::S8, uint64_t(int64_t(v)), {}, {}, {}};
}
Val Val::u8(uint8_t v) {
    return Val{TypeKind::U8, v, {}, {}, {}};
}
Val Val::s16(int16_t v) {
    return Val{TypeKind::S16, uint64_t(int64_t(v)), {}, {}, {}};
}
Val Val::u16(uint16_t v) {
    return Val{TypeKind::U16, v, {}, {}, {}};
}
Val Val::s32(int32_t v) {
    return Val{TypeKind::S32, uint64_t(int64_t(v)), {}, {}, {}};
}
Val Val::u32(uint32_t v) {
    return Val{TypeKind::U32, v, {}, {}, {}};
}
Val Val::s64(int64_t v) {
    return Val{TypeKind::S64, uint64_t(v), {}, {}, {}};
}
Val Val::u64(uint64_t v) {
    return Val{TypeKind::U64, v, {}, {}, {}};
}
Val Val::f32(float v) {
    // Stores the bit pattern, not a converted number: 1.0f is kept as 0x3f800000 in the low 32
    // bits, with the upper half zero. as_f32 reverses this.
    return Val{TypeKind::F32, std::bit_cast<uint32_t>(v), {}, {}, {}};
}
Val Val::f64(double v) {
    return Val{TypeKind::F64, std::bit_cast<uint64_t>(v), {}, {}, {}};
}
Val Val::character(char32_t v) {
    return Val{TypeKind::Char, v, {}, {}, {}};
}
Val Val::string(std::string v) {
    return Val{TypeKind::String, 0, std::move(v), {}, {}};
}
Val Val::list(std::vector<Val> items) {
    return Val{TypeKind::List, 0, {}, std::move(items), {}};
}
Val Val::record(std::vector<Val> f) {
    // Field names are not stored, so position alone ties a value to its field.
    return Val{TypeKind::Record, 0, {}, std::move(f), {}};
}
Val Val::tuple(std::vector<Val> items) {
    return Val{TypeKind::Tuple, 0, {}, std::move(items), {}};
}

// The case index goes into bits, and items holds one element or none. The index is not checked
// against any type.
Val Val::variant(uint32_t case_index, std::optional<Val> payload) {
    Val v{TypeKind::Variant, case_index, {}, {}, {}};
    if (payload) v.items.push_back(std::move(*payload));
    return v;
}

Val Val::enumeration(uint32_t case_index) {
    return Val{TypeKind::Enum, case_index, {}, {}, {}};
}

// Here bits is 1 for a present payload and 0 for none, in step with whether items is filled.
Val Val::option(std::optional<Val> payload) {
    Val v{TypeKind::Option, payload ? 1u : 0u, {}, {}, {}};
    if (payload) v.items.push_back(std::move(*payload));
    return v;
}

// Success is case 0 and failure is case 1, so a nonzero bits means an error, whereas for an option
// it means a present value.
Val Val::ok(std::optional<Val> payload) {
    Val v{TypeKind::Result, 0, {}, {}, {}};
    if (payload) v.items.push_back(std::move(*payload));
    return v;
}

Val Val::err(std::optional<Val> payload) {
    Val v{TypeKind::Result, 1, {}, {}, {}};
    if (payload) v.items.push_back(std::move(*payload));
    return v;
}

Val Val::flags(std::vector<uint32_t> words) {
    return Val{TypeKind::Flags, 0, {}, {}, std::move(words)};
}

// The caller picks the kind, and it is not checked to be a handle kind.
Val Val::handle(TypeKind kind, uint32_t handle) {
    return Val{kind, handle, {}, {}, {}};
}

float Val::as_f32() const {
    // The narrowing to 32 bits is required, since bit_cast accepts only types of equal size.
    return std::bit_cast<float>(uint32_t(bits));
}
double Val::as_f64() const {
    return std::bit_cast<double>(bits);
}

std::string Val::to_string() const {
    // Joins the nested values between the given brackets, recursing through their own to_string.
    auto items_text = [&](const char* open, const char* close) {
        std::string out = open;
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? ", " : "") + items[i].to_string();
        return out + close;
    };
    switch (kind) {
        case TypeKind::Bool:
            return bits ? "true" : "false";
        case TypeKind::S8:
        case TypeKind::S16:
        case TypeKind::S32:
        case TypeKind::S64:
            return fmt::format("{}", as_signed());
        case TypeKind::U8:
        case TypeKind::U16:
        case TypeKind::U32:
        case TypeKind::U64:
            return fmt::format("{}", bits);
        case TypeKind::F32:
            return fmt::format("{}f32", as_f32());
        case TypeKind::F64:
            return fmt::format("{}f64", as_f64());
        case TypeKind::Char:
            // The width of four is a minimum: 65 prints as U+0041, and 0x1F600 keeps its five
            // digits.
            return fmt::format("char(U+{:04X})", bits);
        case TypeKind::String:
            return fmt::format("\"{}\"", text);
        case TypeKind::List:
            return items_text("[", "]");
        case TypeKind::Record:
            return items_text("{", "}");
        case TypeKind::Tuple:
            return items_text("(", ")");
        case TypeKind::Variant:
        case TypeKind::Option:
        case TypeKind::Result:
            // An error holding the string x prints as result#1("x"), and an empty option as
            // option#0, without parentheses.
            return fmt::format("{}#{}{}", component::to_string(kind), bits,
                               items.empty() ? "" : items_text("(", ")"));
        case TypeKind::Enum:
            return fmt::format("enum#{}", bits);
        case TypeKind::Flags: {
            std::string out = "flags[";
            // Words are printed in hex with spaces between them, so the words 5 and 1 give
            // "flags[0x5 0x1]".
            for (size_t i = 0; i < flag_words.size(); ++i)
                out += fmt::format("{}{:#x}", i ? " " : "", flag_words[i]);
            return out + "]";
        }
        default:
            // Handles and other kinds without a case above show their raw number, for example
            // "own:3".
            return fmt::format("{}:{}", component::to_string(kind), bits);
    }
}

std::ostream& operator<<(std::ostream& out, const Val& v) {
    return out << v.to_string();
}
std::ostream& operator<<(std::ostream& out, const ValueType& t) {
    return out << t.to_string();
}

}  // namespace orvane::plugin_host::component
