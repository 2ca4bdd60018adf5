#pragma once

// Entering and leaving component instances, shared by calls, the loop and the built-ins.

#include <algorithm>
#include <vector>

#include "component/runtime.hpp"

namespace orvane::plugin_host::component::detail {

// The instances a call from `caller` into `callee` enters: the callee and its ancestors,
// less those the caller is already inside.
inline std::vector<Ci*> entering_set(Ci* callee, Ci* caller) {
    std::vector<Ci*> in_caller;
    for (Ci* c = caller; c; c = c->parent)
        in_caller.push_back(c);
    std::vector<Ci*> out;
    for (Ci* c = callee; c; c = c->parent) {
        if (std::find(in_caller.begin(), in_caller.end(), c) == in_caller.end()) out.push_back(c);
    }
    return out;
}

inline bool may_enter_from(Ci* callee, Ci* caller) {
    for (Ci* c : entering_set(callee, caller)) {
        if (!c->may_enter) return false;
    }
    return true;
}

// Marks the instances entered for the scope's duration.
class Entered {
  public:
    static std::expected<Entered, Error> enter(Ci* callee, Ci* caller) {
        Entered e;
        e.set_ = entering_set(callee, caller);
        for (Ci* c : e.set_) {
            if (!c->may_enter) return std::unexpected(trap("cannot enter component instance"));
        }
        for (Ci* c : e.set_)
            c->may_enter = false;
        return e;
    }
    Entered(Entered&& o) noexcept : set_(std::move(o.set_)) { o.set_.clear(); }
    ~Entered() {
        for (Ci* c : set_)
            c->may_enter = true;
    }

  private:
    Entered() = default;
    std::vector<Ci*> set_;
};

// The calls of realloc and post-return may not leave their instance.
class NoLeave {
  public:
    explicit NoLeave(Ci* ci) : ci_(ci) { ci_->may_leave = false; }
    ~NoLeave() { ci_->may_leave = true; }

  private:
    Ci* ci_;
};

// Keeps `task` current while core code runs for it.
class Current {
  public:
    Current(Runtime& rt, Task* task) : rt_(rt) { rt_.current.push_back(task); }
    ~Current() { rt_.current.pop_back(); }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

  private:
    Runtime& rt_;
};

inline std::span<uint8_t> memory_of(wasm::Store& store, const CanonOpts& opts) {
    return opts.memory ? store.memory_data(*opts.memory) : std::span<uint8_t>();
}

}  // namespace orvane::plugin_host::component::detail
