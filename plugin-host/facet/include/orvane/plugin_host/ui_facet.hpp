#pragma once

// UiFacet: how a plug-in takes part in the file panels: chrome above and below a panel,
// tones on listing entries, answers to the actions of its chrome and to the events of
// its dialogs. The application's UI plug-in registry asks each facet whether it serves a
// panel before it asks for chrome or decorations.
//
// Thread safety: held through shared handles and called from worker threads, never from
// the UI thread, possibly several at once (a panel's chrome, the decorations of a listing,
// an action); an implementation serialises what it must itself. The host sends one
// plug-in's actions and dialog events one at a time, in their order. No operation reports a failure: a facet
// that cannot answer gives the operation's neutral value (false, empty chrome, no
// decorations, no host command) and closes its dialog.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/plugin_host/ui_types.hpp"
#include "orvane/ui_model/entry_decoration.hpp"

namespace orvane::plugin_host::ui {

// Which changes make a panel's chrome stale: directory changed, cursor changed, selection
// changed, listing reloaded, in this order.
using ChromeSubscriptions = std::array<bool, 4>;

class UiFacet {
  public:
    virtual ~UiFacet() = default;

    // --- What the facet is --------------------------------------------------------------

    // 0. The plug-in id; valid for the facet's lifetime.
    virtual std::string_view plugin_id() const = 0;
    // 1. The URI schemes the facet watches; empty means every scheme.
    virtual std::span<const std::string> watched_schemes() const = 0;
    // 2. The changes after which the facet's chrome is asked for again.
    virtual ChromeSubscriptions chrome_subscriptions() const = 0;

    // --- Panels -------------------------------------------------------------------------

    // 3. Whether the facet takes part in that panel.
    virtual bool applies_to(const PanelContext& context) = 0;
    // 4. The panel's chrome; empty lists when the facet cannot answer.
    virtual PanelChrome render_panel_chrome(const PanelContext& context) = 0;

    // --- Listing entries ----------------------------------------------------------------

    // 5. Whether the facet decorates listing entries.
    virtual bool entry_decorations() const = 0;
    // 6. Tones for entries of the listing, by name; empty when the facet cannot answer. The
    // names are the listing's own, valid for the call.
    virtual std::vector<ui_model::EntryDecoration> decorate_listing(
        const PanelContext& context, std::span<const std::string_view> names) = 0;

    // --- Actions and dialogs ------------------------------------------------------------

    // 7. What the action asks of the host; none when nothing or when the facet cannot
    // answer.
    virtual std::optional<HostCommand> handle_action(const PanelContext& context,
                                                     const UiAction& action) = 0;
    // 8. The answer to an event of the facet's dialog. A facet whose plug-in cannot answer
    // any more closes the dialog rather than keep it over the window.
    virtual DialogResponse handle_dialog_event(const PanelContext& context,
                                               std::string_view dialog_id,
                                               const DialogEvent& event) = 0;
};

}  // namespace orvane::plugin_host::ui
