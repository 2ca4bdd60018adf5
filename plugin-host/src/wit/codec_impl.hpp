/*
 * Each definition object pairs interface names with a C++ shape by position and offers the same
 * three operations: type(), to_val() and from_val(). Records and variants recurse through Wit<M>
 * for members and payloads, so a nested failure comes back wrapped once per level.
 * ORVANE_WIT_DEFINE builds one definition per C++ type on first use and caches its TypeRef; it
 * selects the definition by overload on a null const T* that is never dereferenced. Since the
 * TypeRef is built inside a static initializer, a type whose type() leads back to itself cannot be
 * defined this way.
 */
#pragma once

// How the named interface types get their Wit<T>: a table of names per type, and one
// template per kind that reads the C++ shape from it. Only the library's wit/*.cpp files
// include this.

#include <fmt/format.h>

#include <array>

#include "orvane/plugin_host/wit/codec.hpp"

namespace orvane::plugin_host::wit::detail {

// M comes from the member pointer, so a field's codec follows the declared type of the member, and
// changing that type changes the interface type with it. The name is kept as a bare pointer and
// must outlive the definition, as a string literal does.
template <class T, class M>
struct FieldDef {
    const char* name;
    M T::*member;
};

template <class T, class M>
constexpr FieldDef<T, M> field(const char* name, M T::*member) {
    return {name, member};
}

// Tuple order is the record's layout. type(), to_val() and from_val() all walk the fields with a
// comma fold, which runs left to right, so item i of the Val belongs to field i in all three.
template <class T, class... M>
struct RecordDef {
    const char* name;
    std::tuple<FieldDef<T, M>...> fields;

    TypeRef type() const {
        std::vector<component::Field> out;
        std::apply(
            [&](const auto&... f) {
                (out.push_back({f.name, Wit<M>::type()}), ...);
            },
            fields);
        return ValueType::record(name, std::move(out));
    }
    Val to_val(const T& v) const {
        std::vector<Val> items;
        items.reserve(sizeof...(M));
        std::apply([&](const auto&... f) { (items.push_back(Wit<M>::to_val(v.*(f.member))), ...); },
                   fields);
        return Val::record(std::move(items));
    }
    std::expected<T, Error> from_val(const Val& v) const {
        // The count must match exactly, because the fold below indexes v.items without a bounds
        // check of its own.
        if (v.kind != TypeKind::Record || v.items.size() != sizeof...(M)) {
            return std::unexpected(
                Error(fmt::format("record {} expected, got {}", name, v.to_string())));
        }
        // Members are filled in one at a time, so T has to be default constructible.
        T out{};
        // A fold cannot be left early. Once this is set, the remaining steps return at once, so
        // the first bad field in order is the one reported.
        std::optional<Error> failed;
        size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&](const auto& fd) {
                        using Member = std::remove_cvref_t<decltype(out.*(fd.member))>;
                        if (failed) return;
                        auto got = Wit<Member>::from_val(v.items[i++]);
                        if (!got) {
                            // A bad seconds field in a record named instant gives
                            // "instant.seconds", with the member's own error passed along behind
                            // it.
                            failed = Error(fmt::format("{}.{}", name, fd.name), got.error());
                        } else {
                            out.*(fd.member) = std::move(*got);
                        }
                    }(f),
                    ...);
            },
            fields);
        if (failed) return std::unexpected(*failed);
        return out;
    }
};

// T is deduced from the member pointers, so fields that point into different classes do not
// compile.
template <class T, class... M>
constexpr RecordDef<T, M...> record(const char* name, FieldDef<T, M>... fields) {
    return {name, {fields...}};
}

// A variant: T holds `value`, a std::variant of case structs; a case with a payload keeps
// it in its own `value` member.
template <class A>
concept HasPayload = requires(A a) {
    a.value;
};

// A null TypeRef marks a case without a payload. The choice depends only on whether the case
// struct has a member called value, the same test that to_val and one_case use.
template <class A>
struct CaseTraits {
    static TypeRef type() { return nullptr; }
};
template <HasPayload A>
struct CaseTraits<A> {
    using Payload = decltype(A::value);
    static TypeRef type() { return Wit<Payload>::type(); }
};

// Left undefined, so a T whose value member is not a std::variant fails to compile.
template <class T, class V>
struct VariantDef;

// Names and alternatives are matched by position, and the alternative's index is the number
// carried in the Val. Reordering the std::variant therefore means reordering the names with it.
template <class T, class... A>
struct VariantDef<T, std::variant<A...>> {
    const char* name;
    std::array<const char*, sizeof...(A)> cases;

    TypeRef type() const {
        std::vector<component::Case> out;
        size_t i = 0;
        ((out.push_back({cases[i++], CaseTraits<A>::type()})), ...);
        return ValueType::variant(name, std::move(out));
    }
    Val to_val(const T& v) const {
        // std::visit throws std::bad_variant_access if the variant is valueless, so v.value must
        // hold an alternative.
        return std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                const uint32_t index = uint32_t(v.value.index());
                if constexpr (HasPayload<Alt>) {
                    return Val::variant(index, Wit<decltype(Alt::value)>::to_val(alt.value));
                } else {
                    return Val::variant(index, std::nullopt);
                }
            },
            v.value);
    }
    std::expected<T, Error> from_val(const Val& v) const {
        // This bound protects the table lookup in from_case, which uses v.bits as an index
        // unchecked.
        if (v.kind != TypeKind::Variant || v.bits >= sizeof...(A)) {
            return std::unexpected(
                Error(fmt::format("variant {} expected, got {}", name, v.to_string())));
        }
        return from_case(v, std::index_sequence_for<A...>());
    }

  private:
    // Whether a payload is due is settled at compile time from the alternative, and the Val must
    // then agree: exactly one item with a payload, none without. Building by index instead of by
    // type keeps two alternatives of the same type apart.
    template <size_t I>
    std::expected<T, Error> one_case(const Val& v) const {
        using Alt = std::variant_alternative_t<I, std::variant<A...>>;
        if constexpr (HasPayload<Alt>) {
            if (v.items.size() != 1) {
                return std::unexpected(
                    Error(fmt::format("{}.{} needs its payload", name, cases[I])));
            }
            auto got = Wit<decltype(Alt::value)>::from_val(v.items[0]);
            if (!got)
                return std::unexpected(Error(fmt::format("{}.{}", name, cases[I]), got.error()));
            return T{std::variant<A...>(std::in_place_index<I>, Alt{std::move(*got)})};
        } else {
            if (!v.items.empty()) {
                return std::unexpected(Error(fmt::format("{}.{} has no payload", name, cases[I])));
            }
            return T{std::variant<A...>(std::in_place_index<I>)};
        }
    }
    template <size_t... I>
    std::expected<T, Error> from_case(const Val& v, std::index_sequence<I...>) const {
        using Fn = std::expected<T, Error> (VariantDef::*)(const Val&) const;
        // Turns the runtime index into a template argument: entry k is one_case<k>, so a Val with
        // bits 2 runs one_case<2>.
        static constexpr Fn table[] = {&VariantDef::one_case<I>...};
        return (this->*table[v.bits])(v);
    }
};

// Values are cast straight to and from the case index, so the enumerators must run from 0 in the
// order of the names. With four names, 3 is accepted and 4 is refused.
template <class T, size_t N>
struct EnumDef {
    const char* name;
    std::array<const char*, N> cases;

    TypeRef type() const {
        return ValueType::enumeration(name, std::vector<std::string>(cases.begin(), cases.end()));
    }
    Val to_val(T v) const { return Val::enumeration(uint32_t(v)); }
    std::expected<T, Error> from_val(const Val& v) const {
        if (v.kind != TypeKind::Enum || v.bits >= N) {
            return std::unexpected(
                Error(fmt::format("enum {} expected, got {}", name, v.to_string())));
        }
        return T(v.bits);
    }
};

template <class T, size_t N>
struct FlagsDef {
    const char* name;
    std::array<const char*, N> flags;

    TypeRef type() const {
        return ValueType::flags(name, std::vector<std::string>(flags.begin(), flags.end()));
    }
    // The whole set travels as a single word, which is why from_val refuses more than one.
    Val to_val(const T& v) const { return Val::flags({v.bits}); }
    std::expected<T, Error> from_val(const Val& v) const {
        if (v.kind != TypeKind::Flags || v.flag_words.size() > 1) {
            return std::unexpected(
                Error(fmt::format("flags {} expected, got {}", name, v.to_string())));
        }
        // A Val with no words at all reads as no flags set.
        return T{v.flag_words.empty() ? 0u : v.flag_words[0]};
    }
};

template <class T, class... N>
constexpr auto variant(const char* name, N... names) {
    // Catches a missing or extra name at compile time; two names in the wrong order still compile.
    static_assert(sizeof...(N) == std::variant_size_v<decltype(T::value)>, "one name per case");
    return VariantDef<T, decltype(T::value)>{name, {names...}};
}

// N is the number of names passed and sets the range from_val accepts, so a name left off the end
// makes the last enumerator unreadable.
template <class T, class... N>
constexpr auto enumeration(const char* name, N... names) {
    return EnumDef<T, sizeof...(N)>{name, {names...}};
}

template <class T, class... N>
constexpr auto flags(const char* name, N... names) {
    return FlagsDef<T, sizeof...(N)>{name, {names...}};
}

}  // namespace orvane::plugin_host::wit::detail

// Defines Wit<T> from a definition expression (detail::record(...), VariantDef{...}, ...).
#define ORVANE_WIT_DEFINE(T, ...)                                               \
    namespace {                                                                 \
    const auto& def_of(const T*) {                                              \
        static const auto def = __VA_ARGS__;                                    \
        return def;                                                             \
    }                                                                           \
    }                                                                           \
    const TypeRef& Wit<T>::type() {                                             \
        static const TypeRef t = def_of(static_cast<const T*>(nullptr)).type(); \
        return t;                                                               \
    }                                                                           \
    Val Wit<T>::to_val(const T& v) {                                            \
        return def_of(static_cast<const T*>(nullptr)).to_val(v);                \
    }                                                                           \
    std::expected<T, Error> Wit<T>::from_val(const Val& v) {                    \
        return def_of(static_cast<const T*>(nullptr)).from_val(v);              \
    }
