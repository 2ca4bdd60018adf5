#pragma once

// The plug-in runtime behind the root view's service: the settings window's plug-in
// operations run on the root view's application state.
//
// UI thread only.

#include <memory>

#include "orvane/app/plugin_runtime/plugin_runtime.hpp"
#include "orvane/app/services.hpp"

namespace orvane::app::plugins {

std::shared_ptr<PluginRuntimeControl> runtime_control(
    std::shared_ptr<plugin_runtime::PluginRuntime> runtime);

}  // namespace orvane::app::plugins
