#pragma once

// The UI facet of an activated WebAssembly plug-in: every question of the UI plug-in
// registry goes to the methods of the plug-in's UI instance, under the instance's store
// lock and its UI time budget, and the answers come back as the host's UI values. A call
// that cannot be made or fails gives the operation's neutral value, silently; only a
// failed dialog event answers Close, so that the plug-in's dialog cannot trap the window.
//
// Threads: any thread, several at once; calls into the plug-in are serialised by its
// store lock.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "orvane/plugin_host/plugin_registry.hpp"
#include "orvane/plugin_host/runtime_pool.hpp"
#include "orvane/plugin_host/ui_facet.hpp"

namespace orvane::plugin_host::ui {

class WasmUiFactory final : public UiFacet {
  public:
    // Activates the plug-in's UI (activate_ui_plugin) and makes its facet with the given
    // subscriptions and decoration flag. Fails with the activation's text, unchanged.
    static std::expected<std::shared_ptr<WasmUiFactory>, std::string> activate(
        RegisteredPlugin& plugin, ChromeSubscriptions chrome_subscriptions, bool entry_decorations);

    WasmUiFactory(std::string plugin_id, std::vector<std::string> watched_schemes,
                  std::string scheme, UiInstanceHandle instance,
                  std::shared_ptr<PooledRuntime> runtime, ChromeSubscriptions chrome_subscriptions,
                  bool entry_decorations);

    std::string_view plugin_id() const override { return plugin_id_; }
    std::span<const std::string> watched_schemes() const override { return watched_schemes_; }
    ChromeSubscriptions chrome_subscriptions() const override { return chrome_subscriptions_; }
    bool entry_decorations() const override { return entry_decorations_; }

    // Only a panel on the plug-in's own scheme, when that scheme is watched (or nothing is),
    // reaches the plug-in.
    bool applies_to(const PanelContext& context) override;
    PanelChrome render_panel_chrome(const PanelContext& context) override;
    // Without decorations the plug-in is not asked; its answer is passed on as it came.
    std::vector<ui_model::EntryDecoration> decorate_listing(
        const PanelContext& context, std::span<const std::string_view> names) override;
    std::optional<HostCommand> handle_action(const PanelContext& context,
                                             const UiAction& action) override;
    DialogResponse handle_dialog_event(const PanelContext& context, std::string_view dialog_id,
                                       const DialogEvent& event) override;

    // The plug-in's own scheme: its first protocol's first scheme, else its id.
    const std::string& scheme() const { return scheme_; }
    const std::shared_ptr<PooledRuntime>& runtime() const { return runtime_; }
    const UiInstanceHandle& instance() const { return instance_; }

  private:
    std::string plugin_id_;
    std::vector<std::string> watched_schemes_;
    std::string scheme_;
    UiInstanceHandle instance_;
    std::shared_ptr<PooledRuntime> runtime_;
    ChromeSubscriptions chrome_subscriptions_;
    bool entry_decorations_;
};

}  // namespace orvane::plugin_host::ui
