// Plug-in instances: the world's exports looked up in their order before anything runs,
// then the world instantiated in a fresh store and its 30 functions bound.

#include "orvane/plugin_host/plugin.hpp"

#include <fmt/format.h>

#include "orvane/plugin_host/wit/world.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {
namespace {

// The members of the bindings in the order of wit::world_exports().
std::vector<component::Func*> binding_slots(WorldBindings& b) {
    auto& f = b.filesystem;
    auto& v = b.vfs_plugin;
    auto& u = b.ui_plugin;
    return {&f.read_stat_all,
            &f.chrome_title,
            &f.get_type,
            &f.get_flags,
            &f.remove,
            &f.stat,
            &f.set_stat,
            &f.sync,
            &f.read_stream,
            &f.write_stream,
            &f.remove_at,
            &f.remove_all,
            &f.rename_at,
            &f.open_at,
            &f.stat_at,
            &f.set_stat_at,
            &f.create_directory_at,
            &f.read_directory_at,
            &f.scan_directories_at,
            &v.get_proto,
            &v.proto_info,
            &v.probe_open,
            &v.open,
            &u.request_activate,
            &u.activate,
            &u.applies_to,
            &u.render_panel_chrome,
            &u.decorate_listing,
            &u.handle_action,
            &u.handle_dialog_event};
}

}  // namespace

std::expected<void, Error> check_world_exports(const CompiledPlugin& plugin) {
    for (const wit::InterfaceDesc& want : wit::world_exports()) {
        const component::InstanceView* found = nullptr;
        for (const auto& view : plugin.instances()) {
            if (!view.imported && view.name == want.name) found = &view;
        }
        if (!found)
            return std::unexpected(
                Error(fmt::format("no exported instance named `{}`", want.name)));
        for (const wit::FunctionDesc& f : want.functions) {
            const component::FunctionView* have = nullptr;
            for (const auto& g : found->functions) {
                if (g.name == f.name) have = &g;
            }
            if (!have) {
                return std::unexpected(Error(fmt::format(
                    "instance export `{}` does not have export `{}`", want.name, f.name)));
            }
            // Sync and async types are both taken; the shape must be the world's.
            component::FunctionType type{have->params, have->result, have->async};
            component::FunctionType expected{f.params, f.result, f.async};
            if (!component::same_structure(type, expected)) {
                return std::unexpected(Error(fmt::format(
                    "instance export `{}` export `{}` has the wrong type: expected {}, found {}",
                    want.name, f.name, expected.to_string(), type.to_string())));
            }
        }
    }
    return {};
}

std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
    const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin,
    const std::vector<PreopenEntry>& preopens) {
    auto failed = [](const Error& e) {
        return std::unexpected(Error(fmt::format("instantiate wasm plugin: {}", e.message()), e));
    };
    const component::Linker& linker = host.linker();
    if (auto linked = component::Instance::check_imports(plugin->component(), linker); !linked)
        return failed(linked.error());
    if (auto exports = check_world_exports(*plugin); !exports) return failed(exports.error());

    auto inner = std::make_shared<PluginInner>();
    auto wasi = WasiContext::make(preopens);
    if (!wasi) return failed(wasi.error());
    inner->state_.wasi = std::move(*wasi);
    auto store = host.engine()->new_store();
    if (!store) return failed(store.error());
    auto instance = component::Instance::make(plugin->shared_component(), linker, std::move(*store),
                                              inner->state_.table, &inner->state_);
    if (!instance) return failed(instance.error());
    inner->instance_ = std::move(*instance);

    auto slots = binding_slots(inner->bindings_);
    size_t next = 0;
    for (const wit::InterfaceDesc& i : wit::world_exports()) {
        for (const wit::FunctionDesc& f : i.functions) {
            auto func = inner->instance_->func(i.name, f.name);
            if (!func) {
                return failed(Error(
                    fmt::format("instance export `{}` does not have export `{}`", i.name, f.name)));
            }
            *slots.at(next++) = *func;
        }
    }
    return inner;
}

}  // namespace orvane::plugin_host
