#pragma once

// What instantiation builds and calls use: component instances with their handle tables and
// reentrance flags, component functions, and the runtime items of the index spaces.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/plugin_host/component/instance.hpp"

namespace orvane::plugin_host::component::detail {

class Runtime;

// One component instance: the root or a nested one.
struct Ci {
    Ci* parent = nullptr;
    HandleTable table;
    bool may_enter = true;
    bool may_leave = true;
    uint32_t backpressure = 0;  // only async calls wait for it
};

struct CanonOpts {
    StringEncoding encoding = StringEncoding::Utf8;
    std::optional<wasm::Memory> memory;
    std::optional<wasm::Func> realloc, post_return, callback;
    bool async = false;
};

// A component-level function: a lifted core function of some instance, or a host function.
struct RtFunc {
    FunctionType type;
    Runtime* runtime = nullptr;  // lifted: the runtime of its instance
    Ci* ci = nullptr;
    wasm::Func core;
    CanonOpts opts;
    HostFunction host;  // set for host functions
};

struct RtInstance;
struct RtComponent;
struct TypeSpace;

// What a type index holds.
struct RtType {
    TypeDef::Kind kind = TypeDef::Kind::Value;
    TypeRef value;  // value types; null for a type that could not be known without running
    ResourceTypeRef resource;
    std::shared_ptr<const FunctionType> func;
    std::shared_ptr<const TypeDef> def;  // instance and component types
    const TypeSpace* scope = nullptr;    // where `def` was defined, for its outer aliases
};

struct RtItem {
    ExternKind kind = ExternKind::Func;
    std::shared_ptr<const RtFunc> func;
    RtType type;
    std::shared_ptr<const RtInstance> instance;
    std::shared_ptr<const RtComponent> component;
    std::shared_ptr<const wasm::Module> module;
};

struct RtInstance {
    std::vector<std::pair<std::string, RtItem>> exports;
    const RtItem* find(std::string_view name) const {
        for (const auto& [n, item] : exports) {
            if (n == name) return &item;
        }
        return nullptr;
    }
};

// The index spaces that types, outer aliases and nested components are resolved in: a
// component being instantiated or a type's declarations.
struct TypeSpace {
    const TypeSpace* parent = nullptr;
    std::vector<RtType> types;
    std::vector<std::shared_ptr<const RtInstance>> instances;
    std::vector<std::shared_ptr<const RtComponent>> components;
    std::vector<std::shared_ptr<const wasm::Module>> modules;
    virtual ~TypeSpace() = default;
};

// A component definition with the space it was defined in.
struct RtComponent {
    std::shared_ptr<const Component> def;
    const TypeSpace* lexical = nullptr;  // alive while instantiation runs
};

// The host's side of an imported instance.
struct LinkedInstance {
    std::string name;
    std::map<std::string, ResourceTypeRef> resources;
    std::map<std::string, std::shared_ptr<const RtFunc>> funcs;
};

// The state behind an Instance: its store, component instances and call bookkeeping.
class Runtime {
  public:
    wasm::Store* store = nullptr;
    HandleTable* host_table = nullptr;
    Instance* self = nullptr;
    void* data = nullptr;
    bool locked = false;
    std::vector<std::unique_ptr<Ci>> instances;
    std::shared_ptr<const RtInstance> exports;
    std::unique_ptr<wasm::Store> owned_store;
    std::shared_ptr<const Component> component;
    // context.get/set slots of the calls in progress, innermost last
    std::vector<std::array<uint32_t, 2>> contexts;

    // Calls `f` for `caller` (null: the host). `args` hold host-table handles; borrows in
    // them must stay valid until the call returns.
    std::expected<std::optional<Val>, Error> invoke(const RtFunc& f, Ci* caller,
                                                    std::vector<Val>& args);
    // Drops an own handle's resource: runs its destructor for `caller` (null: the host).
    std::expected<void, Error> destroy(const ResourceTypeRef& type, uint32_t rep, Ci* caller);

    // The core function that calls `f` from component instance `ci` with `opts`.
    wasm::Func lower(std::shared_ptr<const RtFunc> f, Ci* ci, const CanonOpts& opts);
    // The core functions of the canonical built-ins other than lift and lower.
    std::expected<wasm::Func, Error> builtin(const Canon& canon, Ci* ci, const RtType* type,
                                             const CanonOpts& opts);

  private:
    std::expected<std::optional<Val>, Error> call_lifted(const RtFunc& f, Ci* caller,
                                                         std::vector<Val>& args);
};

Error trap(std::string text);

// The core signature of a lifted or lowered function of this type.
wasm::FuncType flat_signature(const FunctionType& f, bool lift, bool async, bool callback);

}  // namespace orvane::plugin_host::component::detail
