#pragma once

// One running plug-in: the plug-in world instantiated against the host's linker, with a
// handle for each of the 30 functions the world exports.
//
// Threads: a PluginInner is shared by everyone calling into the plug-in; every call takes
// its store lock first (`store_mutex`), so the instance is used by one thread at a time.

#include <expected>
#include <memory>
#include <mutex>

#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/host_state.hpp"
#include "orvane/plugin_host/wasi.hpp"

namespace orvane::plugin_host {

// The linker of the plug-in world: WASI 0.3.0, the type-only interfaces, the host's
// plug-in interface and the container file, in that order. Stops the program when a
// definition fails, which only a programming error can cause.
std::unique_ptr<component::Linker> build_plugin_linker();

// The world's exports, in the order the host looks them up.
struct FilesystemExports {
    component::Func read_stat_all, chrome_title, get_type, get_flags, remove, stat, set_stat, sync,
        read_stream, write_stream, remove_at, remove_all, rename_at, open_at, stat_at, set_stat_at,
        create_directory_at, read_directory_at, scan_directories_at;
};
struct VfsPluginExports {
    component::Func get_proto, proto_info, probe_open, open;
};
struct UiPluginExports {
    component::Func request_activate, activate, applies_to, render_panel_chrome, decorate_listing,
        handle_action, handle_dialog_event;
};
struct WorldBindings {
    FilesystemExports filesystem;
    VfsPluginExports vfs_plugin;
    UiPluginExports ui_plugin;
};

// Looks the world's exports up in a compiled plug-in, in order, before anything runs:
// "no exported instance named `orvane:vfs/filesystem`", "instance export
// `orvane:ui/ui-plugin` does not have export `[method]instance.handle-dialog-event`".
std::expected<void, Error> check_world_exports(const CompiledPlugin& plugin);

class PluginInner {
  public:
    PluginInner() = default;
    PluginInner(const PluginInner&) = delete;
    PluginInner& operator=(const PluginInner&) = delete;

    const WorldBindings& bindings() const { return bindings_; }
    component::Instance& instance() { return *instance_; }
    HostState& state() { return state_; }
    // Held for every call into the plug-in.
    std::mutex& store_mutex() { return store_mutex_; }

  private:
    friend std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
        const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin,
        const std::vector<PreopenEntry>& preopens);

    std::mutex store_mutex_;
    HostState state_;  // outlives the instance, whose host handles it holds
    std::unique_ptr<component::Instance> instance_;
    WorldBindings bindings_;
};

// Instantiates the plug-in world: the imports checked against the host's linker (built on
// first use), the exports looked up, then every core instance made in a fresh store.
// The WASI context gets `preopens` in list order; a directory that cannot be opened fails
// with "wasi preopen <path>: <why>".
// Fails with "instantiate wasm plugin: <why>"; nothing of the instance remains then.
std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
    const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin,
    const std::vector<PreopenEntry>& preopens = {});

}  // namespace orvane::plugin_host
