#include "orvane/plugin_host/component/canonical_abi.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "orvane/vfs_types/utf8.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component {
namespace {

using wasm::ValType;

constexpr int kMaxDepth = 100;

[[gnu::cold]] std::unexpected<Error> trap(std::string_view what) {
    return std::unexpected(Error(std::string(what)));
}

uint32_t align_to(uint32_t n, uint32_t align) {
    return (n + align - 1) / align * align;
}

// The payload types of a variant-like type, one per case (null: no payload). A view of the
// type itself: lifting and lowering ask for it at every level, so it copies nothing.
class Cases {
  public:
    explicit Cases(const ValueType& t) : t_(t) {}
    size_t size() const {
        switch (t_.kind) {
            case TypeKind::Variant:
                return t_.cases.size();
            case TypeKind::Enum:
                return t_.labels.size();
            case TypeKind::Option:
            case TypeKind::Result:
                return 2;
            default:
                return 0;
        }
    }
    const ValueType* operator[](size_t i) const {
        switch (t_.kind) {
            case TypeKind::Variant:
                return t_.cases[i].type.get();
            case TypeKind::Option:
                return i == 0 ? nullptr : t_.element.get();
            case TypeKind::Result:
                return i == 0 ? t_.ok.get() : t_.err.get();
            default:
                return nullptr;
        }
    }

  private:
    const ValueType& t_;
};

Cases case_types(const ValueType& t) {
    return Cases(t);
}

uint32_t flags_size(size_t n) {
    if (n == 0) return 0;
    if (n <= 8) return 1;
    if (n <= 16) return 2;
    return 4 * uint32_t((n + 31) / 32);
}

Layout layout_uncached(const ValueType& t, int depth);

Layout layout(const ValueType& t, int depth) {
    if (const uint64_t known = t.abi.layout.load(std::memory_order_relaxed))
        return {uint32_t(known >> 8), uint32_t(known & 0xff)};
    const Layout l = layout_uncached(t, depth);
    t.abi.layout.store(uint64_t(l.size) << 8 | l.align, std::memory_order_relaxed);
    return l;
}

Layout layout_uncached(const ValueType& t, int depth) {
    switch (t.kind) {
        case TypeKind::Bool:
        case TypeKind::S8:
        case TypeKind::U8:
            return {1, 1};
        case TypeKind::S16:
        case TypeKind::U16:
            return {2, 2};
        case TypeKind::S64:
        case TypeKind::U64:
        case TypeKind::F64:
            return {8, 8};
        case TypeKind::String:
            return {8, 4};
        case TypeKind::List: {
            if (!t.length) return {8, 4};
            const Layout e = layout(*t.element, depth + 1);
            return {e.size * *t.length, e.align};
        }
        case TypeKind::Record:
        case TypeKind::Tuple: {
            uint32_t size = 0, align = 1;
            auto field = [&](const ValueType& f) {
                const Layout l = layout(f, depth + 1);
                size = align_to(size, l.align) + l.size;
                align = std::max(align, l.align);
            };
            for (const auto& f : t.fields)
                field(*f.type);
            for (const auto& e : t.elements)
                field(*e);
            return {align_to(size, align), align};
        }
        case TypeKind::Flags: {
            const uint32_t size = flags_size(t.labels.size());
            return {size, size >= 4 ? 4u : std::max(size, 1u)};
        }
        case TypeKind::Variant:
        case TypeKind::Enum:
        case TypeKind::Option:
        case TypeKind::Result: {
            const auto payloads = case_types(t);
            const uint32_t disc = discriminant_size(payloads.size());
            uint32_t max_size = 0, max_align = disc;
            for (size_t i = 0; i < payloads.size(); ++i) {
                const ValueType* p = payloads[i];
                if (!p) continue;
                const Layout l = layout(*p, depth + 1);
                max_size = std::max(max_size, l.size);
                max_align = std::max(max_align, l.align);
            }
            const uint32_t offset = align_to(disc, max_align);
            return {align_to(offset + max_size, max_align), max_align};
        }
        default:
            return {4, 4};  // s32, u32, f32, char, handles, streams, futures
    }
}

uint32_t payload_offset(const ValueType& t) {
    const auto payloads = case_types(t);
    uint32_t align = discriminant_size(payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (const ValueType* p = payloads[i]) align = std::max(align, layout_of(*p).align);
    }
    return align_to(discriminant_size(payloads.size()), align);
}

void flatten_into(const ValueType& t, std::vector<ValType>& out, int depth) {
    switch (t.kind) {
        case TypeKind::S64:
        case TypeKind::U64:
            out.push_back(ValType::I64);
            return;
        case TypeKind::F32:
            out.push_back(ValType::F32);
            return;
        case TypeKind::F64:
            out.push_back(ValType::F64);
            return;
        case TypeKind::String:
            out.insert(out.end(), {ValType::I32, ValType::I32});
            return;
        case TypeKind::List:
            if (t.length) {
                for (uint32_t i = 0; i < *t.length && out.size() <= 4096; ++i)
                    flatten_into(*t.element, out, depth + 1);
            } else {
                out.insert(out.end(), {ValType::I32, ValType::I32});
            }
            return;
        case TypeKind::Record:
            for (const auto& f : t.fields)
                flatten_into(*f.type, out, depth + 1);
            return;
        case TypeKind::Tuple:
            for (const auto& e : t.elements)
                flatten_into(*e, out, depth + 1);
            return;
        case TypeKind::Variant:
        case TypeKind::Enum:
        case TypeKind::Option:
        case TypeKind::Result: {
            std::vector<ValType> joined;
            const auto payloads = case_types(t);
            for (size_t c = 0; c < payloads.size(); ++c) {
                const ValueType* p = payloads[c];
                if (!p) continue;
                std::vector<ValType> flat;
                flatten_into(*p, flat, depth + 1);
                for (size_t i = 0; i < flat.size(); ++i) {
                    if (i >= joined.size()) {
                        joined.push_back(flat[i]);
                    } else if (joined[i] != flat[i]) {
                        const bool i32_f32 =
                            (joined[i] == ValType::I32 && flat[i] == ValType::F32) ||
                            (joined[i] == ValType::F32 && flat[i] == ValType::I32);
                        joined[i] = i32_f32 ? ValType::I32 : ValType::I64;
                    }
                }
            }
            out.push_back(ValType::I32);
            out.insert(out.end(), joined.begin(), joined.end());
            return;
        }
        default:
            out.push_back(ValType::I32);
            return;
    }
}

// ---- loading

uint64_t read_le(std::span<const uint8_t> m, uint32_t ptr, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v |= uint64_t(m[size_t(ptr) + i]) << (8 * i);
    return v;
}

std::expected<Val, Error> load_at(const ValueType& t, const LiftSource& from, uint32_t ptr,
                                  int depth);

// The host keeps bits beyond the defined flags; between components they are dropped.
Val flags_val(const ValueType& t, const LiftSource& from, std::vector<uint32_t> words) {
    if (!from.host_side) {
        for (size_t i = 0; i < words.size(); ++i) {
            const size_t defined =
                std::min<size_t>(32, t.labels.size() - std::min(t.labels.size(), 32 * i));
            if (defined < 32) words[i] &= (1u << defined) - 1;
        }
    }
    return Val::flags(std::move(words));
}

std::expected<Val, Error> lift_handle(const ValueType& t, const LiftSource& from, uint32_t raw) {
    if (!from.handle) return Val::handle(t.kind, raw);
    PH_TRY(index, from.handle(t, raw));
    return Val::handle(t.kind, index);
}

std::expected<Val, Error> load_scalar(const ValueType& t, const LiftSource& from, uint32_t ptr) {
    const Layout l = layout_of(t);
    const uint64_t v = read_le(from.memory, ptr, l.size);
    switch (t.kind) {
        case TypeKind::Bool:
            return Val::boolean(v != 0);
        case TypeKind::S8:
            return Val::s8(int8_t(v));
        case TypeKind::U8:
            return Val::u8(uint8_t(v));
        case TypeKind::S16:
            return Val::s16(int16_t(v));
        case TypeKind::U16:
            return Val::u16(uint16_t(v));
        case TypeKind::S32:
            return Val::s32(int32_t(v));
        case TypeKind::U32:
            return Val::u32(uint32_t(v));
        case TypeKind::S64:
            return Val::s64(int64_t(v));
        case TypeKind::U64:
            return Val::u64(v);
        case TypeKind::F32:
            return Val::f32(std::bit_cast<float>(uint32_t(v)));
        case TypeKind::F64:
            return Val::f64(std::bit_cast<double>(v));
        case TypeKind::Char:
            if (v >= 0x110000 || (v >= 0xd800 && v <= 0xdfff))
                return trap("invalid `char` bit pattern");
            return Val::character(char32_t(v));
        default:
            return lift_handle(t, from, uint32_t(v));
    }
}

constexpr uint32_t kMaxStringBytes = (1u << 28) - 1;
constexpr uint32_t kMaxListBytes = (1u << 28) - 1;
constexpr uint32_t kUtf16Tag = 1u << 31;

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// Checks UTF-8; a sequence cut off by the end of the string has its own text.
std::expected<void, Error> check_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = uint8_t(s[i]);
        size_t n;
        uint32_t c, min;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xe0) == 0xc0) {
            n = 1, c = b & 0x1f, min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            n = 2, c = b & 0x0f, min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            n = 3, c = b & 0x07, min = 0x10000;
        } else {
            return trap("invalid utf-8");
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return trap("incomplete utf-8 byte sequence");
            const auto cont = uint8_t(s[i + k]);
            if ((cont & 0xc0) != 0x80) return trap("invalid utf-8");
            c = (c << 6) | (cont & 0x3f);
        }
        if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return trap("invalid utf-8");
        i += n + 1;
    }
    return {};
}

// The code points of UTF-8 text already checked.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        const size_t n = b < 0x80 ? 0 : b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1f) : n == 2 ? (b & 0x0f) : (b & 0x07);
        for (size_t k = 1; k <= n; ++k)
            c = (c << 6) | (uint8_t(s[i + k]) & 0x3f);
        out.push_back(c);
        i += n + 1;
    }
    return out;
}

std::expected<std::string, Error> string_text(const LiftSource& from, uint32_t ptr,
                                              uint32_t units) {
    const char* bounds = from.host_side ? "string pointer/length out of bounds of memory"
                                        : "string content out-of-bounds";
    uint32_t align = 1;
    uint64_t bytes = units;
    bool utf16 = false;
    switch (from.encoding) {
        case StringEncoding::Utf8:
            break;
        case StringEncoding::Utf16:
            align = 2, bytes = 2 * uint64_t(units), utf16 = true;
            break;
        case StringEncoding::Latin1Utf16:
            align = 2;
            if (units & kUtf16Tag) bytes = 2 * uint64_t(units ^ kUtf16Tag), utf16 = true;
            break;
    }
    if (bytes > kMaxStringBytes) return trap(bounds);
    if (ptr % align) return trap("unaligned pointer");
    if (uint64_t(ptr) + bytes > from.memory.size()) return trap(bounds);
    const uint8_t* at = from.memory.data() + ptr;
    if (from.encoding == StringEncoding::Utf8) {
        std::string text(reinterpret_cast<const char*>(at), bytes);
        PH_TRY_VOID(check_utf8(text));
        return text;
    }
    std::string text;
    if (!utf16) {
        for (uint64_t i = 0; i < bytes; ++i)
            append_utf8(text, at[i]);
        return text;
    }
    for (uint64_t i = 0; i < bytes; i += 2) {
        char32_t c = char32_t(at[i] | (at[i + 1] << 8));
        if (c >= 0xd800 && c <= 0xdbff && i + 3 < bytes) {
            const char32_t low = char32_t(at[i + 2] | (at[i + 3] << 8));
            if (low >= 0xdc00 && low <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        if (c >= 0xd800 && c <= 0xdfff) return trap("invalid utf-16");
        append_utf8(text, c);
    }
    return text;
}

std::expected<Val, Error> load_string(const LiftSource& from, uint32_t ptr, uint32_t units) {
    PH_TRY(text, string_text(from, ptr, units));
    return Val::string(std::move(text));
}

std::expected<Val, Error> load_list(const ValueType& t, const LiftSource& from, uint32_t ptr,
                                    uint32_t len, int depth) {
    const char* bounds = from.host_side ? "list pointer/length out of bounds of memory"
                                        : "list content out-of-bounds";
    const Layout e = layout_of(*t.element);
    if (uint64_t(len) * e.size > kMaxListBytes) return trap(bounds);
    if (ptr % e.align) return trap("unaligned pointer");
    if (uint64_t(ptr) + uint64_t(len) * e.size > from.memory.size()) return trap(bounds);
    std::vector<Val> items;
    items.reserve(len);
    for (uint32_t i = 0; i < len; ++i) {
        PH_TRY(item, load_at(*t.element, from, ptr + i * e.size, depth + 1));
        items.push_back(std::move(item));
    }
    return Val::list(std::move(items));
}

Val variant_val(const ValueType& t, uint32_t index, std::optional<Val> payload) {
    switch (t.kind) {
        case TypeKind::Enum:
            return Val::enumeration(index);
        case TypeKind::Option:
            return Val::option(std::move(payload));
        case TypeKind::Result:
            return index == 0 ? Val::ok(std::move(payload)) : Val::err(std::move(payload));
        default:
            return Val::variant(index, std::move(payload));
    }
}

std::expected<Val, Error> load_at(const ValueType& t, const LiftSource& from, uint32_t ptr,
                                  int depth) {
    if (depth > kMaxDepth) return trap("value nested too deeply");
    const Layout l = layout_of(t);
    if (uint64_t(ptr) + l.size > from.memory.size()) return trap(kTrapOutOfBounds);
    switch (t.kind) {
        case TypeKind::String: {
            const uint32_t p = uint32_t(read_le(from.memory, ptr, 4));
            const uint32_t n = uint32_t(read_le(from.memory, ptr + 4, 4));
            return load_string(from, p, n);
        }
        case TypeKind::List: {
            if (t.length) {
                std::vector<Val> items;
                const Layout e = layout_of(*t.element);
                for (uint32_t i = 0; i < *t.length; ++i) {
                    PH_TRY(item, load_at(*t.element, from, ptr + i * e.size, depth + 1));
                    items.push_back(std::move(item));
                }
                return Val::list(std::move(items));
            }
            const uint32_t p = uint32_t(read_le(from.memory, ptr, 4));
            const uint32_t n = uint32_t(read_le(from.memory, ptr + 4, 4));
            return load_list(t, from, p, n, depth);
        }
        case TypeKind::Record:
        case TypeKind::Tuple: {
            std::vector<Val> items;
            items.reserve(t.fields.size() + t.elements.size());
            uint32_t offset = 0;
            auto field = [&](const ValueType& f) -> std::expected<void, Error> {
                const Layout fl = layout_of(f);
                offset = align_to(offset, fl.align);
                PH_TRY(v, load_at(f, from, ptr + offset, depth + 1));
                items.push_back(std::move(v));
                offset += fl.size;
                return {};
            };
            for (const auto& f : t.fields)
                PH_TRY_VOID(field(*f.type));
            for (const auto& e : t.elements)
                PH_TRY_VOID(field(*e));
            return t.kind == TypeKind::Record ? Val::record(std::move(items))
                                              : Val::tuple(std::move(items));
        }
        case TypeKind::Flags: {
            std::vector<uint32_t> words;
            const uint32_t size = flags_size(t.labels.size());
            if (size < 4) {
                words.push_back(uint32_t(read_le(from.memory, ptr, size)));
            } else {
                for (uint32_t i = 0; i < size / 4; ++i)
                    words.push_back(uint32_t(read_le(from.memory, ptr + 4 * i, 4)));
            }
            return flags_val(t, from, std::move(words));
        }
        case TypeKind::Variant:
        case TypeKind::Enum:
        case TypeKind::Option:
        case TypeKind::Result: {
            const auto payloads = case_types(t);
            const uint32_t index =
                uint32_t(read_le(from.memory, ptr, discriminant_size(payloads.size())));
            if (index >= payloads.size()) return trap(kTrapDiscriminant);
            std::optional<Val> payload;
            if (payloads[index]) {
                PH_TRY(v, load_at(*payloads[index], from, ptr + payload_offset(t), depth + 1));
                payload = std::move(v);
            }
            return variant_val(t, index, std::move(payload));
        }
        default:
            return load_scalar(t, from, ptr);
    }
}

// ---- flat lifting

// Reads core values of the flat form, converting joined slots back to what a case needs.
struct FlatReader {
    std::span<const wasm::Value> values;
    size_t& next;

    std::expected<wasm::Value, Error> take(ValType want) {
        if (next >= values.size()) return trap("too few flat values");
        wasm::Value v = values[next++];
        if (v.type == want) return v;
        // A joined slot: reinterpret or narrow it to the case's own type.
        if (want == ValType::I32 && v.type == ValType::I64)
            return wasm::Value::from_i32(int32_t(v.i64));
        if (want == ValType::F32 && v.type == ValType::I32)
            return wasm::Value::from_f32(std::bit_cast<float>(v.i32));
        if (want == ValType::F32 && v.type == ValType::I64) {
            return wasm::Value::from_f32(std::bit_cast<float>(uint32_t(v.i64)));
        }
        if (want == ValType::F64 && v.type == ValType::I64)
            return wasm::Value::from_f64(std::bit_cast<double>(v.i64));
        return trap("flat value of the wrong type");
    }
};

std::expected<Val, Error> lift(const ValueType& t, const LiftSource& from, FlatReader& in,
                               int depth) {
    if (depth > kMaxDepth) return trap("value nested too deeply");
    switch (t.kind) {
        case TypeKind::Bool: {
            PH_TRY(v, in.take(ValType::I32));
            return Val::boolean(v.i32 != 0);
        }
        case TypeKind::S8:
        case TypeKind::U8:
        case TypeKind::S16:
        case TypeKind::U16:
        case TypeKind::S32:
        case TypeKind::U32: {
            PH_TRY(v, in.take(ValType::I32));
            Val out;
            out.kind = t.kind;
            const uint32_t u = uint32_t(v.i32);
            switch (t.kind) {
                case TypeKind::S8:
                    out.bits = uint64_t(int64_t(int8_t(u)));
                    break;
                case TypeKind::U8:
                    out.bits = uint8_t(u);
                    break;
                case TypeKind::S16:
                    out.bits = uint64_t(int64_t(int16_t(u)));
                    break;
                case TypeKind::U16:
                    out.bits = uint16_t(u);
                    break;
                case TypeKind::S32:
                    out.bits = uint64_t(int64_t(int32_t(u)));
                    break;
                default:
                    out.bits = u;
                    break;
            }
            return out;
        }
        case TypeKind::S64:
        case TypeKind::U64: {
            PH_TRY(v, in.take(ValType::I64));
            return t.kind == TypeKind::S64 ? Val::s64(v.i64) : Val::u64(uint64_t(v.i64));
        }
        case TypeKind::F32: {
            PH_TRY(v, in.take(ValType::F32));
            return Val::f32(v.f32);
        }
        case TypeKind::F64: {
            PH_TRY(v, in.take(ValType::F64));
            return Val::f64(v.f64);
        }
        case TypeKind::Char: {
            PH_TRY(v, in.take(ValType::I32));
            const uint32_t c = uint32_t(v.i32);
            if (c >= 0x110000 || (c >= 0xd800 && c <= 0xdfff))
                return trap("invalid `char` bit pattern");
            return Val::character(c);
        }
        case TypeKind::String: {
            PH_TRY(p, in.take(ValType::I32));
            PH_TRY(n, in.take(ValType::I32));
            return load_string(from, uint32_t(p.i32), uint32_t(n.i32));
        }
        case TypeKind::List: {
            if (t.length) {
                std::vector<Val> items;
                for (uint32_t i = 0; i < *t.length; ++i) {
                    PH_TRY(item, lift(*t.element, from, in, depth + 1));
                    items.push_back(std::move(item));
                }
                return Val::list(std::move(items));
            }
            PH_TRY(p, in.take(ValType::I32));
            PH_TRY(n, in.take(ValType::I32));
            return load_list(t, from, uint32_t(p.i32), uint32_t(n.i32), depth);
        }
        case TypeKind::Record:
        case TypeKind::Tuple: {
            std::vector<Val> items;
            items.reserve(t.fields.size() + t.elements.size());
            for (const auto& f : t.fields) {
                PH_TRY(v, lift(*f.type, from, in, depth + 1));
                items.push_back(std::move(v));
            }
            for (const auto& e : t.elements) {
                PH_TRY(v, lift(*e, from, in, depth + 1));
                items.push_back(std::move(v));
            }
            return t.kind == TypeKind::Record ? Val::record(std::move(items))
                                              : Val::tuple(std::move(items));
        }
        case TypeKind::Flags: {
            std::vector<uint32_t> words;
            const uint32_t size = flags_size(t.labels.size());
            const uint32_t count = size == 0 ? 0 : std::max(1u, size / 4);
            for (uint32_t i = 0; i < count; ++i) {
                PH_TRY(v, in.take(ValType::I32));
                words.push_back(uint32_t(v.i32));
            }
            if (size < 4 && !words.empty()) words[0] &= (1u << (8 * size)) - 1;
            return flags_val(t, from, std::move(words));
        }
        case TypeKind::Variant:
        case TypeKind::Enum:
        case TypeKind::Option:
        case TypeKind::Result: {
            PH_TRY(d, in.take(ValType::I32));
            const auto payloads = case_types(t);
            const uint32_t index = uint32_t(d.i32);
            if (index >= payloads.size()) return trap("invalid variant discriminant");
            const size_t width = flat_size(t) - 1;
            const size_t start = in.next;
            std::optional<Val> payload;
            if (payloads[index]) {
                PH_TRY(v, lift(*payloads[index], from, in, depth + 1));
                payload = std::move(v);
            }
            in.next = start + width;  // the slots this case leaves unused
            return variant_val(t, index, std::move(payload));
        }
        default: {
            PH_TRY(v, in.take(ValType::I32));
            return lift_handle(t, from, uint32_t(v.i32));
        }
    }
}

// ---- storing

void write_le(std::span<uint8_t> m, uint32_t ptr, uint64_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        m[size_t(ptr) + i] = uint8_t(v >> (8 * i));
}

// A realloc result, checked; `what` names the data for the texts of a guest-to-guest copy.
std::expected<uint32_t, Error> checked(const LowerTarget& to, uint32_t ptr, uint32_t align,
                                       uint64_t size, const char* what) {
    if (ptr % align) {
        return trap(to.host_side ? "realloc return: result not aligned" : "unaligned pointer");
    }
    if (uint64_t(ptr) + size > to.memory().size()) {
        if (to.host_side) return trap("realloc return: beyond end of memory");
        return trap(what ? fmt::format("{} content out-of-bounds", what)
                         : std::string("pointer out of bounds of memory"));
    }
    return ptr;
}

std::expected<uint32_t, Error> reallocate(LowerTarget& to, uint32_t old_ptr, uint32_t old_size,
                                          uint32_t align, uint64_t size, const char* what) {
    if (size > UINT32_MAX) return trap("allocation too large");
    PH_TRY(ptr, to.realloc(old_ptr, old_size, align, uint32_t(size)));
    return checked(to, ptr, align, size, what);
}

uint64_t scalar_bits(const Val& v) {
    switch (v.kind) {
        case TypeKind::Bool:
            return v.bits ? 1 : 0;
        default:
            return v.bits;
    }
}

std::expected<void, Error> store_at(const ValueType& t, const Val& v, LowerTarget& to, uint32_t ptr,
                                    int depth);

void put16(std::span<uint8_t> m, uint32_t at, uint32_t unit) {
    m[at] = uint8_t(unit);
    m[at + 1] = uint8_t(unit >> 8);
}

// Writes UTF-16 code units from `cps[from]` on at `ptr + 2 * from`; gives the count written.
uint32_t put_utf16(std::span<uint8_t> m, uint32_t ptr, const std::vector<char32_t>& cps,
                   size_t from, uint32_t units) {
    for (size_t i = from; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c >= 0x10000) {
            c -= 0x10000;
            put16(m, ptr + 2 * units++, 0xd800 + (c >> 10));
            put16(m, ptr + 2 * units++, 0xdc00 + (c & 0x3ff));
        } else {
            put16(m, ptr + 2 * units++, c);
        }
    }
    return units;
}

// The string in the target's encoding, with the canonical ABI's allocation steps; gives
// the pointer and the (tagged) number of code units.
std::expected<std::pair<uint32_t, uint32_t>, Error> store_string(const Val& v, LowerTarget& to) {
    // A guest reads text, and the encoders below read UTF-8. A host text that is not (a
    // local file name kept as its bytes) goes as text, U+FFFD in place of the bad bytes.
    std::string repaired;
    if (!vfs_types::is_valid_utf8(v.text)) repaired = vfs_types::utf8_lossy(v.text);
    const std::string& text = repaired.empty() ? v.text : repaired;
    const uint64_t src_units = text.size();
    if (src_units > kMaxStringBytes) return trap("string too long");
    switch (to.encoding) {
        case StringEncoding::Utf8: {
            PH_TRY(ptr, reallocate(to, 0, 0, 1, src_units, "string"));
            if (src_units) std::memcpy(to.memory().data() + ptr, text.data(), src_units);
            return std::pair{ptr, uint32_t(src_units)};
        }
        case StringEncoding::Utf16: {
            const uint64_t worst = 2 * src_units;
            if (worst > kMaxStringBytes) return trap("string too long");
            PH_TRY(ptr, reallocate(to, 0, 0, 2, worst, "string"));
            const uint32_t units = put_utf16(to.memory(), ptr, code_points(text), 0, 0);
            if (2 * uint64_t(units) < worst) {
                PH_TRY(p, reallocate(to, ptr, uint32_t(worst), 2, 2 * uint64_t(units), "string"));
                return std::pair{p, units};
            }
            return std::pair{ptr, units};
        }
        case StringEncoding::Latin1Utf16:
            break;
    }
    const std::vector<char32_t> cps = code_points(text);
    PH_TRY(ptr, reallocate(to, 0, 0, 2, src_units, "string"));
    uint32_t bytes = 0;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] < 0x100) {
            to.memory()[ptr + bytes++] = uint8_t(cps[i]);
            continue;
        }
        // Not Latin-1 after all: widen what is written so far and go on in UTF-16.
        const uint64_t worst = 2 * src_units;
        if (worst > kMaxStringBytes) return trap("string too long");
        PH_TRY(wide, reallocate(to, ptr, uint32_t(src_units), 2, worst, "string"));
        auto m = to.memory();
        for (uint32_t j = bytes; j-- > 0;) {
            m[wide + 2 * j] = m[wide + j];
            m[wide + 2 * j + 1] = 0;
        }
        const uint32_t units = put_utf16(m, wide, cps, i, bytes);
        if (worst > 2 * uint64_t(units)) {
            PH_TRY(p, reallocate(to, wide, uint32_t(worst), 2, 2 * uint64_t(units), "string"));
            return std::pair{p, units | kUtf16Tag};
        }
        return std::pair{wide, units | kUtf16Tag};
    }
    if (bytes < src_units) {
        PH_TRY(p, reallocate(to, ptr, uint32_t(src_units), 2, bytes, "string"));
        return std::pair{p, bytes};
    }
    return std::pair{ptr, bytes};
}

std::expected<std::pair<uint32_t, uint32_t>, Error> store_list(const ValueType& t, const Val& v,
                                                               LowerTarget& to, int depth) {
    const Layout e = layout_of(*t.element);
    const uint32_t len = uint32_t(v.items.size());
    if (uint64_t(len) * e.size > kMaxListBytes) return trap("list too long");
    PH_TRY(ptr, reallocate(to, 0, 0, e.align, uint64_t(len) * e.size, "list"));
    for (uint32_t i = 0; i < len; ++i)
        PH_TRY_VOID(store_at(*t.element, v.items[i], to, ptr + i * e.size, depth + 1));
    return std::pair{ptr, len};
}

std::expected<uint32_t, Error> lower_handle(const ValueType& t, const Val& v, LowerTarget& to) {
    if (!to.handle) return uint32_t(v.bits);
    return to.handle(t, uint32_t(v.bits));
}

std::expected<void, Error> check_kind(const ValueType& t, const Val& v) {
    if (v.kind != t.kind) {
        return trap(
            fmt::format("{} value where {} is expected", to_string(v.kind), to_string(t.kind)));
    }
    return {};
}

std::expected<void, Error> store_at(const ValueType& t, const Val& v, LowerTarget& to, uint32_t ptr,
                                    int depth) {
    if (depth > kMaxDepth) return trap("value nested too deeply");
    PH_TRY_VOID(check_kind(t, v));
    const Layout l = layout_of(t);
    if (uint64_t(ptr) + l.size > to.memory().size()) return trap("pointer out of bounds of memory");
    switch (t.kind) {
        case TypeKind::String: {
            PH_TRY(pl, store_string(v, to));
            write_le(to.memory(), ptr, pl.first, 4);
            write_le(to.memory(), ptr + 4, pl.second, 4);
            return {};
        }
        case TypeKind::List: {
            if (t.length) {
                if (v.items.size() != *t.length)
                    return trap("fixed-length list of the wrong length");
                const Layout e = layout_of(*t.element);
                for (uint32_t i = 0; i < *t.length; ++i)
                    PH_TRY_VOID(store_at(*t.element, v.items[i], to, ptr + i * e.size, depth + 1));
                return {};
            }
            PH_TRY(pl, store_list(t, v, to, depth));
            write_le(to.memory(), ptr, pl.first, 4);
            write_le(to.memory(), ptr + 4, pl.second, 4);
            return {};
        }
        case TypeKind::Record:
        case TypeKind::Tuple: {
            std::vector<TypeRef> fields;
            for (const auto& f : t.fields)
                fields.push_back(f.type);
            for (const auto& e : t.elements)
                fields.push_back(e);
            if (v.items.size() != fields.size()) return trap("record value of the wrong size");
            uint32_t offset = 0;
            for (size_t i = 0; i < fields.size(); ++i) {
                const Layout fl = layout_of(*fields[i]);
                offset = align_to(offset, fl.align);
                PH_TRY_VOID(store_at(*fields[i], v.items[i], to, ptr + offset, depth + 1));
                offset += fl.size;
            }
            return {};
        }
        case TypeKind::Flags: {
            const uint32_t size = flags_size(t.labels.size());
            if (size < 4) {
                write_le(to.memory(), ptr, v.flag_words.empty() ? 0 : v.flag_words[0], size);
            } else {
                for (uint32_t i = 0; i < size / 4; ++i) {
                    write_le(to.memory(), ptr + 4 * i,
                             i < v.flag_words.size() ? v.flag_words[i] : 0, 4);
                }
            }
            return {};
        }
        case TypeKind::Variant:
        case TypeKind::Enum:
        case TypeKind::Option:
        case TypeKind::Result: {
            const auto payloads = case_types(t);
            if (v.bits >= payloads.size()) return trap("invalid variant discriminant");
            write_le(to.memory(), ptr, v.bits, discriminant_size(payloads.size()));
            const ValueType* p = payloads[v.bits];
            if (bool(p) != (v.items.size() == 1))
                return trap("variant payload does not match its case");
            if (p) PH_TRY_VOID(store_at(*p, v.items[0], to, ptr + payload_offset(t), depth + 1));
            return {};
        }
        case TypeKind::Char:
            if (v.bits >= 0x110000 || (v.bits >= 0xd800 && v.bits <= 0xdfff))
                return trap("invalid `char` bit pattern");
            write_le(to.memory(), ptr, v.bits, 4);
            return {};
        case TypeKind::Own:
        case TypeKind::Borrow:
        case TypeKind::Stream:
        case TypeKind::Future:
        case TypeKind::ErrorContext: {
            PH_TRY(h, lower_handle(t, v, to));
            write_le(to.memory(), ptr, h, 4);
            return {};
        }
        default:
            write_le(to.memory(), ptr, scalar_bits(v), l.size);
            return {};
    }
}

// ---- flat lowering

std::expected<void, Error> lower(const ValueType& t, const Val& v, LowerTarget& to,
                                 std::vector<wasm::Value>& out, int depth) {
    if (depth > kMaxDepth) return trap("value nested too deeply");
    PH_TRY_VOID(check_kind(t, v));
    switch (t.kind) {
        case TypeKind::S64:
        case TypeKind::U64:
            out.push_back(wasm::Value::from_i64(int64_t(v.bits)));
            return {};
        case TypeKind::F32:
            out.push_back(wasm::Value::from_f32(v.as_f32()));
            return {};
        case TypeKind::F64:
            out.push_back(wasm::Value::from_f64(v.as_f64()));
            return {};
        case TypeKind::String: {
            PH_TRY(pl, store_string(v, to));
            out.push_back(wasm::Value::from_i32(int32_t(pl.first)));
            out.push_back(wasm::Value::from_i32(int32_t(pl.second)));
            return {};
        }
        case TypeKind::List: {
            if (t.length) {
                if (v.items.size() != *t.length)
                    return trap("fixed-length list of the wrong length");
                for (const Val& item : v.items)
                    PH_TRY_VOID(lower(*t.element, item, to, out, depth + 1));
                return {};
            }
            PH_TRY(pl, store_list(t, v, to, depth));
            out.push_back(wasm::Value::from_i32(int32_t(pl.first)));
            out.push_back(wasm::Value::from_i32(int32_t(pl.second)));
            return {};
        }
        case TypeKind::Record:
        case TypeKind::Tuple: {
            std::vector<TypeRef> fields;
            for (const auto& f : t.fields)
                fields.push_back(f.type);
            for (const auto& e : t.elements)
                fields.push_back(e);
            if (v.items.size() != fields.size()) return trap("record value of the wrong size");
            for (size_t i = 0; i < fields.size(); ++i)
                PH_TRY_VOID(lower(*fields[i], v.items[i], to, out, depth + 1));
            return {};
        }
        case TypeKind::Flags: {
            const uint32_t size = flags_size(t.labels.size());
            const uint32_t count = size == 0 ? 0 : std::max(1u, size / 4);
            for (uint32_t i = 0; i < count; ++i) {
                out.push_back(
                    wasm::Value::from_i32(int32_t(i < v.flag_words.size() ? v.flag_words[i] : 0)));
            }
            return {};
        }
        case TypeKind::Variant:
        case TypeKind::Enum:
        case TypeKind::Option:
        case TypeKind::Result: {
            const auto payloads = case_types(t);
            if (v.bits >= payloads.size()) return trap("invalid variant discriminant");
            const std::vector<ValType> flat = flatten(t);
            out.push_back(wasm::Value::from_i32(int32_t(v.bits)));
            const size_t start = out.size();
            const ValueType* p = payloads[v.bits];
            if (bool(p) != (v.items.size() == 1))
                return trap("variant payload does not match its case");
            if (p) PH_TRY_VOID(lower(*p, v.items[0], to, out, depth + 1));
            // Widen each payload value to its joined slot, then pad the rest with zeros.
            for (size_t i = start; i < out.size(); ++i) {
                const ValType want = flat[1 + (i - start)];
                wasm::Value& x = out[i];
                if (x.type == want) continue;
                if (want == ValType::I32 && x.type == ValType::F32)
                    x = wasm::Value::from_i32(std::bit_cast<int32_t>(x.f32));
                else if (want == ValType::I64 && x.type == ValType::I32)
                    x = wasm::Value::from_i64(int64_t(uint32_t(x.i32)));
                else if (want == ValType::I64 && x.type == ValType::F32)
                    x = wasm::Value::from_i64(int64_t(std::bit_cast<uint32_t>(x.f32)));
                else if (want == ValType::I64 && x.type == ValType::F64)
                    x = wasm::Value::from_i64(std::bit_cast<int64_t>(x.f64));
            }
            for (size_t i = out.size() - start; i + 1 < flat.size(); ++i)
                out.push_back(wasm::Value::zero(flat[1 + i]));
            return {};
        }
        case TypeKind::Char:
            if (v.bits >= 0x110000 || (v.bits >= 0xd800 && v.bits <= 0xdfff))
                return trap("invalid `char` bit pattern");
            out.push_back(wasm::Value::from_i32(int32_t(v.bits)));
            return {};
        case TypeKind::Own:
        case TypeKind::Borrow:
        case TypeKind::Stream:
        case TypeKind::Future:
        case TypeKind::ErrorContext: {
            PH_TRY(h, lower_handle(t, v, to));
            out.push_back(wasm::Value::from_i32(int32_t(h)));
            return {};
        }
        default:
            out.push_back(wasm::Value::from_i32(int32_t(uint32_t(scalar_bits(v)))));
            return {};
    }
}

}  // namespace

uint32_t discriminant_size(size_t cases) {
    return cases <= 256 ? 1 : cases <= 65536 ? 2 : 4;
}

Layout layout_of(const ValueType& type) {
    return layout(type, 0);
}

std::vector<wasm::ValType> flatten(const ValueType& type) {
    std::vector<ValType> out;
    flatten_into(type, out, 0);
    return out;
}

size_t flat_size(const ValueType& type) {
    if (const uint32_t known = type.abi.flat_size.load(std::memory_order_relaxed)) return known - 1;
    const size_t n = flatten(type).size();
    type.abi.flat_size.store(uint32_t(n + 1), std::memory_order_relaxed);
    return n;
}

wasm::FuncType flat_signature(std::span<const Field> params, const ValueType* result, bool lift,
                              bool async, bool callback) {
    std::vector<ValType> flat_params, results;
    for (const auto& p : params)
        flatten_into(*p.type, flat_params, 0);
    if (result) flatten_into(*result, results, 0);
    if (!async) {
        if (flat_params.size() > kMaxFlatParams) flat_params = {ValType::I32};
        if (results.size() > kMaxFlatResults) {
            if (lift) {
                results = {ValType::I32};
            } else {
                flat_params.push_back(ValType::I32);
                results.clear();
            }
        }
    } else if (lift) {
        if (flat_params.size() > kMaxFlatParams) flat_params = {ValType::I32};
        results = callback ? std::vector{ValType::I32} : std::vector<ValType>{};
    } else {
        if (flat_params.size() > kMaxFlatAsyncParams) flat_params = {ValType::I32};
        if (!results.empty()) flat_params.push_back(ValType::I32);
        results = {ValType::I32};
    }
    return {std::move(flat_params), std::move(results)};
}

std::expected<uint32_t, Error> allocate(LowerTarget& to, Layout layout) {
    return reallocate(to, 0, 0, layout.align, layout.size, nullptr);
}

std::expected<Val, Error> load(const ValueType& type, const LiftSource& from, uint32_t ptr) {
    if (ptr % layout_of(type).align) return trap(kTrapUnaligned);
    return load_at(type, from, ptr, 0);
}

std::expected<void, Error> load_into(const ValueType& type, const LiftSource& from, uint32_t ptr,
                                     ResultReader& reader) {
    if (ptr % layout_of(type).align) return trap(kTrapUnaligned);
    return reader.load_at(from, ptr);
}

std::expected<std::string, Error> load_string_text(const LiftSource& from, uint32_t ptr,
                                                   uint32_t units) {
    return string_text(from, ptr, units);
}

std::expected<Val, Error> lift_flat(const ValueType& type, const LiftSource& from,
                                    std::span<const wasm::Value> flat, size_t& next) {
    FlatReader in{flat, next};
    return lift(type, from, in, 0);
}

std::expected<void, Error> store(const ValueType& type, const Val& value, LowerTarget& to,
                                 uint32_t ptr) {
    if (ptr % layout_of(type).align) return trap("unaligned pointer");
    return store_at(type, value, to, ptr, 0);
}

std::expected<void, Error> lower_flat(const ValueType& type, const Val& value, LowerTarget& to,
                                      std::vector<wasm::Value>& out) {
    return lower(type, value, to, out, 0);
}

}  // namespace orvane::plugin_host::component
