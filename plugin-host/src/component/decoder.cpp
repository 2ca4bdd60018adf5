// The component binary format, decoded section by section as the pinned toolchain emits
// it (version 0x0d, layer 1).

#include <fmt/format.h>

#include <array>

#include "orvane/plugin_host/component/binary.hpp"
#include "wasm/byte_reader.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component {
namespace {

using wasm::ByteReader;

// Limits recursion that the input itself controls. Nested components and component or instance
// type declarators draw on the same counter, `Decoder::depth_`, so a component at depth 30 has
// room for just two more levels of type declarators inside it. Without the limit, a small input
// could nest deeply enough to exhaust the stack.
constexpr int kMaxNesting = 32;  // nested components and type declarators

// The return type for decoding steps. `PH_TRY` unwraps one of these or returns its error from the
// enclosing function, so inside a lambda it leaves only the lambda and the caller has to pass the
// error on.
template <class T>
using Result = std::expected<T, Error>;

// Reports at the reader's current position, which suits checks made before anything more is read.
// Once the offending bytes have been consumed, use `fail_at` with an offset saved beforehand.
std::unexpected<Error> fail(const ByteReader& in, std::string_view what) {
    return std::unexpected(in.error(what));
}
// Reports at an offset saved before the read, so the error points at the byte that was wrong and
// not at the one after it. That is why so many methods here take `in.offset()` just before
// `in.u8()`.
std::unexpected<Error> fail_at(size_t offset, std::string_view what) {
    return std::unexpected(ByteReader::error_at(offset, what));
}

// What follows a canonical function's opcode, in order.
enum class CanonOperand : uint8_t {
    // Must stay the first enumerator. `kCanonForms` lists fewer than four operands for most
    // opcodes, and the array slots left out are zero-initialised, which has to mean that nothing
    // is read.
    None,
    FuncSort,    // 0x00: the sort of a core or component function
    Func,        // a function index
    Type,        // a type index
    Table,       // a core table index
    Memory,      // a core memory index
    Options,     // canonical options
    Flag,        // a flag byte: async?, cancellable?
    FlagSet,     // nothing read: the older async form sets the flag
    CoreType,    // a core value type
    Immediate,   // a u32 operand
    ResultList,  // task.return's result
};

// One row of the opcode table: the opcode, the kind it yields and the operands to read after it.
// `Decoder::canon` walks `operands` from first to last, so their order is the order of the bytes
// in the input.
struct CanonForm {
    uint8_t code;
    CanonKind kind;
    // Sized for the longest form, lift, which takes a sort, a function, options and a type. An
    // opcode with five operands would need a larger array.
    std::array<CanonOperand, 4> operands;
};

// Rows may stand in any order because `canon_form` searches by code, but a code must appear only
// once, since the first match wins. Two opcodes may share a kind: 0x03 and 0x07 both give
// `ResourceDrop`, and 0x07 differs by setting the flag without reading a byte for it.
constexpr CanonForm kCanonForms[] = {
    {0x00,
     CanonKind::Lift,
     {CanonOperand::FuncSort, CanonOperand::Func, CanonOperand::Options, CanonOperand::Type}},
    {0x01, CanonKind::Lower, {CanonOperand::FuncSort, CanonOperand::Func, CanonOperand::Options}},
    {0x02, CanonKind::ResourceNew, {CanonOperand::Type}},
    {0x03, CanonKind::ResourceDrop, {CanonOperand::Type}},
    {0x07, CanonKind::ResourceDrop, {CanonOperand::FlagSet, CanonOperand::Type}},
    {0x04, CanonKind::ResourceRep, {CanonOperand::Type}},
    {0x24, CanonKind::BackpressureInc, {}},
    {0x25, CanonKind::BackpressureDec, {}},
    {0x09, CanonKind::TaskReturn, {CanonOperand::ResultList, CanonOperand::Options}},
    {0x05, CanonKind::TaskCancel, {}},
    {0x0a, CanonKind::ContextGet, {CanonOperand::CoreType, CanonOperand::Immediate}},
    {0x0b, CanonKind::ContextSet, {CanonOperand::CoreType, CanonOperand::Immediate}},
    {0x06, CanonKind::SubtaskCancel, {CanonOperand::Flag}},
    {0x0d, CanonKind::SubtaskDrop, {}},
    // Each stream built-in beside its future twin.
    {0x0e, CanonKind::StreamNew, {CanonOperand::Type}},
    {0x15, CanonKind::FutureNew, {CanonOperand::Type}},
    {0x0f, CanonKind::StreamRead, {CanonOperand::Type, CanonOperand::Options}},
    {0x16, CanonKind::FutureRead, {CanonOperand::Type, CanonOperand::Options}},
    {0x10, CanonKind::StreamWrite, {CanonOperand::Type, CanonOperand::Options}},
    {0x17, CanonKind::FutureWrite, {CanonOperand::Type, CanonOperand::Options}},
    {0x11, CanonKind::StreamCancelRead, {CanonOperand::Type, CanonOperand::Flag}},
    {0x18, CanonKind::FutureCancelRead, {CanonOperand::Type, CanonOperand::Flag}},
    {0x12, CanonKind::StreamCancelWrite, {CanonOperand::Type, CanonOperand::Flag}},
    {0x19, CanonKind::FutureCancelWrite, {CanonOperand::Type, CanonOperand::Flag}},
    {0x13, CanonKind::StreamDropReadable, {CanonOperand::Type}},
    {0x1a, CanonKind::FutureDropReadable, {CanonOperand::Type}},
    {0x14, CanonKind::StreamDropWritable, {CanonOperand::Type}},
    {0x1b, CanonKind::FutureDropWritable, {CanonOperand::Type}},
    {0x1c, CanonKind::ErrorContextNew, {CanonOperand::Options}},
    {0x1d, CanonKind::ErrorContextDebugMessage, {CanonOperand::Options}},
    {0x1e, CanonKind::ErrorContextDrop, {}},
    {0x1f, CanonKind::WaitableSetNew, {}},
    {0x20, CanonKind::WaitableSetWait, {CanonOperand::Flag, CanonOperand::Memory}},
    {0x21, CanonKind::WaitableSetPoll, {CanonOperand::Flag, CanonOperand::Memory}},
    {0x22, CanonKind::WaitableSetDrop, {}},
    {0x23, CanonKind::WaitableJoin, {}},
    {0x0c, CanonKind::ThreadYield, {CanonOperand::Flag}},
    {0x26, CanonKind::ThreadIndex, {}},
    {0x27, CanonKind::ThreadNewIndirect, {CanonOperand::Type, CanonOperand::Table}},
    {0x28, CanonKind::ThreadResumeLater, {}},
    {0x29, CanonKind::ThreadSuspend, {CanonOperand::Flag}},
    {0x2a, CanonKind::ThreadSuspendThenResume, {CanonOperand::Flag}},
    {0x2b, CanonKind::ThreadYieldThenResume, {CanonOperand::Flag}},
    {0x2c, CanonKind::ThreadSuspendThenPromote, {CanonOperand::Flag}},
    {0x2d, CanonKind::ThreadYieldThenPromote, {CanonOperand::Flag}},
    {0x40, CanonKind::ThreadSpawnRef, {CanonOperand::Flag, CanonOperand::Type}},
    {0x41,
     CanonKind::ThreadSpawnIndirect,
     {CanonOperand::Flag, CanonOperand::Type, CanonOperand::Table}},
    {0x42, CanonKind::ThreadAvailableParallelism, {CanonOperand::Flag}},
};

// A linear search over the table. An unknown opcode gives null, which `Decoder::canon` turns into
// an error at the opcode's offset, so the pointer must be checked before use.
const CanonForm* canon_form(uint8_t code) {
    for (const CanonForm& form : kCanonForms) {
        if (form.code == code) return &form;
    }
    return nullptr;
}

// Runs `read` once for each of a count of items, the count bounded by the input left at
// `min_bytes` an item.
template <class Read>
Result<void> each(ByteReader& in, size_t min_bytes, Read read) {
    // `min_bytes` has to be a lower bound on an item's encoded size. A value that is too small
    // only loosens the check, while one that is too large would reject valid input. With 10 bytes
    // left and a minimum of 2, a count above 5 cannot be honest.
    PH_TRY(n, in.count(min_bytes));
    for (uint32_t i = 0; i < n; ++i)
        PH_TRY_VOID(read());
    return {};
}

// A vector of items each read by `read`, as `each` counts them.
template <class Read>
auto read_vector(ByteReader& in, size_t min_bytes, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read&>::value_type>> {
    // The element type comes from what `read` returns: a reader giving `Result<LabelType>`
    // produces a vector of `LabelType`. Items keep their order in the input, and a failed item
    // discards the whole vector.
    std::vector<typename std::invoke_result_t<Read&>::value_type> out;
    PH_TRY_VOID(each(in, min_bytes, [&]() -> Result<void> {
        PH_TRY(item, read());
        out.push_back(std::move(item));
        return {};
    }));
    return out;
}

// An instance definition: 0x00, the index of what it instantiates and the arguments, or
// 0x01 and the exports it is made of; `what` names the kind in errors.
template <class Def, class ReadArg, class ReadExport>
Result<Def> instance_def(ByteReader& in, uint32_t Def::*instantiated, size_t arg_bytes,
                         std::string_view what, ReadArg arg, ReadExport exported) {
    // Shared by core and component instances. The field that holds the instantiated index has a
    // different name in the two definitions (`module` and `component`), so the caller passes it as
    // a pointer to member.
    Def d;
    const size_t at = in.offset();
    PH_TRY(form, in.u8());
    if (form == 0x00) {
        PH_TRY(index, in.u32());
        d.*instantiated = index;
        PH_TRY(args, read_vector(in, arg_bytes, arg));
        d.args = std::move(args);
    } else if (form == 0x01) {
        // Marks the definition as a bundle of existing items. In this form neither the
        // instantiated index nor `args` is filled in, so `instantiate` has to be looked at before
        // either is used.
        d.instantiate = false;
        // Three bytes is the least an inline export can take: one for an empty name's length, one
        // for the sort and one for the index. Component instance exports need more, so the bound
        // holds for both callers.
        PH_TRY(exports, read_vector(in, 3, exported));
        d.exports = std::move(exports);
    } else {
        return fail_at(at, fmt::format("invalid {} form 0x{:02x}", what, form));
    }
    return d;
}

// A code of a binary form and what it stands for.
template <class T>
struct Coded {
    uint8_t code;
    T value;
};

// Takes the table by reference to an array, so its length is deduced and no count has to be kept
// in step. A code that is not listed gives an empty optional, and the caller decides whether that
// is an error.
template <class T, size_t N>
std::optional<T> by_code(const Coded<T> (&table)[N], uint8_t code) {
    for (const Coded<T>& entry : table) {
        if (entry.code == code) return entry.value;
    }
    return std::nullopt;
}

// A code read from the input: one the table does not give fails as "invalid {what}".
template <class T, size_t N>
Result<T> read_coded(ByteReader& in, const Coded<T> (&table)[N], std::string_view what) {
    // The offset is taken before the code is read, so an unknown code is reported at its own byte.
    const size_t at = in.offset();
    PH_TRY(code, in.u8());
    if (auto value = by_code(table, code)) return *value;
    return fail_at(at, fmt::format("invalid {} 0x{:02x}", what, code));
}

// Keyed by the raw byte. `primitive_of` brings both ways of reading a primitive to this form
// before the lookup. Bytes missing here, such as 0x72 for records, are not primitives and are left
// to `defvaltype`.
constexpr Coded<TypeKind> kPrimitives[] = {
    {0x7f, TypeKind::Bool},   {0x7e, TypeKind::S8},           {0x7d, TypeKind::U8},
    {0x7c, TypeKind::S16},    {0x7b, TypeKind::U16},          {0x7a, TypeKind::S32},
    {0x79, TypeKind::U32},    {0x78, TypeKind::S64},          {0x77, TypeKind::U64},
    {0x76, TypeKind::F32},    {0x75, TypeKind::F64},          {0x74, TypeKind::Char},
    {0x73, TypeKind::String}, {0x64, TypeKind::ErrorContext},
};

// The sorts after their 0x00 prefix byte for the core ones.
constexpr Coded<Sort> kSorts[] = {
    {0x01, Sort::Func},      {0x02, Sort::Value},    {0x03, Sort::Type},
    {0x04, Sort::Component}, {0x05, Sort::Instance},
};

// These codes overlap with `kSorts`: 0x01 is a table here and a function there. The table to use
// depends on the context or on the 0x00 prefix, which `Decoder::sort` handles.
constexpr Coded<Sort> kCoreSorts[] = {
    {0x00, Sort::CoreFunc},   {0x01, Sort::CoreTable},    {0x02, Sort::CoreMemory},
    {0x03, Sort::CoreGlobal}, {0x04, Sort::CoreTag},      {0x10, Sort::CoreType},
    {0x11, Sort::CoreModule}, {0x12, Sort::CoreInstance},
};

// Core value types have a table of their own because the byte values are reused: 0x7f is `I32`
// here but `Bool` among the component primitives.
constexpr Coded<wasm::ValType> kCoreValTypes[] = {
    {0x7f, wasm::ValType::I32},       {0x7e, wasm::ValType::I64},  {0x7d, wasm::ValType::F32},
    {0x7c, wasm::ValType::F64},       {0x7b, wasm::ValType::V128}, {0x70, wasm::ValType::FuncRef},
    {0x6f, wasm::ValType::ExternRef},
};

// Primitive value types are read as negative s33 codes, or as a type opcode's byte.
// A primitive is one byte from 0x40 to 0x7f: read as an s33 that is -64 to -1.
std::optional<TypeKind> primitive_of(int64_t code) {
    // Undoes the sign extension of a one-byte s33. The byte 0x79 arrives from `valtype` as -7, and
    // -7 + 0x80 is 0x79 again, which is `U32`. From `defvaltype` the byte arrives unsigned and
    // skips this step.
    if (code < 0) code += 0x80;
    // The range check must come before the cast to `uint8_t`. A longer negative number such as
    // -0x101 would otherwise be cut down to a byte that might match a primitive by accident.
    if (code < 0x40 || code > 0x7f) return std::nullopt;
    return by_code(kPrimitives, uint8_t(code));
}

// Decodes one component, holding the state that outlives a single read: the nesting depth, the
// `implements` attribute of the last extern name and the core types seen so far. `component`
// checks the header and splits the input into sections, `section` picks the item reader for each,
// and the item readers build on the small ones for names, sorts and value types. A nested
// component gets a new `Decoder` one level deeper, so its core type indices start from zero. After
// an error the object must not be used again, since the depth is not restored on that path.
class Decoder {
  public:
    explicit Decoder(int depth) : depth_(depth) {}

    Result<std::shared_ptr<Component>> component(ByteReader& in);

  private:
    // Copies the text into an owned string, so names in the decoded component do not depend on the
    // reader.
    Result<std::string> name(ByteReader& in) {
        PH_TRY(text, in.name());
        return std::string(text);
    }

    // nameattributes: the name, with its attributes decoded and ignored.
    Result<std::string> extern_name(ByteReader& in) {
        // Discriminants 0x00 and 0x01 are treated alike, a bare name. Only 0x02 is followed by a
        // vector of attributes after the name.
        const size_t at = in.offset();
        PH_TRY(form, in.u8());
        if (form > 2)
            return fail_at(at, fmt::format("invalid extern name discriminant 0x{:02x}", form));
        PH_TRY(text, name(in));
        // Cleared for each name, before the attributes are looked at, so a name without the
        // attribute cannot inherit the value of an earlier one. Callers that want the value must
        // copy `last_implements_` before the next call to `extern_name`.
        last_implements_.reset();
        if (form == 2) {
            // An attribute takes at least two bytes, its kind and the length of its text.
            PH_TRY(n, in.count(2));
            // Indexed by the attribute kind, which the check below keeps to 0, 1 or 2 before it is
            // used as an index here or into `kinds`.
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
                // The text is read for each attribute kind, even those that are then dropped,
                // because the reader has to move past it to reach the next attribute.
                PH_TRY(value, name(in));
                if (kind == 0) last_implements_ = std::move(value);
            }
        }
        return text;
    }

    // One signed number covers both cases: negative values are primitives and the others are type
    // indices. Thus the byte 0x73 reads as -13 and means `String`, while 0x05 reads as 5 and means
    // type index 5. The index is not checked against the types defined so far.
    Result<ValTypeRef> valtype(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.s33());
        if (code < 0) {
            auto prim = primitive_of(code);
            // Values from -0x40 to -1 fit in one byte, so the message shows that byte: -8 + 0x80
            // would print as 0x78. Anything lower took several bytes and is printed as the number
            // itself.
            if (!prim && code >= -0x40)
                return fail_at(at, fmt::format("invalid value type 0x{:02x}", uint8_t(code + 0x80)));
            if (!prim) return fail_at(at, fmt::format("invalid value type {}", code));
            return ValTypeRef{prim, 0};
        }
        // Guards the narrowing to `uint32_t` below.
        if (code > UINT32_MAX) return fail_at(at, "type index too large");
        return ValTypeRef{std::nullopt, uint32_t(code)};
    }

    // A presence byte, then the type only when that byte is 1. The outer `Result` carries a
    // decoding error and the inner optional carries absence, so an absent type is a success.
    Result<std::optional<ValTypeRef>> optional_valtype(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(present, in.u8());
        if (present == 0) return std::optional<ValTypeRef>();
        if (present != 1) return fail_at(at, "invalid optional value type");
        PH_TRY(t, valtype(in));
        return std::optional<ValTypeRef>(t);
    }

    Result<std::vector<LabelType>> label_types(ByteReader& in) {
        // Two bytes is the minimum for a pair: an empty label's length byte and a one-byte type.
        // Used for both record fields and function parameters; duplicate or empty labels are not
        // looked for here.
        return read_vector(in, 2, [&]() -> Result<LabelType> {
            PH_TRY(label, name(in));
            PH_TRY(t, valtype(in));
            return LabelType{std::move(label), t};
        });
    }

    Result<std::vector<std::string>> labels(ByteReader& in) {
        // One byte an item, the length of an empty label.
        return read_vector(in, 1, [&] { return name(in); });
    }

    // A label, an optional payload type and a trailing refinement byte, which is where the
    // three-byte minimum in the variant case of `defvaltype` comes from.
    Result<CaseDef> case_def(ByteReader& in) {
        CaseDef c;
        PH_TRY(label, name(in));
        c.label = std::move(label);
        PH_TRY(payload, optional_valtype(in));
        c.type = payload;
        const size_t refines_at = in.offset();
        // The byte is always present, even though only zero is accepted. Leaving it unread would
        // shift the next case by one byte.
        PH_TRY(refines, in.u8());
        if (refines != 0) return fail_at(refines_at, "variant case refinement is not supported");
        return c;
    }

    // Takes the opcode already consumed by `type`, which had to read it to rule out function,
    // component, instance and resource types. Nested value types are references to primitives or
    // indices, so this method does not recurse.
    Result<DefValType> defvaltype(ByteReader& in, uint8_t code) {
        // Steps back over the opcode the caller has read, so the error for an unknown one points
        // at it.
        const size_t at = in.offset() - 1;
        DefValType t;
        // Must run before the switch, since the switch has no cases for primitives and would
        // reject them as invalid opcodes.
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
                PH_TRY(cases, read_vector(in, 3, [&] { return case_def(in); }));
                t.cases = std::move(cases);
                return t;
            }
            case 0x70:
            // 0x70 is a list of any length and 0x67 one of fixed length, whose length follows the
            // element type. `length` being set is what tells the two apart afterwards.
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
                PH_TRY(elements, read_vector(in, 1, [&] { return valtype(in); }));
                t.tuple = std::move(elements);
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
                // Both sides are always encoded, each with its own presence byte, and in this
                // order. A result with neither side is the bytes 0x6a 0x00 0x00.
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
                // The element is optional here, unlike for lists and options, so a stream or
                // future may carry no payload type.
                PH_TRY(element, optional_valtype(in));
                t.element = element;
                return t;
            }
            case 0x63: {
                // A map is kept as a list whose `element` is the value type, with the key beside
                // it in `map_key`. Code that handles lists has to check `is_map`, or it will take
                // the map for a plain list of its values.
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

    // Describes an import or export by its kind and, in most forms, an index into the matching
    // index space. It reads no extern name, so `last_implements_` still belongs to the name read
    // before it.
    Result<ExternDesc> extern_desc(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(kind, in.u8());
        ExternDesc d;
        switch (kind) {
            case 0x00: {
                const size_t sort_at = in.offset();
                PH_TRY(sort, in.u8());
                // The core form has a sort byte of its own, and 0x11 (a module) is the only one
                // accepted, so a module import begins 0x00 0x11 and then gives the index.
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
                // True means the bound names a type directly, so the value type still has to be
                // read. On false, `bound` has already stored the index of the value it equals in
                // `d.index`.
                PH_TRY(value_type, bound(in, d, "value"));
                if (value_type) {
                    PH_TRY(t, valtype(in));
                    d.value_type = t;
                }
                return d;
            }
            case 0x03: {
                d.kind = ExternKind::Type;
                // The two forms are an equality with the type at `d.index`, or a fresh resource
                // type. The second has no further bytes, so the flag is kept as it is.
                PH_TRY(sub_resource, bound(in, d, "type"));
                d.sub_resource = sub_resource;
                return d;
            }
            default:
                return fail_at(at, fmt::format("invalid extern type 0x{:02x}", kind));
        }
    }

    // A value or type bound: 0x00 and the index of what it equals (false), or 0x01 for the
    // other form, which the caller reads (true).
    Result<bool> bound(ByteReader& in, ExternDesc& d, std::string_view what) {
        const size_t at = in.offset();
        PH_TRY(form, in.u8());
        if (form == 0x01) return true;
        if (form != 0x00) return fail_at(at, fmt::format("invalid {} bound", what));
        PH_TRY(index, in.u32());
        d.index = index;
        return false;
    }

    Result<Sort> sort(ByteReader& in) {
        // Looks ahead because core sorts take two bytes and the others one. 0x00 0x11 is a core
        // module, while 0x01 alone is a component function. The prefix has to be skipped before
        // `core_sort` reads the second byte.
        if (in.peek() == uint8_t(0x00)) {
            PH_TRY_VOID(in.skip(1));
            return core_sort(in);
        }
        return read_coded(in, kSorts, "sort");
    }

    // Called directly where only core sorts can occur, as in a core instance's inline exports,
    // which carry no 0x00 prefix.
    Result<Sort> core_sort(ByteReader& in) { return read_coded(in, kCoreSorts, "core sort"); }

    Result<SortIdx> sort_idx(ByteReader& in) {
        PH_TRY(s, sort(in));
        PH_TRY(index, in.u32());
        return SortIdx{s, index};
    }

    // The sort comes first and the kind of alias after it. Indices are stored as read; neither the
    // instance nor the outer scope is resolved here.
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
                // The count says how many scopes outward to go, with 0 for the current one, and
                // the index selects an item there.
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
        return read_coded(in, kCoreValTypes, "core value type");
    }

    // Reads what follows the 0x60 byte, which `core_type` has consumed already, either directly or
    // inside a subtype wrapper.
    Result<wasm::FuncType> core_functype_body(ByteReader& in) {
        wasm::FuncType f;
        PH_TRY(params, read_vector(in, 1, [&] { return core_valtype(in); }));
        PH_TRY(results, read_vector(in, 1, [&] { return core_valtype(in); }));
        f.params = std::move(params);
        f.results = std::move(results);
        return f;
    }

    // The flag byte is a bit set: 1 means a maximum follows, 2 means shared and 4 means the bounds
    // are 64-bit. Flags of 0x05, for example, are followed by two u64 values. `shared` may be null
    // when the caller has nowhere to keep that bit.
    Result<wasm::Limits> limits(ByteReader& in, bool* shared) {
        const size_t at = in.offset();
        PH_TRY(flags, in.u8());
        // Three bits are defined, so 7 is the highest valid value.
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
                    // Tags carry an attribute byte before the type index. It is consumed to reach
                    // the index and its value is dropped.
                    PH_TRY(attr, in.u8());
                    (void)attr;
                }
                const size_t index_at = in.offset();
                PH_TRY(index, in.u32());
                // The check protects the lookup in `types` just below. Only types declared or
                // aliased earlier in the same module type are in that vector, so a forward
                // reference fails here.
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
                // Checked before the conversion to `bool`, which would turn any other nonzero byte
                // into true.
                if (mut > 1) return fail_at(mut_at, "malformed mutability");
                e.global.mutable_ = mut;
                return e;
            }
            default:
                return fail_at(at, "malformed import kind");
        }
    }

    // `in_module_type` is set for a type declared within a module type. There 0x50 no longer opens
    // a module type, so module types cannot nest, this method recurses one level at most, and a
    // successful result is a function type.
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
            // The module type's own type space, filled in declaration order by type declarations
            // and outer aliases. `core_extern` resolves function and tag indices against it, so
            // both kinds of declaration must add exactly one entry.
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
                        // `inner` can be used as a function type without a test, since passing
                        // true above leaves no other kind that succeeds. It goes both into the
                        // declaration and into `local`, so later imports and exports can refer to
                        // it.
                        d.type = inner->func;
                        local.push_back(inner->func);
                        break;
                    }
                    case 0x02: {
                        d.kind = CoreModuleDecl::Kind::Alias;
                        PH_TRY(sort, in.u8());
                        PH_TRY(outer, in.u8());
                        // Only core types (0x10) can be aliased into a module type, and only by an
                        // outer alias (0x01).
                        if (sort != 0x10 || outer != 0x01)
                            return fail_at(decl_at, "invalid module type alias");
                        PH_TRY(count, in.u32());
                        PH_TRY(index, in.u32());
                        d.outer_count = count;
                        d.outer_index = index;
                        // A count of 1 steps out of the module type to the types held in
                        // `core_types_`. The bounds test has to come before the kind test, which
                        // indexes the vector. The kind test also turns away the placeholders that
                        // `section` stores for aliases it could not resolve.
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
            // Moves past the 0x50 seen by `peek`, so both spellings continue at the supertype
            // count. 0x4f 0x00 0x60 and 0x00 0x50 0x00 0x60 lead to the same function type.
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
            // Points at whichever part ruled the type out: the supertype count if it is not zero,
            // otherwise the form of the inner type.
            return fail_at(supers ? supers_at : inner_at,
                           "garbage-collected core types are not supported");
        }
        // These are known forms that are not handled, so they get their own message and not the
        // one for an invalid byte. 0x50 reaches this point only inside a module type, and 0x00
        // only when no 0x50 follows it.
        if (form == 0x4e || form == 0x50 || form == 0x5e || form == 0x5f || form == 0x00) {
            return fail_at(at, "garbage-collected core types are not supported");
        }
        return fail_at(at, fmt::format("invalid core type form 0x{:02x}", form));
    }

    // Reads the body of a component or instance type. `type` and this method call each other for
    // nested types, and the depth check here is what ends that recursion.
    Result<std::vector<Decl>> decls(ByteReader& in, bool component_type) {
        // Uses `>=` because the level is entered by the increment below, whereas `component` tests
        // a depth that already counts itself. Both therefore allow a depth of 32 and reject 33.
        if (depth_ >= kMaxNesting) return fail(in, "type declarations nested too deeply");
        ++depth_;
        PH_TRY(n, in.count(2));
        std::vector<Decl> out;
        // Reserving by a number from the input is acceptable because `count(2)` has already
        // bounded it by the bytes left.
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
                    // Imports and exports share one layout, so only the kind byte separates them.
                    // An instance type describes what is provided and may hold exports only.
                    if (kind == 0x03 && !component_type)
                        return fail_at(at, "imports are not allowed in an instance type");
                    d.kind = kind == 0x03 ? Decl::Kind::Import : Decl::Kind::Export;
                    PH_TRY(n2, extern_name(in));
                    PH_TRY(desc, extern_desc(in));
                    d.name = std::move(n2);
                    // Copied while it still belongs to this name; the next declaration with a name
                    // will overwrite it.
                    d.implements = last_implements_;
                    d.desc = desc;
                    break;
                }
                default:
                    return fail_at(at, fmt::format("invalid type declaration 0x{:02x}", kind));
            }
            out.push_back(std::move(d));
        }
        // Leaves the level on success. The error returns above skip this, which does no harm
        // because an error ends the whole decode.
        --depth_;
        return out;
    }

    // Reads the opcode and handles the types that are not value types; the rest go to
    // `defvaltype`. An opcode neither of them knows is reported there.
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
                // The result list is 0x00 and a type, or 0x01 0x00 for no result. The second byte
                // of the latter counts named results, and only zero is accepted. `result` stays
                // unset in that case.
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
                // The flag tells `decls` whether imports are allowed, which is so for component
                // types only.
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
                // Only 0 and 1 are valid. A destructor's function index follows the 1, and `dtor`
                // stays unset after a 0, so index 0 remains distinct from having no destructor.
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
        // One byte is the minimum because some options, such as the string encodings and async,
        // are a bare code.
        PH_TRY(n, in.count(1));
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = in.offset();
            PH_TRY(code, in.u8());
            // Called before the option's operand is read, so a repeat is reported at its code. It
            // returns a `Result` so that `PH_TRY_VOID` can leave `options` from the switch.
            auto twice = [&](bool present) -> Result<void> {
                if (present) return fail_at(at, "canonical option given twice");
                return {};
            };
            switch (code) {
                case 0x00:
                case 0x01:
                case 0x02:
                    // The three encodings share one field, so a second one conflicts whether or
                    // not it is the same as the first.
                    if (o.encoding)
                        return fail_at(at, "canonical encoding option conflicts with another");
                    // The cast relies on the enumerators of `StringEncoding` having the values 0,
                    // 1 and 2 in the order of these option codes.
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

    // Strict about its range: a byte other than 0 or 1 is an error and is not taken as true.
    Result<bool> flag(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(b, in.u8());
        if (b > 1) return fail_at(at, "invalid flag byte");
        return b == 1;
    }

    // Driven by the table: the opcode selects a row and `canon_operand` fills `c` from each
    // operand in turn. For the opcode 0x0f that means a type index, then the options, then two
    // empty slots that read nothing. Supporting an opcode built from existing operands takes only
    // a new row.
    Result<Canon> canon(ByteReader& in) {
        const size_t at = in.offset();
        PH_TRY(code, in.u8());
        const CanonForm* form = canon_form(code);
        if (!form)
            return fail_at(at, fmt::format("invalid canonical function opcode 0x{:02x}", code));
        Canon c;
        c.kind = form->kind;
        for (CanonOperand operand : form->operands)
            PH_TRY_VOID(canon_operand(in, operand, c));
        return c;
    }

    // Each operand kind writes to a fixed field of `c`, so a row should not list the same kind
    // twice; the later value would replace the earlier one. Fields the opcode does not use keep
    // their defaults.
    Result<void> canon_operand(ByteReader& in, CanonOperand operand, Canon& c) {
        auto u32_into = [&](uint32_t& into) -> Result<void> {
            PH_TRY(v, in.u32());
            into = v;
            return {};
        };
        switch (operand) {
            case CanonOperand::None:
                return {};
            case CanonOperand::FuncSort: {
                const size_t zero_at = in.offset();
                PH_TRY(zero, in.u8());
                if (zero != 0) return fail_at(zero_at, "invalid canonical function sort");
                return {};
            }
            case CanonOperand::Func:
                return u32_into(c.func);
            case CanonOperand::Type:
                return u32_into(c.type);
            case CanonOperand::Table:
                return u32_into(c.table);
            case CanonOperand::Memory:
                return u32_into(c.memory);
            case CanonOperand::Immediate:
                return u32_into(c.immediate);
            case CanonOperand::Options: {
                PH_TRY(o, options(in));
                c.options = std::move(o);
                return {};
            }
            case CanonOperand::Flag: {
                PH_TRY(f, flag(in));
                c.flag = f;
                return {};
            }
            case CanonOperand::FlagSet:
                // Consumes no input. Reading a byte here would swallow the start of the type index
                // that follows in the 0x07 form.
                c.flag = true;
                return {};
            case CanonOperand::CoreType: {
                PH_TRY(t, core_valtype(in));
                c.core_type = t;
                return {};
            }
            case CanonOperand::ResultList: {
                const size_t form_at = in.offset();
                PH_TRY(form, in.u8());
                if (form == 0x00) {
                    PH_TRY(r, valtype(in));
                    c.result = r;
                    // Set only for the form with a type. The other form, 0x01 0x00, is valid too
                    // and means the task returns nothing.
                    c.has_result_list = true;
                } else if (form == 0x01) {
                    PH_TRY(zero, in.u8());
                    if (zero != 0) return fail_at(form_at, "named results are not supported");
                } else {
                    return fail_at(form_at, "invalid task.return result list");
                }
                return {};
            }
        }
        return {};
    }

    Result<CoreInstanceDef> core_instance(ByteReader& in) {
        return instance_def(
            in, &CoreInstanceDef::module, 2, "core instance",
            [&]() -> Result<CoreInstanceDef::Arg> {
                PH_TRY(arg_name, name(in));
                const size_t sort_at = in.offset();
                PH_TRY(sort, in.u8());
                // Arguments to a core module are always core instances, so the sort is checked and
                // dropped, and only the index is kept.
                if (sort != 0x12)
                    return fail_at(sort_at, "core instantiation argument is not an instance");
                PH_TRY(index, in.u32());
                return CoreInstanceDef::Arg{std::move(arg_name), index};
            },
            [&]() -> Result<CoreInstanceDef::InlineExport> {
                PH_TRY(export_name, name(in));
                PH_TRY(sort, core_sort(in));
                PH_TRY(index, in.u32());
                return CoreInstanceDef::InlineExport{std::move(export_name), {sort, index}};
            });
    }

    Result<InstanceDef> instance(ByteReader& in) {
        return instance_def(
            in, &InstanceDef::component, 3, "instance",
            [&]() -> Result<InstanceDef::Arg> {
                PH_TRY(arg_name, name(in));
                PH_TRY(item, sort_idx(in));
                // Arguments are matched by plain names, read with `name`, and so have no
                // `implements` value. The inline exports below use `extern_name` and take its
                // attribute along.
                return InstanceDef::Arg{std::move(arg_name), item, std::nullopt};
            },
            [&]() -> Result<InstanceDef::Arg> {
                PH_TRY(export_name, extern_name(in));
                PH_TRY(item, sort_idx(in));
                return InstanceDef::Arg{std::move(export_name), item, last_implements_};
            });
    }

    // `id` selects how `body` is read, and `body` covers exactly one section. `section_at` is the
    // offset of the section's header, used for errors about the section itself.
    Result<void> section(ByteReader& body, uint8_t id, size_t section_at, Component& c);

    // Levels of components and type declarators around the current position. It is the starting
    // depth plus one for each `decls` call in progress.
    int depth_;
    std::optional<std::string> last_implements_;  // of the extern name read last
    // The core types defined so far (sections and outer aliases of core types), for the
    // outer aliases inside module types.
    std::vector<std::shared_ptr<const CoreTypeDef>> core_types_;
};

Result<std::shared_ptr<Component>> Decoder::component(ByteReader& in) {
    // A nested decoder starts one deeper than its parent, so the check is made on entry, before
    // any of the nested input is read.
    if (depth_ > kMaxNesting) return fail(in, "components nested too deeply");
    const size_t start = in.offset();
    PH_TRY(magic, in.fixed_u32());
    // The bytes 00 61 73 6d, a zero and "asm", read as a little-endian number. Core modules begin
    // the same way and are told apart by the next word.
    if (magic != 0x6d736100) return fail_at(start, "magic header not detected");
    const size_t version_at = in.offset();
    PH_TRY(version, in.fixed_u32());
    // The version word has two halves. The bytes 0d 00 01 00 read as 0x0001000d, giving version
    // 0x0d and layer 1. A core module has 01 00 00 00, version 1 and layer 0.
    const uint16_t v = uint16_t(version & 0xffff), layer = uint16_t(version >> 16);
    // Tested before the general layer check, which would also reject a core module but with a less
    // helpful message.
    if (layer == 0 && v == 1) return fail_at(version_at, "a core module, not a component");
    // The layer sits in the upper half of the word, two bytes after the version, hence the shifted
    // offset.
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
        // `sub` gives a reader limited to this section, so an item reader that runs too far fails
        // there and cannot eat into the next section.
        PH_TRY(body, in.sub(size));
        PH_TRY_VOID(section(body, id, section_at, *c));
    }
    return c;
}

Result<void> Decoder::section(ByteReader& body, uint8_t id, size_t section_at, Component& c) {
    // Starts at the section header. Sections that hold a single core module or component leave it
    // there, while `items` moves it to each item in turn.
    size_t item_at = section_at;
    // Appends `item` to `list` as the next definition of `kind`, at the item's offset.
    auto keep = [&](Definition::Kind kind, auto& list, auto item) {
        // The definition is recorded before the item is appended, so `list.size()` is still the
        // index the item is about to get. `definitions` keeps the order across kinds, which the
        // separate lists lose.
        c.definitions.push_back({kind, uint32_t(list.size()), item_at});
        list.push_back(std::move(item));
    };
    // The section's items, each at least `min_bytes` long, read by `read` into `list`.
    auto items = [&](size_t min_bytes, Definition::Kind kind, auto& list, auto read) {
        return each(body, min_bytes, [&]() -> Result<void> {
            // Saved before the read, so the definition recorded by `keep` points at the item's
            // first byte.
            item_at = body.offset();
            PH_TRY(item, read());
            keep(kind, list, std::move(item));
            return {};
        });
    };
    switch (id) {
        case 0: {
            // A custom section: the name has to be well formed and the rest is ignored. Returning
            // here skips the check for leftover bytes, which such a section may well have.
            PH_TRY(n, body.name());
            (void)n;
            return {};
        }
        case 1: {
            CoreModule m;
            // Taken while the reader still stands at the module's first byte. It is also handed to
            // `read_module_info` together with the bytes.
            m.offset = body.offset();
            m.bytes = body.rest();
            PH_TRY(info, wasm::read_module_info(m.bytes, m.offset));
            m.info = std::move(info);
            keep(Definition::Kind::CoreModule, c.modules, std::move(m));
            return {};
        }
        case 2:
            PH_TRY_VOID(items(2, Definition::Kind::CoreInstance, c.core_instances,
                              [&] { return core_instance(body); }));
            break;
        case 3:
            PH_TRY_VOID(items(1, Definition::Kind::CoreType, c.core_types,
                              [&]() -> Result<std::shared_ptr<const CoreTypeDef>> {
                                  PH_TRY(t, core_type(body, false));
                                  // Added as soon as it is read, so a later module type in the
                                  // same section can alias it. `core_types_` is separate from
                                  // `c.core_types` because it also has entries for outer aliases.
                                  core_types_.push_back(t);
                                  return t;
                              }));
            break;
        case 4: {
            // A new decoder keeps the inner component's core types and last name apart from this
            // one's. `component` reads until `body` is used up, so no check for leftover bytes is
            // needed afterwards.
            Decoder nested(depth_ + 1);
            PH_TRY(inner, nested.component(body));
            keep(Definition::Kind::Component, c.components, std::move(inner));
            return {};
        }
        case 5:
            PH_TRY_VOID(
                items(2, Definition::Kind::Instance, c.instances, [&] { return instance(body); }));
            break;
        case 6:
            PH_TRY_VOID(items(3, Definition::Kind::Alias, c.aliases, [&]() -> Result<Alias> {
                PH_TRY(a, alias(body));
                if (a.sort == Sort::CoreType && a.kind == Alias::Kind::Outer) {
                    // Outer core types resolve where the decoder sees them only in this
                    // component; others stay unresolved for module-type aliases.
                    core_types_.push_back(a.outer_count == 0 && a.outer_index < core_types_.size()
                                              ? core_types_[a.outer_index]
                                              : std::make_shared<CoreTypeDef>(CoreTypeDef{
                                                    CoreTypeDef::Kind::Module, {}, {}}));
                }
                return a;
            }));
            break;
        case 7:
            PH_TRY_VOID(items(1, Definition::Kind::Type, c.types, [&] { return type(body); }));
            break;
        case 8:
            PH_TRY_VOID(items(1, Definition::Kind::Canon, c.canons, [&] { return canon(body); }));
            break;
        case 9: {
            Start s;
            PH_TRY(f, body.u32());
            s.func = f;
            // Arguments are value indices of at least one byte each. They are read with `each` and
            // not `items`, because the whole section makes one definition.
            PH_TRY_VOID(each(body, 1, [&]() -> Result<void> {
                item_at = body.offset();
                PH_TRY(v, body.u32());
                s.args.push_back(v);
                return {};
            }));
            PH_TRY(r, body.u32());
            s.results = r;
            keep(Definition::Kind::Start, c.starts, std::move(s));
            break;
        }
        case 10:
            PH_TRY_VOID(items(3, Definition::Kind::Import, c.imports, [&]() -> Result<Import> {
                PH_TRY(import_name, extern_name(body));
                PH_TRY(desc, extern_desc(body));
                // `last_implements_` can be read after the description, since `extern_desc` does
                // not touch it.
                return Import{std::move(import_name), desc, last_implements_};
            }));
            break;
        case 11:
            PH_TRY_VOID(items(4, Definition::Kind::Export, c.exports, [&]() -> Result<Export> {
                Export e;
                PH_TRY(export_name, extern_name(body));
                e.name = std::move(export_name);
                e.implements = last_implements_;
                PH_TRY(item, sort_idx(body));
                e.item = item;
                // The flag says whether the export states a type of its own. Without one, `desc`
                // stays unset and the type is that of the exported item.
                PH_TRY(ascribed, flag(body));
                if (ascribed) {
                    PH_TRY(desc, extern_desc(body));
                    e.desc = desc;
                }
                return e;
            }));
            break;
        case 12:
            PH_TRY_VOID(each(body, 2, [&]() -> Result<void> {
                item_at = body.offset();
                PH_TRY(t, valtype(body));
                (void)t;
                PH_TRY(len, body.u32());
                // The encoded value is passed over by its length and not decoded. `skip` keeps the
                // reader in step for the next value.
                PH_TRY_VOID(body.skip(len));
                // There is no list for values, so the counter supplies the index: the
                // post-increment gives the first value 0 and leaves `c.values` as the total.
                c.definitions.push_back({Definition::Kind::Value, c.values++, item_at});
                return {};
            }));
            break;
        default:
            return fail_at(section_at, fmt::format("invalid section id {}", id));
    }
    // Catches a section whose size says more than its items use, for example a size of 5 around
    // items that take 4 bytes. Sections 0, 1 and 4 have returned before this point.
    if (!body.at_end()) return fail(body, "section size mismatch: unexpected bytes at the end");
    return {};
}

}  // namespace

// Returns string literals, so the pointers stay valid for the life of the program and must not be
// freed.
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
    // Reached only by a value that is not one of the enumerators above. Leaving out a `default`
    // lets the compiler warn when a new sort has no name yet.
    return "?";
}

// The outermost component is at depth 0. The result is either a complete component or the first
// error met; a partly filled one is never handed out.
std::expected<std::shared_ptr<Component>, Error> decode_component(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    Decoder decoder(0);
    return decoder.component(in);
}

}  // namespace orvane::plugin_host::component
