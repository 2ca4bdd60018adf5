/*
 * Gives five C++ primitives their interface type and reads them back out of a Val. type() hands
 * out a reference into one shared table, while from_val compares the Val's kind first and reads
 * the payload only when it matches. A mismatch is returned as a shape_error naming the wanted kind
 * and the value received, not thrown, so the record and variant codecs can wrap it with the path
 * to the field that failed.
 */
#include "orvane/plugin_host/wit/codec.hpp"

#include <fmt/format.h>

namespace orvane::plugin_host::wit {

Error shape_error(TypeKind want, const Val& got) {
    return Error(fmt::format("{} expected, got {}", component::to_string(want), got.to_string()));
}

namespace {

// The positions in this table must match the returns in the switch. It is static so that the
// references handed out stay valid after the call; a kind without a case of its own gets the
// String entry.
const TypeRef& primitive(TypeKind kind) {
    static const TypeRef types[] = {
        ValueType::primitive(TypeKind::Bool),   ValueType::primitive(TypeKind::F32),
        ValueType::primitive(TypeKind::F64),    ValueType::primitive(TypeKind::Char),
        ValueType::primitive(TypeKind::String),
    };
    switch (kind) {
        case TypeKind::Bool:
            return types[0];
        case TypeKind::F32:
            return types[1];
        case TypeKind::F64:
            return types[2];
        case TypeKind::Char:
            return types[3];
        default:
            return types[4];
    }
}

}  // namespace

const TypeRef& Wit<bool>::type() {
    return primitive(TypeKind::Bool);
}
std::expected<bool, Error> Wit<bool>::from_val(const Val& v) {
    if (v.kind != TypeKind::Bool) return std::unexpected(shape_error(TypeKind::Bool, v));
    return v.bits != 0;
}

const TypeRef& Wit<float>::type() {
    return primitive(TypeKind::F32);
}
std::expected<float, Error> Wit<float>::from_val(const Val& v) {
    if (v.kind != TypeKind::F32) return std::unexpected(shape_error(TypeKind::F32, v));
    return v.as_f32();
}

const TypeRef& Wit<double>::type() {
    return primitive(TypeKind::F64);
}
std::expected<double, Error> Wit<double>::from_val(const Val& v) {
    if (v.kind != TypeKind::F64) return std::unexpected(shape_error(TypeKind::F64, v));
    return v.as_f64();
}

const TypeRef& Wit<char32_t>::type() {
    return primitive(TypeKind::Char);
}
std::expected<char32_t, Error> Wit<char32_t>::from_val(const Val& v) {
    // Surrogates and values above 0x10ffff are not Unicode scalar values, so 0xdfff is refused
    // while 0xe000 passes. The kind is tested first because bits means something else for other
    // kinds.
    if (v.kind != TypeKind::Char || v.bits > 0x10ffff || (v.bits >= 0xd800 && v.bits <= 0xdfff)) {
        return std::unexpected(shape_error(TypeKind::Char, v));
    }
    return char32_t(v.bits);
}

const TypeRef& Wit<std::string>::type() {
    return primitive(TypeKind::String);
}
std::expected<std::string, Error> Wit<std::string>::from_val(const Val& v) {
    if (v.kind != TypeKind::String) return std::unexpected(shape_error(TypeKind::String, v));
    return v.text;
}

}  // namespace orvane::plugin_host::wit
