/*
 * Keeps the registered plug-in facets and turns panel state into work objects that can run apart
 * from the panel. A work object carries copies of the facet references, a PanelContext and a key
 * or generation; its static run consumes it, calls the facets and returns an outcome with the same
 * key or generation, by which a late result can be matched to the panel it was made for. Facets
 * and their registration numbers sit in two parallel lists, so an index found in one is valid in
 * the other only while both change together.
 */
#include "orvane/core/app/ui_registry.hpp"

#include "../panel/job_support.hpp"

#include <algorithm>
#include <limits>

#include "orvane/core/panel/panel_snapshot.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::ui_plugins {

namespace {

// Clamps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would give
// 705,032,704.
std::uint32_t saturate_u32(std::size_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Appends the facet's nodes, annotated, while the list has room.
void append_capped(std::vector<ui_model::AnnotatedUiNode>& list,
                   std::vector<ui_model::UiNode> nodes, std::string_view plugin_id) {
    for (ui_model::UiNode& node : nodes) {
        // The limit counts the whole list, not one facet's share, so facets that run earlier fill
        // it first and the remaining nodes are dropped silently.
        if (list.size() >= kMaxChromeNodes) return;
        list.push_back(ui_model::AnnotatedUiNode{std::move(node), std::string(plugin_id)});
    }
}

}  // namespace

// Takes a snapshot as plain values, so a facet needs no access to the live panel. The plug-in id
// may be empty when the context serves several facets; facet_applies fills it in for each.
PanelContext panel_context(const panel::PanelState& p, bool side, std::string plugin_id) {
    PanelContext c;
    c.plugin_id = std::move(plugin_id);
    c.panel = side ? ui_model::PanelId::Right : ui_model::PanelId::Left;
    // A mount without a scheme is reported as "mount", which is also the word a facet must watch
    // to be offered it.
    c.mount_scheme = std::string(p.mount->scheme().value_or("mount"));
    c.mount_id = p.mount->id();
    c.mount_uri = p.mount->uri();
    c.cwd = p.path.str();
    c.display_path = p.mount->display_path(p.path);
    c.writable = p.mount->fs_info().capabilities.writable;
    c.selected_count = saturate_u32(panel::selected_entry_count(p));
    // The parent row is no entry, also at the root of an opened container.
    const bool parent_row = !p.entries.empty() && p.entries.front().is_parent;
    // Six rows with a parent row in front give 5. The parent row is looked for only in first
    // place.
    c.entry_count = saturate_u32(p.entries.size() - (parent_row ? 1 : 0));
    for (const vfs::VPath& v : p.transfer_paths())
        c.selected_vpaths.push_back(v.str());
    // The focused path stays unset when the list is empty, the cursor is past the end or on the
    // parent row, or the name cannot be joined to the folder.
    if (p.cursor < p.entries.size() && !p.entries[p.cursor].is_parent) {
        if (auto joined = p.path.join(p.entries[p.cursor].name)) c.focused_vpath = joined->str();
    }
    return c;
}

// Writes the facet's id into the context before asking it, and leaves it there even when the
// answer is no. Callers therefore pass a fresh copy for each facet and read the id back from it
// afterwards.
bool facet_applies(UiFacet& facet, PanelContext& context) {
    context.plugin_id = std::string(facet.plugin_id());
    const std::span<const std::string> schemes = facet.watched_schemes();
    // An empty list of schemes means every mount is of interest; otherwise the scheme must match
    // one exactly before the facet itself is asked.
    if (!schemes.empty() &&
        std::find(schemes.begin(), schemes.end(), context.mount_scheme) == schemes.end()) {
        return false;
    }
    return facet.applies_to(context);
}

// --- Decorations -----------------------------------------------------------------------------

EntryDecorationWork::EntryDecorationWork(std::vector<FacetRef> facets_in,
                                         std::vector<std::string> names_in, PanelContext context_in,
                                         std::uint64_t generation_in)
    : facets(std::move(facets_in)), context(std::move(context_in)), generation(generation_in) {
    // The strings move to their final place before any view is taken, since moving a short string
    // can move its characters too. The shared block then stays put when the work object is moved,
    // and the views remain valid.
    auto held = std::make_shared<const std::vector<std::string>>(std::move(names_in));
    names.assign(held->begin(), held->end());
    name_blocks.push_back(std::move(held));
}

EntryDecorationWork::EntryDecorationWork(std::vector<FacetRef> facets_in,
                                         std::span<const panel::EntryLite> rows,
                                         PanelContext context_in, std::uint64_t generation_in)
    : facets(std::move(facets_in)), context(std::move(context_in)), generation(generation_in) {
    panel::reserve_large(names, rows.size());
    for (const panel::EntryLite& row : rows) {
        if (row.is_parent) continue;
        // Only a view is stored, so the block owning the characters has to be kept in name_blocks
        // as well.
        names.push_back(row.name.view());
        // The rows of one listing share a block or two: one share each.
        if (name_blocks.empty() || name_blocks.back() != row.name.owner())
            name_blocks.push_back(row.name.owner());
    }
}

// Takes the work by value, so the name blocks live until the last facet has read its views. A
// facet that does not apply leaves no entry in the outcome.
EntryDecorationOutcome EntryDecorationWork::run(EntryDecorationWork work) {
    // The facets read the names where the rows keep them: a copy of each would cost as
    // much memory again as the listing's names, for a facet that mostly reads none.
    const std::span<const std::string_view> names = work.names;
    EntryDecorationOutcome outcome;
    outcome.generation = work.generation;
    for (const FacetRef& facet : work.facets) {
        PanelContext context = work.context;
        if (!facet_applies(*facet, context)) continue;
        outcome.decorations.emplace_back(context.plugin_id,
                                         facet->decorate_listing(context, names));
    }
    return outcome;
}

// --- Chrome ----------------------------------------------------------------------------------

ChromeKey chrome_key(const panel::PanelState& p, bool side, std::uint64_t generation) {
    ChromeKey key;
    key.side = side;
    // An active index outside the tab list gives tab id 0 instead of reading past the end.
    key.tab_id = p.active_tab < p.tabs.size() ? p.tabs[p.active_tab].id() : 0;
    key.mount_id = p.mount->id();
    key.cwd = p.path.str();
    key.generation = generation;
    return key;
}

PanelChromeWork::PanelChromeWork(std::vector<FacetRef> facets_in, PanelContext context_in,
                                 ChromeKey key_in)
    : facets(std::move(facets_in)), context(std::move(context_in)), key(std::move(key_in)) {}

PanelChromeOutcome PanelChromeWork::run(PanelChromeWork work) {
    PanelChromeOutcome outcome;
    // The key travels back with the nodes, so the receiver can compare it with the panel's current
    // side, tab, mount, folder and generation.
    outcome.key = std::move(work.key);
    for (const FacetRef& facet : work.facets) {
        PanelContext context = work.context;
        if (!facet_applies(*facet, context)) continue;
        plugin_host::ui::PanelChrome chrome = facet->render_panel_chrome(context);
        // Top and bottom are limited separately, so a full top list does not keep a facet's bottom
        // nodes out.
        append_capped(outcome.top, std::move(chrome.top), context.plugin_id);
        append_capped(outcome.bottom, std::move(chrome.bottom), context.plugin_id);
    }
    return outcome;
}

// --- Actions and dialog events ---------------------------------------------------------------

PluginCallKey plugin_call_key(const panel::PanelState& p, bool side, Registration registration) {
    PluginCallKey key;
    // The number tells one registration from a later one under the same plug-in id, which the id
    // alone cannot do.
    key.registration = registration;
    key.side = side;
    key.tab_id = p.active_tab < p.tabs.size() ? p.tabs[p.active_tab].id() : 0;
    key.mount_id = p.mount->id();
    key.cwd = p.path.str();
    return key;
}

PluginCallWork::PluginCallWork(FacetRef facet_in, PanelContext context_in, PluginCallKey key_in,
                               std::variant<UiAction, DialogCall> call_in)
    : facet(std::move(facet_in)),
      context(std::move(context_in)),
      key(std::move(key_in)),
      call(std::move(call_in)) {}

PluginCallOutcome PluginCallWork::run(PluginCallWork work) {
    PluginCallOutcome outcome;
    // Copied, not moved, because the context is still handed to the facet below.
    outcome.plugin_id = work.context.plugin_id;
    outcome.key = std::move(work.key);
    if (const auto* action = std::get_if<UiAction>(&work.call)) {
        // Neither the watched schemes nor applies_to is consulted here: the call was addressed to
        // this one facet, not offered to all.
        outcome.answer = work.facet->handle_action(work.context, *action);
    } else {
        const auto& dialog = std::get<DialogCall>(work.call);
        outcome.answer = DialogAnswer{
            dialog.dialog_id,
            work.facet->handle_dialog_event(work.context, dialog.dialog_id, dialog.event)};
    }
    return outcome;
}

// --- The registry ----------------------------------------------------------------------------

Registration UiRegistry::register_facet(FacetRef facet) {
    facets_.push_back(std::move(facet));
    // Both lists grow together, and the counter only rises, so removing a facet never frees its
    // number for another. An id already registered is not refused; lookups by id then find the
    // earlier entry.
    registrations_.push_back(++last_registration_);
    return last_registration_;
}

bool UiRegistry::unregister(std::string_view plugin_id) {
    bool removed = false;
    // Runs from the back because erasing shifts only the entries after i, which have been visited
    // already. All facets with the id are removed, not just the first.
    for (std::size_t i = facets_.size(); i-- > 0;) {
        if (facets_[i]->plugin_id() != plugin_id) continue;
        facets_.erase(facets_.begin() + static_cast<std::ptrdiff_t>(i));
        // Has to erase the same index as the line above, or every later facet would answer to
        // another's number.
        registrations_.erase(registrations_.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
    }
    return removed;
}

bool UiRegistry::is_registered(std::string_view plugin_id) const {
    return find(plugin_id).has_value();
}

std::optional<Registration> UiRegistry::registration_of(std::string_view plugin_id) const {
    const std::optional<std::size_t> index = find(plugin_id);
    if (!index) return std::nullopt;
    return registrations_[*index];
}

bool UiRegistry::holds(Registration registration) const {
    return find(registration).has_value();
}

std::optional<std::size_t> UiRegistry::find(std::string_view plugin_id) const {
    for (std::size_t i = 0; i < facets_.size(); ++i) {
        if (facets_[i]->plugin_id() == plugin_id) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> UiRegistry::find(Registration registration) const {
    const auto found = std::find(registrations_.begin(), registrations_.end(), registration);
    if (found == registrations_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - registrations_.begin());
}

// A slot is true as soon as one facet wants it; with no facets all four stay false.
ChromeSubscriptions UiRegistry::subscription_union() const {
    ChromeSubscriptions all = {false, false, false, false};
    for (const FacetRef& f : facets_) {
        const ChromeSubscriptions one = f->chrome_subscriptions();
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = all[i] || one[i];
    }
    return all;
}

std::vector<FacetRef> UiRegistry::decorating_facets() const {
    std::vector<FacetRef> out;
    for (const FacetRef& f : facets_) {
        if (f->entry_decorations()) out.push_back(f);
    }
    return out;
}

std::optional<PanelChromeWork> UiRegistry::panel_chrome_work(const panel::PanelState& panel,
                                                             bool side,
                                                             std::uint64_t generation) const {
    // No facets means no work, so the caller is spared building a context and a run that could
    // return nothing.
    if (facets_.empty()) return std::nullopt;
    return PanelChromeWork(facets_, panel_context(panel, side, std::string()),
                           chrome_key(panel, side, generation));
}

std::optional<PluginCallWork> UiRegistry::plugin_call_work(
    const panel::PanelState& panel, bool side, std::string_view plugin_id,
    std::variant<UiAction, DialogCall> call) const {
    // Looks up whichever facet holds the id now. The overload taking a Registration finds only
    // that very registration, so a call kept from before a plug-in was registered anew yields
    // nothing instead of reaching its successor.
    const std::optional<std::size_t> index = find(plugin_id);
    if (!index) return std::nullopt;
    return call_work(*index, panel, side, std::move(call));
}

std::optional<PluginCallWork> UiRegistry::plugin_call_work(
    const panel::PanelState& panel, bool side, Registration registration,
    std::variant<UiAction, DialogCall> call) const {
    const std::optional<std::size_t> index = find(registration);
    if (!index) return std::nullopt;
    return call_work(*index, panel, side, std::move(call));
}

PluginCallWork UiRegistry::call_work(std::size_t index, const panel::PanelState& panel, bool side,
                                     std::variant<UiAction, DialogCall> call) const {
    // The index must come from find on the unchanged lists, as it is not checked here. The facet
    // reference is copied into the work, so the call can still run after the facet is
    // unregistered.
    const FacetRef& facet = facets_[index];
    return PluginCallWork(facet, panel_context(panel, side, std::string(facet->plugin_id())),
                          plugin_call_key(panel, side, registrations_[index]), std::move(call));
}

}  // namespace orvane::core::ui_plugins
