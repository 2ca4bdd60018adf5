#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "orvane/plugin_host/error.hpp"

namespace orvane::plugin_host::wasm {

// The value types of core WebAssembly that the host deals in.
enum class ValType : uint8_t { I32, I64, F32, F64, V128, FuncRef, ExternRef };

const char* to_string(ValType type);
std::ostream& operator<<(std::ostream& out, ValType type);

struct FuncType {
    std::vector<ValType> params;
    std::vector<ValType> results;

    bool operator==(const FuncType&) const = default;
    std::string to_string() const;  // "(i32, i64) -> (f32)"
};

struct Limits {
    uint64_t min = 0;
    std::optional<uint64_t> max;
    bool operator==(const Limits&) const = default;
};

struct TableType {
    ValType element = ValType::FuncRef;
    Limits limits;
    bool operator==(const TableType&) const = default;
};

struct MemoryType {
    Limits limits;  // in 64 KiB pages
    bool shared = false;
    bool memory64 = false;
    bool operator==(const MemoryType&) const = default;
};

struct GlobalType {
    ValType type = ValType::I32;
    bool mutable_ = false;
    bool operator==(const GlobalType&) const = default;
};

enum class ExternKind : uint8_t { Func, Table, Memory, Global, Tag };

const char* to_string(ExternKind kind);

// The type of an import or export: the member that matches `kind` is the one in use.
struct ExternType {
    ExternKind kind = ExternKind::Func;
    FuncType func;
    TableType table;
    MemoryType memory;
    GlobalType global;
};

struct ImportType {
    std::string module;
    std::string name;
    ExternType type;
};

struct ExportType {
    std::string name;
    ExternType type;
};

// What the host knows of a core module without compiling it: its function types,
// imports and exports.
struct ModuleInfo {
    std::vector<FuncType> types;
    std::vector<ImportType> imports;
    std::vector<ExportType> exports;
};

// Reads the type, import and export sections of a core module (and what typing its
// exports needs of the others); the code is left to the engine's validation. Every byte
// is untrusted: failures name their offset, counted from `base`.
std::expected<ModuleInfo, Error> read_module_info(std::span<const uint8_t> bytes, size_t base = 0);

}  // namespace orvane::plugin_host::wasm
