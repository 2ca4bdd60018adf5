#pragma once

// UiRegistry: the UI facets of the active UI plug-ins, in registration order, and what the
// panels get from them: chrome above and below the listing (asked for again only when
// stale), routed actions and dialog events, and the background pass that puts tones on
// entries.
//
// Threads: the registry lives on the UI thread, which alone calls its operations; it never
// calls a facet. A facet may read the disk or wait on a plug-in, so every call goes out as
// a work record (chrome, decorations, an action or a dialog event) that owns what it needs
// (facet handles, a panel context, names or a share of the blocks the rows' names lie in)
// and runs on any thread; its outcome comes back to the UI thread stamped with what it was
// asked for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// What a panel's chrome was asked for: the side, the tab and the place it showed, and the
// panel's chrome generation at the time. An answer is taken only while all of them hold.
struct ChromeKey {
    bool side = false;
    std::uint64_t tab_id = 0;
    std::string mount_id;
    std::string cwd;
    std::uint64_t generation = 0;
    friend bool operator==(const ChromeKey&, const ChromeKey&) = default;
};

// The chrome of one ask: the nodes of every facet that applied, annotated with its id, in
// registry order and within kMaxChromeNodes per list.
struct PanelChromeOutcome {
    ChromeKey key;
    std::vector<ui_model::AnnotatedUiNode> top;
    std::vector<ui_model::AnnotatedUiNode> bottom;
};

// The key of an ask for the panel's chrome as it stands now, under the generation.
ChromeKey chrome_key(const panel::PanelState& panel, bool side, std::uint64_t generation);

// One ask for a panel's chrome. Move-only; owns everything it reads.
struct PanelChromeWork {
    std::vector<FacetRef> facets;  // all of the registry, in its order
    PanelContext context;          // plug-in id empty
    ChromeKey key;

    PanelChromeWork(std::vector<FacetRef> facets, PanelContext context, ChromeKey key);
    PanelChromeWork(PanelChromeWork&&) noexcept = default;
    PanelChromeWork& operator=(PanelChromeWork&&) noexcept = default;
    PanelChromeWork(const PanelChromeWork&) = delete;
    PanelChromeWork& operator=(const PanelChromeWork&) = delete;

    // Asks every facet that applies for its chrome; blocks while the facets answer.
    static PanelChromeOutcome run(PanelChromeWork work);
};

// One registration of a facet: a number no other registration of the run gets, so that a
// plug-in disabled and enabled again (the same facet object, or a new one under the same
// id) is not the one that was asked.
using Registration = std::uint64_t;

// What an action or dialog event was asked of: the facet's registration and the panel
// described to it, by its side, tab, mount and directory. An answer is taken only while
// the registration is held and the panel still shows that place.
struct PluginCallKey {
    Registration registration = 0;
    bool side = false;
    std::uint64_t tab_id = 0;
    std::string mount_id;
    std::string cwd;
    friend bool operator==(const PluginCallKey&, const PluginCallKey&) = default;
};

// The key of a call to the registration about the panel as it stands now.
PluginCallKey plugin_call_key(const panel::PanelState& panel, bool side,
                              Registration registration);

// A dialog event on its way to the plug-in whose dialog it came from.
struct DialogCall {
    std::string dialog_id;
    DialogEvent event;
};

// A plug-in's answer to a dialog event, for the dialog of that id.
struct DialogAnswer {
    std::string dialog_id;
    DialogResponse response;
};

// What a plug-in answered to one call: the host command of an action (or none), or the
// response to a dialog event, with the key of the call.
struct PluginCallOutcome {
    std::string plugin_id;
    PluginCallKey key;
    std::variant<std::optional<HostCommand>, DialogAnswer> answer;
};

// One action or dialog event for a plug-in's facet. Move-only; owns everything it reads.
struct PluginCallWork {
    FacetRef facet;
    PanelContext context;  // the facet's plug-in id; the panel of key.side
    PluginCallKey key;
    std::variant<UiAction, DialogCall> call;

    PluginCallWork(FacetRef facet, PanelContext context, PluginCallKey key,
                   std::variant<UiAction, DialogCall> call);
    PluginCallWork(PluginCallWork&&) noexcept = default;
    PluginCallWork& operator=(PluginCallWork&&) noexcept = default;
    PluginCallWork(const PluginCallWork&) = delete;
    PluginCallWork& operator=(const PluginCallWork&) = delete;

    std::string_view plugin_id() const { return context.plugin_id; }
    // Calls the facet; blocks while it answers.
    static PluginCallOutcome run(PluginCallWork work);
};

class UiRegistry {
  public:
    // --- Facets -------------------------------------------------------------------------

    // Appends the facet under a new registration; a second facet with an id already
    // present is kept as well.
    Registration register_facet(FacetRef facet);
    // Removes every facet of the plug-in id; true when one went.
    bool unregister(std::string_view plugin_id);
    bool is_registered(std::string_view plugin_id) const;
    // The registration of the first facet of the id, the one its calls go to.
    std::optional<Registration> registration_of(std::string_view plugin_id) const;
    // Whether the registration is still in the registry.
    bool holds(Registration registration) const;
    // In registration order.
    const std::vector<FacetRef>& facets() const { return facets_; }

    // The four subscriptions of all facets, OR-ed flag by flag; all false without facets.
    ChromeSubscriptions subscription_union() const;
    // The facets that decorate entries, in registry order.
    std::vector<FacetRef> decorating_facets() const;

    // --- Panels -------------------------------------------------------------------------

    // The ask for the panel's chrome under the generation; none without facets.
    std::optional<PanelChromeWork> panel_chrome_work(const panel::PanelState& panel, bool side,
                                                     std::uint64_t generation) const;

    // The action or dialog event for the first facet of the id, described with the panel;
    // none without such a facet.
    std::optional<PluginCallWork> plugin_call_work(const panel::PanelState& panel, bool side,
                                                   std::string_view plugin_id,
                                                   std::variant<UiAction, DialogCall> call) const;
    // The same for the facet of the registration; none once it is gone.
    std::optional<PluginCallWork> plugin_call_work(const panel::PanelState& panel, bool side,
                                                   Registration registration,
                                                   std::variant<UiAction, DialogCall> call) const;

  private:
    // The index of the first facet of the id, or of the registration; none without one.
    std::optional<std::size_t> find(std::string_view plugin_id) const;
    std::optional<std::size_t> find(Registration registration) const;
    PluginCallWork call_work(std::size_t index, const panel::PanelState& panel, bool side,
                             std::variant<UiAction, DialogCall> call) const;

    std::vector<FacetRef> facets_;
    std::vector<Registration> registrations_;  // one per facet, in the same order
    Registration last_registration_ = 0;
};

}  // namespace orvane::core::ui_plugins
