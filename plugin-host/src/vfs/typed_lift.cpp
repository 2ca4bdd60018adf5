// The memory layouts below are the canonical ABI's for these types; the agreement test
// holds them to the generic load byte pattern by byte pattern.

#include "orvane/plugin_host/vfs/typed_lift.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <variant>

#include "wasm/try.hpp"

namespace orvane::plugin_host::vfs::typed_lift {
namespace {

using component::LiftSource;
using Done = std::expected<void, Error>;

static_assert(std::endian::native == std::endian::little);

[[gnu::cold]] std::unexpected<Error> trap(const char* what) {
    return std::unexpected(Error(what));
}

uint32_t u32_at(const LiftSource& from, uint32_t ptr) {
    uint32_t v;
    std::memcpy(&v, from.memory.data() + ptr, 4);
    return v;
}
uint64_t u64_at(const LiftSource& from, uint32_t ptr) {
    uint64_t v;
    std::memcpy(&v, from.memory.data() + ptr, 8);
    return v;
}

// A one-byte discriminant of `cases` cases.
std::expected<uint32_t, Error> disc(const LiftSource& from, uint32_t ptr, uint32_t cases) {
    const uint32_t index = from.memory[ptr];
    if (index >= cases) return trap(component::kTrapDiscriminant);
    return index;
}

Done string_at(const LiftSource& from, uint32_t ptr, std::string& out) {
    PH_TRY(text, component::load_string_text(from, u32_at(from, ptr), u32_at(from, ptr + 4)));
    out = std::move(text);
    return {};
}

// option<T> with its payload at `payload`.
template <class T, class Load>
Done option_at(const LiftSource& from, uint32_t ptr, uint32_t payload, std::optional<T>& out,
               Load load) {
    PH_TRY(some, disc(from, ptr, 2));
    if (!some) {
        out.reset();
        return {};
    }
    T v{};
    PH_TRY_VOID(load(from, ptr + payload, v));
    out = std::move(v);
    return {};
}

Done option_string_at(const LiftSource& from, uint32_t ptr, std::optional<std::string>& out) {
    return option_at(from, ptr, 4, out, string_at);
}

// A variant whose cases carry nothing but the last, `other`, with an option<string> at 4.
template <class V, size_t... I>
void emplace_case(V& v, uint32_t index, std::index_sequence<I...>) {
    ((index == I ? (v.template emplace<I>(), 0) : 0), ...);
}
template <class T>
Done named_variant_at(const LiftSource& from, uint32_t ptr, T& out) {
    using V = decltype(out.value);
    constexpr uint32_t cases = std::variant_size_v<V>;
    PH_TRY(index, disc(from, ptr, cases));
    if (index + 1 == cases) {
        typename T::Other other;
        PH_TRY_VOID(option_string_at(from, ptr + 4, other.value));
        out.value = std::move(other);
        return {};
    }
    emplace_case(out.value, index, std::make_index_sequence<cases - 1>());
    return {};
}

Done datetime_at(const LiftSource& from, uint32_t ptr, wit::Datetime& out) {
    out.seconds = int64_t(u64_at(from, ptr));
    out.nanoseconds = u32_at(from, ptr + 8);
    return {};
}
Done u32_into(const LiftSource& from, uint32_t ptr, uint32_t& out) {
    out = u32_at(from, ptr);
    return {};
}
Done principal_at(const LiftSource& from, uint32_t ptr, wit::Principal& out) {
    out.id = u32_at(from, ptr);
    return string_at(from, ptr + 4, out.name);
}

// record file-stat: size 168, align 8.
Done file_stat_at(const LiftSource& from, uint32_t ptr, wit::FileStat& out) {
    out.size = u64_at(from, ptr);
    PH_TRY_VOID(option_at(from, ptr + 8, 8, out.atime, datetime_at));
    PH_TRY_VOID(option_at(from, ptr + 32, 8, out.mtime, datetime_at));
    PH_TRY_VOID(option_at(from, ptr + 56, 8, out.btime, datetime_at));
    PH_TRY_VOID(option_at(from, ptr + 80, 8, out.ctime, datetime_at));
    PH_TRY_VOID(option_at(from, ptr + 104, 4, out.chmod, u32_into));
    PH_TRY_VOID(option_string_at(from, ptr + 112, out.symlink_target));
    PH_TRY_VOID(option_string_at(from, ptr + 124, out.mime_type));
    PH_TRY_VOID(option_at(from, ptr + 136, 4, out.owner, principal_at));
    return option_at(from, ptr + 152, 4, out.group, principal_at);
}

// The whole value lies in memory: the generic load checks this first, at the outermost level.
Done in_bounds(const LiftSource& from, uint32_t ptr, uint32_t size) {
    if (uint64_t(ptr) + size > from.memory.size()) return trap(component::kTrapOutOfBounds);
    return {};
}

// result<T, error-code> with both payloads at `payload`.
template <class T, class Load>
Done result_at(const LiftSource& from, uint32_t ptr, uint32_t size, uint32_t payload,
               std::expected<T, wit::ErrorCode>& out, Load load) {
    PH_TRY_VOID(in_bounds(from, ptr, size));
    PH_TRY(failed, disc(from, ptr, 2));
    if (failed) {
        wit::ErrorCode code;
        PH_TRY_VOID(named_variant_at(from, ptr + payload, code));
        out = std::unexpected(std::move(code));
        return {};
    }
    if constexpr (std::is_void_v<T>) {
        out = {};
        return {};
    } else {
        // Read in place: the answer is large, and a failed read is given up as a whole.
        out.emplace();
        return load(from, ptr + payload, *out);
    }
}

}  // namespace

Done load_at(const LiftSource& from, uint32_t ptr, StatResult& out) {
    // tuple<descriptor-type, file-stat>: the type at 0, the stat at 16.
    auto pair = [](const LiftSource& f, uint32_t p,
                   std::tuple<wit::DescriptorType, wit::FileStat>& v) -> Done {
        PH_TRY_VOID(named_variant_at(f, p, std::get<0>(v)));
        return file_stat_at(f, p + 16, std::get<1>(v));
    };
    return result_at(from, ptr, 192, 8, out, pair);
}

Done load_at(const LiftSource& from, uint32_t ptr, TypeResult& out) {
    auto type = [](const LiftSource& f, uint32_t p, wit::DescriptorType& v) {
        return named_variant_at(f, p, v);
    };
    return result_at(from, ptr, 20, 4, out, type);
}

Done load_at(const LiftSource& from, uint32_t ptr, UnitResult& out) {
    return result_at<void>(from, ptr, 20, 4, out, nullptr);
}

}  // namespace orvane::plugin_host::vfs::typed_lift
