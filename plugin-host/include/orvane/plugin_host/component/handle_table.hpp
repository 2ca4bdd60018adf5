#pragma once

// The handles of one component instance: own and borrow handles of resources by index, with
// the canonical ABI's rules (a lent own handle cannot go away, every borrow lent into a
// call is dropped before the call returns), and in the same index space the runtime's
// objects (subtasks, waitable sets, the ends of streams and futures). Index 0 is never used.
//
// Threads: a table belongs to one instance and is used under that instance's lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host::component {

// A resource type; handles compare types by identity. A host-defined one may carry a
// destructor the host runs for owned handles still in a table when it goes. A guest-defined
// one belongs to the component instance that defined it (`impl`: borrows lent to that
// instance arrive as their rep) and may name a core destructor function there.
struct ResourceType {
    std::string name;
    bool host_defined = false;
    std::function<void(uint32_t rep)> host_destructor;
    const void* impl = nullptr;
    std::optional<wasm::Func> destructor;
};
using ResourceTypeRef = std::shared_ptr<const ResourceType>;

// The borrows of one call: handed into it, and lent out of it.
struct CallScope {
    uint32_t borrows = 0;  // borrow handles made for this call, still live
    // Own handles of the caller's table lent to it; the first apart, since a call mostly
    // lends one (0: none, never a handle's index).
    uint32_t first_lent = 0;
    std::vector<uint32_t> more_lent;
};

// What a handle that is no resource handle stands for.
enum class HandleKind : uint8_t {
    Subtask,
    WaitableSet,
    StreamReadable,
    StreamWritable,
    FutureReadable,
    FutureWritable,
};

class HandleTable {
  public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;
    // Runs the host destructors of the host-defined resources still owned here; no guest code.
    ~HandleTable();

    uint32_t add_own(ResourceTypeRef type, uint32_t rep);
    // A borrow handle that lives until `scope`'s call returns.
    uint32_t add_borrow(ResourceTypeRef type, uint32_t rep, CallScope& scope);

    // Lifts an own handle: it leaves the table. Fails when it is lent out.
    std::expected<uint32_t, Error> take_own(const ResourceTypeRef& type, uint32_t index);
    // Lifts a borrow: the handle stays; an own handle counts one more lend until `scope` ends.
    std::expected<uint32_t, Error> lend(const ResourceTypeRef& type, uint32_t index,
                                        CallScope& scope);
    std::expected<uint32_t, Error> rep(const ResourceTypeRef& type, uint32_t index) const;
    // The type of a live handle, and whether it is an own handle; null when there is none.
    const ResourceTypeRef* type_of(uint32_t index, bool* own = nullptr) const;

    struct Dropped {
        uint32_t rep = 0;
        bool own = false;  // the resource's destructor is due
    };
    std::expected<Dropped, Error> drop(const ResourceTypeRef& type, uint32_t index);

    // The call that `scope` stands for returned: its lends end, and its borrows must be gone.
    std::expected<void, Error> end_call(CallScope& scope);

    size_t live() const;

    // ---- the runtime's objects
    uint32_t add_object(HandleKind kind, std::shared_ptr<void> object);
    struct Object {
        HandleKind kind;
        void* object;
    };
    // The object at `index`; fails with "unknown handle index N" when there is none.
    std::expected<Object, Error> object(uint32_t index) const;
    // Takes the object out of the table; its index is free again.
    std::expected<std::shared_ptr<void>, Error> remove_object(uint32_t index);

  private:
    struct Entry {
        ResourceTypeRef type;  // null: no resource handle
        uint32_t rep = 0;
        bool own = false;
        CallScope* scope = nullptr;  // borrows
        uint32_t lends = 0;          // own handles lent into calls
        HandleKind kind = HandleKind::Subtask;
        std::shared_ptr<void> object;  // set: a runtime object of `kind`
        bool free() const { return !type && !object; }
    };
    std::expected<Entry*, Error> find(const ResourceTypeRef& type, uint32_t index);
    uint32_t add(Entry entry);

    std::vector<Entry> entries_{Entry{}};  // index 0 stays free
    std::vector<uint32_t> free_;
};

}  // namespace orvane::plugin_host::component
