#pragma once

// UI activation with the grant question as a parameter, so that tests can make the two
// questions answer differently, which a plug-in on two fresh instances cannot.

#include <functional>

#include "orvane/plugin_host/ui/activation.hpp"

namespace orvane::plugin_host::ui {

// The permissions the plug-in asks for, asked on a fresh instance (new_ui_instance).
using GrantQuestion =
    std::function<std::expected<std::vector<::orvane::vfs::RequiredPermission>, Error>(
        const PluginHost&, const std::shared_ptr<const CompiledPlugin>&)>;

std::expected<UiActivation, std::string> activate_ui_plugin(RegisteredPlugin& plugin,
                                                            const GrantQuestion& ask);

}  // namespace orvane::plugin_host::ui
