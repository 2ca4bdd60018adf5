#pragma once

// UiRegistry: the UI facets of the active UI plug-ins, in registration order, and what the
// panels get from them: chrome above and below the listing (rebuilt only when stale),
// routed actions and dialog events, and the background pass that puts tones on entries.
//
// Threads: the registry lives on the UI thread, which alone calls its operations and the
// facets' chrome, action and dialog calls. EntryDecorationWork owns what it needs (facet
// handles, names or a share of the blocks the rows' names lie in, a panel context) and
// runs on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/plugin_host/ui_facet.hpp"
#include "orvane/ui_model/entry_decoration.hpp"

namespace orvane::core::panel {
class PanelState;
struct EntryLite;
}

namespace orvane::core::ui_plugins {

using plugin_host::ui::ChromeSubscriptions;
using plugin_host::ui::DialogEvent;
using plugin_host::ui::DialogResponse;
using plugin_host::ui::HostCommand;
using plugin_host::ui::PanelContext;
using plugin_host::ui::UiAction;
using plugin_host::ui::UiFacet;
using FacetRef = std::shared_ptr<UiFacet>;

// The most nodes a panel's top or bottom chrome holds.
inline constexpr std::size_t kMaxChromeNodes = 64;

// The panel described to a facet: side (false = left), mount, directory, selection and
// cursor entry, with the given plug-in id. The counts leave out the parent row and
// selected indices past the rows.
PanelContext panel_context(const panel::PanelState& panel, bool side, std::string plugin_id);

// Whether the facet serves the panel: a watched scheme (or none watched) equal to the
// context's mount scheme, then applies_to with the context carrying the facet's id.
bool facet_applies(UiFacet& facet, PanelContext& context);

// The result of one decoration pass: one pair (plug-in id, decorations) per facet that
// applied, in registry order, stamped with the listing generation it was made for.
struct EntryDecorationOutcome {
    std::uint64_t generation = 0;
    std::vector<std::pair<std::string, std::vector<ui_model::EntryDecoration>>> decorations;
};

// One decoration pass over a listing. Move-only; owns everything it reads.
struct EntryDecorationWork {
    std::vector<FacetRef> facets;    // those that decorate, in registry order
    // Listing order, without the parent row. The bytes lie where the rows keep them, in
    // the blocks held here, so that the UI thread copies no name.
    std::vector<std::string_view> names;
    std::vector<std::shared_ptr<const void>> name_blocks;
    PanelContext context;  // plug-in id empty
    std::uint64_t generation = 0;

    EntryDecorationWork(std::vector<FacetRef> facets, std::vector<std::string> names,
                        PanelContext context, std::uint64_t generation);
    // The names of the rows but the parent row, in their order.
    EntryDecorationWork(std::vector<FacetRef> facets, std::span<const panel::EntryLite> rows,
                        PanelContext context, std::uint64_t generation);
    EntryDecorationWork(EntryDecorationWork&&) noexcept = default;
    EntryDecorationWork& operator=(EntryDecorationWork&&) noexcept = default;
    EntryDecorationWork(const EntryDecorationWork&) = delete;
    EntryDecorationWork& operator=(const EntryDecorationWork&) = delete;

    // Asks every facet that applies for its decorations; blocks while the facets answer.
    static EntryDecorationOutcome run(EntryDecorationWork work);
};

class UiRegistry {
  public:
    // --- Facets -------------------------------------------------------------------------

    // Appends the facet; a second facet with an id already present is kept as well.
    void register_facet(FacetRef facet);
    // Removes every facet of the plug-in id; true when one went.
    bool unregister(std::string_view plugin_id);
    bool is_registered(std::string_view plugin_id) const;
    // In registration order.
    const std::vector<FacetRef>& facets() const { return facets_; }

    // The four subscriptions of all facets, OR-ed flag by flag; all false without facets.
    ChromeSubscriptions subscription_union() const;
    // The facets that decorate entries, in registry order.
    std::vector<FacetRef> decorating_facets() const;

    // --- Panels -------------------------------------------------------------------------

    // Rebuilds the panel's chrome when it is stale: every facet that applies adds its
    // nodes, annotated with its id, while a list has room (kMaxChromeNodes). Clears the
    // stale mark; nothing is called when the chrome is current.
    void refresh_panel_chrome_if_stale(panel::PanelState& panel, bool side) const;

    // The first facet of the id answers; no host command without one.
    std::optional<HostCommand> handle_action(const panel::PanelState& panel, bool side,
                                             std::string_view plugin_id,
                                             const UiAction& action) const;
    // The first facet of the id answers; Close without one, so that the dialog of a plug-in
    // that went away does not stay in front of the window.
    DialogResponse handle_dialog_event(const panel::PanelState& panel, bool side,
                                       std::string_view plugin_id, std::string_view dialog_id,
                                       const DialogEvent& event) const;

  private:
    // The first facet of the id, or null.
    UiFacet* find(std::string_view plugin_id) const;

    std::vector<FacetRef> facets_;
};

}  // namespace orvane::core::ui_plugins
