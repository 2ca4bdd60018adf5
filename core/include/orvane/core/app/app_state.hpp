#pragma once

// AppState: everything the main window shows and changes: both panels, the transfer
// tasks, the bookmarks, the plug-in registries, the open plug-in dialog, the F-key action
// bar and a few application-wide flags. Exactly one exists per process, built once at
// start-up and owned by the root view. Views read it through snapshots and a few narrow
// queries, and change it through commands and the hand-off calls of background jobs.
//
// Threads: owned by the UI thread, which alone calls its operations. None of them calls a
// UI facet: chrome, actions and dialog events go out as work records, as listings do. The
// only shared field is the mount registry's handle; the work records the hand-offs give
// out own copies of what they need, and their outcomes come back here on the UI thread,
// stamped with the listing generation (or the chrome's key) they were started for. A
// stale outcome is dropped without a message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/app/app_types.hpp"
#include "orvane/core/app/command.hpp"
#include "orvane/core/app/queries.hpp"
#include "orvane/core/app/registry_handle.hpp"
#include "orvane/core/app/snapshot.hpp"
#include "orvane/core/app/ui_registry.hpp"
#include "orvane/core/bookmarks/bookmarks_model.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/plugin_catalog.hpp"
#include "orvane/core/transfer/task_manager.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/ui_model/preview.hpp"

namespace orvane::core::app {

using panel::PanelState;
using ui_model::preview::PreviewerSpec;

class AppState {
  public:
    // --- The record ----------------------------------------------------------------------

    // Never replaced; the container-open jobs get clones.
    const RegistryHandle mount_registry;
    ui_plugins::UiRegistry ui_registry;
    plugin_catalog::PluginCatalog plugin_catalog;
    PanelState left;
    PanelState right;
    std::vector<ActionBarItem> action_bar;
    transfer::TaskManager tasks;
    std::vector<ui_model::ListColumnId> list_columns;
    std::optional<PluginDialogState> plugin_dialog;
    std::vector<PreviewerSpec> previewer_catalog;
    // The tree (absent when bookmarks.yml could not be loaded), the load error and whether
    // bookmarks are available, which is fixed for the run.
    bookmarks_store::BookmarksModel bookmarks;
    std::optional<std::string> bookmarks_view_root;
    // The one toast waiting to be shown; the root view takes it.
    std::optional<std::string> pending_toast;
    bool active_side = false;  // true: right
    bool show_hidden_files = true;
    // The row count each side's view last reported (left, right): a page of MovePage. Zero
    // until the first report.
    std::array<std::uint64_t, 2> page_rows = {0, 0};

    // --- Start-up ------------------------------------------------------------------------

    // Restores both panels from history.json or opens both at the home directory of the
    // local disk, reads the column layout, the hidden-files switch and the text preview
    // limit from settings.json and loads (or on the first run seeds) the bookmarks. Both
    // panels' chrome is left stale, to be asked for off this thread. Listings are read at
    // once on this thread, but for those that read_ahead answers.
    static std::unique_ptr<AppState> with_registries(vfs::MountRegistry registry,
                                                     ui_plugins::UiRegistry ui_registry,
                                                     plugin_catalog::PluginCatalog plugin_catalog,
                                                     const panel::ListingSource& read_ahead = {});
    // The load with_registries would run first (the left panel's), as far as the registry
    // can tell before the plug-ins' mounts are in it; nothing is read.
    static std::optional<panel::listing_load::ListingLoadContext> first_listing_load(
        const vfs::MountRegistry& registry);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // --- Application-wide ----------------------------------------------------------------

    // The mount registry, locked until the guard goes. Holders must not call operations
    // that lock it again.
    RegistryGuard registry() const;
    // The local mount's id ("file-0"), read under the registry's lock.
    std::string local_mount_id() const;
    // Replaces a toast still waiting.
    void queue_toast(std::string text);
    // "orvane [panel status]: {text}" on standard error; the text becomes the panel's
    // status message.
    void set_panel_status(bool side, std::string text);
    // Whether a task other than the modal one exists.
    bool has_background_tasks() const;
    void set_previewer_catalog(std::vector<PreviewerSpec> catalog);

    PanelState& panel(bool side) { return side ? right : left; }
    const PanelState& panel(bool side) const { return side ? right : left; }

    // --- Commands ------------------------------------------------------------------------

    // Polls the tasks and the preview tabs, lets the command through its gate, runs it and,
    // after a panel command, keeps the preview tabs in step again. Never fails to the
    // caller: failures go to a status line or the pending toast, or are dropped.
    void apply(AppCommand command);
    // Both panels' live state into their active tabs, then history.json; a failed write is
    // dropped.
    void save_tab_sessions();

    // Locations. Each takes the registry's lock only around its registry calls.
    void open_selected(bool side);
    // False when the index names no volume.
    bool connect_volume(bool side, std::size_t index);
    void toggle_list_column(ui_model::ListColumnId column, bool visible);

    // Transfers. The prepare steps put a refusal into the panel's status themselves.
    void begin_copy_or_move(bool is_move);
    void begin_delete();
    std::optional<transfer::TransferRequest> prepare_transfer(bool source_side,
                                                              bool destination_side,
                                                              std::vector<vfs::VPath> paths,
                                                              transfer::TransferKind kind);
    std::optional<transfer::TransferRequest> prepare_external_transfer(
        bool destination_side, std::vector<vfs::VPath> paths, transfer::TransferKind kind);

    // Bookmarks and plug-ins.
    std::expected<void, std::string> open_bookmark_target(bool side,
                                                          bookmarks_store::BookmarkTarget target);
    // A host command of the plug-in's current registration: the dialog commands change
    // plugin_dialog, every other command is applied as its application command. A connect
    // is refused unless the URI's scheme is "file" or one the plug-in's own manifest
    // declares.
    void apply_host_commands(bool side, std::string_view plugin_id,
                             plugin_host::ui::HostCommand command);
    // A response to the open dialog; its host command is one of the dialog's registration.
    void apply_dialog_response(plugin_host::ui::DialogResponse response);

    // --- Snapshots -----------------------------------------------------------------------

    // Brings the preview tabs up to date, then snapshot_cached. Stale chrome stays as it
    // is until its ask is answered (take_panel_chrome_work).
    AppSnapshot snapshot();
    // A copy of both panels and of the application-wide state as they stand. Calls no
    // mount and no facet; rows are built for the visible windows only.
    AppSnapshot snapshot_cached() const;

    // --- Queries -------------------------------------------------------------------------

    std::optional<panel::EntryInfo> entry_info(bool side, std::size_t row) const;
    std::vector<vfs::VPath> drag_paths(bool side, std::size_t row) const;
    // The paths' entries on the host, in order: a path without a host path is left out;
    // each is statted on the panel's mount for its directory flag.
    std::vector<DragHostEntry> drag_host_entries(bool side,
                                                 std::span<const vfs::VPath> paths) const;
    // What the context menu of a row offers; none on a preview tab or past the rows.
    std::optional<ListRowContext> list_row_context(bool side, std::size_t row) const;
    // The open descriptor of a previewed file of another mount, shared; none otherwise.
    std::shared_ptr<const vfs_types::Descriptor> preview_file_descriptor(bool side) const;

    // --- Background hand-offs ------------------------------------------------------------

    panel::listing_load::ListingLoadContext listing_load_context(bool side) const;
    bool apply_listing_outcome(bool side, std::uint64_t generation,
                               panel::listing_load::ListingOutcome outcome);
    void arm_listing_stat_cancel(bool side, panel::listing_stat::CancelFlag flag);
    bool apply_listing_stat_outcome(bool side, std::uint64_t generation,
                                    panel::listing_stat::ListingStatOutcome outcome);
    // The side's rows waiting for metadata, while no job stats such rows for it.
    std::optional<panel::listing_stat::RowMetaWork> take_row_meta_work(bool side);
    bool apply_row_meta_outcome(bool side, panel::listing_stat::RowMetaOutcome outcome);
    // The decoration pass of the side's listing; none without decorating facets or on a
    // preview tab.
    std::optional<ui_plugins::EntryDecorationWork> entry_decoration_work(bool side) const;
    std::optional<panel::dir_size::DirSizeJob> take_pending_dir_size(bool side);
    bool apply_dir_size_outcome(bool side, std::uint64_t generation, std::string_view name,
                                std::expected<std::uint64_t, std::string> outcome);
    std::optional<panel::ContainerOpenWork> take_container_open_work(bool side);
    // The progress clamped to 0..1 and the label (none clears it); a stale report is
    // dropped.
    void set_container_open_progress(bool side, std::uint64_t generation, float progress,
                                     std::optional<std::string> label);
    void finish_container_open(bool side, std::uint64_t generation,
                               std::expected<panel::MountRef, std::string> result);
    // Polls the preview tabs and the tasks: finished tasks reload every panel that shows a
    // directory they changed, and each worker error becomes the active panel's status, as
    // does the report of the special files a run passed over (its paths behind it).
    void poll_transfer();
    // Polls the active preview sessions and keeps the preview tabs on their source panel's
    // cursor entry.
    void sync_preview_tabs();

    // The ask for the side's chrome when it is stale, the side shows a listing and no
    // earlier ask of the side is out; clears the stale mark. Until the answer comes the
    // panel keeps the chrome it has while it stays on the mount that chrome was made for
    // (no flicker moving about one repository), and none on another mount. Without facets
    // the chrome is emptied and nothing is asked.
    std::optional<ui_plugins::PanelChromeWork> take_panel_chrome_work(bool side);
    // The answer to an ask of the side: installed while the side still shows the tab, mount
    // and directory it was asked for under the same generation; false, changing nothing
    // but the ask's end, otherwise.
    bool apply_panel_chrome(bool side, ui_plugins::PanelChromeOutcome outcome);
    // The plug-in actions and dialog events waiting, oldest first: for each facet
    // registration without a call out, its first one, which stays out until its answer
    // comes, so that one plug-in's calls are answered in their order. Calls of a
    // registration gone are dropped, and so are actions asked about a place their panel
    // has left and events for a dialog that is no longer open; a gone registration's
    // dialog closes.
    std::vector<ui_plugins::PluginCallWork> take_plugin_calls();
    // The answer to a taken call, taken only while the registration that gave it is held
    // (a gone one's dialog closes). An action's host command is applied as
    // apply_host_commands does while its panel still shows the tab, mount and directory it
    // was asked about; a dialog response while that dialog of that registration is the one
    // open, a host command in it (but one that closes or shows a dialog) only while the
    // panel is where it was too.
    void apply_plugin_answer(ui_plugins::PluginCallOutcome outcome);
    // Whether a plug-in call waits or is out.
    bool plugin_calls_pending() const { return !plugin_calls_.empty() || !plugin_calls_out_.empty(); }
    // Adds a call to those waiting; a field change equal to one that still waits for the
    // same dialog adds nothing (the poll tick's, while the plug-in is busy).
    void queue_plugin_call(ui_plugins::PluginCallWork work);

    // --- UI plug-ins ---------------------------------------------------------------------

    // After a plug-in's facets and file-system factory were registered: new volumes, the
    // subscriptions again, and both panels' chrome stale.
    void after_plugin_activated();
    // After a plug-in was disabled and its facets, factory and live mounts removed: new
    // volumes, every tab on a mount of the scheme sent home with an empty history, and the
    // plug-in's chrome nodes (annotated with that text, its id) gone at once; an answer
    // still out, which may hold them, is dropped.
    void after_plugin_deactivated(std::string_view plugin_scheme);
    // The volume list built again and given to both panels.
    void refresh_volumes_after_plugin_change();

    // --- Bookmarks -----------------------------------------------------------------------
    //
    // Changes take effect only while bookmarks are available and loaded, and rewrite
    // bookmarks.yml; a failed write is dropped.

    bool bookmarks_available() const { return bookmarks.bookmarks_available(); }
    bookmarks_store::BookmarksModel::MutationResult mutate_bookmarks(
        bookmarks_store::BookmarkMutation mutation);
    // mutate_bookmarks; a slot already taken becomes the pending toast.
    bookmarks_store::BookmarksModel::MutationResult mutate_bookmarks_ui(
        bookmarks_store::BookmarkMutation mutation);
    std::expected<void, bookmarks_store::SlotError> assign_slot(std::string_view id, bool enable,
                                                                std::uint8_t slot, bool replace);
    bool toggle_group_expanded(std::string_view id);
    bool ensure_bookmark_group_expanded(std::string_view id);
    bool ensure_bookmark_visible_in_tree(std::string_view id);
    std::optional<std::string> bookmark_node_label(std::string_view id) const;
    std::optional<std::string> bookmark_slot_occupant_id(std::uint8_t slot) const;
    bookmarks_store::NewGroupParent bookmarks_new_group_parent(
        const std::optional<std::string>& selected_id) const;
    bool bookmark_group_delete_needs_confirm(std::string_view id) const;
    std::optional<std::string> take_bookmarks_load_notice();
    std::optional<std::string> bookmarks_unavailable_toast() const;
    // The active panel's listing as a bookmark target: the mount URI (none on the local
    // disk), the directory and the cursor entry; none on a preview tab.
    std::optional<bookmarks_store::BookmarkTarget> active_list_bookmark_location() const;
    std::optional<std::string> bookmark_place_id_for_active_panel() const;
    std::vector<bookmarks_store::BookmarkVisibleRow> bookmark_visible_rows(
        const std::optional<std::string>& scope) const;
    std::vector<bookmarks_store::BookmarkVisibleRow> bookmark_visible_rows_search(
        const std::optional<std::string>& scope, std::string_view query) const;
    std::vector<bookmarks_store::BookmarkVisibleRow> bookmark_group_picker_visible_rows(
        std::string_view root_title) const;

  private:
    AppState(RegistryHandle registry, ui_plugins::UiRegistry ui_registry,
             plugin_catalog::PluginCatalog plugin_catalog, PanelState left, PanelState right,
             bookmarks_store::BookmarksModel bookmarks);

    // The subscription union of the facets, stored in both panels.
    void store_chrome_subscriptions();
    // The side's snapshot, with its chrome when it shows a listing.
    PanelSnapshot panel_snapshot(const PanelState& p) const;

    // A host command of the registration; a dialog it shows is tied to that registration.
    void apply_plugin_host_command(bool side, std::string_view plugin_id,
                                   ui_plugins::Registration registration,
                                   plugin_host::ui::HostCommand command);
    // Whether the side's panel still shows what the call was asked about.
    bool call_place_holds(const ui_plugins::PluginCallKey& key) const;

    std::deque<ui_plugins::PluginCallWork> plugin_calls_;       // waiting, oldest first
    std::vector<ui_plugins::Registration> plugin_calls_out_;  // registrations with a call out
};

}  // namespace orvane::core::app
