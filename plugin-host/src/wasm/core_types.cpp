/*
 * Turns the core WebAssembly types and values into text for people to read, and makes the zero
 * value of a type. The enum switches have no default case, so a compiler can warn when a new
 * enumerator lacks a name. A number outside the enum falls through to "?".
 */
#include "orvane/plugin_host/wasm/core_types.hpp"

#include <fmt/format.h>

#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host::wasm {

const char* to_string(ValType type) {
    switch (type) {
        case ValType::I32:
            return "i32";
        case ValType::I64:
            return "i64";
        case ValType::F32:
            return "f32";
        case ValType::F64:
            return "f64";
        case ValType::V128:
            return "v128";
        case ValType::FuncRef:
            return "funcref";
        case ValType::ExternRef:
            return "externref";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, ValType type) {
    return out << to_string(type);
}

const char* to_string(ExternKind kind) {
    switch (kind) {
        case ExternKind::Func:
            return "function";
        case ExternKind::Table:
            return "table";
        case ExternKind::Memory:
            return "memory";
        case ExternKind::Global:
            return "global";
        case ExternKind::Tag:
            return "tag";
    }
    return "?";
}

std::string FuncType::to_string() const {
    // Two i32 parameters and an i64 result give "(i32, i32) -> (i64)"; an empty list gives "()".
    auto list = [](const std::vector<ValType>& types) {
        std::string out = "(";
        for (size_t i = 0; i < types.size(); ++i) {
            if (i) out += ", ";
            // The wasm:: prefix is needed because the member to_string hides the free functions.
            out += wasm::to_string(types[i]);
        }
        return out + ")";
    };
    return list(params) + " -> " + list(results);
}

Value Value::zero(ValType t) {
    // A zero reference is null_ref, set through from_ref; other types keep the payload of a
    // default Value.
    if (t == ValType::FuncRef || t == ValType::ExternRef) return from_ref(t, null_ref);
    Value v;
    v.type = t;
    return v;
}

std::string Value::to_string() const {
    switch (type) {
        case ValType::I32:
            return fmt::format("i32:{}", i32);
        case ValType::I64:
            return fmt::format("i64:{}", i64);
        case ValType::F32:
            return fmt::format("f32:{}", f32);
        case ValType::F64:
            return fmt::format("f64:{}", f64);
        // Only the type is printed for a vector, not its contents.
        case ValType::V128:
            return "v128";
        case ValType::FuncRef:
        case ValType::ExternRef:
            return ref == null_ref ? fmt::format("{}:null", wasm::to_string(type))
                                   : fmt::format("{}:{}", wasm::to_string(type), ref);
    }
    return "?";
}

}  // namespace orvane::plugin_host::wasm
