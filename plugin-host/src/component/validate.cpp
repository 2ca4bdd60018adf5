// Validation of a decoded component: the index spaces are rebuilt definition by
// definition with the types of what they hold, and each definition is checked against
// them.

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "component/define_value_type.hpp"
#include "orvane/plugin_host/component/binary.hpp"
#include "wasm/byte_reader.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::component {
namespace {

using wasm::ByteReader;
template <class T>
using Result = std::expected<T, Error>;

// Bounds the recursive walks over types and signatures. The root of a type counts as depth 0, so
// check_size accepts a value type nested 101 levels deep and refuses one of 102.
constexpr int kMaxTypeDepth = 100;
// Counts nodes as a walk meets them, so a shared subtype counts once for each path to it. If each
// type is a tuple of the previous one twice, 19 levels make 524,287 nodes and pass, while 20
// levels make 1,048,575 and fail, though the definitions themselves stay tiny.
constexpr size_t kMaxTypeNodes = 1'000'000;

// A function type with its type indices already resolved, so it can be compared or renamed without
// the scope it came from. A null result means the function returns nothing, and code that reads
// the result tests for that first.
struct FuncSig {
    bool async = false;
    std::vector<Field> params;
    TypeRef result;
};

// Declared ahead because the signatures are mutually recursive: an instance holds a list of items,
// and an item may itself be an instance. The list is a vector rather than a map, so it keeps the
// order of declaration, which instantiation and the checks on annotated names depend on.
struct ExternSig;
using Exports = std::vector<std::pair<std::string, std::shared_ptr<const ExternSig>>>;

struct InstanceSig {
    Exports exports;
};
// What a component asks for and what it gives. The order of the imports matters:
// Validator::instance works through them front to back, and a later import may use types or
// resources that an earlier one brought.
struct ComponentSig {
    Exports imports;
    Exports exports;
};

// What a type index holds.
struct TypeEntry {
    // Selects which of the members below is filled in: value, resource (with rep), func, instance
    // or component. Code must test the kind before it follows one of the pointers, because the
    // others stay null.
    TypeDef::Kind kind = TypeDef::Kind::Value;
    TypeRef value;         // value types
    // Written "resource#3" where the resource is introduced and "resource#3'7" under an export's
    // name. Compare through resource_base to ask whether two are the same resource, and compare
    // the whole string to ask whether they are the same name for it.
    std::string resource;  // resources: the resource's identity
    bool local_resource = false;
    // The core type that stands for the resource inside its own component. It shapes the core
    // signatures of resource.new and resource.rep in Validator::canon; type_def lets nothing but
    // I32 through.
    wasm::ValType rep = wasm::ValType::I32;
    std::shared_ptr<const FuncSig> func;
    std::shared_ptr<const InstanceSig> instance;
    std::shared_ptr<const ComponentSig> component;
};

// Built either from a real module's own imports and exports or from the declarations of a module
// type, so instantiation and subtyping treat a concrete module and an imported one alike.
struct CoreModuleSig {
    std::vector<wasm::ImportType> imports;
    std::vector<wasm::ExportType> exports;
};

// The type of one import or export. The kind says which member is set, and a Value item sets none.
// Signatures are shared through pointers to const, so a change means building a copy, as Renamer
// and named_export do, and never editing one in place.
struct ExternSig {
    ExternKind kind = ExternKind::Func;
    std::shared_ptr<const FuncSig> func;
    TypeEntry type;
    std::shared_ptr<const InstanceSig> instance;
    std::shared_ptr<const ComponentSig> component;
    std::shared_ptr<const CoreModuleSig> module;
};

// Holds either a core function type in func or, when module is true, a module type in module_sig.
// For a function type module_sig stays null, so the flag must be tested before module_sig is
// followed.
struct CoreTypeEntry {
    bool module = false;
    wasm::FuncType func;
    std::shared_ptr<const CoreModuleSig> module_sig;
};

using CoreExports = std::map<std::string, wasm::ExternType>;

// The state of one component, or of one component or instance type, while its definitions are
// read. Each vector is an index space in which an entry's position is its index. Entries are only
// appended, after their definition has been checked, so a definition can refer to earlier entries
// but not to itself or to later ones.
struct Scope {
    // Points at the enclosing scope, which lives on the stack of the call that is validating it.
    // Outer aliases and resource_known climb this chain; the root scope has null here, which is
    // where an outer alias count that is too large is caught.
    Scope* parent = nullptr;
    // Set while the declarations of a component or instance type are read. No resource can be
    // defined in such a scope, but its declarations may use resources that the scopes around it
    // know.
    bool is_type_scope = false;
    bool is_instance_type = false;  // visibility is checked where the type is used
    std::vector<wasm::FuncType> core_funcs;
    std::vector<wasm::TableType> core_tables;
    std::vector<wasm::MemoryType> core_memories;
    std::vector<wasm::GlobalType> core_globals;
    std::vector<wasm::FuncType> core_tags;
    std::vector<CoreTypeEntry> core_types;
    std::vector<std::shared_ptr<const CoreModuleSig>> core_modules;
    std::vector<std::shared_ptr<const CoreExports>> core_instances;
    std::vector<std::shared_ptr<const FuncSig>> funcs;
    std::vector<TypeEntry> types;
    std::vector<std::shared_ptr<const ComponentSig>> components;
    std::vector<std::shared_ptr<const InstanceSig>> instances;
    // Just a count, because values carry no tracked type here. It is enough to bounds-check an
    // index that names a value.
    uint32_t values = 0;
    std::vector<std::string> import_names, export_names;
    // Kept apart for imports and exports, so one name may be both imported and exported, but two
    // imports, or two exports, whose canonical names agree collide.
    std::set<std::string> canonical_imports, canonical_exports;
    // Holds base identities such as "resource#3" and no export names, so a lookup has to go
    // through resource_base first.
    std::set<std::string> local_resources;     // defined by this component
    // Holds names exactly as introduced, export suffix included. That makes "resource#3'7" visible
    // without making "resource#3" visible. Imported resources are entered here too, as well as in
    // the set below.
    std::set<std::string> named_resources;     // introduced by an import or export
    std::set<std::string> imported_resources;  // introduced by an import
    // Keyed by the address of the type object, not by its structure: two records with the same
    // fields are two different types here. Copying a ValueType therefore creates a new type for
    // this rule, and sharing the pointer keeps the old one.
    std::set<const ValueType*> named_types;  // records, variants, enums, flags imported or exported
    Exports imports, exports;
};

// Resources get an identity each; validations may run on several threads at once.
std::atomic<int> g_resource_counter{0};

// A resource exported under a name keeps its identity for type equality but gets a name of
// its own, "resource#3'7", so that visibility tells the export from the definition.
std::string export_alias(const std::string& resource) {
    // Each call draws a new number, so exporting one resource twice gives two names with one base.
    // Exporting an already exported name adds a second suffix, as in "resource#3'7'9".
    return fmt::format("{}'{}", resource, ++g_resource_counter);
}
// Cuts at the first quote, so "resource#3'7" and "resource#3'7'9" both give "resource#3". A string
// without a quote comes back whole, since find then returns npos and substr takes everything.
std::string resource_base(const std::string& resource) {
    return resource.substr(0, resource.find('\''));
}

// Returns a bare std::unexpected, which converts to a Result of whatever type the calling function
// returns. The offset callers pass is that of the enclosing definition, so an error deep inside a
// nested type declaration is reported at the start of that definition.
std::unexpected<Error> fail(size_t at, std::string_view what) {
    return std::unexpected(ByteReader::error_at(at, what));
}

// ---- names

bool is_word(std::string_view w, bool first) {
    if (w.empty()) return false;
    // The first character decides the case of the whole word, so "http" and "HTTP" pass while
    // "Http" and "hTTP" fail. A word that starts with a digit counts as lower case: "2d" passes,
    // though not as the first word of a label, and "2D" fails.
    const bool upper = std::isupper(static_cast<unsigned char>(w[0]));
    if (first && !std::isalpha(static_cast<unsigned char>(w[0]))) return false;
    for (char c : w) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isdigit(u)) continue;
        if (upper ? !std::isupper(u) : !std::islower(u)) return false;
    }
    return true;
}

// Splits on dashes and checks each piece as a word. Empty pieces fail in is_word, which is what
// rejects "a--b", "-a" and "a-": for the last, start becomes 2, the piece is empty and the label
// is refused. When no dash is left the length passed to substr is oversized and gets clamped to
// the rest.
bool is_label(std::string_view s) {
    if (s.empty()) return false;
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t dash = s.find('-', start);
        if (!is_word(s.substr(start, dash - start), first)) return false;
        if (dash == std::string_view::npos) return true;
        start = dash + 1;
        first = false;
    }
}

// Dot-separated identifiers of a pre-release or build suffix: none empty, and numeric
// pre-release identifiers without leading zeros.
bool semver_identifiers(std::string_view ids, bool pre_release) {
    size_t start = 0;
    while (true) {
        const size_t dot = ids.find('.', start);
        const std::string_view id = ids.substr(start, dot - start);
        if (id.empty()) return false;
        bool numeric = true;
        for (char c : id) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
            numeric &= bool(std::isdigit(static_cast<unsigned char>(c)));
        }
        // For a pre-release "rc.0" passes and "rc.01" does not, while "0a" passes because it is
        // not purely numeric. As a build suffix "01" is accepted as well.
        if (pre_release && numeric && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The build part is cut off first because it may itself contain a dash: in "1.0.0+a-b", looking
// for the dash first would take "b" for a pre-release. "1.2.3-rc.1+build.05" splits into build
// "build.05", pre-release "rc.1" and the core "1.2.3".
bool is_semver(std::string_view v) {
    // major.minor.patch, then an optional -pre-release and +build
    const size_t plus = v.find('+');
    std::string_view build;
    if (plus != std::string_view::npos) {
        build = v.substr(plus + 1);
        v = v.substr(0, plus);
        if (!semver_identifiers(build, false)) return false;
    }
    const size_t dash = v.find('-');
    if (dash != std::string_view::npos) {
        if (!semver_identifiers(v.substr(dash + 1), true)) return false;
        v = v.substr(0, dash);
    }
    int parts = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = v.find('.', start);
        std::string_view part = v.substr(start, dot - start);
        // The parts stay text and are never converted to numbers, so a very long one cannot
        // overflow. "1.02.3" fails on its leading zero, "1..3" on its empty part, and "1.2" gets
        // through the loop but fails the count of three.
        if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

// words ::= [a-z][0-9a-z]* ('-' [0-9a-z]+)*
bool is_words(std::string_view w) {
    if (w.empty() || !std::islower(static_cast<unsigned char>(w[0]))) return false;
    // Remembers whether the previous character was a dash, which rejects both "a--b" and a
    // trailing dash. A word after a dash may begin with a digit, as in "a-1b"; the test above asks
    // for a letter only at the very start.
    bool after_dash = false;
    for (char c : w) {
        if (c == '-') {
            if (after_dash) return false;
            after_dash = true;
            continue;
        }
        if (!std::islower(static_cast<unsigned char>(c)) &&
            !std::isdigit(static_cast<unsigned char>(c)))
            return false;
        after_dash = false;
    }
    return !after_dash;
}

// "ns:pkg/iface@version": one namespace and one projection (nested ones are not taken).
bool is_interface_name(std::string_view s) {
    if (auto at = s.find('@'); at != std::string_view::npos) {
        if (!is_semver(s.substr(at + 1))) return false;
        s = s.substr(0, at);
    }
    const size_t colon = s.find(':');
    const size_t slash = s.find('/');
    // Besides refusing names that lack a part, this ensures the slash comes after the colon, so
    // the unsigned length slash - colon - 1 used below cannot wrap around.
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
        return false;
    if (!is_words(s.substr(0, colon)) || !is_words(s.substr(colon + 1, slash - colon - 1)))
        return false;
    return is_label(s.substr(slash + 1));
}

// A name taken apart: "[method]file.read" gives annotation "method", resource "file" and name
// "read". For a constructor the resource and the name are the same text, and for a name without
// annotation the resource is empty.
struct PlainName {
    std::string annotation;  // "", "constructor", "method", "static"
    std::string resource;
    std::string name;
};

// Returns nullopt for anything that is not a plain name, interface names included, so callers use
// it as a test as well. An unknown annotation such as "[other]x" is not stripped; its brackets
// then make the label check fail.
std::optional<PlainName> parse_plain_name(std::string_view s) {
    PlainName out;
    for (const char* a : {"[constructor]", "[method]", "[static]"}) {
        if (s.starts_with(a)) {
            // Copies the text between the brackets: "[method]" is 8 characters long, so 6 are
            // taken from the second one on. The prefix is removed from the input afterwards, so
            // that the rest can be checked as labels.
            out.annotation = std::string(a + 1, std::strlen(a) - 2);
            s.remove_prefix(std::strlen(a));
            break;
        }
    }
    if (out.annotation.empty() || out.annotation == "constructor") {
        if (!is_label(s)) return std::nullopt;
        out.name = s;
        out.resource = out.annotation.empty() ? "" : std::string(s);
        return out;
    }
    // Splits at the first dot. With a second dot, as in "[static]a.b.c", the name part would be
    // "b.c", which is no label, so exactly one dot is accepted.
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos || !is_label(s.substr(0, dot)) ||
        !is_label(s.substr(dot + 1))) {
        return std::nullopt;
    }
    out.resource = s.substr(0, dot);
    out.name = s.substr(dot + 1);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name two names must not share to be strongly unique.
std::string canonical_name(std::string_view s) {
    // "[method]file.read" and "[static]file.read" both become "file.read", so they conflict.
    // "[constructor]file" keeps its prefix and can stand beside a type named "file". Letter case
    // is dropped throughout, so "file" and "FILE" conflict.
    if (auto plain = parse_plain_name(s)) {
        if (plain->annotation == "constructor") return "[constructor]" + lower(plain->name);
        if (plain->annotation.empty()) return lower(plain->name);
        // A method or static function named like its resource reduces to the bare name:
        // "[method]file.file" becomes "file" and so conflicts with the plain name "file".
        if (lower(plain->resource) == lower(plain->name)) return lower(plain->name);
        return lower(plain->resource) + "." + lower(plain->name);
    }
    return lower(std::string(s));
}

// Either form will do, tried as an interface name first. The two cannot overlap, since an
// interface name needs a colon and a slash and no plain name can contain them.
Result<void> check_extern_name(std::string_view name, size_t at) {
    if (is_interface_name(name)) return {};
    if (parse_plain_name(name)) return {};
    return fail(at, fmt::format("`{}` is not a valid extern name", name));
}

// ---- types

bool contains_borrow(const ValueType& t, int depth = 0) {
    // Past the depth limit the answer is true. Both callers, for function results and for stream
    // and future elements, turn true into an error, so a type too deep to search is refused rather
    // than let through.
    if (depth > kMaxTypeDepth) return true;
    switch (t.kind) {
        case TypeKind::Borrow:
            return true;
        case TypeKind::Record:
            for (const auto& f : t.fields)
                if (contains_borrow(*f.type, depth + 1)) return true;
            return false;
        case TypeKind::Variant:
            for (const auto& c : t.cases)
                if (c.type && contains_borrow(*c.type, depth + 1)) return true;
            return false;
        case TypeKind::Tuple:
            for (const auto& e : t.elements)
                if (contains_borrow(*e, depth + 1)) return true;
            return false;
        case TypeKind::List:
        case TypeKind::Option:
            return t.element && contains_borrow(*t.element, depth + 1);
        case TypeKind::Result:
            return (t.ok && contains_borrow(*t.ok, depth + 1)) ||
                   (t.err && contains_borrow(*t.err, depth + 1));
        default:
            return false;  // streams and futures are checked where they are made
    }
}

// Whether passing a value of this type goes through linear memory whatever its flat size. A string
// or a list of open length does, while a fixed-length list does so only if its element does: four
// integers do not, four strings do. There is no depth limit here; the types reaching it were
// bounded by check_size when defined.
bool needs_memory(const ValueType& t) {
    switch (t.kind) {
        case TypeKind::String:
            return true;
        case TypeKind::List:
            return !t.length || (t.element && needs_memory(*t.element));
        case TypeKind::Record:
            for (const auto& f : t.fields)
                if (needs_memory(*f.type)) return true;
            return false;
        case TypeKind::Variant:
            for (const auto& c : t.cases)
                if (c.type && needs_memory(*c.type)) return true;
            return false;
        case TypeKind::Tuple:
            for (const auto& e : t.elements)
                if (needs_memory(*e)) return true;
            return false;
        case TypeKind::Option:
            return needs_memory(*t.element);
        case TypeKind::Result:
            return (t.ok && needs_memory(*t.ok)) || (t.err && needs_memory(*t.err));
        default:
            return false;
    }
}

using wasm::ValType;

// Appends the flat form of t.
void flatten(const ValueType& t, std::vector<ValType>& out) {
    // Appending rather than returning lets a caller run all parameters of a function into one
    // list, whose total length is then compared with the flat limits.
    const std::vector<ValType> flat = component::flatten(t);
    out.insert(out.end(), flat.begin(), flat.end());
}

// One helper yields the core signature for both directions. Lifting compares it with the core
// function it is given, and lowering hands it out as the type of the new core function. A function
// without a result passes null on.
wasm::FuncType flatten_func(const FuncSig& f, bool lift, bool async, bool callback) {
    return flat_signature(f.params, f.result.get(), lift, async, callback);
}

// Replaces resources by others. A type whose resources do not change stays the same
// object, and every type is copied once per renaming, so that the identities the export
// rules compare survive.
class Renamer {
  public:
    // Keeps references to both maps rather than copies, so they must outlive the object. They must
    // also not change between uses, because results are cached: after adding an entry, make a new
    // Renamer, as Validator::instance does for each import.
    explicit Renamer(const std::map<std::string, std::string>& names,
                     const std::map<const ValueType*, TypeRef>* types = nullptr,
                     bool plain_names = false)
        : names_(names), types_(types), plain_names_(plain_names) {}

    // With nothing to replace, the methods below hand back the pointer they were given, so
    // unaffected signatures are neither copied nor given a new identity.
    bool empty() const { return names_.empty() && (!types_ || types_->empty()); }

    // A resource's new name; an export's name of it follows its resource.
    std::optional<std::string> rename(const std::string& r) const {
        // An exact entry wins over one for the base. With only "resource#3" mapped to
        // "resource#9", the export name "resource#3'7" becomes "resource#9'7", or plain
        // "resource#9" when plain_names_ is set. A resource with no entry gives nullopt, which
        // callers read as no change.
        if (auto found = names_.find(r); found != names_.end()) return found->second;
        const std::string base = resource_base(r);
        if (base == r) return std::nullopt;
        if (auto found = names_.find(base); found != names_.end())
            return plain_names_ ? found->second : found->second + r.substr(base.size());
        return std::nullopt;
    }

    TypeRef type(const TypeRef& t, int depth = 0) {
        if (!t || empty() || depth > kMaxTypeDepth) return t;
        if (types_) {
            // A type import stands for the type given for it.
            if (auto given = types_->find(t.get()); given != types_->end()) return given->second;
        }
        // Returning the earlier result keeps sharing intact: if two fields point at one record,
        // they still point at one record after the renaming. The keys are addresses, so the
        // original types must stay alive as long as the Renamer is in use.
        if (auto done = memo_.find(t.get()); done != memo_.end()) return done->second;
        // Works on a copy from the start, because whether anything changes is known only after the
        // children have been visited. If nothing did, the copy is dropped and the original pointer
        // is returned.
        auto out = std::make_shared<ValueType>(*t);
        bool changed = false;
        if (auto renamed = rename(t->resource)) {
            out->resource = *renamed;
            changed = true;
        }
        // Renames one child and notes whether it changed by comparing pointers. That works because
        // type() returns the very same object for an unchanged child; a null child comes back null
        // and counts as unchanged.
        auto sub = [&](TypeRef& x) {
            TypeRef renamed = type(x, depth + 1);
            changed |= renamed != x;
            x = renamed;
        };
        for (auto& f : out->fields)
            sub(f.type);
        for (auto& c : out->cases)
            sub(c.type);
        for (auto& e : out->elements)
            sub(e);
        sub(out->element);
        sub(out->ok);
        sub(out->err);
        // The result is cached even if it is the original, so an unchanged subtype that is reached
        // along many paths is walked only once.
        TypeRef result = changed ? TypeRef(out) : t;
        memo_[t.get()] = result;
        return result;
    }

    // Builds a new FuncSig whenever the renamer is not empty, even if no type in it changes. That
    // is harmless because functions are compared by their contents; the parameter and result types
    // are what must keep their addresses, and type() sees to that.
    std::shared_ptr<const FuncSig> func(const std::shared_ptr<const FuncSig>& f) {
        if (!f || empty()) return f;
        auto out = std::make_shared<FuncSig>(*f);
        for (auto& p : out->params)
            p.type = type(p.type);
        out->result = type(out->result);
        return out;
    }

    // Rebuilds the list with the same names in the same order, since lookups and the checks on
    // annotated names depend on both. Past the depth limit the instance is returned as it is.
    std::shared_ptr<const InstanceSig> instance(const std::shared_ptr<const InstanceSig>& i,
                                                int depth) {
        if (!i || empty() || depth > kMaxTypeDepth) return i;
        auto out = std::make_shared<InstanceSig>();
        for (const auto& [n, e] : i->exports)
            out->exports.emplace_back(n, item(e, depth + 1));
        return out;
    }

    std::shared_ptr<const ExternSig> item(const std::shared_ptr<const ExternSig>& e,
                                          int depth = 0) {
        if (empty()) return e;
        auto out = std::make_shared<ExternSig>(*e);
        out->func = func(e->func);
        out->instance = instance(e->instance, depth);
        // A resource entry carries its identity directly in the type entry rather than inside a
        // value type, so it has to be renamed here. For other kinds the calls below do the work,
        // each returning null for a null member.
        if (out->type.kind == TypeDef::Kind::Resource) {
            if (auto renamed = rename(out->type.resource)) out->type.resource = *renamed;
        }
        out->type.value = type(out->type.value);
        out->type.func = func(out->type.func);
        out->type.instance = instance(out->type.instance, depth);
        return out;
    }

  private:
    const std::map<std::string, std::string>& names_;
    const std::map<const ValueType*, TypeRef>* types_;
    bool plain_names_ = false;  // an export's name of a resource renames as the resource
    std::map<const ValueType*, TypeRef> memo_;
};

// Uses the plain form of renaming, so that a resource seen through an export's name gets exactly
// the mapped name, without the quoted number. describe_instances relies on this for names meant to
// be read outside.
TypeRef rename_resources(const TypeRef& t, const std::map<std::string, std::string>& names) {
    return Renamer(names, nullptr, true).type(t);
}

// Collects the identities behind own and borrow handles, in the exact form the type holds, export
// suffix included. Unlike contains_borrow it also follows the elements of streams and futures,
// because a resource used there must be visible as well.
void resources_in(const ValueType& t, std::set<std::string>& out, int depth = 0) {
    if (depth > kMaxTypeDepth) return;
    if (t.kind == TypeKind::Own || t.kind == TypeKind::Borrow) out.insert(t.resource);
    for (const auto& f : t.fields)
        resources_in(*f.type, out, depth + 1);
    for (const auto& c : t.cases)
        if (c.type) resources_in(*c.type, out, depth + 1);
    for (const auto& e : t.elements)
        resources_in(*e, out, depth + 1);
    for (const TypeRef& e : {t.element, t.ok, t.err})
        if (e) resources_in(*e, out, depth + 1);
}

void resources_in(const FuncSig& f, std::set<std::string>& out) {
    for (const auto& p : f.params)
        resources_in(*p.type, out);
    if (f.result) resources_in(*f.result, out);
}

// Hands what an item's type is made of to the visitor that takes it: the value type a
// type definition defines, each function type, and each list of items of an instance or
// component (its imports first). An instance or component type counts as the items it
// describes.
template <class OnValue, class OnFunc, class OnItems>
void visit_parts(const ExternSig& e, OnValue&& value, OnFunc&& func, OnItems&& items) {
    // Calls a visitor only for the parts that exist. A core module, a value and a resource type
    // lead to no call at all, so a caller interested in resource items has to look at the kind
    // itself, as resources_in does below.
    switch (e.kind) {
        case ExternKind::Func:
            func(*e.func);
            break;
        case ExternKind::Type:
            if (e.type.kind == TypeDef::Kind::Value) value(e.type.value);
            if (e.type.kind == TypeDef::Kind::Func) func(*e.type.func);
            if (e.type.kind == TypeDef::Kind::Instance) items(e.type.instance->exports);
            if (e.type.kind == TypeDef::Kind::Component) {
                items(e.type.component->imports);
                items(e.type.component->exports);
            }
            break;
        case ExternKind::Instance:
            items(e.instance->exports);
            break;
        case ExternKind::Component:
            items(e.component->imports);
            items(e.component->exports);
            break;
        default:
            break;
    }
}

// The resources an item's type uses, and those it introduces itself.
void resources_in(const ExternSig& e, std::set<std::string>& used,
                  std::set<std::string>& introduced, int depth = 0) {
    // The two sets may overlap: an instance that exports a resource and a function borrowing it
    // puts that resource in both, and callers subtract. An item that is itself a resource type is
    // not recorded, only those found in lists inside it; add_name adds the item itself.
    if (depth > kMaxTypeDepth) return;
    visit_parts(
        e, [&](const TypeRef& value) { resources_in(*value, used); },
        [&](const FuncSig& f) { resources_in(f, used); },
        [&](const Exports& list) {
            for (const auto& [n, x] : list) {
                if (x->kind == ExternKind::Type && x->type.kind == TypeDef::Kind::Resource) {
                    introduced.insert(x->type.resource);
                }
                resources_in(*x, used, introduced, depth + 1);
            }
        });
}

// Whether an outer alias `count` scopes up leaves a component, rather than only the
// component or instance types around the alias.
bool crosses_component(const Scope& s, uint32_t count) {
    // Tests the scopes that are left, not the one that is reached. From an instance type directly
    // inside a component, a count of 1 leaves only the type and gives false, while a count of 2
    // also leaves the component and gives true. A count of 0 leaves nothing.
    const Scope* p = &s;
    for (uint32_t i = 0; i < count && p; ++i, p = p->parent) {
        if (!p->is_type_scope) return true;
    }
    return false;
}

// Whether `s` or a scope around it defines or names resource `r`.
bool resource_known(const Scope* s, const std::string& r) {
    for (; s; s = s->parent) {
        // A resource defined in a scope is found under any of its export names, because local ones
        // are compared by base. One known only through an import or export is found only under the
        // name recorded for it.
        if (s->local_resources.count(resource_base(r)) || s->named_resources.count(r)) return true;
    }
    return false;
}

// Whether `have` can stand where `want` is expected; `why` says what differs.
bool value_subtype(const ValueType& have, const ValueType& want, std::string* why) {
    // Value types have no real subtyping here: the structures match or the test fails. All that
    // follows only words the error, and `why` must point at a string.
    if (same_structure(have, want)) return true;
    std::set<std::string> a, b;
    resources_in(have, a);
    resources_in(want, b);
    // Two types of one kind that use different resources, such as a borrow of one and a borrow of
    // another, get a message of their own, since printing both types might not show what differs.
    if (have.kind == want.kind && a != b) {
        *why = "resource types are not the same";
    } else if (have.kind != want.kind) {
        *why = fmt::format("expected {}, found {}", want.to_string(), have.to_string());
    } else {
        *why =
            fmt::format("type mismatch: expected {}, found {}", want.to_string(), have.to_string());
    }
    return false;
}

// Parameter names count as well as types, and so does their order. Parameters and result are
// checked in the same direction, which makes no difference because value_subtype accepts only
// matching structures.
bool func_subtype(const FuncSig& have, const FuncSig& want, std::string* why) {
    if (have.async != want.async) {
        *why = "type mismatch in async-ness of function";
        return false;
    }
    if (have.params.size() != want.params.size()) {
        *why =
            fmt::format("expected {} parameters, found {}", want.params.size(), have.params.size());
        return false;
    }
    for (size_t i = 0; i < have.params.size(); ++i) {
        if (have.params[i].name != want.params[i].name) {
            *why = fmt::format("expected parameter named `{}`, found `{}`", want.params[i].name,
                               have.params[i].name);
            return false;
        }
        if (!value_subtype(*have.params[i].type, *want.params[i].type, why)) return false;
    }
    if (bool(have.result) != bool(want.result)) {
        *why = "expected a result type to match";
        return false;
    }
    return !want.result || value_subtype(*have.result, *want.result, why);
}

// Compares names exactly, without folding case as canonical_name does, and returns the first match
// or null. The pointer refers to an item the list shares ownership of, so it is valid only while
// that item lives.
const ExternSig* find_in(const Exports& list, const std::string& name) {
    for (const auto& [n, x] : list) {
        if (n == name) return x.get();
    }
    return nullptr;
}

bool core_matches(const wasm::ExternType& have, const wasm::ExternType& want);

// The first argument is what is offered and the second what is needed. Extra exports on the
// offered side are allowed and missing ones are not; for imports the roles swap. On failure `why`
// describes the first difference found.
bool extern_subtype(const ExternSig& have, const ExternSig& want, std::string* why, int depth = 0) {
    if (depth > kMaxTypeDepth) return true;
    if (have.kind != want.kind) {
        *why = "expected a different kind of item";
        return false;
    }
    // Walks the names that are wanted, so anything extra in the offered list is ignored. On the
    // way out each level puts its own export name in front of the reason, so the message reads as
    // a path from the outermost instance to the item that differs.
    auto exports = [&](const Exports& h, const Exports& w) {
        for (const auto& [name, wx] : w) {
            const ExternSig* hx = find_in(h, name);
            if (!hx) {
                *why = fmt::format("missing expected export `{}`", name);
                return false;
            }
            if (!extern_subtype(*hx, *wx, why, depth + 1)) {
                *why = fmt::format("type mismatch in instance export `{}`: {}", name, *why);
                return false;
            }
        }
        return true;
    };
    switch (want.kind) {
        case ExternKind::Func:
            return func_subtype(*have.func, *want.func, why);
        case ExternKind::Type:
            // If either side is a resource, both must be. They are then compared by base, so a
            // resource passes for the original after being exported under another name:
            // "resource#3'7" matches "resource#3".
            if (want.type.kind == TypeDef::Kind::Resource ||
                have.type.kind == TypeDef::Kind::Resource) {
                if (want.type.kind != have.type.kind) {
                    *why = want.type.kind == TypeDef::Kind::Resource
                               ? "expected resource, found defined type"
                               : "expected defined type, found resource";
                    return false;
                }
                if (resource_base(want.type.resource) != resource_base(have.type.resource)) {
                    *why = "resource types are not the same";
                    return false;
                }
                return true;
            }
            if (want.type.kind == TypeDef::Kind::Value && have.type.kind == TypeDef::Kind::Value) {
                return value_subtype(*have.type.value, *want.type.value, why);
            }
            if (want.type.kind == TypeDef::Kind::Func && have.type.kind == TypeDef::Kind::Func) {
                return func_subtype(*have.type.func, *want.type.func, why);
            }
            return true;
        case ExternKind::Instance:
            return exports(have.instance->exports, want.instance->exports);
        // Two components written apart have different identities for the resources they import, so
        // these are matched by import name first. If `have` imports r as resource#5 and `want` as
        // resource#8, its exports that use resource#5 are compared as if they used resource#8.
        case ExternKind::Component: {
            // The resources `have` imports stand for those `want` would give it.
            std::map<std::string, std::string> given;
            auto match = [&](const ExternSig& h, const ExternSig& w) {
                // Records a pair only if both items are resources and their bases differ, so
                // identities that already agree cause no renaming. emplace keeps the first pair
                // for a resource that turns up again.
                if (h.kind == ExternKind::Type && w.kind == ExternKind::Type &&
                    h.type.kind == TypeDef::Kind::Resource &&
                    w.type.kind == TypeDef::Kind::Resource &&
                    resource_base(h.type.resource) != resource_base(w.type.resource))
                    given.emplace(h.type.resource, w.type.resource);
            };
            for (const auto& [name, hx] : have.component->imports) {
                const ExternSig* wx = find_in(want.component->imports, name);
                if (!wx) continue;
                match(*hx, *wx);
                if (hx->kind == ExternKind::Instance && wx->kind == ExternKind::Instance) {
                    for (const auto& [item, he] : hx->instance->exports) {
                        if (const ExternSig* we = find_in(wx->instance->exports, item))
                            match(*he, *we);
                    }
                }
            }
            auto renamed = std::make_shared<ComponentSig>();
            // The renamed copy is filled only when there is something to rename; otherwise the
            // original is compared directly and the copy stays unused. The renamer refers to
            // `given`, so the pairs must all be collected before this point.
            if (!given.empty()) {
                Renamer renamer(given);
                for (const auto& [name, x] : have.component->imports)
                    renamed->imports.emplace_back(name, renamer.item(x));
                for (const auto& [name, x] : have.component->exports)
                    renamed->exports.emplace_back(name, renamer.item(x));
            }
            const ComponentSig& hc = given.empty() ? *have.component : *renamed;
            // Imports run the other way round: each thing `have` needs must be provided by `want`,
            // which is why the arguments to extern_subtype are swapped. Imports that `want` lists
            // and `have` does not need are no error.
            for (const auto& [name, hx] : hc.imports) {
                const ExternSig* wx = find_in(want.component->imports, name);
                if (!wx) {
                    *why = fmt::format("missing expected import `{}`", name);
                    return false;
                }
                if (!extern_subtype(*wx, *hx, why, depth + 1)) {
                    *why = fmt::format("type mismatch in import `{}`: {}", name, *why);
                    return false;
                }
            }
            for (const auto& [name, wx] : want.component->exports) {
                const ExternSig* hx = find_in(hc.exports, name);
                if (!hx) {
                    *why = fmt::format("missing expected export `{}`", name);
                    return false;
                }
                if (!extern_subtype(*hx, *wx, why, depth + 1)) {
                    *why = fmt::format("type mismatch in export `{}`: {}", name, *why);
                    return false;
                }
            }
            return true;
        }
        case ExternKind::CoreModule: {
            // Imports are contravariant: what the expected type would give must satisfy
            // each import of the module given.
            for (const auto& imp : have.module->imports) {
                const wasm::ImportType* given = nullptr;
                for (const auto& w : want.module->imports) {
                    if (w.module == imp.module && w.name == imp.name) given = &w;
                }
                if (!given) {
                    *why = fmt::format("missing expected import `{}::{}`", imp.module, imp.name);
                    return false;
                }
                if (!core_matches(given->type, imp.type)) {
                    *why = fmt::format("type mismatch in import `{}::{}`", imp.module, imp.name);
                    return false;
                }
            }
            // Only the exports the expected type lists are looked for, so a module may export more
            // than that.
            for (const auto& w : want.module->exports) {
                const wasm::ExportType* found = nullptr;
                for (const auto& e : have.module->exports) {
                    if (e.name == w.name) found = &e;
                }
                if (!found) {
                    *why = fmt::format("missing expected export `{}`", w.name);
                    return false;
                }
                if (!core_matches(found->type, w.type)) {
                    *why = fmt::format("type mismatch in export `{}`", w.name);
                    return false;
                }
            }
            return true;
        }
        case ExternKind::Value:
            return true;
    }
    return true;
}

// The kinds that must be imported or exported under a name before another item may use them. Kinds
// such as lists, tuples and options need no name of their own; they are looked through to what
// they contain.
bool is_named_kind(TypeKind k) {
    return k == TypeKind::Record || k == TypeKind::Variant || k == TypeKind::Enum ||
           k == TypeKind::Flags;
}

// The records, variants, enums and flags a type refers to, not looking inside them.
void named_types_in(const TypeRef& t, std::set<const ValueType*>& used, bool self, int depth = 0) {
    if (!t || depth > kMaxTypeDepth) return;
    // With `self` set the root is not counted, only what it refers to; that is how a definition is
    // examined without demanding that it already be named. A list of record r yields r, and the
    // walk stops there, because r's own fields were checked when r was named.
    if (!self && is_named_kind(t->kind)) {
        used.insert(t.get());
        return;
    }
    for (const auto& f : t->fields)
        named_types_in(f.type, used, false, depth + 1);
    for (const auto& c : t->cases)
        named_types_in(c.type, used, false, depth + 1);
    for (const auto& e : t->elements)
        named_types_in(e, used, false, depth + 1);
    for (const TypeRef& e : {t->element, t->ok, t->err})
        named_types_in(e, used, false, depth + 1);
}

void named_types_in(const FuncSig& f, std::set<const ValueType*>& used) {
    for (const auto& p : f.params)
        named_types_in(p.type, used, false);
    named_types_in(f.result, used, false);
}

// What an item's type refers to, and the types it brings along as exports of its own.
void named_types_in(const ExternSig& e, std::set<const ValueType*>& used,
                    std::set<const ValueType*>& introduced, bool top, int depth = 0) {
    if (depth > kMaxTypeDepth) return;
    // An instance or component type is held to the rule once it is imported or exported.
    visit_parts(
        e,
        [&](const TypeRef& value) {
            // Adds the value type of any kind, not just the named kinds. The extra addresses do no
            // harm, since only addresses of named kinds are looked up in the set.
            introduced.insert(value.get());
            named_types_in(value, used, true);
        },
        [&](const FuncSig& f) { named_types_in(f, used); },
        [&](const Exports& list) {
            for (const auto& [n, x] : list)
                named_types_in(*x, used, introduced, false, depth + 1);
        });
    (void)top;
}

// An exported type is a type of its own; an exported resource the same resource under its
// export's name.
std::shared_ptr<const ExternSig> named_export(std::shared_ptr<const ExternSig> sig) {
    // The copy of a value type matters for its new address, which is what add_name records. A
    // function that still uses the record at its old index is not covered by the export's name and
    // fails when it is exported itself; it has to use the index the export created.
    if (sig->kind != ExternKind::Type) return sig;
    if (sig->type.kind == TypeDef::Kind::Value) {
        auto own = std::make_shared<ExternSig>(*sig);
        own->type.value = std::make_shared<ValueType>(*sig->type.value);
        return own;
    }
    if (sig->type.kind == TypeDef::Kind::Resource) {
        auto named = std::make_shared<ExternSig>(*sig);
        named->type.resource = export_alias(sig->type.resource);
        return named;
    }
    return sig;
}

// Whether `item` names one of the `size` entries of its index space.
Result<void> in_bounds(const SortIdx& item, size_t size, size_t at) {
    if (item.index >= size)
        return fail(at, fmt::format("{} index {} out of bounds", to_string(item.sort), item.index));
    return {};
}

// Holds no state of its own; everything lives in the Scope passed along. The methods check a
// definition first and then append the result to the matching index space, and the first error
// ends the whole validation, so a half-updated scope is not used further.
class Validator {
  public:
    // Fills the scope it is given rather than returning a signature. Callers read the imports and
    // exports from that scope once the call has succeeded.
    Result<void> component(const Component& c, Scope& scope);

  private:
    // For an index this returns the stored type object itself, not a copy. Keeping the address is
    // what lets the rule on named types recognise a record or enum wherever it is used.
    Result<TypeRef> valtype(const ValTypeRef& r, Scope& s, size_t at) {
        if (r.primitive) return ValueType::primitive(*r.primitive);
        if (r.index >= s.types.size())
            return fail(at, fmt::format("type index {} out of bounds", r.index));
        const TypeEntry& e = s.types[r.index];
        if (e.kind != TypeDef::Kind::Value)
            return fail(at, fmt::format("type index {} is not a defined value type", r.index));
        return e.value;
    }

    Result<TypeRef> defvaltype(const DefValType& d, Scope& s, size_t at) {
        // The definition's checks, on the walk the instantiator shares.
        struct Checked {
            Validator& v;
            Scope& s;
            size_t at;
            // One set for each definition, so labels must differ within a type but may recur in
            // other types. It holds the lower-case forms.
            std::set<std::string> seen;

            Result<TypeRef> valtype(const ValTypeRef& r) { return v.valtype(r, s, at); }
            Result<void> shape(const DefValType& d) {
                switch (d.kind) {
                    case TypeKind::Record:
                        if (d.fields.empty())
                            return fail(at, "record type must have at least one field");
                        return {};
                    case TypeKind::Variant:
                        if (d.cases.empty())
                            return fail(at, "variant type must have at least one case");
                        if (d.cases.size() > UINT32_MAX / 2)
                            return fail(at, "variant has too many cases");
                        return {};
                    case TypeKind::Flags:
                    case TypeKind::Enum:
                        if (d.labels.empty())
                            return fail(at,
                                        fmt::format("{} must have at least one case",
                                                    d.kind == TypeKind::Flags ? "flags" : "enum"));
                        if (d.kind == TypeKind::Flags && d.labels.size() > 32)
                            return fail(at, "cannot have more than 32 flags");
                        return {};
                    case TypeKind::Tuple:
                        if (d.tuple.empty())
                            return fail(at, "tuple type must have at least one type");
                        return {};
                    default:
                        return {};
                }
            }
            Result<void> label(const std::string& label, const char* what) {
                if (!is_label(label))
                    return fail(at, fmt::format("{} name `{}` is not in kebab case", what, label));
                // Uniqueness ignores case: "a" and "A" in one record conflict, though the message
                // shows the label as written.
                if (!seen.insert(lower(label)).second)
                    return fail(
                        at, fmt::format("{} name `{}` conflicts with a previous one", what, label));
                return {};
            }
            Result<void> element(const DefValType& d, const TypeRef& et) {
                if (d.length && *d.length == 0)
                    return fail(at, "fixed-length list must have a length above zero");
                // Reserved for a future string-stream type.
                if (d.kind == TypeKind::Stream && et && et->kind == TypeKind::Char)
                    return fail(at, "`stream<char>` is not valid at this time");
                // contains_borrow does not look inside a nested stream or future, and need not:
                // the inner one went through this same check when it was defined. The element may
                // be null, for a stream or future that carries no data.
                if ((d.kind == TypeKind::Stream || d.kind == TypeKind::Future) && et &&
                    contains_borrow(*et)) {
                    return fail(at, "stream and future elements cannot contain a borrow");
                }
                return {};
            }
            Result<void> handle(uint32_t index, ValueType& t) {
                if (index >= s.types.size())
                    return fail(at, fmt::format("type index {} out of bounds", index));
                const TypeEntry& r = s.types[index];
                if (r.kind != TypeDef::Kind::Resource)
                    return fail(at, fmt::format("type index {} is not a resource type", index));
                // Takes the name exactly as the indexed entry has it. A handle to the entry an
                // export created carries "resource#3'7", while one to the definition carries
                // "resource#3"; add_name later tells these two apart.
                t.resource = r.resource;
                return {};
            }
        };
        Checked checked{*this, s, at, {}};
        PH_TRY(t, detail::define_value_type(d, checked));
        // Runs on the finished type, since its size depends on the types it refers to and not just
        // on the definition. Every value type therefore passes the limits before it can be stored
        // and used in a larger one.
        PH_TRY_VOID(check_size(*t, at));
        return t;
    }

    // Visits a shared subtype again on each path that leads to it, so the node count reflects the
    // expanded size. The limit also bounds the walk itself: it stops at the first node over the
    // limit instead of expanding the rest.
    Result<void> check_size(const ValueType& t, size_t at) {
        size_t nodes = 0;
        std::function<bool(const ValueType&, int)> walk = [&](const ValueType& v, int depth) {
            if (depth > kMaxTypeDepth || ++nodes > kMaxTypeNodes) return false;
            for (const auto& f : v.fields)
                if (!walk(*f.type, depth + 1)) return false;
            for (const auto& c : v.cases)
                if (c.type && !walk(*c.type, depth + 1)) return false;
            for (const auto& e : v.elements)
                if (!walk(*e, depth + 1)) return false;
            for (const TypeRef& e : {v.element, v.ok, v.err})
                if (e && !walk(*e, depth + 1)) return false;
            return true;
        };
        if (!walk(t, 0)) return fail(at, "type nesting is too deep or too large");
        return {};
    }

    // Resolves all types against the scope as it stands, so a function can use only types defined
    // before it. Parameter names are compared in lower case but stored as written, because
    // func_subtype compares them exactly.
    Result<std::shared_ptr<const FuncSig>> functype(const FuncTypeDef& f, Scope& s, size_t at) {
        auto sig = std::make_shared<FuncSig>();
        sig->async = f.async;
        std::set<std::string> seen;
        for (const auto& p : f.params) {
            if (!is_label(p.label))
                return fail(
                    at, fmt::format("function parameter name `{}` is not in kebab case", p.label));
            if (!seen.insert(lower(p.label)).second)
                return fail(
                    at, fmt::format(
                            "function parameter name `{}` conflicts with a previous parameter name",
                            p.label));
            PH_TRY(t, valtype(p.type, s, at));
            sig->params.push_back({p.label, t});
        }
        if (f.result) {
            PH_TRY(t, valtype(*f.result, s, at));
            // A borrow lasts no longer than the call it is passed to, so it may appear in a
            // parameter but not in a result that outlives the call.
            if (contains_borrow(*t))
                return fail(at, "function result cannot contain a `borrow` type");
            sig->result = t;
        }
        return std::shared_ptr<const FuncSig>(std::move(sig));
    }

    // Returns the entry without adding it to the index space, which the caller does on success. A
    // type therefore cannot refer to itself: its own index is still out of bounds while it is
    // being checked.
    Result<TypeEntry> type_def(const TypeDef& t, Scope& s, size_t at) {
        TypeEntry e;
        e.kind = t.kind;
        switch (t.kind) {
            case TypeDef::Kind::Value: {
                PH_TRY(v, defvaltype(t.value, s, at));
                e.value = v;
                return e;
            }
            case TypeDef::Kind::Func: {
                PH_TRY(f, functype(t.func, s, at));
                e.func = f;
                return e;
            }
            case TypeDef::Kind::Resource: {
                // A component or instance type only describes things, so there is no component
                // behind it that could own a new resource. Inside one, a resource comes from a
                // declaration with sub_resource set, which extern_sig handles.
                if (s.is_type_scope)
                    return fail(at, "resources can only be defined within a concrete component");
                if (t.resource.rep != wasm::ValType::I32)
                    return fail(at, "resources can only be represented by `i32`");
                if (t.resource.dtor) {
                    // The destructor must be a core function that already exists when the resource
                    // is defined, taking one i32 and returning nothing.
                    if (*t.resource.dtor >= s.core_funcs.size())
                        return fail(at, "destructor function index out of bounds");
                    const auto& d = s.core_funcs[*t.resource.dtor];
                    if (!(d == wasm::FuncType{{ValType::I32}, {}}))
                        return fail(at, "wrong signature for a destructor");
                }
                // The counter is raised before it is read, so the first identity in the process is
                // "resource#1". Entering it in local_resources is what allows resource.new and
                // resource.rep for it in this component.
                e.resource = fmt::format("resource#{}", ++g_resource_counter);
                e.local_resource = true;
                s.local_resources.insert(e.resource);
                e.rep = t.resource.rep;
                return e;
            }
            case TypeDef::Kind::Component:
            case TypeDef::Kind::Instance: {
                // The declarations get index spaces of their own, with the parent link there for
                // outer aliases. Only the lists of imports and exports are copied out; the rest of
                // the inner scope is gone when this case ends, so nothing may keep a pointer to
                // it.
                Scope inner;
                inner.parent = &s;
                inner.is_type_scope = true;
                inner.is_instance_type = t.kind == TypeDef::Kind::Instance;
                PH_TRY_VOID(declarators(t.decls, inner, at, t.kind == TypeDef::Kind::Component));
                if (t.kind == TypeDef::Kind::Instance) {
                    e.instance = std::make_shared<InstanceSig>(InstanceSig{inner.exports});
                } else {
                    e.component =
                        std::make_shared<ComponentSig>(ComponentSig{inner.imports, inner.exports});
                }
                return e;
            }
        }
        return e;
    }

    // Turns a declared import or export type into a signature. It looks things up and hands out
    // new identities but adds nothing to the scope; add_name and push_extern do that afterwards.
    Result<std::shared_ptr<const ExternSig>> extern_sig(const ExternDesc& d, Scope& s, size_t at) {
        auto sig = std::make_shared<ExternSig>();
        sig->kind = d.kind;
        auto type_at = [&](uint32_t index) -> Result<const TypeEntry*> {
            if (index >= s.types.size())
                return fail(at, fmt::format("type index {} out of bounds", index));
            return &s.types[index];
        };
        switch (d.kind) {
            case ExternKind::CoreModule: {
                if (d.index >= s.core_types.size() || !s.core_types[d.index].module) {
                    return fail(at,
                                fmt::format("core type index {} is not a module type", d.index));
                }
                sig->module = s.core_types[d.index].module_sig;
                break;
            }
            case ExternKind::Func: {
                PH_TRY(t, type_at(d.index));
                if (t->kind != TypeDef::Kind::Func)
                    return fail(at, fmt::format("type index {} is not a function type", d.index));
                sig->func = t->func;
                break;
            }
            case ExternKind::Value:
                return fail(at, "value imports and exports are not supported");
            case ExternKind::Type: {
                // An abstract resource, about which nothing is known but that it exists, gets a
                // new identity. It is not entered in local_resources, so this component can hold
                // and drop handles to it but not make them.
                if (d.sub_resource) {
                    sig->type.kind = TypeDef::Kind::Resource;
                    sig->type.resource = fmt::format("resource#{}", ++g_resource_counter);
                } else {
                    PH_TRY(t, type_at(d.index));
                    // For a resource, copying the entry keeps its identity, so the item is the
                    // same resource as the one at the index. A value type gets a new object below
                    // instead, and with it a new address.
                    sig->type = *t;
                    sig->type.local_resource = false;
                    // An imported or exported type is a type of its own.
                    if (sig->type.kind == TypeDef::Kind::Value) {
                        sig->type.value = std::make_shared<ValueType>(*sig->type.value);
                    }
                }
                break;
            }
            case ExternKind::Component: {
                PH_TRY(t, type_at(d.index));
                if (t->kind != TypeDef::Kind::Component)
                    return fail(at, fmt::format("type index {} is not a component type", d.index));
                sig->component = t->component;
                break;
            }
            case ExternKind::Instance: {
                PH_TRY(t, type_at(d.index));
                if (t->kind != TypeDef::Kind::Instance)
                    return fail(at, fmt::format("type index {} is not an instance type", d.index));
                // Importing one instance type twice must give two sets of resources. Without this
                // step a handle from the first import would pass for one from the second.
                sig->instance = fresh_resources(t->instance, s);
                break;
            }
        }
        return std::shared_ptr<const ExternSig>(std::move(sig));
    }

    // Each use of an instance type has abstract resources of its own: those its exports
    // bring that no scope around knows get new identities.
    std::shared_ptr<const InstanceSig> fresh_resources(const std::shared_ptr<const InstanceSig>& i,
                                                       const Scope& s) {
        // Wraps the instance in an item so that resources_in can walk it. If the type exports a
        // resource as resource#4, one import may get resource#5 and the next resource#6, and every
        // use inside that instance is renamed to match.
        ExternSig whole;
        whole.kind = ExternKind::Instance;
        whole.instance = i;
        std::set<std::string> used, introduced;
        resources_in(whole, used, introduced);
        std::map<std::string, std::string> names;
        for (const std::string& r : introduced) {
            // A resource a surrounding scope already knows was named there on purpose, through a
            // type equal to an outer one, and keeps its identity. If no others are left, the
            // original instance is returned unchanged.
            if (!resource_known(&s, r)) names[r] = fmt::format("resource#{}", ++g_resource_counter);
        }
        if (names.empty()) return i;
        return Renamer(names).instance(i, 0);
    }

    // Adds an imported or exported item to the scope's index space of its sort.
    void push_extern(const ExternSig& sig, Scope& s) {
        // Exports come through here as well as imports, so exporting an item also creates a new
        // index for it. Later definitions that need the exported identity have to use that index.
        switch (sig.kind) {
            case ExternKind::CoreModule:
                s.core_modules.push_back(sig.module);
                break;
            case ExternKind::Func:
                s.funcs.push_back(sig.func);
                break;
            case ExternKind::Value:
                ++s.values;
                break;
            case ExternKind::Type:
                s.types.push_back(sig.type);
                break;
            case ExternKind::Component:
                s.components.push_back(sig.component);
                break;
            case ExternKind::Instance:
                s.instances.push_back(sig.instance);
                break;
        }
    }

    // An instance may have a short label for a name and state its interface separately. The name
    // must then be a plain label; one that is already an interface name, or that carries an
    // annotation, is refused.
    Result<void> check_implements(const std::optional<std::string>& implements,
                                  const std::string& name, ExternKind kind, size_t at) {
        if (!implements) return {};
        if (kind != ExternKind::Instance)
            return fail(at, "only instances can have an `implements`");
        if (!is_label(name))
            return fail(at, fmt::format("name `{}` is not valid with `implements`", name));
        if (implements->empty()) return fail(at, "`` is not a valid name");
        if (!is_interface_name(*implements))
            return fail(at, fmt::format("`{}` must be an interface", *implements));
        return {};
    }

    // Records a name and checks that the item's type is visible to whoever sees that name. It must
    // run before the item is appended to the scope's imports or exports, since check_annotation
    // looks there for resources that came earlier.
    Result<void> add_name(Scope& s, bool import, const std::string& name, const ExternSig& sig,
                          size_t at) {
        PH_TRY_VOID(check_extern_name(name, at));
        auto& canonical = import ? s.canonical_imports : s.canonical_exports;
        if (!canonical.insert(canonical_name(name)).second) {
            return fail(at, fmt::format("{} name `{}` conflicts with previous name",
                                        import ? "import" : "export", name));
        }
        // Every resource the item's type uses must have been imported or exported before.
        std::set<std::string> used, introduced;
        resources_in(sig, used, introduced);
        // An import may name only resources that imports brought, never an export's.
        const auto& named = import ? s.imported_resources : s.named_resources;
        // If a component exports resource#3 under the name resource#3'7, a function exported later
        // must use resource#3'7 in its handles. One still typed with resource#3 fails here,
        // because only the export's name was added to named_resources.
        for (const std::string& r : used) {
            // A type's declarations may also use the resources around it (outer aliases).
            if (!introduced.count(r) && !named.count(r) &&
                !(s.is_type_scope && resource_known(s.parent, r))) {
                static const char* const kinds[] = {"module", "func",      "value",
                                                    "type",   "component", "instance"};
                return fail(at, fmt::format("{} not valid to be used as {}",
                                            kinds[size_t(sig.kind)], import ? "import" : "export"));
            }
        }
        // What an instance or component brings along counts as named from here on, so a later
        // function may use a resource that an earlier imported instance exports.
        s.named_resources.insert(introduced.begin(), introduced.end());
        if (import) s.imported_resources.insert(introduced.begin(), introduced.end());
        if (!s.is_instance_type) {
            std::set<const ValueType*> used_types, introduced_types;
            named_types_in(sig, used_types, introduced_types, true);
            // Compares addresses, so a record must be the very object that was named before or
            // that this item introduces. A record of the same structure defined separately does
            // not count.
            for (const ValueType* t : used_types) {
                if (!introduced_types.count(t) && !s.named_types.count(t)) {
                    static const char* const kinds[] = {"module", "func",      "value",
                                                        "type",   "component", "instance"};
                    return fail(
                        at, fmt::format("{} not valid to be used as {}", kinds[size_t(sig.kind)],
                                        import ? "import" : "export"));
                }
            }
            s.named_types.insert(introduced_types.begin(), introduced_types.end());
        }
        // resources_in reports resources found inside an item but not the item itself, so a
        // resource imported or exported directly is recorded here.
        if (sig.kind == ExternKind::Type && sig.type.kind == TypeDef::Kind::Resource) {
            s.named_resources.insert(sig.type.resource);
            if (import) s.imported_resources.insert(sig.type.resource);
        }
        // The list does not contain this item yet, so an annotated function is matched only
        // against resources that came before it.
        return check_annotation(name, sig, import ? s.imports : s.exports, at);
    }

    // A `[constructor]`, `[method]` or `[static]` name must follow a resource of that name
    // among `names`, and a constructor or method must use exactly that resource.
    Result<void> check_annotation(const std::string& name, const ExternSig& sig,
                                  const Exports& names, size_t at) {
        if (auto plain = parse_plain_name(name); plain && !plain->annotation.empty()) {
            if (sig.kind != ExternKind::Func)
                return fail(at, fmt::format("`{}` is not a function", name));
            const ExternSig* resource = nullptr;
            for (const auto& [n, e] : names) {
                // The resource's name must match exactly, letter case included, and the list must
                // be the one the function joins: an imported method needs an imported resource, an
                // exported one an exported resource.
                if (n == plain->resource && e->kind == ExternKind::Type &&
                    e->type.kind == TypeDef::Kind::Resource) {
                    resource = e.get();
                }
            }
            if (!resource)
                return fail(at, fmt::format("`{}` names no resource `{}` before it", name,
                                            plain->resource));
            // The identity is compared whole, not by base. An exported method's `self` must
            // therefore borrow the resource under its export name, such as resource#3'7, and not
            // as it was defined.
            if (plain->annotation == "method") {
                const auto& params = sig.func->params;
                if (params.empty() || params[0].name != "self" ||
                    params[0].type->kind != TypeKind::Borrow ||
                    params[0].type->resource != resource->type.resource) {
                    return fail(at, fmt::format("method `{}` must take `self: borrow<{}>` first",
                                                name, plain->resource));
                }
            }
            if (plain->annotation == "constructor") {
                const TypeRef& r = sig.func->result;
                const TypeRef owned = r && r->kind == TypeKind::Result ? r->ok : r;
                if (!owned || owned->kind != TypeKind::Own ||
                    owned->resource != resource->type.resource) {
                    return fail(at, fmt::format("constructor `{}` must return `own<{}>`", name,
                                                plain->resource));
                }
            }
        }
        return {};
    }

    Result<void> alias(const Alias& a, Scope& s, size_t at);

    // Reads the declarations of a component or instance type in order, appending each to the scope
    // before the next is read, so later ones can refer to earlier ones. `component_type` decides
    // whether imports may occur.
    Result<void> declarators(const std::vector<Decl>& decls, Scope& s, size_t at,
                             bool component_type) {
        for (const Decl& d : decls) {
            switch (d.kind) {
                case Decl::Kind::CoreType: {
                    PH_TRY(e, core_type(*d.core_type, s, at));
                    s.core_types.push_back(std::move(e));
                    break;
                }
                case Decl::Kind::Type: {
                    PH_TRY(e, type_def(*d.type, s, at));
                    s.types.push_back(std::move(e));
                    break;
                }
                case Decl::Kind::Alias: {
                    if (d.alias.kind == Alias::Kind::CoreInstanceExport)
                        return fail(at, "core export aliases are not allowed in type declarations");
                    // A type can mention other types and the instances that contain them, but no
                    // running thing. An instance alias is allowed because it is the way to reach
                    // the types an instance nested in another one exports.
                    if (d.alias.kind == Alias::Kind::InstanceExport && d.alias.sort != Sort::Type &&
                        d.alias.sort != Sort::Instance) {
                        return fail(at,
                                    "only type and instance export aliases are allowed in type "
                                    "declarations");
                    }
                    if (d.alias.kind == Alias::Kind::Outer && d.alias.sort != Sort::Type &&
                        d.alias.sort != Sort::CoreType) {
                        return fail(at, "only outer type aliases are allowed in type declarations");
                    }
                    PH_TRY_VOID(alias(d.alias, s, at));
                    break;
                }
                case Decl::Kind::Import:
                case Decl::Kind::Export: {
                    const bool import = d.kind == Decl::Kind::Import;
                    if (import && !component_type)
                        return fail(at, "imports are not allowed in an instance type");
                    // The order matters: resolve the type, check the name and what it makes
                    // visible, then append to the list, and only then open a new index. Appending
                    // before add_name would let an item count as one that came before itself.
                    PH_TRY(sig, extern_sig(d.desc, s, at));
                    PH_TRY_VOID(check_implements(d.implements, d.name, sig->kind, at));
                    PH_TRY_VOID(add_name(s, import, d.name, *sig, at));
                    (import ? s.imports : s.exports).emplace_back(d.name, sig);
                    push_extern(*sig, s);
                    break;
                }
            }
        }
        return {};
    }

    Result<CoreTypeEntry> core_type(const CoreTypeDef& t, Scope& s, size_t at) {
        CoreTypeEntry e;
        if (t.kind == CoreTypeDef::Kind::Func) {
            e.func = t.func;
            return e;
        }
        e.module = true;
        auto sig = std::make_shared<CoreModuleSig>();
        std::set<std::pair<std::string, std::string>> imports;
        std::set<std::string> exports;
        // A page is 64 KiB, so 65536 pages are 4 GiB, all that a 32-bit address can reach. Exactly
        // 65536 passes and 65537 fails, for the minimum as well as the maximum; memories with
        // 64-bit addresses are exempt.
        auto memory_ok = [&](const wasm::ExternType& e) -> Result<void> {
            if (e.kind == wasm::ExternKind::Memory && !e.memory.memory64 &&
                (e.memory.limits.min > 65536 ||
                 (e.memory.limits.max && *e.memory.limits.max > 65536))) {
                return fail(at, "memory size must be at most 65536 pages (4GiB)");
            }
            return {};
        };
        for (const auto& d : t.decls) {
            if (d.kind == CoreModuleDecl::Kind::Import) PH_TRY_VOID(memory_ok(d.import.type));
            if (d.kind == CoreModuleDecl::Kind::Export) PH_TRY_VOID(memory_ok(d.export_type));
            if (d.kind == CoreModuleDecl::Kind::Import) {
                // The module name and item name together must be unique, so two imports from one
                // module are fine as long as their item names differ. Exports have a single name
                // and a set of their own.
                if (!imports.insert({d.import.module, d.import.name}).second) {
                    return fail(at, fmt::format("duplicate import name `{}:{}` already defined",
                                                d.import.module, d.import.name));
                }
                sig->imports.push_back(d.import);
            } else if (d.kind == CoreModuleDecl::Kind::Export) {
                if (!exports.insert(d.name).second)
                    return fail(at, fmt::format("export name `{}` already defined", d.name));
                sig->exports.push_back({d.name, d.export_type});
            }
        }
        e.module_sig = std::move(sig);
        return e;
    }

    Result<void> canon(const Canon& k, Scope& s, size_t at);
    Result<void> options(const CanonOptions& o, Scope& s, size_t at, bool needs_mem,
                         bool needs_realloc, const std::vector<ValType>* post_return_params);

    Result<void> core_instance(const CoreInstanceDef& d, Scope& s, size_t at);
    Result<void> instance(const InstanceDef& d, Scope& s, size_t at);
    Result<void> export_item(const Export& e, Scope& s, size_t at);
    Result<std::shared_ptr<const ExternSig>> item_sig(const SortIdx& item, Scope& s, size_t at);
};

// Gives an existing item a further index. The entry still refers to the same signature or type
// object, so the alias keeps its resource names and addresses, and types an instance brought along
// remain visible through it.
Result<void> Validator::alias(const Alias& a, Scope& s, size_t at) {
    switch (a.kind) {
        case Alias::Kind::InstanceExport: {
            if (a.instance >= s.instances.size())
                return fail(at, fmt::format("instance index {} out of bounds", a.instance));
            const auto& exports = s.instances[a.instance]->exports;
            const ExternSig* found = nullptr;
            for (const auto& [n, e] : exports) {
                // The pointer stays good while push_extern grows the index spaces, even the one
                // for instances, because signatures sit behind shared pointers and not in the
                // vectors themselves.
                if (n == a.name) found = e.get();
            }
            if (!found)
                return fail(
                    at, fmt::format("instance {} has no export named `{}`", a.instance, a.name));
            // Translates the kind of the item found into the sort the alias declares, so the two
            // can be compared. The last branch is left for core modules, the one kind not listed
            // before it.
            const Sort want = found->kind == ExternKind::Func        ? Sort::Func
                              : found->kind == ExternKind::Type      ? Sort::Type
                              : found->kind == ExternKind::Instance  ? Sort::Instance
                              : found->kind == ExternKind::Component ? Sort::Component
                              : found->kind == ExternKind::Value     ? Sort::Value
                                                                     : Sort::CoreModule;
            if (want != a.sort) {
                return fail(at, fmt::format("export `{}` for instance {} is not a {}", a.name,
                                            a.instance, to_string(a.sort)));
            }
            push_extern(*found, s);
            return {};
        }
        case Alias::Kind::CoreInstanceExport: {
            if (a.instance >= s.core_instances.size())
                return fail(at, fmt::format("core instance index {} out of bounds", a.instance));
            const auto& exports = *s.core_instances[a.instance];
            auto found = exports.find(a.name);
            if (found == exports.end())
                return fail(at, fmt::format("core instance {} has no export named `{}`", a.instance,
                                            a.name));
            const wasm::ExternType& t = found->second;
            const Sort want = t.kind == wasm::ExternKind::Func     ? Sort::CoreFunc
                              : t.kind == wasm::ExternKind::Table  ? Sort::CoreTable
                              : t.kind == wasm::ExternKind::Memory ? Sort::CoreMemory
                              : t.kind == wasm::ExternKind::Global ? Sort::CoreGlobal
                                                                   : Sort::CoreTag;
            if (want != a.sort) {
                return fail(at, fmt::format("export `{}` for core instance {} is not a {}", a.name,
                                            a.instance, to_string(a.sort)));
            }
            // Each kind of core item has its own index space, so the index of the new alias
            // depends only on how many items of the same kind came before it. A tag is stored as
            // its function type.
            switch (t.kind) {
                case wasm::ExternKind::Func:
                    s.core_funcs.push_back(t.func);
                    break;
                case wasm::ExternKind::Table:
                    s.core_tables.push_back(t.table);
                    break;
                case wasm::ExternKind::Memory:
                    s.core_memories.push_back(t.memory);
                    break;
                case wasm::ExternKind::Global:
                    s.core_globals.push_back(t.global);
                    break;
                case wasm::ExternKind::Tag:
                    s.core_tags.push_back(t.func);
                    break;
            }
            return {};
        }
        case Alias::Kind::Outer: {
            // A count of 0 means this very scope, and each step goes one scope out, type scopes
            // included. Stepping past the root is the error caught in the loop.
            Scope* target = &s;
            for (uint32_t i = 0; i < a.outer_count; ++i) {
                if (!target->parent) return fail(at, "invalid outer alias count");
                target = target->parent;
            }
            switch (a.sort) {
                case Sort::Type:
                    if (a.outer_index >= target->types.size())
                        return fail(at, fmt::format("type index {} out of bounds", a.outer_index));
                    // A component may be instantiated anywhere, so it must not depend on resources
                    // of the component around it. The check runs only when the alias leaves a
                    // component; an alias from a type declaration to its own component may use
                    // resources freely.
                    if (crosses_component(s, a.outer_count) && [&] {
                            const TypeEntry& t = target->types[a.outer_index];
                            if (t.kind == TypeDef::Kind::Resource) return true;
                            std::set<std::string> used, introduced;
                            if (t.kind == TypeDef::Kind::Value) resources_in(*t.value, used);
                            if (t.kind == TypeDef::Kind::Func) resources_in(*t.func, used);
                            // A plain value or function type has no way to introduce a resource,
                            // so each one it mentions must belong to the scopes outside.
                            if (!used.empty()) return true;
                            // A component or instance type may bring its own abstract
                            // resources, but none of the components around it.
                            if (t.kind != TypeDef::Kind::Component &&
                                t.kind != TypeDef::Kind::Instance)
                                return false;
                            ExternSig whole;
                            whole.kind = ExternKind::Type;
                            whole.type = t;
                            resources_in(whole, used, introduced);
                            used.insert(introduced.begin(), introduced.end());
                            for (const auto& r : used) {
                                // The resources a component or instance type introduces for itself
                                // are unknown to the target scope and may cross. One that the
                                // target or a scope around it knows ties the type to that place,
                                // so the alias is refused.
                                if (resource_known(target, r)) return true;
                            }
                            return false;
                        }()) {
                        return fail(at,
                                    "type transitively refers to resources not defined in the "
                                    "current component");
                    }
                    // With a count of 0 the element lies in the very vector that grows. push_back
                    // of a reference to an element of the same vector is required to work, so no
                    // temporary copy is needed.
                    s.types.push_back(target->types[a.outer_index]);
                    return {};
                case Sort::CoreType:
                    if (a.outer_index >= target->core_types.size())
                        return fail(at,
                                    fmt::format("core type index {} out of bounds", a.outer_index));
                    s.core_types.push_back(target->core_types[a.outer_index]);
                    return {};
                case Sort::CoreModule:
                    if (a.outer_index >= target->core_modules.size())
                        return fail(at,
                                    fmt::format("module index {} out of bounds", a.outer_index));
                    s.core_modules.push_back(target->core_modules[a.outer_index]);
                    return {};
                case Sort::Component:
                    if (a.outer_index >= target->components.size())
                        return fail(at,
                                    fmt::format("component index {} out of bounds", a.outer_index));
                    s.components.push_back(target->components[a.outer_index]);
                    return {};
                // Functions, instances, memories and the like belong to a running instance, which
                // a nested component does not share. Only the static sorts above can be reached
                // from outside.
                default:
                    return fail(
                        at, fmt::format("outer aliases of {} are not allowed", to_string(a.sort)));
            }
        }
    }
    return {};
}

// Checks the canonical options against the scope. The two flags say whether memory and realloc
// must be present; an option that is given is checked even if it is not needed. A null
// post_return_params means that post-return is not allowed at all.
Result<void> Validator::options(const CanonOptions& o, Scope& s, size_t at, bool needs_mem,
                                bool needs_realloc,
                                const std::vector<ValType>* post_return_params) {
    if (o.memory) {
        if (*o.memory >= s.core_memories.size())
            return fail(at, fmt::format("memory index {} out of bounds", *o.memory));
    } else if (needs_mem) {
        return fail(at, "canonical option `memory` is required");
    }
    if (o.realloc) {
        if (*o.realloc >= s.core_funcs.size())
            return fail(at, fmt::format("function index {} out of bounds", *o.realloc));
        // The canonical ABI's realloc takes the old pointer, old size, alignment and new size, and
        // returns the new pointer. The signature must match exactly.
        const wasm::FuncType want{{ValType::I32, ValType::I32, ValType::I32, ValType::I32},
                                  {ValType::I32}};
        if (!(s.core_funcs[*o.realloc] == want))
            return fail(
                at, "canonical option `realloc` uses a core function with an incorrect signature");
    } else if (needs_realloc) {
        return fail(at, "canonical option `realloc` is required");
    }
    if (o.post_return) {
        if (!post_return_params)
            return fail(at, "canonical option `post-return` cannot be specified for lowerings");
        if (*o.post_return >= s.core_funcs.size())
            return fail(at, fmt::format("function index {} out of bounds", *o.post_return));
        // post-return receives what the lifted core function returned, so that it can release that
        // memory; its parameters are therefore that function's results, and it returns nothing.
        const wasm::FuncType want{*post_return_params, {}};
        if (!(s.core_funcs[*o.post_return] == want))
            return fail(
                at,
                "canonical option `post-return` uses a core function with an incorrect signature");
    }
    if (o.callback) {
        if (!o.async) return fail(at, "cannot specify callback without async");
        if (*o.callback >= s.core_funcs.size())
            return fail(at, fmt::format("function index {} out of bounds", *o.callback));
        const wasm::FuncType want{{ValType::I32, ValType::I32, ValType::I32}, {ValType::I32}};
        if (!(s.core_funcs[*o.callback] == want))
            return fail(
                at, "canonical option `callback` uses a core function with an incorrect signature");
    }
    return {};
}

// Checks one canonical definition and appends the function it creates. Lift turns a core function
// into a component function and extends funcs; the other kinds go through `give` and extend
// core_funcs with the core signature that guest code will call.
Result<void> Validator::canon(const Canon& k, Scope& s, size_t at) {
    using VT = ValType;
    auto give = [&](wasm::FuncType f) { s.core_funcs.push_back(std::move(f)); };
    auto type_entry = [&](uint32_t index) -> Result<const TypeEntry*> {
        if (index >= s.types.size())
            return fail(at, fmt::format("type index {} out of bounds", index));
        return &s.types[index];
    };
    // Fetches the definition's type and insists that it is a stream or a future, as asked. Several
    // built-ins use the call for the check alone and ignore the type it returns.
    auto stream_or_future = [&](TypeKind want) -> Result<TypeRef> {
        PH_TRY(t, type_entry(k.type));
        if (t->kind != TypeDef::Kind::Value || t->value->kind != want) {
            return fail(at, fmt::format("`{}` requires a {} type", to_string(k.kind),
                                        component::to_string(want)));
        }
        return t->value;
    };
    switch (k.kind) {
        case CanonKind::Lift: {
            if (k.func >= s.core_funcs.size())
                return fail(at, fmt::format("function index {} out of bounds", k.func));
            PH_TRY(t, type_entry(k.type));
            if (t->kind != TypeDef::Kind::Func)
                return fail(at, fmt::format("type index {} is not a function type", k.type));
            const FuncSig& f = *t->func;
            if (k.options.async && !f.async)
                return fail(at, "the `async` canonical option requires an async function type");
            // For a lifted function the parameters come in from outside. A string among them must
            // be written into the guest's memory, which takes realloc to find room as well as
            // memory. The result is only read back, so it needs memory alone.
            bool mem = false, realloc = false;
            for (const auto& p : f.params)
                mem |= needs_memory(*p.type), realloc |= needs_memory(*p.type);
            // An async lift does not return its result from the core function but hands it over
            // through task.return, so the result asks for no memory here.
            if (f.result && !k.options.async) mem |= needs_memory(*f.result);
            const wasm::FuncType want =
                flatten_func(f, true, k.options.async, k.options.callback.has_value());
            // Too many flat parameters are passed as one pointer to a block in memory, which the
            // guest must allocate. A single core parameter is only a hint, since one integer gives
            // the same shape, so the flat values are counted to tell the two cases apart.
            if (want.params.size() == 1 && f.params.size() > 0 && [&] {
                    std::vector<VT> flat;
                    for (const auto& p : f.params)
                        flatten(*p.type, flat);
                    return flat.size() > kMaxFlatParams;
                }()) {
                mem = realloc = true;
            }
            // A result with more flat values than kMaxFlatResults is returned as a pointer, so
            // reading it needs memory even if it holds no string.
            if (!k.options.async && f.result) {
                std::vector<VT> flat;
                flatten(*f.result, flat);
                if (flat.size() > kMaxFlatResults) mem = true;
            }
            // For a synchronous lift post-return takes the core function's results as its
            // parameters. For an async one null is passed on instead, which makes options() refuse
            // a post-return function.
            std::vector<VT> post;
            if (!k.options.async) post = want.results;
            PH_TRY_VOID(options(k.options, s, at, mem, realloc, k.options.async ? nullptr : &post));
            if (k.options.async && k.options.post_return)
                return fail(at, "cannot specify post-return function in async");
            const wasm::FuncType& have = s.core_funcs[k.func];
            if (!(have == want)) {
                return fail(
                    at, fmt::format("lowered function type {} does not match the expected type {}",
                                    have.to_string(), want.to_string()));
            }
            // The new function has the declared component type, not one derived from the core
            // function, so later checks see parameter names and resource handles.
            s.funcs.push_back(t->func);
            return {};
        }
        case CanonKind::Lower: {
            if (k.func >= s.funcs.size())
                return fail(at, fmt::format("function index {} out of bounds", k.func));
            const FuncSig& f = *s.funcs[k.func];
            if (k.options.async && !f.async)
                return fail(at, "the `async` canonical option requires an async function type");
            // Lowering reverses the directions: the guest's own parameters are read from its
            // memory, while results are written into it. That is why only the result can ask for
            // realloc here.
            bool mem = false, realloc = false;
            for (const auto& p : f.params)
                mem |= needs_memory(*p.type);
            if (f.result) mem |= needs_memory(*f.result), realloc |= needs_memory(*f.result);
            const wasm::FuncType flat = flatten_func(f, false, k.options.async, false);
            std::vector<VT> params;
            for (const auto& p : f.params)
                flatten(*p.type, params);
            // An async lowering has a flat limit of its own. Parameters beyond the limit are read
            // from a block in the guest's memory, so memory is required even if all of them are
            // plain integers.
            if (params.size() > (k.options.async ? kMaxFlatAsyncParams : kMaxFlatParams))
                mem = true;
            if (f.result) {
                std::vector<VT> results;
                flatten(*f.result, results);
                // An async call can return before its result is ready, so a result of any size
                // goes to memory. A synchronous one does so only when its flat form exceeds
                // kMaxFlatResults.
                if (k.options.async ? !results.empty() : results.size() > kMaxFlatResults)
                    mem = true;
            }
            if (k.options.callback)
                return fail(at, "canonical option `callback` cannot be specified for lowerings");
            PH_TRY_VOID(options(k.options, s, at, mem, realloc, nullptr));
            give(flat);
            return {};
        }
        case CanonKind::ResourceNew:
        case CanonKind::ResourceRep:
        case CanonKind::ResourceDrop: {
            PH_TRY(t, type_entry(k.type));
            if (t->kind != TypeDef::Kind::Resource)
                return fail(at, fmt::format("type index {} is not a resource type", k.type));
            // Making a handle and looking behind one are rights of the component that defined the
            // resource, while dropping is open to any holder. Comparing by base means the index an
            // export created works too: resource#3'7 is looked up as resource#3.
            if (k.kind != CanonKind::ResourceDrop &&
                !s.local_resources.count(resource_base(t->resource))) {
                return fail(
                    at, "resource.new and resource.rep need a resource defined in this component");
            }
            // resource.new takes the representation and returns a handle, resource.rep does the
            // opposite, and resource.drop takes a handle and returns nothing.
            if (k.kind == CanonKind::ResourceNew)
                give({{t->rep}, {VT::I32}});
            else if (k.kind == CanonKind::ResourceRep)
                give({{VT::I32}, {t->rep}});
            else
                give({{VT::I32}, {}});
            return {};
        }
        case CanonKind::TaskReturn: {
            std::vector<VT> params;
            bool mem = false;
            if (k.result) {
                PH_TRY(r, valtype(*k.result, s, at));
                flatten(*r, params);
                mem = needs_memory(*r);
                // A result too large to pass flat becomes one i32 that points at it in memory. The
                // flat list is replaced and memory becomes required in the same step, so that the
                // signature and the options stay in agreement.
                if (params.size() > kMaxFlatParams) params = {VT::I32}, mem = true;
            }
            if (k.options.async || k.options.callback || k.options.post_return ||
                k.options.realloc) {
                return fail(
                    at, "cannot specify async, callback, post-return or realloc for task.return");
            }
            PH_TRY_VOID(options(k.options, s, at, mem, false, nullptr));
            give({params, {}});
            return {};
        }
        case CanonKind::ContextGet:
        case CanonKind::ContextSet:
            if (k.core_type != VT::I32) return fail(at, "context.get and context.set take an i32");
            // There are two slots, 0 and 1; 2 is already out of bounds.
            if (k.immediate > 1)
                return fail(at, fmt::format("context slot {} out of bounds", k.immediate));
            give(k.kind == CanonKind::ContextGet ? wasm::FuncType{{}, {VT::I32}}
                                                 : wasm::FuncType{{VT::I32}, {}});
            return {};
        case CanonKind::BackpressureInc:
        case CanonKind::BackpressureDec:
        case CanonKind::TaskCancel:
            give({});
            return {};
        case CanonKind::SubtaskCancel:
            give({{VT::I32}, {VT::I32}});
            return {};
        case CanonKind::SubtaskDrop:
        case CanonKind::WaitableSetDrop:
        case CanonKind::ErrorContextDrop:
        case CanonKind::ThreadResumeLater:
            give({{VT::I32}, {}});
            return {};
        case CanonKind::WaitableSetNew:
        case CanonKind::ThreadIndex:
        case CanonKind::ThreadSuspend:
        case CanonKind::ThreadYield:
        case CanonKind::ThreadAvailableParallelism:
            give({{}, {VT::I32}});
            return {};
        case CanonKind::WaitableSetWait:
        case CanonKind::WaitableSetPoll:
            // These two name their memory in the definition itself, not among the canonical
            // options, so the index is checked here and options() is not called.
            if (k.memory >= s.core_memories.size())
                return fail(at, fmt::format("memory index {} out of bounds", k.memory));
            give({{VT::I32, VT::I32}, {VT::I32}});
            return {};
        case CanonKind::WaitableJoin:
            give({{VT::I32, VT::I32}, {}});
            return {};
        case CanonKind::StreamNew:
        case CanonKind::FutureNew: {
            PH_TRY(t, stream_or_future(k.kind == CanonKind::StreamNew ? TypeKind::Stream
                                                                      : TypeKind::Future));
            (void)t;
            // Both ends come back in a single i64, which holds two 32-bit handles, one for reading
            // and one for writing.
            give({{}, {VT::I64}});
            return {};
        }
        case CanonKind::StreamRead:
        case CanonKind::StreamWrite:
        case CanonKind::FutureRead:
        case CanonKind::FutureWrite: {
            const bool stream = k.kind == CanonKind::StreamRead || k.kind == CanonKind::StreamWrite;
            PH_TRY(t, stream_or_future(stream ? TypeKind::Stream : TypeKind::Future));
            // A stream or future without an element type transfers no data, so it needs no memory.
            // Reading an element that contains a string or an open list also needs realloc,
            // because the data is placed in the guest's memory; writing only reads from there.
            const bool mem = t->element != nullptr;
            const bool realloc =
                t->element && needs_memory(*t->element) &&
                (k.kind == CanonKind::StreamRead || k.kind == CanonKind::FutureRead);
            if (k.options.post_return || k.options.callback)
                return fail(at, "cannot specify post-return or callback here");
            PH_TRY_VOID(options(k.options, s, at, mem, realloc, nullptr));
            // Both take the handle and a pointer. A stream takes a count as well, since it moves
            // many elements in one call, while a future carries a single value.
            give(stream ? wasm::FuncType{{VT::I32, VT::I32, VT::I32}, {VT::I32}}
                        : wasm::FuncType{{VT::I32, VT::I32}, {VT::I32}});
            return {};
        }
        case CanonKind::StreamCancelRead:
        case CanonKind::StreamCancelWrite:
        case CanonKind::FutureCancelRead:
        case CanonKind::FutureCancelWrite: {
            const bool stream =
                k.kind == CanonKind::StreamCancelRead || k.kind == CanonKind::StreamCancelWrite;
            PH_TRY(t, stream_or_future(stream ? TypeKind::Stream : TypeKind::Future));
            (void)t;
            give({{VT::I32}, {VT::I32}});
            return {};
        }
        case CanonKind::StreamDropReadable:
        case CanonKind::StreamDropWritable:
        case CanonKind::FutureDropReadable:
        case CanonKind::FutureDropWritable: {
            const bool stream =
                k.kind == CanonKind::StreamDropReadable || k.kind == CanonKind::StreamDropWritable;
            PH_TRY(t, stream_or_future(stream ? TypeKind::Stream : TypeKind::Future));
            (void)t;
            give({{VT::I32}, {}});
            return {};
        }
        case CanonKind::ErrorContextNew:
            // Making an error context reads its message from guest memory, so only memory is
            // required. Fetching the message, below, writes a string into the guest and so
            // requires realloc as well.
            PH_TRY_VOID(options(k.options, s, at, true, false, nullptr));
            give({{VT::I32, VT::I32}, {VT::I32}});
            return {};
        case CanonKind::ErrorContextDebugMessage:
            PH_TRY_VOID(options(k.options, s, at, true, true, nullptr));
            give({{VT::I32, VT::I32}, {}});
            return {};
        case CanonKind::ThreadNewIndirect:
            give({{VT::I32, VT::I32}, {VT::I32}});
            return {};
        case CanonKind::ThreadSuspendThenResume:
        case CanonKind::ThreadYieldThenResume:
        case CanonKind::ThreadSuspendThenPromote:
        case CanonKind::ThreadYieldThenPromote:
            give({{VT::I32}, {VT::I32}});
            return {};
        case CanonKind::ThreadSpawnRef:
            give({{VT::FuncRef, VT::I32}, {VT::I32}});
            return {};
        case CanonKind::ThreadSpawnIndirect:
            give({{VT::I32, VT::I32}, {VT::I32}});
            return {};
    }
    return {};
}

// Whether a core item offered can be linked where another type is asked for. Functions, tags and
// globals must be equal; tables and memories may be larger than asked but not less tightly
// bounded.
bool core_matches(const wasm::ExternType& have, const wasm::ExternType& want) {
    if (have.kind != want.kind) return false;
    switch (want.kind) {
        case wasm::ExternKind::Func:
        case wasm::ExternKind::Tag:
            return have.func == want.func;
        case wasm::ExternKind::Global:
            return have.global == want.global;
        case wasm::ExternKind::Table:
            // If at least 1 and at most 10 is wanted, a table of 2 to 8 passes. One with a minimum
            // of 0 is too small, and one without a maximum fails because it could grow past 10. If
            // no maximum is wanted, any maximum will do. Memories follow the same rule.
            return have.table.element == want.table.element &&
                   have.table.limits.min >= want.table.limits.min &&
                   (!want.table.limits.max ||
                    (have.table.limits.max && *have.table.limits.max <= *want.table.limits.max));
        case wasm::ExternKind::Memory:
            return have.memory.shared == want.memory.shared &&
                   have.memory.limits.min >= want.memory.limits.min &&
                   (!want.memory.limits.max ||
                    (have.memory.limits.max && *have.memory.limits.max <= *want.memory.limits.max));
    }
    return false;
}

// Creates a core instance in one of two ways: by instantiating a module, whose imports must all be
// met by the arguments, or by bundling existing core items under new names. In both cases the
// result is just a map from export name to type.
Result<void> Validator::core_instance(const CoreInstanceDef& d, Scope& s, size_t at) {
    auto exports = std::make_shared<CoreExports>();
    if (d.instantiate) {
        if (d.module >= s.core_modules.size())
            return fail(at, fmt::format("module index {} out of bounds", d.module));
        const CoreModuleSig& m = *s.core_modules[d.module];
        // Arguments are found by the module part of an import's name: an import of "env" "memory"
        // looks up the argument "env" and then its export "memory". One instance may be passed
        // under several names, and an argument no import asks for is not an error.
        std::map<std::string, uint32_t> args;
        for (const auto& a : d.args) {
            if (a.instance >= s.core_instances.size())
                return fail(at, fmt::format("core instance index {} out of bounds", a.instance));
            if (!args.emplace(a.name, a.instance).second)
                return fail(
                    at, fmt::format("duplicate module instantiation argument named `{}`", a.name));
        }
        for (const auto& imp : m.imports) {
            auto arg = args.find(imp.module);
            if (arg == args.end())
                return fail(at, fmt::format("missing module instantiation argument named `{}`",
                                            imp.module));
            const auto& given = *s.core_instances[arg->second];
            auto item = given.find(imp.name);
            if (item == given.end()) {
                return fail(
                    at, fmt::format(
                            "module instantiation argument `{}` does not export an item named `{}`",
                            imp.module, imp.name));
            }
            if (!core_matches(item->second, imp.type)) {
                return fail(
                    at, fmt::format(
                            "type mismatch for export `{}` of module instantiation argument `{}`",
                            imp.name, imp.module));
            }
        }
        for (const auto& e : m.exports)
            (*exports)[e.name] = e.type;
    } else {
        // Bundles items of this scope, so each type is copied from the index space of its sort.
        // Sorts that are not core items end in the default case.
        for (const auto& e : d.exports) {
            wasm::ExternType t;
            auto bounds = [&](size_t size) { return in_bounds(e.item, size, at); };
            switch (e.item.sort) {
                case Sort::CoreFunc:
                    PH_TRY_VOID(bounds(s.core_funcs.size()));
                    t.kind = wasm::ExternKind::Func;
                    t.func = s.core_funcs[e.item.index];
                    break;
                case Sort::CoreTable:
                    PH_TRY_VOID(bounds(s.core_tables.size()));
                    t.kind = wasm::ExternKind::Table;
                    t.table = s.core_tables[e.item.index];
                    break;
                case Sort::CoreMemory:
                    PH_TRY_VOID(bounds(s.core_memories.size()));
                    t.kind = wasm::ExternKind::Memory;
                    t.memory = s.core_memories[e.item.index];
                    break;
                case Sort::CoreGlobal:
                    PH_TRY_VOID(bounds(s.core_globals.size()));
                    t.kind = wasm::ExternKind::Global;
                    t.global = s.core_globals[e.item.index];
                    break;
                case Sort::CoreTag:
                    PH_TRY_VOID(bounds(s.core_tags.size()));
                    t.kind = wasm::ExternKind::Tag;
                    t.func = s.core_tags[e.item.index];
                    break;
                default:
                    return fail(at, fmt::format("a core instance cannot export a {}",
                                                to_string(e.item.sort)));
            }
            // emplace leaves an existing entry alone and reports it, so a repeated name is an
            // error and not a silent replacement.
            if (!exports->emplace(e.name, t).second)
                return fail(at, fmt::format("export name `{}` already defined", e.name));
        }
    }
    s.core_instances.push_back(std::move(exports));
    return {};
}

// Resolves a reference to an item of this scope into its signature, for exports and for
// instantiation arguments alike. It changes nothing in the scope. Of the core sorts only a module
// is accepted, since other core items cannot cross a component boundary.
Result<std::shared_ptr<const ExternSig>> Validator::item_sig(const SortIdx& item, Scope& s,
                                                             size_t at) {
    auto sig = std::make_shared<ExternSig>();
    auto bounds = [&](size_t size) { return in_bounds(item, size, at); };
    switch (item.sort) {
        case Sort::Func:
            PH_TRY_VOID(bounds(s.funcs.size()));
            sig->kind = ExternKind::Func;
            sig->func = s.funcs[item.index];
            break;
        case Sort::Type:
            PH_TRY_VOID(bounds(s.types.size()));
            sig->kind = ExternKind::Type;
            sig->type = s.types[item.index];
            break;
        case Sort::Instance:
            PH_TRY_VOID(bounds(s.instances.size()));
            sig->kind = ExternKind::Instance;
            sig->instance = s.instances[item.index];
            break;
        case Sort::Component:
            PH_TRY_VOID(bounds(s.components.size()));
            sig->kind = ExternKind::Component;
            sig->component = s.components[item.index];
            break;
        case Sort::CoreModule:
            PH_TRY_VOID(bounds(s.core_modules.size()));
            sig->kind = ExternKind::CoreModule;
            sig->module = s.core_modules[item.index];
            break;
        case Sort::Value:
            PH_TRY_VOID(bounds(s.values));
            sig->kind = ExternKind::Value;
            break;
        default:
            return fail(at, fmt::format("a {} cannot be exported or passed to a component",
                                        to_string(item.sort)));
    }
    return std::shared_ptr<const ExternSig>(std::move(sig));
}

bool same_func(const FuncSig& a, const FuncSig& b) {
    if (a.params.size() != b.params.size() || bool(a.result) != bool(b.result)) return false;
    for (size_t i = 0; i < a.params.size(); ++i) {
        if (!same_structure(*a.params[i].type, *b.params[i].type)) return false;
    }
    return !a.result || same_structure(*a.result, *b.result);
}

// Creates a component instance, either by instantiating a component or by bundling items under
// names. When instantiating, each import is matched with its argument while the replacements for
// imported types are collected, and these are then applied to the component's exports.
Result<void> Validator::instance(const InstanceDef& d, Scope& s, size_t at) {
    auto sig = std::make_shared<InstanceSig>();
    if (d.instantiate) {
        if (d.component >= s.components.size())
            return fail(at, fmt::format("component index {} out of bounds", d.component));
        const ComponentSig& c = *s.components[d.component];
        std::map<std::string, std::shared_ptr<const ExternSig>> args;
        for (const auto& a : d.args) {
            PH_TRY(given, item_sig(a.item, s, at));
            if (!args.emplace(a.name, given).second)
                return fail(
                    at, fmt::format("instantiation argument `{}` conflicts with previous argument",
                                    a.name));
        }
        // Each imported type is replaced by the one given for it in what follows.
        std::map<std::string, std::string> substituted;
        // Maps the address of each imported value type to the type given for it, as `substituted`
        // does for resource names. If a component imports a record and exports a function over it,
        // the instance's function then refers to the caller's own record, and the rule on named
        // types recognises it.
        std::map<const ValueType*, TypeRef> given_types;
        // Goes through the imports in the order of declaration, because a later one may use a type
        // that an earlier one brought. Each is compared after the replacements found so far have
        // been applied to it.
        for (const auto& [name, declared] : c.imports) {
            auto given = args.find(name);
            if (given == args.end())
                return fail(at, fmt::format("missing import named `{}`", name));
            // Resources the import introduces stand for the given ones from here on.
            if (declared->kind == ExternKind::Type &&
                declared->type.kind == TypeDef::Kind::Resource &&
                given->second->kind == ExternKind::Type &&
                !substituted.count(declared->type.resource)) {
                // The first argument given for a resource settles what it stands for. If the same
                // resource appears in a later import too, that argument has to match this one in
                // the comparison below.
                substituted[declared->type.resource] = given->second->type.resource;
            }
            // Also the resources of instance exports, nested instances included.
            std::function<void(const ExternSig&, const ExternSig&, int)> from_instance =
                [&](const ExternSig& want, const ExternSig& got, int depth) {
                    if (depth > kMaxTypeDepth || want.kind != ExternKind::Instance ||
                        got.kind != ExternKind::Instance)
                        return;
                    for (const auto& [item, e] : want.instance->exports) {
                        const ExternSig* g = find_in(got.instance->exports, item);
                        // An export missing from the argument is passed over here, because
                        // extern_subtype finds it below and reports it by name.
                        if (!g) continue;
                        if (e->kind == ExternKind::Instance) {
                            from_instance(*e, *g, depth + 1);
                        } else if (e->kind == ExternKind::Type &&
                                   e->type.kind == TypeDef::Kind::Resource &&
                                   g->kind == ExternKind::Type &&
                                   !substituted.count(e->type.resource)) {
                            substituted[e->type.resource] = g->type.resource;
                        }
                    }
                };
            from_instance(*declared, *given->second, 0);
            // A new Renamer for each import, since the maps have grown since the last one and a
            // Renamer caches what it has already replaced.
            const auto want = Renamer(substituted, &given_types).item(declared);
            // Entered only after `want` has been built. Were it entered earlier, the declared type
            // would be replaced by the given one at once, and the comparison below would compare
            // the given type with itself.
            if (declared->kind == ExternKind::Type && declared->type.kind == TypeDef::Kind::Value &&
                given->second->kind == ExternKind::Type &&
                given->second->type.kind == TypeDef::Kind::Value) {
                given_types[declared->type.value.get()] = given->second->type.value;
            }
            std::string why;
            if (!extern_subtype(*given->second, *want, &why)) {
                return fail(at, fmt::format("type mismatch for import `{}`: {}", name, why));
            }
        }
        // The resources the component defines itself are new with each of its instances.
        {
            // Looks only at the exports, wrapped up as an instance so that resources_in can list
            // what they introduce. A resource that is defined but never exported cannot be seen
            // from outside and needs no new identity.
            ExternSig whole;
            whole.kind = ExternKind::Instance;
            auto exported = std::make_shared<InstanceSig>();
            exported->exports = c.exports;
            whole.instance = exported;
            std::set<std::string> used, introduced;
            resources_in(whole, used, introduced);
            for (const std::string& r : introduced) {
                // Every name of one resource gets the same new resource.
                const std::string base = resource_base(r);
                // Skips resources that stand for an import or that the surrounding scopes already
                // know. If an export is named resource#3'7, the entry made is resource#3 to, say,
                // resource#12, and the renamer then turns the export's name into resource#12'7.
                if (!substituted.count(r) && !substituted.count(base) && !resource_known(&s, base))
                    substituted[base] = fmt::format("resource#{}", ++g_resource_counter);
            }
        }
        Renamer renamer(substituted, &given_types);
        for (const auto& [name, e] : c.exports)
            sig->exports.emplace_back(name, renamer.item(e));
    } else {
        // Bundled exports follow the same uniqueness rule as add_name, on canonical names, but in
        // a set that belongs to this instance alone and not to the scope.
        std::set<std::string> names;
        for (const auto& e : d.exports) {
            PH_TRY_VOID(check_extern_name(e.name, at));
            if (!names.insert(canonical_name(e.name)).second)
                return fail(at,
                            fmt::format("export name `{}` conflicts with previous name", e.name));
            PH_TRY(item, item_sig(e.item, s, at));
            // A value type keeps its identity in a bag of exports, so that the other types
            // exported beside it still name it.
            if (item->kind != ExternKind::Type || item->type.kind != TypeDef::Kind::Value)
                item = named_export(item);
            PH_TRY_VOID(check_implements(e.implements, e.name, item->kind, at));
            // Checked against the exports already in the bundle, so a method or constructor must
            // come after its resource here as well.
            PH_TRY_VOID(check_annotation(e.name, *item, sig->exports, at));
            sig->exports.emplace_back(e.name, item);
        }
    }
    s.instances.push_back(std::move(sig));
    return {};
}

// Exports an item, optionally under a type stated for it. From then on the item is known under the
// export's own identity, and it gets a new index in its index space.
Result<void> Validator::export_item(const Export& e, Scope& s, size_t at) {
    PH_TRY(sig, item_sig(e.item, s, at));
    if (e.desc) {
        PH_TRY(ascribed, extern_sig(*e.desc, s, at));
        if (ascribed->kind != sig->kind)
            return fail(at, fmt::format("type mismatch in export `{}`", e.name));
        if (sig->kind == ExternKind::Func && !same_func(*sig->func, *ascribed->func)) {
            return fail(at, fmt::format("type mismatch in export `{}`", e.name));
        }
        if (sig->kind == ExternKind::Instance || sig->kind == ExternKind::Component) {
            std::string why;
            // The item must be usable as the stated type, which may list fewer exports. Because
            // the stated signature replaces the item's own below, users of the export see only
            // what was stated.
            if (!extern_subtype(*sig, *ascribed, &why))
                return fail(at, fmt::format("ascribed type of export is not compatible: {}", why));
        }
        if (ascribed->kind == ExternKind::Type && e.desc->sub_resource) {
            // Exported as an abstract resource: a resource of its own from here on.
            if (sig->type.kind != TypeDef::Kind::Resource)
                return fail(at, fmt::format("type mismatch in export `{}`", e.name));
            // The stated signature carries the new identity that extern_sig drew for it, so the
            // link with the original resource ends here: resource_base of the two differs.
            sig = ascribed;
        } else if (ascribed->kind != ExternKind::Type) {
            sig = ascribed;
        }
    }
    // Comes before add_name, so that the name recorded as visible is the export's own one, and
    // before push_extern, so that the new index carries that same name.
    sig = named_export(sig);
    PH_TRY_VOID(check_implements(e.implements, e.name, sig->kind, at));
    PH_TRY_VOID(add_name(s, false, e.name, *sig, at));
    s.exports.emplace_back(e.name, sig);
    push_extern(*sig, s);
    return {};
}

// Walks the definitions in the order they are listed, not kind by kind, because each may refer
// only to what precedes it. A definition's index picks its entry in the list for its kind, and its
// offset goes into the error messages.
Result<void> Validator::component(const Component& c, Scope& s) {
    for (const Definition& d : c.definitions) {
        const size_t at = d.offset;
        switch (d.kind) {
            case Definition::Kind::CoreModule: {
                const CoreModule& m = c.modules[d.index];
                // Refused because imports are found by this pair of names when a module is
                // instantiated or compared; a repeated pair would leave open which of the two
                // types applies.
                std::set<std::pair<std::string, std::string>> seen;
                for (const auto& imp : m.info.imports) {
                    if (!seen.insert({imp.module, imp.name}).second) {
                        return fail(
                            at, fmt::format("duplicate import name `{}:{}`", imp.module, imp.name));
                    }
                }
                s.core_modules.push_back(
                    std::make_shared<CoreModuleSig>(CoreModuleSig{m.info.imports, m.info.exports}));
                break;
            }
            case Definition::Kind::CoreInstance:
                PH_TRY_VOID(core_instance(c.core_instances[d.index], s, at));
                break;
            case Definition::Kind::CoreType: {
                PH_TRY(e, core_type(*c.core_types[d.index], s, at));
                s.core_types.push_back(std::move(e));
                break;
            }
            case Definition::Kind::Component: {
                // A nested component starts with empty index spaces and reaches outward only
                // through outer aliases. What remains of it is its signature; the definitions
                // inside are not visible from here.
                Scope inner;
                inner.parent = &s;
                PH_TRY_VOID(component(*c.components[d.index], inner));
                s.components.push_back(
                    std::make_shared<ComponentSig>(ComponentSig{inner.imports, inner.exports}));
                break;
            }
            case Definition::Kind::Instance:
                PH_TRY_VOID(instance(c.instances[d.index], s, at));
                break;
            case Definition::Kind::Alias:
                PH_TRY_VOID(alias(c.aliases[d.index], s, at));
                break;
            case Definition::Kind::Type: {
                PH_TRY(e, type_def(*c.types[d.index], s, at));
                s.types.push_back(std::move(e));
                break;
            }
            case Definition::Kind::Canon:
                PH_TRY_VOID(canon(c.canons[d.index], s, at));
                break;
            case Definition::Kind::Start: {
                const Start& st = c.starts[d.index];
                if (st.func >= s.funcs.size())
                    return fail(at, fmt::format("function index {} out of bounds", st.func));
                break;
            }
            case Definition::Kind::Import: {
                const Import& imp = c.imports[d.index];
                // Follows the same order as the imports in Validator::declarators: resolve, check,
                // append to the list, then open the index.
                PH_TRY(sig, extern_sig(imp.desc, s, at));
                PH_TRY_VOID(check_implements(imp.implements, imp.name, sig->kind, at));
                PH_TRY_VOID(add_name(s, true, imp.name, *sig, at));
                s.imports.emplace_back(imp.name, sig);
                push_extern(*sig, s);
                break;
            }
            case Definition::Kind::Export:
                PH_TRY_VOID(export_item(c.exports[d.index], s, at));
                break;
            case Definition::Kind::Value:
                ++s.values;
                break;
        }
    }
    return {};
}

// ---- host features

Result<void> features(const Component& c) {
    // Finds the offset to report for something the component lists apart from its definitions. It
    // falls back to 0 if no definition of that kind exists.
    auto first_at = [&](Definition::Kind kind) {
        for (const auto& d : c.definitions) {
            if (d.kind == kind) return d.offset;
        }
        return size_t(0);
    };
    // These checks are kept apart from validation because they concern what this host can run and
    // not whether the component is well formed: a valid component may still be turned away here.
    if (!c.starts.empty())
        return fail(first_at(Definition::Kind::Start),
                    "component start functions are not supported");
    if (c.values > 0)
        return fail(first_at(Definition::Kind::Value), "component values are not supported");
    std::function<Result<void>(const DefValType&, size_t)> value_type =
        [&](const DefValType& v, size_t at) -> Result<void> {
        // Looks at one definition and its immediate parts. Parts given by index need no visit,
        // because each type they can refer to has a definition that is checked in its own right.
        if (v.is_map) return fail(at, "map types are not supported");
        if (v.length) return fail(at, "fixed-length lists are not supported");
        if (v.kind == TypeKind::ErrorContext) return fail(at, "error-context is not supported");
        auto prim = [&](const std::optional<ValTypeRef>& r) -> Result<void> {
            // Comparing an optional with a value is false when the optional is empty, so a
            // reference made by index passes this test without a separate case.
            if (r && r->primitive == TypeKind::ErrorContext)
                return fail(at, "error-context is not supported");
            return {};
        };
        for (const auto& f : v.fields)
            PH_TRY_VOID(prim(f.type));
        for (const auto& k : v.cases)
            PH_TRY_VOID(prim(k.type));
        for (const auto& t : v.tuple)
            PH_TRY_VOID(prim(t));
        PH_TRY_VOID(prim(v.element));
        PH_TRY_VOID(prim(v.ok));
        PH_TRY_VOID(prim(v.err));
        return {};
    };
    // A std::function rather than a plain lambda, because it calls itself for the types declared
    // inside component and instance types.
    std::function<Result<void>(const TypeDef&, size_t)> type = [&](const TypeDef& t,
                                                                   size_t at) -> Result<void> {
        if (t.kind == TypeDef::Kind::Value) return value_type(t.value, at);
        if (t.kind == TypeDef::Kind::Func) {
            for (const auto& p : t.func.params) {
                if (p.type.primitive == TypeKind::ErrorContext)
                    return fail(at, "error-context is not supported");
            }
            if (t.func.result && t.func.result->primitive == TypeKind::ErrorContext)
                return fail(at, "error-context is not supported");
        }
        for (const auto& d : t.decls) {
            if (d.kind == Decl::Kind::Type) PH_TRY_VOID(type(*d.type, at));
        }
        return {};
    };
    for (const auto& d : c.definitions) {
        if (d.kind == Definition::Kind::Type) PH_TRY_VOID(type(*c.types[d.index], d.offset));
        if (d.kind != Definition::Kind::Canon) continue;
        const Canon& k = c.canons[d.index];
        const size_t at = d.offset;
        switch (k.kind) {
            // The built-ins for cooperative threads, which are refused as soon as they are
            // defined, whether or not anything calls them. ThreadYield is not in the list and is
            // accepted here.
            case CanonKind::ThreadIndex:
            case CanonKind::ThreadNewIndirect:
            case CanonKind::ThreadResumeLater:
            case CanonKind::ThreadSuspend:
            case CanonKind::ThreadSuspendThenResume:
            case CanonKind::ThreadYieldThenResume:
            case CanonKind::ThreadSuspendThenPromote:
            case CanonKind::ThreadYieldThenPromote:
            case CanonKind::ThreadSpawnRef:
            case CanonKind::ThreadSpawnIndirect:
            case CanonKind::ThreadAvailableParallelism:
                return fail(
                    at, fmt::format("`{}` is not supported: the host runs no cooperative threads",
                                    to_string(k.kind)));
            case CanonKind::ErrorContextNew:
            case CanonKind::ErrorContextDebugMessage:
            case CanonKind::ErrorContextDrop:
                return fail(at, "error-context is not supported");
            default:
                break;
        }
    }
    // Nested components are checked even if nothing instantiates them, so an unsupported feature
    // anywhere in the tree refuses the whole component.
    for (const auto& nested : c.components)
        PH_TRY_VOID(features(*nested));
    return {};
}

}  // namespace

// Starts from a scope without a parent, so an outer alias cannot reach beyond the root. The scope
// is dropped at the end; only success or the first error comes out.
std::expected<void, Error> validate(const Component& component) {
    Scope root;
    Validator v;
    return v.component(component, root);
}

std::expected<void, Error> check_host_features(const Component& component) {
    return features(component);
}

// Lists the instances a component imports and exports, with their functions and resources. It
// validates first, because the signatures it reads exist only in the scope that validation fills.
// Internal identities are replaced by names of the form "instance#item".
std::expected<std::vector<InstanceView>, Error> describe_instances(const Component& component) {
    Scope root;
    Validator v;
    PH_TRY_VOID(v.component(component, root));
    std::map<std::string, std::string> names;
    // Runs over each list twice. With a null `out` it only fills `names`; with a vector it also
    // builds the views, by which time every resource has its final name.
    auto instances = [&](const Exports& list, bool imported, std::vector<InstanceView>* out) {
        for (const auto& [name, sig] : list) {
            if (sig->kind != ExternKind::Instance) continue;
            InstanceView view{name, imported, {}, {}};
            for (const auto& [item, e] : sig->instance->exports) {
                if (e->kind == ExternKind::Type && e->type.kind == TypeDef::Kind::Resource) {
                    // A resource belongs to the first instance that names it.
                    auto [it, added] =
                        names.emplace(resource_base(e->type.resource), name + "#" + item);
                    // Two instances can export the same resource, for instance when one uses a
                    // type of the other. It is listed only under the one whose name it got, so
                    // each resource appears with a single owner.
                    if (it->second == name + "#" + item) view.resources.push_back(item);
                    (void)added;
                }
            }
            if (!out) continue;
            for (const auto& [item, e] : sig->instance->exports) {
                if (e->kind != ExternKind::Func) continue;
                // The handles in the types get the readable names through rename_resources, which
                // drops the export suffix. With resource#1 named "ns:pkg/files#file", a borrow of
                // resource#1'4 shows that name too.
                FunctionView f{item, {}, rename_resources(e->func->result, names), e->func->async};
                for (const auto& p : e->func->params)
                    f.params.push_back({p.name, rename_resources(p.type, names)});
                view.functions.push_back(std::move(f));
            }
            out->push_back(std::move(view));
        }
    };
    // Names first, so that every use is renamed whichever instance declares the resource.
    instances(root.imports, true, nullptr);
    // Exports come second, so a resource that is both imported and exported keeps the name of the
    // importing instance: emplace leaves an existing entry as it is.
    instances(root.exports, false, nullptr);
    std::vector<InstanceView> out;
    instances(root.imports, true, &out);
    instances(root.exports, false, &out);
    return out;
}

}  // namespace orvane::plugin_host::component
