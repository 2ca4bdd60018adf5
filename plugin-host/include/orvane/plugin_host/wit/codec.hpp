/*
 * Converts between C++ interface values and the generic `Val` tree, choosing the conversion at
 * compile time from the C++ type. Containers recurse: a list, option, result or tuple asks the
 * codec of its element types for their descriptors and values, so supporting a new type at a leaf
 * makes it usable inside all of them. Lowering cannot report failure, while lifting checks kinds
 * and item counts on the way down and hands the first error found back up unchanged. Descriptors
 * are built on first use and then shared, and nothing else is kept between calls.
 */
#pragma once

// Every plug-in interface type T has `Wit<T>`: its component-model type descriptor and the
// conversions to and from `Val`. Lifting and lowering go through these.
//
//   Wit<T>::type()        the descriptor (fields, cases and flags in the interface's order)
//   Wit<T>::to_val(v)     the value as a Val
//   Wit<T>::from_val(v)   back again; fails when the Val does not have the type's shape

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane/plugin_host/component/value.hpp"
#include "orvane/plugin_host/error.hpp"

namespace orvane::plugin_host::wit {

using component::TypeKind;
using component::TypeRef;
using component::Val;
using component::ValueType;

// Declared without a body, so using a type that has no specialisation stops the build instead of
// failing at run time.
template <class T>
struct Wit;

Error shape_error(TypeKind want, const Val& got);

// Handles. A resource tag names the resource: `static constexpr const char* resource`
// is "interface#name".
template <class R>
struct Own {
    uint32_t handle = 0;
    bool operator==(const Own&) const = default;
};
template <class R>
struct Borrow {
    uint32_t handle = 0;
    bool operator==(const Borrow&) const = default;
};
// T may be void for a stream without a payload, because it is only a tag here; the handle stays a
// plain number and copying this struct copies only that number.
template <class T>
struct Stream {
    uint32_t handle = 0;
    bool operator==(const Stream&) const = default;
};
template <class T>
struct Future {
    uint32_t handle = 0;
    bool operator==(const Future&) const = default;
};

// ---- primitives

namespace detail {

// K is part of the codec, not derived from the width, so a U32 value is refused where an S32 is
// expected even though both hold 32 bits.
template <class T, TypeKind K>
struct Integer {
    static const TypeRef& type() {
        // A function-local static: the language makes its first initialisation thread-safe, and
        // later calls return the same descriptor.
        static const TypeRef t = ValueType::primitive(K);
        return t;
    }
    static Val to_val(T v) {
        Val out;
        out.kind = K;
        // Signed values are sign-extended to 64 bits and unsigned ones zero-extended: int8_t -1
        // becomes 0xFFFFFFFFFFFFFFFF, while uint8_t 255 stays 255.
        out.bits = std::is_signed_v<T> ? uint64_t(int64_t(v)) : uint64_t(v);
        return out;
    }
    static std::expected<T, Error> from_val(const Val& v) {
        if (v.kind != K) return std::unexpected(shape_error(K, v));
        // The cast keeps the low bits of T's width, which undoes the extension in to_val: all ones
        // comes back as int8_t -1. Only the kind is checked, not whether the upper bits agree with
        // it.
        return T(v.bits);
    }
};

}  // namespace detail

template <>
struct Wit<bool> {
    static const TypeRef& type();
    static Val to_val(bool v) { return Val::boolean(v); }
    static std::expected<bool, Error> from_val(const Val& v);
};
template <>
struct Wit<int8_t> : detail::Integer<int8_t, TypeKind::S8> {};
template <>
struct Wit<uint8_t> : detail::Integer<uint8_t, TypeKind::U8> {};
template <>
struct Wit<int16_t> : detail::Integer<int16_t, TypeKind::S16> {};
template <>
struct Wit<uint16_t> : detail::Integer<uint16_t, TypeKind::U16> {};
template <>
struct Wit<int32_t> : detail::Integer<int32_t, TypeKind::S32> {};
template <>
struct Wit<uint32_t> : detail::Integer<uint32_t, TypeKind::U32> {};
template <>
struct Wit<int64_t> : detail::Integer<int64_t, TypeKind::S64> {};
template <>
struct Wit<uint64_t> : detail::Integer<uint64_t, TypeKind::U64> {};
template <>
struct Wit<float> {
    static const TypeRef& type();
    static Val to_val(float v) { return Val::f32(v); }
    static std::expected<float, Error> from_val(const Val& v);
};
template <>
struct Wit<double> {
    static const TypeRef& type();
    static Val to_val(double v) { return Val::f64(v); }
    static std::expected<double, Error> from_val(const Val& v);
};
template <>
struct Wit<char32_t> {
    static const TypeRef& type();
    static Val to_val(char32_t v) { return Val::character(v); }
    static std::expected<char32_t, Error> from_val(const Val& v);
};
template <>
struct Wit<std::string> {
    static const TypeRef& type();
    static Val to_val(const std::string& v) { return Val::string(v); }
    static std::expected<std::string, Error> from_val(const Val& v);
};

// ---- generic types

template <class T>
struct Wit<std::vector<T>> {
    static const TypeRef& type() {
        static const TypeRef t = ValueType::list(Wit<T>::type());
        return t;
    }
    static Val to_val(const std::vector<T>& v) {
        std::vector<Val> items;
        items.reserve(v.size());
        for (const T& x : v)
            items.push_back(Wit<T>::to_val(x));
        return Val::list(std::move(items));
    }
    static std::expected<std::vector<T>, Error> from_val(const Val& v) {
        if (v.kind != TypeKind::List) return std::unexpected(shape_error(TypeKind::List, v));
        std::vector<T> out;
        out.reserve(v.items.size());
        // Items are lifted in order and the first failure ends the loop, dropping the elements
        // already converted. An empty list gives an empty vector.
        for (const Val& x : v.items) {
            auto e = Wit<T>::from_val(x);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        }
        return out;
    }
};

template <class T>
struct Wit<std::optional<T>> {
    static const TypeRef& type() {
        static const TypeRef t = ValueType::option(Wit<T>::type());
        return t;
    }
    static Val to_val(const std::optional<T>& v) {
        if (!v) return Val::option(std::nullopt);
        return Val::option(Wit<T>::to_val(*v));
    }
    static std::expected<std::optional<T>, Error> from_val(const Val& v) {
        // `bits` tells whether a value is there and must agree with the items. With bits 1 and no
        // items the last test reads true != false and fails, so items[0] exists once the none case
        // has returned.
        if (v.kind != TypeKind::Option || v.bits > 1 || (v.bits == 1) != (v.items.size() == 1)) {
            return std::unexpected(shape_error(TypeKind::Option, v));
        }
        if (v.bits == 0) return std::optional<T>();
        auto e = Wit<T>::from_val(v.items[0]);
        if (!e) return std::unexpected(e.error());
        return std::optional<T>(std::move(*e));
    }
};

namespace detail {

// Maps a void payload to a null TypeRef. The `if constexpr` is needed because Wit<void> has no
// definition and must not be instantiated.
template <class T>
TypeRef type_or_none() {
    if constexpr (std::is_void_v<T>) {
        return nullptr;
    } else {
        return Wit<T>::type();
    }
}

}  // namespace detail

// result<T, E>; `void` stands for `_`.
template <class T, class E>
struct Wit<std::expected<T, E>> {
    static const TypeRef& type() {
        static const TypeRef t =
            ValueType::result(detail::type_or_none<T>(), detail::type_or_none<E>());
        return t;
    }
    static Val to_val(const std::expected<T, E>& v) {
        // Case ok is written when `v` holds a value, err otherwise. The void sides pass no
        // payload, and their branches are chosen at compile time since there is no value to
        // convert.
        if (v) {
            if constexpr (std::is_void_v<T>) {
                return Val::ok(std::nullopt);
            } else {
                return Val::ok(Wit<T>::to_val(*v));
            }
        }
        if constexpr (std::is_void_v<E>) {
            return Val::err(std::nullopt);
        } else {
            return Val::err(Wit<E>::to_val(v.error()));
        }
    }
    static std::expected<std::expected<T, E>, Error> from_val(const Val& v) {
        if (v.kind != TypeKind::Result || v.bits > 1) {
            return std::unexpected(shape_error(TypeKind::Result, v));
        }
        // Bits 0 is ok and 1 is err. In either case a void payload requires zero items and any
        // other payload exactly one, checked before items[0] is read.
        if (v.bits == 0) {
            if constexpr (std::is_void_v<T>) {
                if (!v.items.empty()) return std::unexpected(shape_error(TypeKind::Result, v));
                return std::expected<T, E>();
            } else {
                if (v.items.size() != 1) return std::unexpected(shape_error(TypeKind::Result, v));
                auto e = Wit<T>::from_val(v.items[0]);
                if (!e) return std::unexpected(e.error());
                // Two layers of expected are in play: the outer one says whether the Val had the
                // right shape, the inner one is the interface's own result. Naming the inner type
                // here keeps them apart.
                return std::expected<T, E>(std::move(*e));
            }
        }
        if constexpr (std::is_void_v<E>) {
            if (!v.items.empty()) return std::unexpected(shape_error(TypeKind::Result, v));
            return std::expected<T, E>(std::unexpect);
        } else {
            if (v.items.size() != 1) return std::unexpected(shape_error(TypeKind::Result, v));
            auto e = Wit<E>::from_val(v.items[0]);
            if (!e) return std::unexpected(e.error());
            // A guest's err case is a successful lift, so the error goes into the inner expected
            // through std::unexpect; returning std::unexpected would report a shape failure
            // instead.
            return std::expected<T, E>(std::unexpect, std::move(*e));
        }
    }
};

template <class... T>
struct Wit<std::tuple<T...>> {
    static const TypeRef& type() {
        static const TypeRef t = ValueType::tuple({Wit<T>::type()...});
        return t;
    }
    static Val to_val(const std::tuple<T...>& v) {
        return std::apply([](const T&... x) { return Val::tuple({Wit<T>::to_val(x)...}); }, v);
    }
    static std::expected<std::tuple<T...>, Error> from_val(const Val& v) {
        // The exact count matters because from_items indexes items by position without a check of
        // its own.
        if (v.kind != TypeKind::Tuple || v.items.size() != sizeof...(T)) {
            return std::unexpected(shape_error(TypeKind::Tuple, v));
        }
        return from_items(v, std::index_sequence_for<T...>());
    }

  private:
    template <size_t... I>
    static std::expected<std::tuple<T...>, Error> from_items(const Val& v,
                                                             std::index_sequence<I...>) {
        // All elements are lifted before any result is looked at, left to right as braced
        // initialisation guarantees, so a failure in the first does not skip the others.
        std::tuple<std::expected<T, Error>...> parts{Wit<T>::from_val(v.items[I])...};
        // The fold below stops assigning once this is set, so the lowest index wins: if elements 1
        // and 2 of three fail, element 1's error is returned. It points into `parts`, hence the
        // copy on return.
        const Error* failed = nullptr;
        ((!failed && !std::get<I>(parts) ? (void)(failed = &std::get<I>(parts).error()) : (void)0),
         ...);
        if (failed) return std::unexpected(*failed);
        // Dereferencing each part is valid only because the check above has ruled out errors in
        // all of them.
        return std::tuple<T...>(std::move(*std::get<I>(parts))...);
    }
};

namespace detail {

// Shared by the four handle types, which differ only in K. The kind check keeps them distinct: a
// Borrow value does not lift as an Own, even with the same index.
template <class Handle, TypeKind K>
struct HandleCodec {
    static Val to_val(const Handle& h) { return Val::handle(K, h.handle); }
    static std::expected<Handle, Error> from_val(const Val& v) {
        if (v.kind != K) return std::unexpected(shape_error(K, v));
        // Only the number is taken over; whether it names a live entry in some handle table is not
        // checked here.
        return Handle{uint32_t(v.bits)};
    }
};

}  // namespace detail

template <class R>
struct Wit<Own<R>> : detail::HandleCodec<Own<R>, TypeKind::Own> {
    static const TypeRef& type() {
        // The resource string of the tag R is what tells one own type from another in the
        // descriptor; the value itself carries just kind and index.
        static const TypeRef t = ValueType::own(R::resource);
        return t;
    }
};
template <class R>
struct Wit<Borrow<R>> : detail::HandleCodec<Borrow<R>, TypeKind::Borrow> {
    static const TypeRef& type() {
        static const TypeRef t = ValueType::borrow(R::resource);
        return t;
    }
};
template <class T>
struct Wit<Stream<T>> : detail::HandleCodec<Stream<T>, TypeKind::Stream> {
    static const TypeRef& type() {
        // Goes through type_or_none so that Stream<void> gets a descriptor without an element
        // type.
        static const TypeRef t = ValueType::stream(detail::type_or_none<T>());
        return t;
    }
};
template <class T>
struct Wit<Future<T>> : detail::HandleCodec<Future<T>, TypeKind::Future> {
    static const TypeRef& type() {
        static const TypeRef t = ValueType::future(detail::type_or_none<T>());
        return t;
    }
};

// Declares Wit<T> for a named type; the definition is in the library.
#define ORVANE_WIT_TYPE(T)                                     \
    template <>                                                \
    struct Wit<T> {                                            \
        static const TypeRef& type();                          \
        static Val to_val(const T& v);                         \
        static std::expected<T, Error> from_val(const Val& v); \
    }

}  // namespace orvane::plugin_host::wit
