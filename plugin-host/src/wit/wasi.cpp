// The host's descriptors of the WASI 0.3.0 functions it defines, as the pinned WIT declares
// them.

#include "orvane/plugin_host/wit/common.hpp"
#include "orvane/plugin_host/wit/world.hpp"

namespace orvane::plugin_host::wit {
namespace {

using component::Field;

TypeRef prim(TypeKind k) {
    return ValueType::primitive(k);
}

}  // namespace

const std::vector<InterfaceDesc>& wasi_imports() {
    static const std::vector<InterfaceDesc> imports = [] {
        const TypeRef u64 = prim(TypeKind::U64);
        const TypeRef str = prim(TypeKind::String);
        const TypeRef instant = Wit<Datetime>::type();
        const TypeRef error_code = Wit<ErrorCode>::type();
        const TypeRef descriptor_type = Wit<DescriptorType>::type();
        const TypeRef descriptor_flags = Wit<DescriptorFlags>::type();
        const TypeRef open_flags = Wit<OpenFlags>::type();
        const TypeRef new_timestamp = Wit<NewTimestamp>::type();
        const TypeRef path_flags = ValueType::flags("path-flags", {"symlink-follow"});
        const TypeRef stat = ValueType::record(
            "descriptor-stat", {{"type", descriptor_type},
                                {"link-count", u64},
                                {"size", u64},
                                {"data-access-timestamp", ValueType::option(instant)},
                                {"data-modification-timestamp", ValueType::option(instant)},
                                {"status-change-timestamp", ValueType::option(instant)}});
        const TypeRef entry =
            ValueType::record("directory-entry", {{"type", descriptor_type}, {"name", str}});
        const TypeRef advice = ValueType::enumeration(
            "advice", {"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"});
        const TypeRef hash = ValueType::record("metadata-hash-value", {{"lower", u64}, {"upper", u64}});
        const TypeRef unit = ValueType::result(nullptr, error_code);
        auto res = [&](TypeRef ok) { return ValueType::result(std::move(ok), error_code); };

        const std::string types = "wasi:filesystem/types@0.3.0";
        const std::string d = types + "#descriptor";
        const TypeRef self = ValueType::borrow(d);
        auto m = [&](std::string name, std::vector<Field> params, TypeRef result, bool async) {
            params.insert(params.begin(), Field{"self", self});
            return FunctionDesc{"[method]descriptor." + std::move(name), std::move(params),
                                std::move(result), async};
        };
        InterfaceDesc fs{types, {"descriptor"}, {}};
        fs.functions = {
            m("read-via-stream", {{"offset", u64}},
              ValueType::tuple({ValueType::stream(prim(TypeKind::U8)), ValueType::future(unit)}),
              false),
            m("write-via-stream",
              {{"data", ValueType::stream(prim(TypeKind::U8))}, {"offset", u64}},
              ValueType::future(unit), false),
            m("append-via-stream", {{"data", ValueType::stream(prim(TypeKind::U8))}},
              ValueType::future(unit), false),
            m("advise", {{"offset", u64}, {"length", u64}, {"advice", advice}}, unit, true),
            m("sync-data", {}, unit, true),
            m("get-flags", {}, res(descriptor_flags), true),
            m("get-type", {}, res(descriptor_type), true),
            m("set-size", {{"size", u64}}, unit, true),
            m("set-times",
              {{"data-access-timestamp", new_timestamp},
               {"data-modification-timestamp", new_timestamp}},
              unit, true),
            m("read-directory", {},
              ValueType::tuple({ValueType::stream(entry), ValueType::future(unit)}), false),
            m("sync", {}, unit, true),
            m("create-directory-at", {{"path", str}}, unit, true),
            m("stat", {}, res(stat), true),
            m("stat-at", {{"path-flags", path_flags}, {"path", str}}, res(stat), true),
            m("set-times-at",
              {{"path-flags", path_flags},
               {"path", str},
               {"data-access-timestamp", new_timestamp},
               {"data-modification-timestamp", new_timestamp}},
              unit, true),
            m("link-at",
              {{"old-path-flags", path_flags},
               {"old-path", str},
               {"new-descriptor", self},
               {"new-path", str}},
              unit, true),
            m("open-at",
              {{"path-flags", path_flags},
               {"path", str},
               {"open-flags", open_flags},
               {"flags", descriptor_flags}},
              res(ValueType::own(d)), true),
            m("readlink-at", {{"path", str}}, res(str), true),
            m("remove-directory-at", {{"path", str}}, unit, true),
            m("rename-at", {{"old-path", str}, {"new-descriptor", self}, {"new-path", str}}, unit,
              true),
            m("symlink-at", {{"old-path", str}, {"new-path", str}}, unit, true),
            m("unlink-file-at", {{"path", str}}, unit, true),
            m("is-same-object", {{"other", self}}, prim(TypeKind::Bool), true),
            m("metadata-hash", {}, res(hash), true),
            m("metadata-hash-at", {{"path-flags", path_flags}, {"path", str}}, res(hash), true),
        };
        InterfaceDesc preopens{"wasi:filesystem/preopens@0.3.0", {}, {}};
        preopens.functions = {
            {"get-directories",
             {},
             ValueType::list(ValueType::tuple({ValueType::own(d), str})),
             false},
        };
        const TypeRef bytes = ValueType::list(prim(TypeKind::U8));
        InterfaceDesc monotonic{"wasi:clocks/monotonic-clock@0.3.0", {}, {}};
        monotonic.functions = {
            {"now", {}, u64, false},
            {"get-resolution", {}, u64, false},
            {"wait-until", {{"when", u64}}, nullptr, true},
            {"wait-for", {{"how-long", u64}}, nullptr, true},
        };
        InterfaceDesc system{"wasi:clocks/system-clock@0.3.0", {}, {}};
        system.functions = {
            {"now", {}, instant, false},
            {"get-resolution", {}, u64, false},
        };
        InterfaceDesc random{"wasi:random/random@0.3.0", {}, {}};
        random.functions = {
            {"get-random-bytes", {{"max-len", u64}}, bytes, false},
            {"get-random-u64", {}, u64, false},
        };
        InterfaceDesc insecure{"wasi:random/insecure@0.3.0", {}, {}};
        insecure.functions = {
            {"get-insecure-random-bytes", {{"max-len", u64}}, bytes, false},
            {"get-insecure-random-u64", {}, u64, false},
        };
        InterfaceDesc seed{"wasi:random/insecure-seed@0.3.0", {}, {}};
        seed.functions = {
            {"get-insecure-seed", {}, ValueType::tuple({u64, u64}), false},
        };
        return std::vector<InterfaceDesc>{fs, preopens, monotonic, system, random, insecure, seed};
    }();
    return imports;
}

}  // namespace orvane::plugin_host::wit
