/*
 * Opens, retargets and closes the preview tabs of one panel that show the entry under another
 * panel's cursor. A request first looks for an unmodified preview tab to reuse, then for a tab
 * already bound to that entry, and appends a new tab only when both fail. sync_preview_from
 * applies the same order as the source changes, with a stored key that stops repeated work.
 * Switching tabs saves the panel's state into the old tab before the new one is loaded, and
 * closing a preview goes back to the tab it was opened from.
 */
#include "orvane/core/preview/preview_tabs.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

using preview::session::PreviewSession;

namespace {

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// The next tab id: 0 counts as 1; the counter stops at the largest value.
std::uint64_t take_tab_id(std::uint64_t& counter) {
    const std::uint64_t id = counter == 0 ? 1 : counter;
    // A counter of 0 hands out 1 and becomes 2. Stopping at the maximum keeps it from wrapping to
    // 0 and starting over at 1.
    counter = id == kMaxId ? kMaxId : id + 1;
    return id;
}

// A modified preview does not count, which keeps it from being retargeted to another entry.
bool is_unmodified_preview(const TabSession& tab) {
    const TabSession::Preview* pv = tab.preview();
    return pv && !pv->modified;
}

// The active tab when it is an unmodified preview tab, else the first such tab.
std::optional<std::size_t> reusable_preview(const PanelState& panel) {
    if (panel.active_tab < panel.tabs.size() && is_unmodified_preview(panel.tabs[panel.active_tab]))
        return panel.active_tab;
    for (std::size_t i = 0; i < panel.tabs.size(); ++i) {
        if (is_unmodified_preview(panel.tabs[i])) return i;
    }
    return std::nullopt;
}

// The first preview tab whose session is bound to the source panel's cursor entry.
std::optional<std::size_t> preview_bound_to(const PanelState& panel, const PanelState& source) {
    for (std::size_t i = 0; i < panel.tabs.size(); ++i) {
        const TabSession::Preview* pv = panel.tabs[i].preview();
        if (!pv) continue;
        const PreviewSession* s = preview_session(*pv);
        if (s && s->is_bound_to(source)) return i;
    }
    return std::nullopt;
}

std::vector<PreviewerSpec> copy_of(std::span<const PreviewerSpec> catalog) {
    return {catalog.begin(), catalog.end()};
}

// After a tab change that shows a listing tab (or none): read it and keep the cursor in.
void reload_shown_listing(PanelState& panel) {
    // The cursor is clamped after the reload because the new listing may be shorter than the old
    // one.
    panel.reload();
    panel.clamp_cursor_and_selection();
}

}  // namespace

std::string preview_location(const PreviewSource& source) {
    std::string out = "preview://";
    out += source.mount_id;
    out += '/';
    out += source.path;
    out += "?from=";
    out += ui_model::to_string(source.side);
    return out;
}

PreviewSession* preview_session(TabSession::Preview& tab) {
    // Gives null both for a tab without a session and for a session of another type, so callers
    // must check.
    return dynamic_cast<PreviewSession*>(tab.session.get());
}

const PreviewSession* preview_session(const TabSession::Preview& tab) {
    return dynamic_cast<const PreviewSession*>(tab.session.get());
}

// There is no source when the cursor is past the end (an empty panel included), on the parent
// entry, or on a name that cannot be joined to the path. Directories do give one, marked by the
// last field.
std::optional<PreviewSource> cursor_preview_source(const PanelState& panel, PanelId side) {
    if (panel.cursor >= panel.entries.size()) return std::nullopt;
    const EntryLite& entry = panel.entries[panel.cursor];
    if (entry.is_parent) return std::nullopt;
    auto joined = panel.path.join(entry.name);
    if (!joined) return std::nullopt;
    return PreviewSource{panel.mount ? panel.mount->id() : std::string(), joined->str(), entry.name.str(),
                         side, entry.is_dir};
}

void activate_tab_index(PanelState& panel, std::size_t index) {
    if (index == panel.active_tab) return;
    panel.inline_edit.reset();
    // Must come before active_tab changes, so that the state is saved into the tab being left.
    panel.sync_tab_session();
    panel.active_tab = index;
    if (index < panel.tabs.size()) panel.load_active_tab();
    if (panel.active_tab_is_listing()) {
        reload_shown_listing(panel);
    } else {
        // A preview tab has no listing of its own, so the rows of the tab just left are dropped.
        panel.entries.clear();
        panel.status_message.reset();
    }
}

void open_or_update_preview_tab(PanelState& target, PanelId source_side, const PanelState& source,
                                std::span<const PreviewerSpec> catalog) {
    std::optional<PreviewSource> src = cursor_preview_source(source, source_side);
    if (!src) return;

    std::optional<std::size_t> reuse;
    if (!target.tabs.empty()) {
        reuse = reusable_preview(target);
        if (!reuse) {
            // With no unmodified preview found, a tab bound to this entry must be a modified one.
            // It is brought to the front and its content is left alone.
            if (std::optional<std::size_t> bound = preview_bound_to(target, source)) {
                activate_tab_index(target, *bound);
                return;
            }
        }
    }

    if (reuse) {
        activate_tab_index(target, *reuse);
        // reusable_preview returns the index of a preview tab, so the pointer is not null.
        TabSession::Preview& pv = *target.tabs[*reuse].preview();
        pv.source_side = source_side;
        PreviewSession* session = preview_session(pv);
        if (!session) {
            auto made = std::make_shared<PreviewSession>(copy_of(catalog), source_side);
            // The raw pointer stays valid because pv.session takes over ownership on the next
            // line.
            session = made.get();
            pv.session = std::move(made);
        }
        session->side = source_side;
        pv.location = preview_location(*src);
        pv.title = src->name;
        pv.icon.reset();
        session->set_catalog(copy_of(catalog));
        session->bind_source(source);
        target.set_tab_title(pv.id, pv.title);
        target.set_tab_icon(pv.id, std::nullopt);
        // Needed even after activate_tab_index, which returns early without clearing when the tab
        // was already active.
        target.entries.clear();
    } else {
        auto session = std::make_shared<PreviewSession>(copy_of(catalog), source_side);
        session->bind_source(source);
        TabSession::Preview pv;
        pv.session = std::move(session);
        pv.location = preview_location(*src);
        pv.title = src->name;
        pv.id = take_tab_id(target.next_tab_id);
        // Read before active_tab moves to the new tab; close_preview_tab uses it to find the way
        // back.
        pv.return_index = target.active_tab;
        pv.source_side = source_side;

        target.inline_edit.reset();
        // Saves the state of the tab being left while active_tab still names it; the fields below
        // are then overwritten for the preview.
        target.sync_tab_session();
        target.tabs.push_back(TabSession{std::move(pv)});
        target.active_tab = target.tabs.size() - 1;
        target.title = src->name;
        target.icon.reset();
        target.entries.clear();
        target.cursor = 0;
        target.selection.clear();
    }
    target.status_message.reset();
    target.chrome_stale = true;
}

void sync_preview_from(PanelState& target, PanelId source_side, const PanelState& source,
                       std::span<const PreviewerSpec> catalog) {
    // Does nothing unless a preview tab already follows this side, so a sync by itself never
    // starts previewing.
    const bool follows =
        std::any_of(target.tabs.begin(), target.tabs.end(), [&](const TabSession& t) {
            const TabSession::Preview* pv = t.preview();
            return pv && pv->source_side == source_side;
        });
    if (!follows) return;

    tabs::PreviewSourceKey key = preview_source_key(source);
    if (std::optional<std::size_t> candidate = reusable_preview(target);
        candidate && target.tabs[*candidate].preview()->source_side == source_side) {
        // The key is stored even if rebinding changes nothing.
        rebind_preview_tab(target, *candidate, source);
        target.preview_sync_key = std::move(key);
        return;
    }
    // The entry already has its tab, which is neither activated nor altered.
    if (preview_bound_to(target, source)) {
        target.preview_sync_key = std::move(key);
        return;
    }
    // An equal key means this source state was already handled. A preview closed since then is
    // therefore not opened again until the key changes.
    if (target.preview_sync_key == key) return;
    target.preview_sync_key = std::move(key);
    open_or_update_preview_tab(target, source_side, source, catalog);
}

void rebind_preview_tab(PanelState& target, std::size_t index, const PanelState& source) {
    if (index >= target.tabs.size()) return;
    TabSession::Preview* pv = target.tabs[index].preview();
    if (!pv) return;
    PreviewSession* session = preview_session(*pv);
    // When bind_source returns false the tab keeps its title and is not brought to the front.
    if (!session || !session->bind_source(source)) return;
    // Without a source under the cursor the old location and title stay, but the tab is still
    // activated.
    if (std::optional<PreviewSource> src = cursor_preview_source(source, pv->source_side)) {
        pv->location = preview_location(*src);
        pv->title = src->name;
        pv->icon.reset();
    }
    target.set_tab_title(pv->id, pv->title);
    target.set_tab_icon(pv->id, pv->icon);
    activate_tab_index(target, index);
    target.chrome_stale = true;
}

void close_preview_tab(PanelState& panel) {
    if (panel.active_tab >= panel.tabs.size()) return;
    TabSession::Preview* pv = panel.tabs[panel.active_tab].preview();
    if (!pv) return;
    // Copied out first, because pv points into panel.tabs and is invalid after the erase.
    const std::size_t return_index = pv->return_index;
    if (pv->session) pv->session->clear();
    panel.tabs.erase(panel.tabs.begin() + static_cast<std::ptrdiff_t>(panel.active_tab));

    panel.inline_edit.reset();
    // While the preview tab was active the panel kept the state of the listing tab it came
    // from, saved when the preview tab became active; nothing is saved here.
    const std::size_t last = panel.tabs.empty() ? 0 : panel.tabs.size() - 1;
    // Tabs may have been closed since the preview was opened, so the index is capped: a return
    // index of 3 with two tabs left gives 1. With no tabs left it is 0 and the load below is
    // skipped.
    panel.active_tab = std::min(last, return_index);
    if (panel.active_tab < panel.tabs.size()) panel.load_active_tab();
    if (panel.active_tab_is_listing()) reload_shown_listing(panel);
    panel.chrome_stale = true;
}

void close_preview_by_id(PanelState& panel, std::uint64_t tab_id) {
    auto it = std::find_if(panel.tabs.begin(), panel.tabs.end(),
                           [&](const TabSession& t) { return t.id() == tab_id; });
    // An unknown id or the id of a listing tab is ignored.
    if (it == panel.tabs.end() || it->is_listing()) return;
    const auto index = static_cast<std::size_t>(it - panel.tabs.begin());
    // The active preview goes through close_preview_tab to honour its return index; a background
    // one leaves the shown tab in place.
    if (index == panel.active_tab) {
        close_preview_tab(panel);
    } else {
        panel.close_tab(index);
    }
}

// The first preview tab alone decides: it must be the active tab and follow the given side. Later
// preview tabs are not looked at.
bool is_preview_open_for_source(const PanelState& panel, PanelId side) {
    for (std::size_t i = 0; i < panel.tabs.size(); ++i) {
        const TabSession::Preview* pv = panel.tabs[i].preview();
        if (!pv) continue;
        return i == panel.active_tab && pv->source_side == side;
    }
    return false;
}

}  // namespace orvane::core::panel
