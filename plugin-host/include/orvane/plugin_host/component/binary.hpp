#pragma once

// The decoded component layer of a plug-in file: every section of the binary format as
// written, definitions in file order. Core modules keep their byte range and what their
// type, import and export sections say; the engine compiles their code.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane/plugin_host/component/canonical_abi.hpp"
#include "orvane/plugin_host/component/value.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/core_types.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host::component {

enum class Sort : uint8_t {
    CoreFunc,
    CoreTable,
    CoreMemory,
    CoreGlobal,
    CoreTag,
    CoreType,
    CoreModule,
    CoreInstance,
    Func,
    Value,
    Type,
    Component,
    Instance,
};

const char* to_string(Sort sort);

struct SortIdx {
    Sort sort = Sort::Func;
    uint32_t index = 0;
};

// A value type as written: a primitive or an index into the type index space.
struct ValTypeRef {
    std::optional<TypeKind> primitive;
    uint32_t index = 0;
};

struct LabelType {
    std::string label;
    ValTypeRef type;
};

struct CaseDef {
    std::string label;
    std::optional<ValTypeRef> type;
};

struct DefValType {
    TypeKind kind = TypeKind::Bool;
    std::vector<LabelType> fields;    // record
    std::vector<CaseDef> cases;       // variant
    std::vector<std::string> labels;  // flags, enum
    std::vector<ValTypeRef> tuple;
    std::optional<ValTypeRef> element;  // list, option, stream, future
    std::optional<uint32_t> length;     // fixed-length list
    std::optional<ValTypeRef> ok, err;  // result
    uint32_t resource = 0;              // own, borrow: a type index
    std::optional<ValTypeRef> map_key;  // map (refused by the feature check)
    bool is_map = false;
};

struct FuncTypeDef {
    bool async = false;
    std::vector<LabelType> params;
    std::optional<ValTypeRef> result;
};

struct ResourceTypeDef {
    wasm::ValType rep = wasm::ValType::I32;
    std::optional<uint32_t> dtor;  // core function index
};

enum class ExternKind : uint8_t { CoreModule, Func, Value, Type, Component, Instance };

struct ExternDesc {
    ExternKind kind = ExternKind::Func;
    uint32_t index = 0;                    // type index (core type for a module), or the eq bound
    bool sub_resource = false;             // type: (sub resource) instead of (eq index)
    std::optional<ValTypeRef> value_type;  // value: (value t)
};

struct Alias {
    enum class Kind : uint8_t { InstanceExport, CoreInstanceExport, Outer };
    Sort sort = Sort::Func;
    Kind kind = Kind::InstanceExport;
    uint32_t instance = 0;  // export aliases
    std::string name;
    uint32_t outer_count = 0;  // outer aliases
    uint32_t outer_index = 0;
};

struct TypeDef;
struct CoreTypeDef;

// A declarator of a component or instance type.
struct Decl {
    enum class Kind : uint8_t { CoreType, Type, Alias, Import, Export };
    Kind kind = Kind::Type;
    std::shared_ptr<const CoreTypeDef> core_type;
    std::shared_ptr<const TypeDef> type;
    Alias alias;
    std::string name;  // import, export
    ExternDesc desc;
    std::optional<std::string> implements;  // the name's `implements` attribute
};

struct TypeDef {
    enum class Kind : uint8_t { Value, Func, Component, Instance, Resource };
    Kind kind = Kind::Value;
    DefValType value;
    FuncTypeDef func;
    std::vector<Decl> decls;  // component, instance
    ResourceTypeDef resource;
};

// A core module type's declarator.
struct CoreModuleDecl {
    enum class Kind : uint8_t { Import, Type, Alias, Export };
    Kind kind = Kind::Import;
    wasm::ImportType import;                    // import
    wasm::FuncType type;                        // type
    uint32_t outer_count = 0, outer_index = 0;  // alias (outer, type)
    std::string name;                           // export
    wasm::ExternType export_type;               // export (function types resolved)
};

struct CoreTypeDef {
    enum class Kind : uint8_t { Func, Module };
    Kind kind = Kind::Func;
    wasm::FuncType func;
    std::vector<CoreModuleDecl> decls;
};

struct CoreInstanceDef {
    struct Arg {
        std::string name;
        uint32_t instance = 0;
    };
    struct InlineExport {
        std::string name;
        SortIdx item;
    };
    bool instantiate = true;
    uint32_t module = 0;
    std::vector<Arg> args;
    std::vector<InlineExport> exports;
};

struct InstanceDef {
    struct Arg {
        std::string name;
        SortIdx item;
        std::optional<std::string> implements;  // inline exports
    };
    bool instantiate = true;
    uint32_t component = 0;
    std::vector<Arg> args;     // instantiate
    std::vector<Arg> exports;  // inline exports
};

struct CanonOptions {
    std::optional<StringEncoding> encoding;
    std::optional<uint32_t> memory;
    std::optional<uint32_t> realloc;
    std::optional<uint32_t> post_return;
    std::optional<uint32_t> callback;
    bool async = false;
};

enum class CanonKind : uint8_t {
    Lift,
    Lower,
    ResourceNew,
    ResourceDrop,
    ResourceRep,
    BackpressureInc,
    BackpressureDec,
    TaskReturn,
    TaskCancel,
    ContextGet,
    ContextSet,
    SubtaskCancel,
    SubtaskDrop,
    StreamNew,
    StreamRead,
    StreamWrite,
    StreamCancelRead,
    StreamCancelWrite,
    StreamDropReadable,
    StreamDropWritable,
    FutureNew,
    FutureRead,
    FutureWrite,
    FutureCancelRead,
    FutureCancelWrite,
    FutureDropReadable,
    FutureDropWritable,
    ErrorContextNew,
    ErrorContextDebugMessage,
    ErrorContextDrop,
    WaitableSetNew,
    WaitableSetWait,
    WaitableSetPoll,
    WaitableSetDrop,
    WaitableJoin,
    ThreadIndex,
    ThreadNewIndirect,
    ThreadResumeLater,
    ThreadSuspend,
    ThreadYield,
    ThreadSuspendThenResume,
    ThreadYieldThenResume,
    ThreadSuspendThenPromote,
    ThreadYieldThenPromote,
    ThreadSpawnRef,
    ThreadSpawnIndirect,
    ThreadAvailableParallelism,
};

const char* to_string(CanonKind kind);

struct Canon {
    CanonKind kind = CanonKind::Lift;
    uint32_t func = 0;     // lift: core func; lower: component func
    uint32_t type = 0;     // lift: func type; resource, stream, future: a type index;
                           // thread built-ins: a core type index
    uint32_t table = 0;    // thread.*-indirect
    CanonOptions options;  // lift, lower, task.return, stream/future read/write, error-context
    std::optional<ValTypeRef> result;              // task.return
    bool has_result_list = false;                  // task.return: false when the list is empty
    wasm::ValType core_type = wasm::ValType::I32;  // context.get/set
    uint32_t immediate = 0;                        // context.get/set slot
    bool flag = false;                             // async? / cancellable? / shared?
    uint32_t memory = 0;                           // waitable-set.wait/poll
};

struct Import {
    std::string name;
    ExternDesc desc;
    std::optional<std::string> implements;
};

struct Export {
    std::string name;
    SortIdx item;
    std::optional<ExternDesc> desc;
    std::optional<std::string> implements;
};

struct Start {
    uint32_t func = 0;
    std::vector<uint32_t> args;
    uint32_t results = 0;
};

struct CoreModule {
    size_t offset = 0;  // of the module's first byte in the file
    // The module's bytes while the file's bytes live; emptied once it is compiled.
    std::span<const uint8_t> bytes;
    wasm::ModuleInfo info;
    std::shared_ptr<const wasm::Module> compiled;  // set by PluginHost::compile
};

struct Component;

// One definition, in file order. `index` points into the matching list of the
// component (modules, core_instances, ...).
struct Definition {
    enum class Kind : uint8_t {
        CoreModule,
        CoreInstance,
        CoreType,
        Component,
        Instance,
        Alias,
        Type,
        Canon,
        Start,
        Import,
        Export,
        Value,
    };
    Kind kind;
    uint32_t index;
    size_t offset = 0;  // in the file, for messages
};

struct Component {
    std::vector<Definition> definitions;
    std::vector<CoreModule> modules;
    std::vector<CoreInstanceDef> core_instances;
    std::vector<std::shared_ptr<const CoreTypeDef>> core_types;
    std::vector<std::shared_ptr<Component>> components;
    std::vector<InstanceDef> instances;
    std::vector<Alias> aliases;
    std::vector<std::shared_ptr<const TypeDef>> types;
    std::vector<Canon> canons;
    std::vector<Start> starts;
    std::vector<Import> imports;
    std::vector<Export> exports;
    uint32_t values = 0;  // value sections are only counted: the host refuses them
};

// Decodes a component binary. Every byte is untrusted: nothing is read past the input,
// counts are checked against the bytes left before anything is allocated, nesting is
// bounded. Messages name the fault and its offset.
std::expected<std::shared_ptr<Component>, Error> decode_component(std::span<const uint8_t> bytes);

// Checks the decoded component as the component model's validation does: index spaces
// and alias sorts, instantiation arguments, canonical options and the core signatures
// of the built-ins, unique and well-formed names, resource rules, limits on types.
std::expected<void, Error> validate(const Component& component);

// Refuses what this host does not run, each with its own message: async lifts without a
// callback, the thread built-ins, error-context, start and value sections, maps and
// fixed-length lists.
std::expected<void, Error> check_host_features(const Component& component);

// The functions of the component's imported and exported instances, with their types
// resolved. A resource is named "<instance name>#<resource name>" after the instance that
// exports it.
struct FunctionView {
    std::string name;
    std::vector<Field> params;
    TypeRef result;
    bool async = false;
};
struct InstanceView {
    std::string name;
    bool imported = false;
    std::vector<std::string> resources;
    std::vector<FunctionView> functions;
};
std::expected<std::vector<InstanceView>, Error> describe_instances(const Component& component);

// The decoded structure as indented text, one definition a line.
std::string dump(const Component& component);

}  // namespace orvane::plugin_host::component
