#pragma once

// The canonical ABI's value layer: memory layout, flattening, and lifting and lowering of
// every value type between Vals and a guest's linear memory and core values, with strings
// in UTF-8, UTF-16 or Latin-1+UTF-16. Every value read from a guest is checked: bounds,
// alignment, discriminants, char scalar values and the string encoding. Handles go
// through a hook that moves them between handle tables.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "orvane/plugin_host/component/value.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host::component {

struct Layout {
    uint32_t size = 0;
    uint32_t align = 1;
};

Layout layout_of(const ValueType& type);
uint32_t discriminant_size(size_t cases);

// The core types of the flat form, joined across variant cases. A fixed-length list
// stops adding elements once the form is past 4096 types: beyond every limit below, and a
// huge declared length cannot exhaust memory.
std::vector<wasm::ValType> flatten(const ValueType& type);
// flatten(type).size(), worked out once per type.
size_t flat_size(const ValueType& type);

// The most core parameters and results a function passes flat; beyond them, values go
// through memory.
inline constexpr size_t kMaxFlatParams = 16;
inline constexpr size_t kMaxFlatResults = 1;
inline constexpr size_t kMaxFlatAsyncParams = 4;

// The core signature of a lifted or lowered function with these parameters and result
// (null: none).
wasm::FuncType flat_signature(std::span<const Field> params, const ValueType* result, bool lift,
                              bool async, bool callback);

enum class StringEncoding : uint8_t { Utf8, Utf16, Latin1Utf16 };

// Turns a handle (own, borrow, stream, future) from one side into the other's index.
using HandleHook = std::function<std::expected<uint32_t, Error>(const ValueType&, uint32_t)>;

// Where lifted values come from. `host_side`: the values go to the host rather than to
// another component, which only changes the texts of the traps.
struct LiftSource {
    std::span<const uint8_t> memory;
    StringEncoding encoding = StringEncoding::Utf8;
    HandleHook handle;  // none: handles keep their raw index
    bool host_side = false;
};

std::expected<Val, Error> load(const ValueType& type, const LiftSource& from, uint32_t ptr);

// Reads a value of one known type from its memory form straight into a host value, where
// building the Val tree would cost more than the call. It must check exactly what load()
// checks, in the same order, so that a guest sees the same traps either way. Handles it
// does not read: it serves types without them.
class ResultReader {
  public:
    virtual ~ResultReader() = default;
    // `ptr` is already checked for the type's alignment.
    virtual std::expected<void, Error> load_at(const LiftSource& from, uint32_t ptr) = 0;
};
// load() of `type` through `reader`.
std::expected<void, Error> load_into(const ValueType& type, const LiftSource& from, uint32_t ptr,
                                     ResultReader& reader);

// The pieces of load() that typed readers share: a string's text from its pointer and
// length (the string's own checks), and the traps of the fixed-size parts.
std::expected<std::string, Error> load_string_text(const LiftSource& from, uint32_t ptr,
                                                   uint32_t units);
inline constexpr const char* kTrapOutOfBounds = "pointer out of bounds of memory";
inline constexpr const char* kTrapDiscriminant = "invalid variant discriminant";
inline constexpr const char* kTrapUnaligned = "unaligned pointer";
// Lifts one value from flat core values, starting at `next` and moving past them.
std::expected<Val, Error> lift_flat(const ValueType& type, const LiftSource& from,
                                    std::span<const wasm::Value> flat, size_t& next);

// Where lowered values go: the memory as it is now (fetched again after a realloc, which
// may grow it) and the guest's realloc. `host_side`: the values come from the host.
struct LowerTarget {
    std::function<std::span<uint8_t>()> memory;
    std::function<std::expected<uint32_t, Error>(uint32_t old_ptr, uint32_t old_size,
                                                 uint32_t align, uint32_t new_size)>
        realloc;
    StringEncoding encoding = StringEncoding::Utf8;
    HandleHook handle;
    bool host_side = false;
};

// Space for a value of `layout`, from the guest's realloc, checked for alignment and bounds.
std::expected<uint32_t, Error> allocate(LowerTarget& to, Layout layout);

std::expected<void, Error> store(const ValueType& type, const Val& value, LowerTarget& to,
                                 uint32_t ptr);
std::expected<void, Error> lower_flat(const ValueType& type, const Val& value, LowerTarget& to,
                                      std::vector<wasm::Value>& out);

}  // namespace orvane::plugin_host::component
