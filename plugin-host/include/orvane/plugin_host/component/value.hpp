#pragma once

// Component-model values and their types, as the host holds them between lifting and
// lowering.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::plugin_host::component {

enum class TypeKind : uint8_t {
    Bool,
    S8,
    U8,
    S16,
    U16,
    S32,
    U32,
    S64,
    U64,
    F32,
    F64,
    Char,
    String,
    ErrorContext,
    List,
    Record,
    Tuple,
    Variant,
    Enum,
    Option,
    Result,
    Flags,
    Own,
    Borrow,
    Stream,
    Future,
};

const char* to_string(TypeKind kind);

struct ValueType;
using TypeRef = std::shared_ptr<const ValueType>;
struct ResourceType;

struct Field {
    std::string name;
    TypeRef type;
};

struct Case {
    std::string name;
    TypeRef type;  // null: the case has no payload
};

// What the canonical ABI works out once per type and needs on every call: the memory
// layout and the number of flat values. Filled on first use; a copy starts empty, since
// copies are made to be changed.
struct AbiCache {
    AbiCache() = default;
    AbiCache(const AbiCache&) noexcept {}
    AbiCache& operator=(const AbiCache&) noexcept {
        layout.store(0, std::memory_order_relaxed);
        flat_size.store(0, std::memory_order_relaxed);
        return *this;
    }
    mutable std::atomic<uint64_t> layout{0};     // size << 8 | align; 0: not known yet
    mutable std::atomic<uint32_t> flat_size{0};  // flat values + 1; 0: not known yet
};

// A value type. Named types (records, variants, enums, flags) keep their WIT name for
// messages; structural comparison ignores it.
struct ValueType {
    TypeKind kind = TypeKind::Bool;
    std::string name;
    std::vector<Field> fields;        // record
    std::vector<Case> cases;          // variant
    std::vector<std::string> labels;  // enum cases, flag names
    std::vector<TypeRef> elements;    // tuple
    TypeRef element;                  // list, option, stream, future (null: no element)
    TypeRef ok, err;                  // result (null: none)
    std::optional<uint32_t> length;   // fixed-length list
    std::string resource;             // own, borrow: "interface#resource"
    // own, borrow of an instantiated component: the resource type itself (its name above).
    std::shared_ptr<const ResourceType> rt;
    AbiCache abi;

    static TypeRef primitive(TypeKind kind);
    static TypeRef list(TypeRef element);
    static TypeRef option(TypeRef element);
    static TypeRef result(TypeRef ok, TypeRef err);
    static TypeRef tuple(std::vector<TypeRef> elements);
    static TypeRef record(std::string name, std::vector<Field> fields);
    static TypeRef variant(std::string name, std::vector<Case> cases);
    static TypeRef enumeration(std::string name, std::vector<std::string> cases);
    static TypeRef flags(std::string name, std::vector<std::string> names);
    static TypeRef own(std::string resource);
    static TypeRef borrow(std::string resource);
    static TypeRef stream(TypeRef element);
    static TypeRef future(TypeRef element);

    // WIT-like text: "record datetime { seconds: s64, nanoseconds: u32 }".
    std::string to_string() const;
};

// The same shape: kinds, field names and order, case names, order and payloads, enum
// and flag names; the names of the types themselves are not compared. Resources compare
// by their resource name.
bool same_structure(const ValueType& a, const ValueType& b);

// A value. Which members are in use follows `kind`:
//   bool, integers, char: `bits` (signed values sign-extended to 64 bits);
//   f32, f64: `bits` holds the IEEE bit pattern (NaN payloads survive);
//   string: `text`;
//   list, record, tuple: `items`;
//   variant, option, result: `bits` is the case index (option: 0 none, 1 some; result:
//     0 ok, 1 err) and `items` the payload, if any;
//   enum: `bits` is the case index;
//   flags: `flag_words`, 32 flags to a word, unknown bits kept;
//   own, borrow, stream, future, error-context: `bits` is the handle.
struct Val {
    TypeKind kind = TypeKind::Bool;
    uint64_t bits = 0;
    std::string text;
    std::vector<Val> items;
    std::vector<uint32_t> flag_words;

    static Val boolean(bool v);
    static Val s8(int8_t v);
    static Val u8(uint8_t v);
    static Val s16(int16_t v);
    static Val u16(uint16_t v);
    static Val s32(int32_t v);
    static Val u32(uint32_t v);
    static Val s64(int64_t v);
    static Val u64(uint64_t v);
    static Val f32(float v);
    static Val f64(double v);
    static Val character(char32_t v);
    static Val string(std::string v);
    static Val list(std::vector<Val> items);
    static Val record(std::vector<Val> fields);
    static Val tuple(std::vector<Val> items);
    static Val variant(uint32_t case_index, std::optional<Val> payload);
    static Val enumeration(uint32_t case_index);
    static Val option(std::optional<Val> payload);
    static Val ok(std::optional<Val> payload);
    static Val err(std::optional<Val> payload);
    static Val flags(std::vector<uint32_t> words);
    static Val handle(TypeKind kind, uint32_t handle);

    bool as_bool() const { return bits != 0; }
    int64_t as_signed() const { return int64_t(bits); }
    uint64_t as_unsigned() const { return bits; }
    float as_f32() const;
    double as_f64() const;
    char32_t as_char() const { return char32_t(bits); }
    uint32_t case_index() const { return uint32_t(bits); }
    const Val* payload() const { return items.empty() ? nullptr : &items[0]; }
    uint32_t as_handle() const { return uint32_t(bits); }

    bool operator==(const Val&) const = default;
    std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const Val& v);
std::ostream& operator<<(std::ostream& out, const ValueType& t);

}  // namespace orvane::plugin_host::component
