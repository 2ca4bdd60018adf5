// The linker every plug-in is instantiated against, in five groups: WASI 0.3.0, the
// type-only interfaces of the plug-in packages, orvane:host/plugin-host, two more
// type-only interfaces, and orvane:host/container-file.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/vfs/source_descriptor.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {
namespace {

using component::HostCall;
using component::Val;
using wit::Wit;

// Prints the whole error chain and aborts. No plug-in contributes to these definitions, so a
// failure would not be cured by loading a different one.
[[noreturn]] void fatal(const char* what, const Error& error) {
    std::fprintf(stderr, "%s: %s\n", what, error.chain().c_str());
    std::abort();
}

component::ResourceTypeRef host_resource(const std::string& instance, const std::string& name) {
    auto t = std::make_shared<component::ResourceType>();
    t->name = instance + "#" + name;
    t->host_defined = true;
    return t;
}

// The WASI 0.3.0 interfaces, each with its resource types, then their functions.
// wasi:cli/types is here too: stdin, stdout and stderr take their error code from it.
std::expected<void, Error> link_wasi(component::Linker& linker) {
    const std::vector<std::pair<const char*, std::vector<const char*>>> interfaces = {
        {"wasi:cli/environment", {}},
        {"wasi:cli/exit", {}},
        {"wasi:cli/types", {}},
        {"wasi:cli/stdin", {}},
        {"wasi:cli/stdout", {}},
        {"wasi:cli/stderr", {}},
        {"wasi:cli/terminal-input", {"terminal-input"}},
        {"wasi:cli/terminal-output", {"terminal-output"}},
        {"wasi:cli/terminal-stdin", {}},
        {"wasi:cli/terminal-stdout", {}},
        {"wasi:cli/terminal-stderr", {}},
        {"wasi:clocks/types", {}},
        {"wasi:clocks/monotonic-clock", {}},
        {"wasi:clocks/system-clock", {}},
        {"wasi:filesystem/types", {}},  // its descriptor comes with the file system
        {"wasi:filesystem/preopens", {}},
        {"wasi:random/random", {}},
        {"wasi:random/insecure", {}},
        {"wasi:random/insecure-seed", {}},
        {"wasi:sockets/types", {"tcp-socket", "udp-socket"}},
        {"wasi:sockets/ip-name-lookup", {}},
    };
    for (const auto& [name, resources] : interfaces) {
        // The version is appended once, so the resources below are defined under the same full
        // name as the instance they belong to.
        const std::string full = std::string(name) + "@0.3.0";
        PH_TRY_VOID(linker.define_instance(full));
        for (const char* r : resources)
            PH_TRY_VOID(linker.define_resource(full, r, host_resource(full, r)));
    }
    // These three come after the loop because it defines the instances that their functions go
    // into. The first failure skips the rest and reaches build_plugin_linker.
    PH_TRY_VOID(link_wasi_filesystem(linker));
    PH_TRY_VOID(link_wasi_clocks_random(linker));
    PH_TRY_VOID(link_wasi_cli_sockets(linker));
    return {};
}

// Takes the signature from the world description, so the handlers below do not spell out their
// types a second time.
component::FunctionType function_type(const wit::FunctionDesc& d) {
    return {d.params, d.result, d.async};
}

// The store data of the calling plug-in; a linker used outside a plug-in instance lends
// each call a state of its own.
HostState& state_of(HostCall& call, HostState& scratch) {
    // The cast holds only if the instance was created with a HostState pointer as its data, as
    // new_plugin_instance does. The result may refer to scratch, so the caller must keep scratch
    // alive while using it.
    return call.data ? *static_cast<HostState*>(call.data) : scratch;
}

// The handlers share one path: convert the arguments through Wit, call the matching plugin_host
// function on the caller's state, and convert any answer back. An argument that does not convert
// leaves through PH_TRY as a failure of the host call itself, not as a value for the guest.
std::expected<void, Error> link_plugin_host(component::Linker& linker) {
    const char* const iface = "orvane:host/plugin-host";
    PH_TRY_VOID(linker.define_instance(iface));
    PH_TRY_VOID(linker.define_func(
        iface, "log", function_type(wit::world_import(iface, "log")),
        [](HostCall& call, std::vector<Val>& args) -> std::expected<std::optional<Val>, Error> {
            PH_TRY(level, Wit<wit::LogLevel>::from_val(args.at(0)));
            PH_TRY(message, Wit<std::string>::from_val(args.at(1)));
            HostState scratch;
            plugin_host_log(state_of(call, scratch), level, message, std::cerr);
            // Means that the function has no result, which differs from a result that is empty.
            return std::nullopt;
        }));
    PH_TRY_VOID(linker.define_func(
        iface, "apply-command", function_type(wit::world_import(iface, "apply-command")),
        [](HostCall& call, std::vector<Val>& args) -> std::expected<std::optional<Val>, Error> {
            PH_TRY(command, Wit<wit::HostCommand>::from_val(args.at(0)));
            HostState scratch;
            auto done = plugin_host_apply_command(state_of(call, scratch), std::move(command));
            // A refused command is still a completed host call: the error string travels inside
            // the returned value, where the guest can read it.
            return Wit<std::expected<void, std::string>>::to_val(done);
        }));
    PH_TRY_VOID(linker.define_func(
        iface, "get-panel-context", function_type(wit::world_import(iface, "get-panel-context")),
        [](HostCall& call, std::vector<Val>& args) -> std::expected<std::optional<Val>, Error> {
            PH_TRY(side, Wit<wit::PanelSide>::from_val(args.at(0)));
            HostState scratch;
            auto context = plugin_host_get_panel_context(state_of(call, scratch), side);
            // An absent context is converted to a value too. Returning nullopt directly would say
            // that there is no result at all.
            return Wit<std::optional<wit::PanelContext>>::to_val(context);
        }));
    return {};
}

}  // namespace

// PluginHost::linker calls this under call_once, so each cell pays for it once. It does not return
// null or an error: a failed step ends the process in fatal.
std::unique_ptr<component::Linker> build_plugin_linker() {
    auto linker = std::make_unique<component::Linker>();
    if (auto wasi = link_wasi(*linker); !wasi) fatal("link wasi imports", wasi.error());
    // A lambda, because PH_TRY_VOID returns the error from the enclosing function, and
    // build_plugin_linker has no error in its return type.
    auto orvane = [&]() -> std::expected<void, Error> {
        for (const char* name : {"orvane:common/types", "orvane:ui/ui-primitives",
                                 "orvane:ui/ui-node", "orvane:ui/ui-dialog", "orvane:ui/types"}) {
            // These interfaces carry types only, so they get an instance and no functions.
            PH_TRY_VOID(linker->define_instance(name));
        }
        PH_TRY_VOID(link_plugin_host(*linker));
        for (const char* name : {"orvane:common/chrome", "orvane:ui/panel-chrome"})
            PH_TRY_VOID(linker->define_instance(name));
        return vfs::link_container_file(*linker);
    }();
    if (!orvane) fatal("link orvane host imports", orvane.error());
    return linker;
}

}  // namespace orvane::plugin_host
