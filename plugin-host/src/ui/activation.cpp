// UI activation: two grant requests on throw-away instances, then `activate` once per
// pooled runtime.

#include "orvane/plugin_host/ui/activation.hpp"

#include <cstdio>
#include <cstdlib>

#include "orvane/plugin_host/grant_policy.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "ui/activation_steps.hpp"

namespace orvane::plugin_host::ui {

namespace gr = vfs::guest_runtime;

namespace {

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The grants the plug-in asks for on a fresh instance, checked against its manifest.
std::expected<std::vector<grant_policy::GrantRequest>, std::string> checked_requests(
    const GrantQuestion& ask, const PluginHost& host, const CompiledState& state,
    const ::orvane::vfs::PluginManifest& manifest) {
    auto asked = ask(host, state.compiled);
    if (!asked) return std::unexpected(asked.error().message());
    auto requests = grant_policy::map_grant_requests(*asked);
    if (auto ok = grant_policy::validate_request(manifest, requests); !ok)
        return std::unexpected(ok.error().message());
    return requests;
}

}  // namespace

std::expected<UiActivation, std::string> activate_ui_plugin(RegisteredPlugin& plugin) {
    return activate_ui_plugin(plugin, new_ui_instance);
}

std::expected<UiActivation, std::string> activate_ui_plugin(RegisteredPlugin& plugin,
                                                            const GrantQuestion& ask) {
    auto state = plugin.ensure_compiled_state();
    if (!state) return std::unexpected(std::move(state.error()));
    const PluginHost& pool_host = (*state)->pool.host();
    // Its own linker, built at the first throw-away instance and gone with it.
    const PluginHost host = PluginHost::from_engine(pool_host.engine(), pool_host.call_budgets());

    auto first = checked_requests(ask, host, **state, plugin.manifest());
    if (!first) return std::unexpected(std::move(first.error()));
    const auto preopens = grant_policy::collect_grant_requests(*first);
    auto runtime = get_or_create_runtime((*state)->pool, preopens);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    if (auto kept = (*runtime)->ui_instance()) return UiActivation{*runtime, *kept};

    // The second answer is only checked: the runtime stays the one of the first.
    if (auto second = checked_requests(ask, host, **state, plugin.manifest()); !second)
        return std::unexpected(std::move(second.error()));
    const std::shared_ptr<PluginInner>& inner = (*runtime)->plugin();
    std::optional<UiInstanceHandle> made;
    {
        auto guard = inner->acquire_store(inner->budget(CallClass::Ui));
        if (!guard) return std::unexpected(store_lock_text(guard.error()));
        auto activated = gr::finish_ui_activate(gr::run_ui_activate(*guard));
        if (!activated) return std::unexpected(activated.error().to_string());
        made = *activated;
    }
    (*runtime)->set_ui_instance(made);
    auto kept = (*runtime)->ui_instance();
    if (!kept) fatal("ui instance just set");
    return UiActivation{std::move(*runtime), *kept};
}

}  // namespace orvane::plugin_host::ui
