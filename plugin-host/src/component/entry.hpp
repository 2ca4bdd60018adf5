#pragma once

// Entering and leaving component instances, shared by calls, the loop and the built-ins.

#include <utility>

#include "component/runtime.hpp"

namespace orvane::plugin_host::component::detail {

// Gives each instance a call from `caller` into `callee` enters to `fn`: the callee and its
// ancestors, less those the caller is already inside. The chains are short and fixed, so the
// set is walked again rather than kept.
template <class F>
void for_each_entering(Ci* callee, Ci* caller, F&& fn) {
    for (Ci* c = callee; c; c = c->parent) {
        bool inside = false;
        for (Ci* d = caller; d && !inside; d = d->parent)
            inside = d == c;
        if (!inside) fn(c);
    }
}

inline bool may_enter_from(Ci* callee, Ci* caller) {
    bool may = true;
    for_each_entering(callee, caller, [&](Ci* c) { may = may && c->may_enter; });
    return may;
}

// Marks the instances entered for the scope's duration.
class Entered {
  public:
    static std::expected<Entered, Error> enter(Ci* callee, Ci* caller) {
        if (!may_enter_from(callee, caller))
            return std::unexpected(trap("cannot enter component instance"));
        for_each_entering(callee, caller, [](Ci* c) { c->may_enter = false; });
        return Entered(callee, caller);
    }
    Entered(Entered&& o) noexcept
        : callee_(std::exchange(o.callee_, nullptr)), caller_(o.caller_) {}
    ~Entered() {
        for_each_entering(callee_, caller_, [](Ci* c) { c->may_enter = true; });
    }

  private:
    Entered(Ci* callee, Ci* caller) : callee_(callee), caller_(caller) {}
    Ci* callee_;  // null once moved from
    Ci* caller_;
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

// A core value list of the runtime's spares for the scope's duration, empty at first.
class SpareValues {
  public:
    explicit SpareValues(Runtime& rt) : rt_(rt) {
        if (rt_.spare_values.empty()) return;
        values_ = std::move(rt_.spare_values.back());
        rt_.spare_values.pop_back();
    }
    ~SpareValues() {
        values_.clear();
        rt_.spare_values.push_back(std::move(values_));
    }
    SpareValues(const SpareValues&) = delete;
    SpareValues& operator=(const SpareValues&) = delete;
    std::vector<wasm::Value>& operator*() { return values_; }

  private:
    Runtime& rt_;
    std::vector<wasm::Value> values_;
};

inline std::span<uint8_t> memory_of(wasm::Store& store, const CanonOpts& opts) {
    return opts.memory ? store.memory_data(*opts.memory) : std::span<uint8_t>();
}

}  // namespace orvane::plugin_host::component::detail
