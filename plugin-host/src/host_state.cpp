/*
 * Supplies the default behaviour behind the host functions a plug-in imports: logging writes to
 * the given stream, while the command and panel-context calls ignore their arguments and answer
 * with an error and an empty value.
 */
#include "orvane/plugin_host/host_state.hpp"

#include "orvane/plugin_host/wasi.hpp"

namespace orvane::plugin_host {

HostState::HostState() = default;
HostState::~HostState() = default;

const char* log_level_form(wit::LogLevel level) {
    switch (level) {
        case wit::LogLevel::Debug:
            return "LogLevel::Debug";
        case wit::LogLevel::Info:
            return "LogLevel::Info";
        case wit::LogLevel::Warn:
            return "LogLevel::Warn";
        case wit::LogLevel::Error:
            return "LogLevel::Error";
    }
    // Reached by a level that none of the cases names, such as a number cast to the enumeration.
    return "LogLevel::?";
}

void plugin_host_log(HostState&, wit::LogLevel level, std::string_view message, std::ostream& err) {
    // One write, so that lines of plug-ins on other threads do not interleave.
    std::string line = "wasm-plugin [";
    line += log_level_form(level);
    line += "]: ";
    line += message;
    line += '\n';
    err.write(line.data(), std::streamsize(line.size()));
    err.flush();
}

// The error is an ordinary return value, which link_plugin_host converts and passes to the guest.
std::expected<void, std::string> plugin_host_apply_command(HostState&, wit::HostCommand) {
    return std::unexpected(std::string("plugin-host apply-command called without bridge"));
}

std::optional<wit::PanelContext> plugin_host_get_panel_context(HostState&, wit::PanelSide) {
    return std::nullopt;
}

}  // namespace orvane::plugin_host
