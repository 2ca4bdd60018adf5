/*
 * Passes panel work out to be done elsewhere and brings the outcomes back to the panel of the
 * given side. Listing, stat, size and container outcomes carry a generation, which goes to the
 * panel with them; for opening progress it is compared here, so that a late report cannot touch a
 * newer listing. poll_transfer first brings the preview tabs up to date, then polls the tasks and
 * turns what they report into reloads and status lines.
 */
#include <algorithm>
#include <cmath>

#include "orvane/core/app/app_state.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "orvane/core/transfer/skipped_report.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::app {

namespace {

// Whether a preview tab of the panel follows the other side's cursor.
bool follows(const PanelState& p, ui_model::PanelId source) {
    // Looks through the background tabs as well as the active one, so a following preview counts
    // even while another tab is in front.
    return std::any_of(p.tabs.begin(), p.tabs.end(), [source](const panel::TabSession& t) {
        const panel::TabSession::Preview* pv = t.preview();
        return pv && pv->source_side == source;
    });
}

}  // namespace

panel::listing_load::ListingLoadContext AppState::listing_load_context(bool side) const {
    return panel(side).listing_load_context();
}

bool AppState::apply_listing_outcome(bool side, std::uint64_t generation,
                                     panel::listing_load::ListingOutcome outcome) {
    return panel(side).apply_listing_outcome(generation, std::move(outcome));
}

void AppState::arm_listing_stat_cancel(bool side, panel::listing_stat::CancelFlag flag) {
    panel(side).arm_listing_stat_cancel(std::move(flag));
}

bool AppState::apply_listing_stat_outcome(bool side, std::uint64_t generation,
                                          panel::listing_stat::ListingStatOutcome outcome) {
    return panel(side).apply_listing_stat_outcome(generation, std::move(outcome));
}

std::optional<panel::listing_stat::RowMetaWork> AppState::take_row_meta_work(bool side) {
    return panel(side).take_row_meta_work();
}

bool AppState::apply_row_meta_outcome(bool side, panel::listing_stat::RowMetaOutcome outcome) {
    return panel(side).apply_row_meta_outcome(std::move(outcome));
}

// Empty when no facet decorates entries or the active tab is a preview. The work carries the
// listing_generation of the entries it was made from, which ties the answer to them.
std::optional<ui_plugins::EntryDecorationWork> AppState::entry_decoration_work(bool side) const {
    std::vector<ui_plugins::FacetRef> facets = ui_registry.decorating_facets();
    if (facets.empty()) return std::nullopt;
    const PanelState& p = panel(side);
    if (!p.active_tab_is_listing()) return std::nullopt;
    return ui_plugins::EntryDecorationWork(std::move(facets), p.entries,
                                           ui_plugins::panel_context(p, side, std::string()),
                                           p.listing_generation);
}

std::optional<panel::dir_size::DirSizeJob> AppState::take_pending_dir_size(bool side) {
    return panel(side).take_pending_dir_size();
}

bool AppState::apply_dir_size_outcome(bool side, std::uint64_t generation, std::string_view name,
                                      std::expected<std::uint64_t, std::string> outcome) {
    return panel(side).apply_dir_size_outcome(generation, name, std::move(outcome));
}

std::optional<panel::ContainerOpenWork> AppState::take_container_open_work(bool side) {
    return panel(side).take_container_open_request();
}

void AppState::set_container_open_progress(bool side, std::uint64_t generation, float progress,
                                           std::optional<std::string> label) {
    PanelState& p = panel(side);
    // A report of generation 4 changes nothing once the panel is at 5. For an accepted one, NaN is
    // tested before std::clamp, which must not be given one; 1.5 is then stored as 1.0.
    if (generation != p.listing_generation) return;
    // A report that is not a number shows no progress rather than a broken bar.
    p.container_open_progress = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    // Stored with each accepted report, so one without a label clears the label before it.
    p.container_open_label = std::move(label);
}

void AppState::finish_container_open(bool side, std::uint64_t generation,
                                     std::expected<panel::MountRef, std::string> result) {
    panel(side).finish_container_open(generation, std::move(result));
}

void AppState::poll_transfer() {
    sync_preview_tabs();
    transfer::PollResult polled = tasks.poll();
    for (const transfer::ReloadHint& hint : polled.hints) {
        // Both panels are tested, since both may show the changed folder. The paths must be equal:
        // a hint for /a does not reload a panel that shows /a/b.
        for (PanelState* p : {&left, &right}) {
            if (p->mount->id() == hint.mount_id && p->path.str() == hint.path) p->reload();
        }
    }
    for (const std::string& error : polled.errors)
        panel(active_side).set_status(i18n::messages::error_generic(error));
    // Comes after the errors, so when one poll brings both, a skipped report is the last status
    // the active panel is given.
    for (const std::vector<std::string>& skipped : polled.skipped_specials) {
        transfer::SkippedReport report = transfer::skipped_specials_report(skipped);
        panel(active_side).set_status(std::move(report.line), std::move(report.list));
    }
}

void AppState::sync_preview_tabs() {
    for (PanelState* p : {&left, &right}) {
        if (p->active_tab_is_listing()) continue;
        // A tab that is not a listing holds a preview, which is why preview() is dereferenced
        // here; the session inside it may still be absent.
        if (auto* session = panel::preview_session(*p->tabs[p->active_tab].preview()))
            session->poll();
    }
    // Runs after both sessions were polled. Each panel can follow only the opposite side, and the
    // sync is left out when none of its tabs does.
    if (follows(left, ui_model::PanelId::Right))
        panel::sync_preview_from(left, ui_model::PanelId::Right, right, previewer_catalog);
    if (follows(right, ui_model::PanelId::Left))
        panel::sync_preview_from(right, ui_model::PanelId::Left, left, previewer_catalog);
}

}  // namespace orvane::core::app
