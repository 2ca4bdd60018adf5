/*
 * Lets the application's root view drive the plugin runtime through a small control interface.
 * Each call fetches the current app state from the root and passes it to the shared runtime, whose
 * results are turned into optional error texts.
 */
#include "orvane/app/plugins/runtime_control.hpp"

#include <utility>

#include "orvane/app/root_view.hpp"
#include "orvane/core/app/app_state.hpp"

namespace orvane::app::plugins {

namespace {

// Inverts the sense of the result: an empty optional means success, a string carries the error.
std::optional<std::string> error_of(const plugin_runtime::Result& result) {
    if (result) return std::nullopt;
    return result.error();
}

class RuntimeControl final : public PluginRuntimeControl {
  public:
    explicit RuntimeControl(std::shared_ptr<plugin_runtime::PluginRuntime> runtime)
        : runtime_(std::move(runtime)) {}

    std::optional<std::string> set_plugin_enabled(Orvane& root, std::string_view id,
                                                  bool enabled) override {
        core::app::AppState* state = root.state().state();
        // Without an app state the runtime is not called, and the caller gets the unknown id
        // message.
        if (!state) return "unknown plugin id " + std::string(id);
        return error_of(runtime_->set_plugin_enabled(*state, id, enabled));
    }
    std::optional<std::string> approve_plugin_grants(Orvane& root, std::string_view id) override {
        core::app::AppState* state = root.state().state();
        if (!state) return "unknown plugin id " + std::string(id);
        return error_of(runtime_->approve_plugin_grants(*state, id));
    }
    // Returns nothing, so a missing app state makes this a silent no-op.
    void rescan_user_plugins(Orvane& root) override {
        if (core::app::AppState* state = root.state().state()) runtime_->rescan_user_plugins(*state);
    }

  private:
    std::shared_ptr<plugin_runtime::PluginRuntime> runtime_;
};

}  // namespace

std::shared_ptr<PluginRuntimeControl> runtime_control(
    std::shared_ptr<plugin_runtime::PluginRuntime> runtime) {
    return std::make_shared<RuntimeControl>(std::move(runtime));
}

}  // namespace orvane::app::plugins
