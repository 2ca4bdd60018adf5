#include <cstdio>
#include <functional>

#include "job_support.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

listing_load::ListingLoadContext PanelState::listing_load_context() const {
    listing_load::ListingLoadContext context(path.str(), mount, show_hidden_files,
                                             path.is_root() && container_parent.has_value());
    // The Name order needs nothing but the rows, so the job sorts them as it builds them.
    if (sort_column == ui_model::ListColumnId::Name) context.name_order_descending = sort_descending;
    const auto [from, to] = meta_window();
    context.meta_window_from = from;
    context.meta_window_to = to;
    return context;
}

void PanelState::schedule_listing_reload() {
    if (!active_tab_is_listing() || inline_edit) return;
    ++listing_generation;
    entry_decorations.clear();
    listing_loading = true;
    interaction_lock = ++lock_counter;
    if (chrome_subscribed(kListingReloaded)) chrome_stale = true;
    meta_cache.evict_dir(mount->id(), path.str());
    row_meta.reset();
    cancel_stat_pass();
    abandon_dir_size_work();
    drop_stat_source();
}

void PanelState::reload_listing_now() {
    if (!active_tab_is_listing() || inline_edit) return;
    if (chrome_subscribed(kListingReloaded)) chrome_stale = true;
    meta_cache.evict_dir(mount->id(), path.str());
    apply_listing_outcome(listing_generation,
                          listing_load::ListingLoadContext::run(listing_load_context()));
}

void PanelState::reload() {
    if (background_listing) {
        schedule_listing_reload();
    } else {
        reload_listing_now();
    }
}

void PanelState::set_show_hidden_files(bool show) {
    if (show == show_hidden_files) return;
    show_hidden_files = show;
    reload();
}

bool PanelState::apply_listing_outcome(std::uint64_t generation,
                                       listing_load::ListingOutcome outcome) {
    if (generation != listing_generation) return false;
    // The chrome asked for when the load began saw the old rows; it is drawn again over
    // the rows that came.
    if (chrome_subscribed(kListingReloaded)) chrome_stale = true;
    entry_decorations.clear();
    listing_loading = false;
    interaction_lock.reset();
    meta_cache.set_current_dir(mount->id(), path.str());
    row_meta.reset();

    if (outcome.error) {
        entries.clear();
        listing_summary = ListingSummary{std::nullopt, std::nullopt, 0, 0, 0};
        cancel_stat_pass();
        abandon_dir_size_work();
        drop_stat_source();
        cursor = 0;
        anchor = 0;
        selection.clear();
        extending_selection = false;
        set_status(i18n::messages::error_generic(*outcome.error));
        return true;
    }

    // The first rows' metadata came with the rows: into the current directory, found once.
    {
        auto window = meta_cache.inserts_into(mount->id(), path.str(), outcome.window_meta.size());
        for (std::size_t i = 0; i < outcome.window_meta.size(); ++i) {
            const std::size_t row = outcome.window_from + i;
            if (!outcome.window_meta[i] || row >= outcome.entries.size()) continue;
            window.insert(outcome.entries[row].name.str(), std::move(*outcome.window_meta[i]));
        }
    }
    // The rows left are released on another thread: a large listing's take milliseconds.
    release_elsewhere(std::exchange(entries, std::move(outcome.entries)).take_unshared());
    supported_columns = std::move(outcome.supported_columns);
    listing_summary = outcome.summary;
    stat_source = std::move(outcome.stat_source);
    if (stat_source) {
        stat_pending = true;
        meta_cache.stat_pass_pending = true;
        stat_generation = generation;
    } else {
        stat_pending = false;
        meta_cache.stat_pass_pending = false;
        stat_generation = 0;
        listing_summary.stat_elapsed_ms = 0;
    }
    // Rows the job sorted as this panel sorts keep their order.
    if (!(outcome.sorted_by_name && sort_column == ui_model::ListColumnId::Name &&
          *outcome.sorted_by_name == sort_descending))
        sort_rows();
    status_message.reset();
    cursor = entries.empty() ? 0 : std::min(cursor, entries.size() - 1);
    selection.clear();
    extending_selection = false;
    anchor = cursor;
    request_meta_window();
    refresh_tab_title();
    if (std::optional<std::string> focus = std::exchange(pending_focus_name, std::nullopt))
        place_cursor_on_name(*focus);
    return true;
}

void PanelState::arm_listing_stat_cancel(listing_stat::CancelFlag flag) {
    cancel_stat_pass();
    stat_cancel = std::move(flag);
}

bool PanelState::apply_listing_stat_outcome(std::uint64_t generation,
                                            listing_stat::ListingStatOutcome outcome) {
    // The first listing's generation is 0, the same as "no pass": only a pass still pending
    // for this generation is taken, so a dropped pass of that listing cannot land later.
    if (generation != stat_generation || !stat_pending || outcome.cancelled) return false;
    stat_pending = false;
    meta_cache.stat_pass_pending = false;

    if (const std::shared_ptr<const meta::ListingMeta>& listing = outcome.meta) {
        // Rows made from the listing's own names carry their items' flags already; only
        // the others are looked up.
        const std::string_view listed = outcome.listed_bytes;
        const auto made_from_listing = [&](const EntryLite& e) {
            return !listed.empty() && std::less_equal<>{}(listed.data(), e.name.data()) &&
                   std::less_equal<>{}(e.name.data() + e.name.size(), listed.data() + listed.size());
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const EntryLite& e = entries[i];
            if (e.is_parent || made_from_listing(e)) continue;
            // Rows shared with another panel stay shared unless a stat changes them.
            if (const meta::ListingMeta::Record* item = listing->find(e.name);
                item && item->is_dir != e.is_dir)
                entries.edit()[i].is_dir = item->is_dir;
        }
        meta_cache.take_listing(mount->id(), path.str(), listing);
    }
    listing_summary.total_bytes =
        outcome.incomplete ? std::nullopt : std::optional<std::uint64_t>(outcome.total_bytes);
    listing_summary.stat_elapsed_ms = outcome.elapsed_ms;
    if (resort_after_stat || sort_column != ui_model::ListColumnId::Name) {
        resort_after_stat = false;
        resort_entries();
    }
    request_meta_window();
    return true;
}

void PanelState::request_entry_meta(std::size_t row) {
    if (row >= entries.size() || entries[row].is_parent) return;
    const EntryLite& e = entries[row];
    if (meta_cache.find(mount->id(), path.str(), e.name)) return;
    row_meta.ask(e.name, e.mime);
}

std::optional<listing_stat::RowMetaWork> PanelState::take_row_meta_work() {
    if (!mount) return std::nullopt;
    return row_meta.take(mount, path);
}

bool PanelState::apply_row_meta_outcome(listing_stat::RowMetaOutcome outcome) {
    if (!row_meta.settle(outcome)) return false;
    if (outcome.mount_id != mount->id() || outcome.dir != path.str()) return false;
    for (auto& [name, m] : outcome.found) {
        // What came meanwhile (the stat pass) is as new.
        if (!meta_cache.find(mount->id(), path.str(), name))
            meta_cache.insert_parts(mount->id(), path.str(), std::move(name), std::move(m));
    }
    if (resort_after_stat && !meta_cache.stat_pass_pending && row_meta.idle()) {
        resort_after_stat = false;
        resort_entries();
    }
    return true;
}

std::pair<std::size_t, std::size_t> PanelState::meta_window() const {
    const std::size_t begin =
        visible_start > kMetaWindowMargin ? visible_start - kMetaWindowMargin : 0;
    return {begin, visible_start + visible_count + kMetaWindowMargin};
}

void PanelState::request_meta_window() {
    const auto [begin, to] = meta_window();
    const std::size_t end = std::min(entries.size(), to);
    for (std::size_t i = begin; i < end; ++i)
        request_entry_meta(i);
}

}  // namespace orvane::core::panel
