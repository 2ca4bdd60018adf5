/*
 * Gives every override here a fixed, neutral answer, so a test's subclass needs to write only the
 * methods it is about. Nothing is stored, so no call affects a later one.
 */
#pragma once

// A UI plug-in facet that answers every call as a plug-in with nothing to show does; a test
// overrides what it watches.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/plugin_host/ui_facet.hpp"

namespace orvane::app::test_support {

class QuietFacet : public plugin_host::ui::UiFacet {
  public:
    // A span owns nothing: an override that returns schemes must keep the strings alive after the
    // call, in a member for instance.
    std::span<const std::string> watched_schemes() const override { return {}; }
    plugin_host::ui::ChromeSubscriptions chrome_subscriptions() const override { return {}; }
    bool applies_to(const plugin_host::ui::PanelContext&) override { return false; }
    plugin_host::ui::PanelChrome render_panel_chrome(
        const plugin_host::ui::PanelContext&) override {
        return {};
    }
    bool entry_decorations() const override { return false; }
    std::vector<ui_model::EntryDecoration> decorate_listing(
        const plugin_host::ui::PanelContext&, std::span<const std::string_view>) override {
        return {};
    }
    std::optional<plugin_host::ui::HostCommand> handle_action(
        const plugin_host::ui::PanelContext&, const plugin_host::ui::UiAction&) override {
        return std::nullopt;
    }
    plugin_host::ui::DialogResponse handle_dialog_event(
        const plugin_host::ui::PanelContext&, std::string_view,
        const plugin_host::ui::DialogEvent&) override {
        // The response names its alternative outright, so a dialog event is answered with Keep
        // whatever a default-made response would hold.
        return {plugin_host::ui::DialogResponse::Keep{}};
    }
};

}  // namespace orvane::app::test_support
