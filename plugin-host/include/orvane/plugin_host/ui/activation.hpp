#pragma once

// UI activation of a registered plug-in: its grants asked for and checked against the
// manifest, the pooled runtime for exactly those directories picked, and the plug-in's
// `activate` run there once. The UI instance it gives is kept in the pooled runtime, so a
// later activation that reaches the same runtime gets it back without asking the plug-in
// again.
//
// Threads: any thread; it blocks its caller for the guest calls it makes, each bounded by
// the instance's UI budget.

#include <expected>
#include <memory>
#include <string>

#include "orvane/plugin_host/plugin_registry.hpp"
#include "orvane/plugin_host/runtime_pool.hpp"

namespace orvane::plugin_host::ui {

struct UiActivation {
    std::shared_ptr<PooledRuntime> runtime;
    UiInstanceHandle instance;
};

// Fails with the failing step's text: the compile error, the failure of a grant request
// (its outermost message), the refusal "permission \"<reason>\" not allowed by
// manifest.required-grants", the runtime's creation error, "plugin host poisoned", or the
// text of a failed `activate`. Nothing of a failed attempt is kept.
std::expected<UiActivation, std::string> activate_ui_plugin(RegisteredPlugin& plugin);

}  // namespace orvane::plugin_host::ui
