#pragma once

// The data of one plug-in store, and the host side of orvane:host/plugin-host.
//
// Threads: the functions run on the thread that is calling into the plug-in, under that
// instance's lock; standard error is their only side effect.

#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "orvane/plugin_host/component/handle_table.hpp"
#include "orvane/plugin_host/wit/ui.hpp"

namespace orvane::plugin_host {

// Where a plug-in's log lines, commands and panel questions would go. Nothing installs
// one: every store's slot stays empty.
class HostBridge {
  public:
    virtual ~HostBridge() = default;
};

class WasiContext;

struct HostState {
    HostState();
    ~HostState();
    component::HandleTable table;
    std::shared_ptr<HostBridge> bridge;  // always empty
    // The instance's preopens; none for a store outside a plug-in instance.
    std::unique_ptr<WasiContext> wasi;
};

// "log": one line "wasm-plugin [LogLevel::Warn]: <message>" on `err`, the message as given.
void plugin_host_log(HostState& state, wit::LogLevel level, std::string_view message,
                     std::ostream& err);
// "apply-command": without a bridge the command is refused and dropped.
std::expected<void, std::string> plugin_host_apply_command(HostState& state,
                                                           wit::HostCommand command);
// "get-panel-context": without a bridge there is none, for either side.
std::optional<wit::PanelContext> plugin_host_get_panel_context(HostState& state,
                                                               wit::PanelSide panel);

const char* log_level_form(wit::LogLevel level);

}  // namespace orvane::plugin_host
