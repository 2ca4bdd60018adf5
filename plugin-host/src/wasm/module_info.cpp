/*
 * Reads the types, imports and exports of a core WebAssembly binary without compiling it. One pass
 * over the sections collects the signatures and builds a list each for functions, tables,
 * memories, globals and tags, with imported entries ahead of the module's own. Exports are first
 * kept as plain kind and index pairs, then resolved against those lists once the pass is over. The
 * helpers read one piece of the format each from the section's ByteReader, and the first error
 * ends the whole read.
 */
#include <fmt/format.h>

#include "orvane/plugin_host/wasm/core_types.hpp"
#include "wasm/byte_reader.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::wasm {
namespace {

// The offset is taken before the read, so the error names the offending byte and not the one after
// it.
std::expected<ValType, Error> read_val_type(ByteReader& in) {
    const size_t at = in.offset();
    PH_TRY(byte, in.u8());
    switch (byte) {
        case 0x7f:
            return ValType::I32;
        case 0x7e:
            return ValType::I64;
        case 0x7d:
            return ValType::F32;
        case 0x7c:
            return ValType::F64;
        case 0x7b:
            return ValType::V128;
        case 0x70:
            return ValType::FuncRef;
        case 0x6f:
            return ValType::ExternRef;
        default:
            return std::unexpected(
                ByteReader::error_at(at, fmt::format("unsupported value type 0x{:02x}", byte)));
    }
}

// Bit 0 of the flags says a maximum follows, bit 1 means shared and bit 2 means 64-bit limits. So
// 0x03 is a shared 32-bit range with a maximum, and 0x04 a 64-bit one without. A caller that
// passes null for shared has the shared bit refused.
std::expected<Limits, Error> read_limits(ByteReader& in, bool* shared, bool* is64) {
    const size_t at = in.offset();
    PH_TRY(flags, in.u8());
    if (flags > 0x07) return std::unexpected(ByteReader::error_at(at, "invalid limits flags"));
    const bool wide = flags & 0x04;
    if (shared)
        *shared = flags & 0x02;
    else if (flags & 0x02)
        return std::unexpected(ByteReader::error_at(at, "invalid limits flags"));
    if (is64) *is64 = wide;
    Limits limits;
    if (wide) {
        PH_TRY(min, in.u64());
        limits.min = min;
        if (flags & 0x01) {
            PH_TRY(max, in.u64());
            limits.max = max;
        }
    } else {
        PH_TRY(min, in.u32());
        limits.min = min;
        if (flags & 0x01) {
            PH_TRY(max, in.u32());
            limits.max = max;
        }
    }
    return limits;
}

std::expected<TableType, Error> read_table_type(ByteReader& in) {
    TableType t;
    PH_TRY(element, read_val_type(in));
    if (element != ValType::FuncRef && element != ValType::ExternRef) {
        return std::unexpected(in.error("table element is not a reference type"));
    }
    t.element = element;
    bool is64 = false;
    // Null for shared: a table with that bit set is an error.
    PH_TRY(limits, read_limits(in, nullptr, &is64));
    t.limits = limits;
    return t;
}

std::expected<GlobalType, Error> read_global_type(ByteReader& in) {
    GlobalType g;
    PH_TRY(type, read_val_type(in));
    g.type = type;
    const size_t at = in.offset();
    PH_TRY(mut, in.u8());
    if (mut > 1) return std::unexpected(ByteReader::error_at(at, "malformed mutability"));
    g.mutable_ = mut == 1;
    return g;
}

// Moves past a constant expression up to and including its `end`.
std::expected<void, Error> skip_const_expr(ByteReader& in) {
    // Every immediate must be decoded, or its bytes would be taken for opcodes. In 41 0b 0b the
    // first 0b is the constant 11 and only the second one ends the expression. The values
    // themselves are dropped, since only the end position matters.
    while (true) {
        const size_t at = in.offset();
        PH_TRY(op, in.u8());
        switch (op) {
            case 0x0b:
                return {};
            case 0x41: {
                PH_TRY(v, in.s32());
                (void)v;
                break;
            }
            case 0x42: {
                PH_TRY(v, in.s64());
                (void)v;
                break;
            }
            // Float constants are raw bytes of fixed width, not LEB128.
            case 0x43: {
                PH_TRY_VOID(in.skip(4));
                break;
            }
            case 0x44: {
                PH_TRY_VOID(in.skip(8));
                break;
            }
            case 0x23:
            case 0xd2: {
                PH_TRY(v, in.u32());
                (void)v;
                break;
            }
            case 0xd0: {
                PH_TRY(v, in.s33());
                (void)v;
                break;
            }
            // Integer add, subtract and multiply take their operands from the stack, so no
            // immediate follows.
            case 0x6a:
            case 0x6b:
            case 0x6c:
            case 0x7c:
            case 0x7d:
            case 0x7e:
                break;
            // This prefix byte is followed by a LEB128 sub-opcode. Only 12, the vector constant
            // with its 16 raw bytes, is accepted.
            case 0xfd: {
                PH_TRY(sub, in.u32());
                if (sub != 12)
                    return std::unexpected(
                        ByteReader::error_at(at, "unsupported constant expression"));
                PH_TRY_VOID(in.skip(16));
                break;
            }
            default:
                return std::unexpected(ByteReader::error_at(
                    at, fmt::format("unsupported opcode 0x{:02x} in a constant expression", op)));
        }
    }
}

// A 32-bit memory holds at most 4 GiB.
std::expected<void, Error> check_memory(const MemoryType& m, size_t at) {
    constexpr uint64_t kMaxPages = 65536;
    // 65536 pages of 64 KiB make exactly 4 GiB, so a limit of 65536 passes and 65537 fails. A
    // missing maximum is not tested, and 64-bit memories skip the check.
    if (!m.memory64 && (m.limits.min > kMaxPages || (m.limits.max && *m.limits.max > kMaxPages))) {
        return std::unexpected(
            ByteReader::error_at(at, "memory size must be at most 65536 pages (4GiB)"));
    }
    return {};
}

std::expected<FuncType, Error> read_func_type(ByteReader& in) {
    const size_t at = in.offset();
    PH_TRY(form, in.u8());
    if (form != 0x60) {
        return std::unexpected(
            ByteReader::error_at(at, fmt::format("unsupported type form 0x{:02x}", form)));
    }
    FuncType f;
    // A value type takes at least one byte, so count() refuses a number larger than the bytes left
    // and the reserve below stays within the size of the input.
    PH_TRY(np, in.count());
    f.params.reserve(np);
    for (uint32_t i = 0; i < np; ++i) {
        PH_TRY(t, read_val_type(in));
        f.params.push_back(t);
    }
    PH_TRY(nr, in.count());
    f.results.reserve(nr);
    for (uint32_t i = 0; i < nr; ++i) {
        PH_TRY(t, read_val_type(in));
        f.results.push_back(t);
    }
    return f;
}

}  // namespace

// `base` is where these bytes begin in the enclosing file, and it only affects the offsets in
// messages. Pass it when the module is embedded in something larger.
std::expected<ModuleInfo, Error> read_module_info(std::span<const uint8_t> bytes, size_t base) {
    ByteReader in(bytes, base);
    PH_TRY(magic, in.fixed_u32());
    // The file starts with the bytes 00 61 73 6d, a zero and "asm", which read as this number in
    // little-endian order.
    if (magic != 0x6d736100)
        return std::unexpected(ByteReader::error_at(base, "magic header not detected"));
    PH_TRY(version, in.fixed_u32());
    if (version != 1)
        return std::unexpected(ByteReader::error_at(base + 4, "unknown binary version"));

    ModuleInfo info;
    std::vector<uint32_t> func_types;  // type index per function, imports first
    // Position in each list is the index the binary uses. Imports fill the lists first because
    // section 2 must come before the sections that define a module's own items. With two imported
    // functions, index 2 is the first function of section 3.
    std::vector<TableType> tables;
    std::vector<MemoryType> memories;
    std::vector<GlobalType> globals;
    std::vector<uint32_t> tags;
    // An export as written, held until all sections are read. The tag section is exempt from the
    // order check, so an export may name a tag that has not been seen yet. `at` is kept for errors
    // found later.
    struct RawExport {
        std::string name;
        uint8_t kind;
        uint32_t index;
        size_t at;
    };
    std::vector<RawExport> raw_exports;

    // Returns a copy of the signature. If no type section came before, info.types is empty and
    // every index is refused.
    auto type_at = [&](uint32_t index, size_t at) -> std::expected<FuncType, Error> {
        if (index >= info.types.size())
            return std::unexpected(ByteReader::error_at(at, "type index out of bounds"));
        return info.types[index];
    };

    int last_id = 0;
    while (!in.at_end()) {
        const size_t section_at = in.offset();
        PH_TRY(id, in.u8());
        PH_TRY(size, in.u32());
        // The body reader ends where the section does, so a bad item cannot read into the next
        // section, and `in` already stands at the next header whatever the body's parser does.
        PH_TRY(body, in.sub(size));
        // Ids must strictly rise, which also refuses a repeated section: after 3, another 3 or a 2
        // is an error. Custom sections (0) may stand anywhere. The data count (12) and tag (13)
        // sections belong earlier in a file than their numbers suggest, so comparing them would
        // refuse valid modules.
        if (id != 0 && id != 12 && id != 13) {
            if (id <= last_id)
                return std::unexpected(
                    ByteReader::error_at(section_at, "unexpected section order"));
            last_id = id;
        }
        switch (id) {
            case 1: {
                PH_TRY(n, body.count());
                info.types.reserve(n);
                for (uint32_t i = 0; i < n; ++i) {
                    PH_TRY(f, read_func_type(body));
                    info.types.push_back(std::move(f));
                }
                break;
            }
            case 2: {
                // An import needs at least three bytes: two name lengths and a kind.
                PH_TRY(n, body.count(3));
                info.imports.reserve(n);
                for (uint32_t i = 0; i < n; ++i) {
                    ImportType imp;
                    PH_TRY(module, body.name());
                    PH_TRY(name, body.name());
                    imp.module = module;
                    imp.name = name;
                    // Taken after both names, so errors about this import's kind or type index
                    // point at its kind byte.
                    const size_t at = body.offset();
                    PH_TRY(kind, body.u8());
                    switch (kind) {
                        case 0: {
                            PH_TRY(ti, body.u32());
                            PH_TRY(f, type_at(ti, at));
                            imp.type.kind = ExternKind::Func;
                            imp.type.func = std::move(f);
                            // The list keeps the type index, while the import carries its own copy
                            // of the signature.
                            func_types.push_back(ti);
                            break;
                        }
                        case 1: {
                            PH_TRY(t, read_table_type(body));
                            imp.type.kind = ExternKind::Table;
                            imp.type.table = t;
                            tables.push_back(t);
                            break;
                        }
                        case 2: {
                            MemoryType m;
                            // This also fills in m.memory64, which check_memory needs to decide
                            // whether the 4 GiB bound applies.
                            PH_TRY(l, read_limits(body, &m.shared, &m.memory64));
                            m.limits = l;
                            imp.type.kind = ExternKind::Memory;
                            imp.type.memory = m;
                            PH_TRY_VOID(check_memory(m, at));
                            PH_TRY_VOID(check_memory(m, section_at));
                            memories.push_back(m);
                            break;
                        }
                        case 3: {
                            PH_TRY(g, read_global_type(body));
                            imp.type.kind = ExternKind::Global;
                            imp.type.global = g;
                            globals.push_back(g);
                            break;
                        }
                        case 4: {
                            // The attribute byte is read only to get past it. A tag's signature is
                            // stored in the same `func` field that functions use.
                            PH_TRY(attr, body.u8());
                            (void)attr;
                            PH_TRY(ti, body.u32());
                            PH_TRY(f, type_at(ti, at));
                            imp.type.kind = ExternKind::Tag;
                            imp.type.func = std::move(f);
                            tags.push_back(ti);
                            break;
                        }
                        default:
                            return std::unexpected(
                                ByteReader::error_at(at, "malformed import kind"));
                    }
                    info.imports.push_back(std::move(imp));
                }
                break;
            }
            case 3: {
                PH_TRY(n, body.count());
                for (uint32_t i = 0; i < n; ++i) {
                    const size_t at = body.offset();
                    PH_TRY(ti, body.u32());
                    // Looked up only for the bounds check. Export resolution later indexes
                    // info.types with this number and does not test it again.
                    PH_TRY(f, type_at(ti, at));
                    (void)f;
                    func_types.push_back(ti);
                }
                break;
            }
            case 4: {
                PH_TRY(n, body.count());
                for (uint32_t i = 0; i < n; ++i) {
                    // Peeking leaves the byte in place, because in the plain form it is the
                    // element type that read_table_type expects. The value 0x40 is no value type,
                    // so it can mark the form that has a second byte of zero and an initializer
                    // after the table type.
                    PH_TRY(first, body.peek());
                    if (first == 0x40) {
                        PH_TRY(a, body.u8());
                        PH_TRY(b, body.u8());
                        (void)a;
                        if (b != 0) return std::unexpected(body.error("malformed table"));
                        PH_TRY(t, read_table_type(body));
                        PH_TRY_VOID(skip_const_expr(body));
                        tables.push_back(t);
                    } else {
                        PH_TRY(t, read_table_type(body));
                        tables.push_back(t);
                    }
                }
                break;
            }
            case 5: {
                PH_TRY(n, body.count());
                for (uint32_t i = 0; i < n; ++i) {
                    MemoryType m;
                    PH_TRY(l, read_limits(body, &m.shared, &m.memory64));
                    m.limits = l;
                    memories.push_back(m);
                }
                break;
            }
            case 6: {
                // Three bytes at least: value type, mutability and the `end` of the initializer.
                PH_TRY(n, body.count(3));
                for (uint32_t i = 0; i < n; ++i) {
                    PH_TRY(g, read_global_type(body));
                    PH_TRY_VOID(skip_const_expr(body));
                    globals.push_back(g);
                }
                break;
            }
            case 7: {
                // Three bytes at least: name length, kind and index.
                PH_TRY(n, body.count(3));
                raw_exports.reserve(n);
                for (uint32_t i = 0; i < n; ++i) {
                    PH_TRY(name, body.name());
                    const size_t at = body.offset();
                    PH_TRY(kind, body.u8());
                    PH_TRY(index, body.u32());
                    // The kind and index are stored unchecked; the loop after the sections tests
                    // both.
                    raw_exports.push_back({std::string(name), kind, index, at});
                }
                break;
            }
            case 13: {
                // Two bytes at least: the attribute and the type index, which is bounds-checked
                // here for the exports' sake as in section 3.
                PH_TRY(n, body.count(2));
                for (uint32_t i = 0; i < n; ++i) {
                    const size_t at = body.offset();
                    PH_TRY(attr, body.u8());
                    (void)attr;
                    PH_TRY(ti, body.u32());
                    PH_TRY(f, type_at(ti, at));
                    (void)f;
                    tags.push_back(ti);
                }
                break;
            }
            default:
                if (id > 13)
                    return std::unexpected(
                        ByteReader::error_at(section_at, "malformed section id"));
                // Continuing the loop skips the size check below, which would fail for a body
                // nobody has read.
                continue;  // code, data, start, element, custom: the engine's business
        }
        // A parsed section must use up its declared size exactly; leftover bytes mean that its
        // count and its size disagree.
        if (!body.at_end()) return std::unexpected(body.error("section size mismatch"));
    }

    info.exports.reserve(raw_exports.size());
    for (auto& raw : raw_exports) {
        ExportType e;
        e.name = std::move(raw.name);
        // Builds the error for this export, pointing at its kind byte: an index of 5 with five
        // functions gives "function index out of bounds".
        auto out_of_bounds = [&](const char* what) {
            return std::unexpected(
                ByteReader::error_at(raw.at, fmt::format("{} index out of bounds", what)));
        };
        switch (raw.kind) {
            case 0:
                if (raw.index >= func_types.size()) return out_of_bounds("function");
                e.type.kind = ExternKind::Func;
                // Two steps: function index to type index, then to signature. The second was
                // checked when the entry was added, so only raw.index needs a test here.
                e.type.func = info.types[func_types[raw.index]];
                break;
            case 1:
                if (raw.index >= tables.size()) return out_of_bounds("table");
                e.type.kind = ExternKind::Table;
                e.type.table = tables[raw.index];
                break;
            case 2:
                if (raw.index >= memories.size()) return out_of_bounds("memory");
                e.type.kind = ExternKind::Memory;
                e.type.memory = memories[raw.index];
                break;
            case 3:
                if (raw.index >= globals.size()) return out_of_bounds("global");
                e.type.kind = ExternKind::Global;
                e.type.global = globals[raw.index];
                break;
            case 4:
                if (raw.index >= tags.size()) return out_of_bounds("tag");
                e.type.kind = ExternKind::Tag;
                // Tags resolve through their type index just as functions do.
                e.type.func = info.types[tags[raw.index]];
                break;
            default:
                // An unknown kind is reported only now, so an error in any section read above
                // comes first.
                return std::unexpected(ByteReader::error_at(raw.at, "malformed export kind"));
        }
        info.exports.push_back(std::move(e));
    }
    return info;
}

}  // namespace orvane::plugin_host::wasm
