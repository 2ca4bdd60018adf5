// The UI facet of a WebAssembly plug-in: one locked, budgeted guest call per question,
// with the neutral answer on any failure.

#include "orvane/plugin_host/ui/factory.hpp"

#include <algorithm>

#include "orvane/plugin_host/ui/activation.hpp"
#include "orvane/plugin_host/ui/convert.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"

namespace orvane::plugin_host::ui {

namespace gr = vfs::guest_runtime;

namespace {

// Runs one call into the UI instance under the store lock; none when the lock cannot be
// had or the call fails. The failure itself is of no use to the registry's callers.
template <class Call>
auto call_instance(PooledRuntime& runtime, const UiInstanceHandle& instance, Call&& call)
    -> std::optional<
        typename std::invoke_result_t<Call, gr::Guard&, gr::UiInstanceRef>::value_type> {
    // The runtime owns the plug-in's store and must be the one in which the instance was
    // activated, since the handle is used against that store.
    const std::shared_ptr<PluginInner>& plugin = runtime.plugin();
    // The guard lives until the function returns, so the call, the bridge reset and the move of
    // the result all happen under the lock.
    auto guard = plugin->lock_store(CallClass::Ui);
    if (!guard) return std::nullopt;
    auto got = call(*guard, gr::UiInstanceRef{instance.handle});
    // Done before the result is looked at, so that a failed call resets the bridge as well.
    plugin->state().bridge.reset();
    if (!got) return std::nullopt;
    return std::move(*got);
}

}  // namespace

// Activates the plug-in's UI and builds a factory bound to the resulting instance. An activation
// error is passed on unchanged. The factory holds a shared handle to the runtime, which keeps it
// alive and findable in the pool.
std::expected<std::shared_ptr<WasmUiFactory>, std::string> WasmUiFactory::activate(
    RegisteredPlugin& plugin, ChromeSubscriptions chrome_subscriptions, bool entry_decorations) {
    const auto& manifest = plugin.manifest();
    // A plug-in that names no primary scheme is matched by its id instead.
    std::string scheme(manifest.primary_scheme().value_or(manifest.id));
    std::vector<std::string> watched;
    // Without a ui section the list stays empty, which applies_to treats as no restriction.
    if (manifest.ui) watched = manifest.ui->watched_schemes;
    auto activated = activate_ui_plugin(plugin);
    if (!activated) return std::unexpected(std::move(activated.error()));
    return std::make_shared<WasmUiFactory>(manifest.id, std::move(watched), std::move(scheme),
                                           activated->instance, std::move(activated->runtime),
                                           chrome_subscriptions, entry_decorations);
}

WasmUiFactory::WasmUiFactory(std::string plugin_id, std::vector<std::string> watched_schemes,
                             std::string scheme, UiInstanceHandle instance,
                             std::shared_ptr<PooledRuntime> runtime,
                             ChromeSubscriptions chrome_subscriptions, bool entry_decorations)
    : plugin_id_(std::move(plugin_id)),
      watched_schemes_(std::move(watched_schemes)),
      scheme_(std::move(scheme)),
      instance_(instance),
      runtime_(std::move(runtime)),
      chrome_subscriptions_(chrome_subscriptions),
      entry_decorations_(entry_decorations) {}

// Both scheme tests run on the host before the guest is asked, so a panel they rule out costs
// neither a store lock nor a guest call.
bool WasmUiFactory::applies_to(const PanelContext& context) {
    if (!watched_schemes_.empty() && std::find(watched_schemes_.begin(), watched_schemes_.end(),
                                               context.mount_scheme) == watched_schemes_.end())
        return false;
    if (context.mount_scheme != scheme_) return false;
    auto got = call_instance(*runtime_, instance_, [&](gr::Guard& guard, gr::UiInstanceRef ui) {
        return gr::run_applies_to(guard, ui, panel_context_to_wit(context));
    });
    // No answer counts as "does not apply", so a failing plug-in stays out of the panel.
    return got.value_or(false);
}

PanelChrome WasmUiFactory::render_panel_chrome(const PanelContext& context) {
    auto got = call_instance(*runtime_, instance_, [&](gr::Guard& guard, gr::UiInstanceRef ui) {
        return gr::run_render_panel_chrome(guard, ui, panel_context_to_wit(context));
    });
    // A failed call gives chrome with empty top and bottom lists. On success the conversion runs
    // after call_instance has released the store lock.
    if (!got) return {};
    return convert_chrome(std::move(*got));
}

std::vector<ui_model::EntryDecoration> WasmUiFactory::decorate_listing(
    const PanelContext& context, std::span<const std::string_view> names) {
    // Tested before the lock is taken, so that listings cost nothing extra for a plug-in without
    // decorations.
    if (!entry_decorations_) return {};
    auto got = call_instance(*runtime_, instance_, [&](gr::Guard& guard, gr::UiInstanceRef ui) {
        // The views are copied into owned strings, because the guest call takes a vector of
        // strings.
        return gr::run_decorate_listing(guard, ui, panel_context_to_wit(context),
                                        std::vector<std::string>(names.begin(), names.end()));
    });
    if (!got) return {};
    std::vector<ui_model::EntryDecoration> out;
    out.reserve(got->size());
    // The tone is cast by number, so both tone enumerations must keep the same values in the same
    // order. The names are passed on as the plug-in gave them, without a check against the
    // listing.
    for (auto& d : *got)
        out.push_back({std::move(d.name), static_cast<ui_model::EntryTone>(d.tone)});
    return out;
}

std::optional<HostCommand> WasmUiFactory::handle_action(const PanelContext& context,
                                                        const UiAction& action) {
    auto got = call_instance(*runtime_, instance_, [&](gr::Guard& guard, gr::UiInstanceRef ui) {
        return gr::run_handle_action(guard, ui, panel_context_to_wit(context),
                                     action_to_wit(action));
    });
    // The outer optional is empty when the call failed, the inner one when the plug-in answered
    // with no command. The caller sees no command in both cases.
    if (!got || !*got) return std::nullopt;
    return convert_host_command(std::move(**got));
}

DialogResponse WasmUiFactory::handle_dialog_event(const PanelContext& context,
                                                  std::string_view dialog_id,
                                                  const DialogEvent& event) {
    auto got = call_instance(*runtime_, instance_, [&](gr::Guard& guard, gr::UiInstanceRef ui) {
        return gr::run_handle_dialog_event(guard, ui, panel_context_to_wit(context),
                                           std::string(dialog_id), dialog_event_to_wit(event));
    });
    // A plug-in that cannot answer would otherwise leave its dialog over the window for
    // good, a non-dismissible one with no way out.
    if (!got) return DialogResponse{DialogResponse::Close{}};
    // The answer may keep, replace, patch or close the dialog, or carry a command for the host.
    return convert_dialog_response(std::move(*got));
}

}  // namespace orvane::plugin_host::ui
