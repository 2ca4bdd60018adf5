#pragma once

// PanelState: the model of one file panel: its tabs, the live state of the active tab
// (location, history, cursor, selection, sort), the listing with its metadata, and the
// bookkeeping of the background work that serves it.
//
// Thread safety: owned by the application state on the UI thread. Background jobs get
// self-contained work records and hand outcomes back stamped with the generation they
// were started for; a stale outcome is dropped. The only values shared with other threads
// while they run are the cancel flags of the stat pass and the directory-size scan.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/core/panel/container_open.hpp"
#include "orvane/core/panel/dir_size.hpp"
#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/inline_edit.hpp"
#include "orvane/core/panel/listing_load.hpp"
#include "orvane/core/panel/listing_row.hpp"
#include "orvane/core/panel/listing_stat.hpp"
#include "orvane/core/panel/meta.hpp"
#include "orvane/core/panel/nav_location.hpp"
#include "orvane/core/panel/selection.hpp"
#include "orvane/core/panel/sort.hpp"
#include "orvane/core/panel/tabs.hpp"
#include "orvane/ui_model/entry_decoration.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/ui_model/ui_node.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::core::panel {

using nav_location::NavLocation;
using tabs::TabSession;

struct PanelSnapshot;

// A listing read ahead of the panel that wants it (start-up reads the first folder while
// the window is built): the outcome of a load of the context when it holds one, else
// none and the panel reads the folder itself.
using ListingSource = std::function<std::optional<listing_load::ListingOutcome>(
    const listing_load::ListingLoadContext&)>;

// A copy of a read for a second panel on the same folder; both share the rows until one
// of them changes its own.
listing_load::ListingOutcome copy_listing(const listing_load::ListingOutcome& read);

// Where a container open returns and which entry it opened.
struct ContainerOpenTarget {
    NavLocation origin;
    std::string entry_name;
};

// The four chrome subscriptions, in this order.
enum ChromeSubscription : std::size_t {
    kDirectoryChanged = 0,
    kCursorChanged = 1,
    kSelectionChanged = 2,
    kListingReloaded = 3,
};

// The rows around the view that are asked for metadata, on either side.
inline constexpr std::size_t kMetaWindowMargin = 32;

class PanelState {
  public:
    // --- The record ---------------------------------------------------------------------

    MountRef mount;
    vfs::VPath path = vfs::VPath::root();
    RowList entries;
    Selection selection;
    std::optional<std::string> status_message;
    // The longer text behind a status message (what it lists in full), with the message it
    // belongs to: shown only while that message is the one on the line.
    std::optional<std::pair<std::string, std::string>> status_detail;
    std::vector<VolumeEntry> volumes;
    std::vector<TabSession> tabs;
    std::optional<tabs::PreviewSourceKey> preview_sync_key;
    std::string title;
    std::optional<std::string> icon;
    meta::MetaCache meta_cache;
    std::optional<InlineEdit> inline_edit;
    std::vector<NavLocation> nav_back;  // oldest first, at most 50 through push_history
    std::vector<NavLocation> nav_forward;
    std::optional<NavLocation> container_parent;
    MountRef container_parent_mount;  // null: none
    std::optional<std::string> container_parent_focus;
    std::optional<std::string> container_open_label;
    std::optional<std::string> pending_focus_name;
    std::optional<ContainerOpenRequest> container_open_request;
    std::optional<ContainerOpenTarget> container_open_target;
    std::vector<ui_model::ListColumnId> supported_columns = {ui_model::ListColumnId::Name};
    std::vector<ui_model::AnnotatedUiNode> chrome_top;
    std::vector<ui_model::AnnotatedUiNode> chrome_bottom;
    std::string chrome_mount_id;  // the mount the chrome above was made for
    std::shared_ptr<const vfs_types::ReadDirectoryResult> stat_source;
    listing_stat::CancelFlag stat_cancel;
    listing_stat::RowMetaQueue row_meta;
    dir_size::DirSizes dir_sizes;
    std::optional<std::string> dir_size_current;
    std::deque<dir_size::DirSizeRequest> dir_size_requests;
    listing_stat::CancelFlag dir_size_cancel;
    std::unordered_map<std::string, ui_model::EntryTone> entry_decorations;
    std::optional<std::uint64_t> interaction_lock;
    std::uint64_t lock_counter = 0;
    ListingSummary listing_summary;
    std::size_t cursor = 0;
    std::size_t anchor = 0;
    bool extending_selection = false;
    std::size_t visible_start = 0;
    std::size_t visible_count = 30;
    std::size_t active_volume = 0;
    std::size_t active_tab = 0;
    std::uint64_t next_tab_id = 1;
    std::uint64_t listing_generation = 0;
    std::uint64_t stat_generation = 0;
    // Raised by each ask for chrome and when answers out must be dropped.
    std::uint64_t chrome_generation = 0;
    // The generation of the ask for chrome still out; one at a time.
    std::optional<std::uint64_t> chrome_asked;
    std::optional<float> container_open_progress;
    std::array<bool, 4> chrome_subscriptions = {false, false, false, false};
    ui_model::ListColumnId sort_column = ui_model::ListColumnId::Name;
    bool sort_descending = false;
    bool background_listing = false;
    bool listing_loading = false;
    bool show_hidden_files = false;
    bool chrome_stale = true;
    bool stat_pending = false;
    bool resort_after_stat = false;
    bool dir_size_in_flight = false;

    // --- Building a panel -----------------------------------------------------------------

    // One listing tab at the directory (30 visible rows), hidden files off.
    static PanelState open(MountRef mount, vfs::VPath path, std::vector<VolumeEntry> volumes,
                           std::size_t active_volume);
    // The panel over the tabs (at least one listing tab): ids assigned to the tabs without
    // one, the active index clamped, the active tab loaded and, for a listing tab, read.
    // A read that read_ahead answers for the active tab's load is taken instead of reading.
    static PanelState from_tabs(std::vector<TabSession> tabs, std::size_t active_tab,
                                std::vector<VolumeEntry> volumes, bool show_hidden_files,
                                const ListingSource& read_ahead = {});
    // As from_tabs; when the active tab lists the folder that `listed` shows, read with
    // the same switches and without an error, its rows are taken from read_ahead when it
    // answers, else from `listed`, instead of reading the folder a second time (both
    // panels open on the home folder at start-up).
    static PanelState from_tabs_like(std::vector<TabSession> tabs, std::size_t active_tab,
                                     std::vector<VolumeEntry> volumes, bool show_hidden_files,
                                     const PanelState& listed,
                                     const ListingSource& read_ahead = {});
    // The load that from_tabs over these tabs would run; none when the active tab is no
    // listing tab.
    static std::optional<listing_load::ListingLoadContext> first_load(std::vector<TabSession> tabs,
                                                                      std::size_t active_tab,
                                                                      bool show_hidden_files);

    PanelState(PanelState&&) noexcept = default;
    PanelState& operator=(PanelState&&) noexcept = default;

    // --- Tabs -------------------------------------------------------------------------------

    // Copies the active tab's record into the live fields.
    void load_active_tab();
    // Copies the live fields into the active listing tab's record.
    void sync_tab_session();
    void refresh_tab_title();
    // A new listing tab after the last one, at the active (or first) listing tab's place.
    void new_tab();
    // Never closes the only tab or the last listing tab.
    void close_tab(std::size_t index);
    void select_tab(std::size_t index);
    void set_tab_title(std::uint64_t tab_id, std::string title);
    void set_tab_icon(std::uint64_t tab_id, std::optional<std::string> icon);
    void set_tab_modified(std::uint64_t tab_id, bool modified);
    // Hands out the next tab id: 0 counts as 1, and the counter stops at the largest value.
    std::uint64_t take_next_tab_id();
    // Whether the active tab is a listing tab (an index past the end counts as one).
    bool active_tab_is_listing() const;

    // --- Status ------------------------------------------------------------------------------

    // One line "orvane [panel status]: {text}" on standard error; the text becomes the
    // status message.
    void set_status(std::string text);
    // The same with the longer text behind it, which goes to standard error too.
    void set_status(std::string text, std::string detail);
    // The detail of the status message on the line; none without one.
    std::optional<std::string> current_status_detail() const;
    void clamp_cursor_and_selection();

    // --- Listing ----------------------------------------------------------------------------

    // The work record for the current directory.
    listing_load::ListingLoadContext listing_load_context() const;
    // Background reload under a new generation; refused on a preview tab or an open edit.
    void schedule_listing_reload();
    // Reads and applies the listing on the calling thread under the current generation.
    void reload_listing_now();
    // schedule_listing_reload with background listing on, else reload_listing_now.
    void reload();
    void set_show_hidden_files(bool show);

    // Installs a load's outcome; false (nothing changed) when the generation is stale.
    bool apply_listing_outcome(std::uint64_t generation, listing_load::ListingOutcome outcome);
    // Stores the cancel flag of a pass about to start, cancelling the previous pass.
    void arm_listing_stat_cancel(listing_stat::CancelFlag flag);
    // Merges a stat pass; false when stale or cancelled.
    bool apply_listing_stat_outcome(std::uint64_t generation,
                                    listing_stat::ListingStatOutcome outcome);
    // Makes sure the cache holds metadata for the row, or will: a row without any is queued
    // for a job (take_row_meta_work); nothing is statted here.
    void request_entry_meta(std::size_t row);
    // The queued rows as a job's work, while no such job is out.
    std::optional<listing_stat::RowMetaWork> take_row_meta_work();
    // Caches what the job found for rows that still have no metadata, and sorts again when
    // the order waited for it; false when the job is not the one out for these rows.
    bool apply_row_meta_outcome(listing_stat::RowMetaOutcome outcome);
    // request_entry_meta for the rows around the view.
    void request_meta_window();
    // The rows around the view, [first, last), last not limited to the rows there are.
    std::pair<std::size_t, std::size_t> meta_window() const;
    // Moves visible_start so that the cursor row is in view.
    void scroll_cursor_into_view();

    // --- Cursor and selection -------------------------------------------------------------
    //
    // The parent row can carry the cursor but is never selected. Each of these scrolls the
    // cursor into view and asks for the metadata of the rows around the view, unless it
    // says otherwise.

    // Moves the cursor by delta rows, clamped to the rows. With extend the old cursor row is
    // toggled (also when the cursor cannot move) and the anchor kept over consecutive
    // extended moves.
    void move_cursor(std::int32_t delta, bool extend);
    // To the first or the last row; with extend the rows passed over are toggled.
    void move_cursor_to_edge(bool to_end, bool extend);
    // A click: mode 0 plain, 1 toggle, any other a range that toggles.
    void select_entry(std::uint64_t index, std::uint8_t mode);
    // Toggles the cursor row; neither moves nor scrolls.
    void toggle_current();
    // Every row but the parent row; nothing on a preview tab.
    void select_all();
    // Puts cursor and anchor on a matching row: step 0 the first, 1 the next, any other the
    // previous, wrapping around; false, changing nothing, when no row matches.
    bool find_search(std::string_view query, std::uint8_t step, std::uint8_t mode);

    // --- Rows and operation paths ---------------------------------------------------------

    // The records of the visible rows.
    std::vector<ListingRow> visible_rows() const;
    // The description of a row; none outside the rows or for a name that cannot be joined.
    std::optional<EntryInfo> entry_info(std::size_t index) const;
    // The selected entries in list order, else the cursor entry; never the parent row and
    // nothing on a preview tab.
    std::vector<vfs::VPath> transfer_paths() const;
    // What a drag from the row takes: the selection when the row is in it, else the row.
    std::vector<vfs::VPath> drag_paths(std::size_t index) const;

    // --- Navigation --------------------------------------------------------------------------
    //
    // The registry argument is the mount registry, locked by the caller for the call.

    // The only way the panel changes place: cancels directory-size work, moves, reads the
    // new listing and puts the cursor on focus once the listing is there.
    void set_location(MountRef mount, vfs::VPath dir, std::size_t volume,
                      std::optional<std::string> focus);
    // Where the panel is, with the name of the cursor row.
    NavLocation current_location() const;
    // Appends the current location to the back history (at most 50) and empties forward.
    void push_history();
    // Nothing while locked or when the directory is the one shown.
    void navigate_to(vfs::VPath dir);
    // Opens the cursor row when it is a directory or the parent row.
    void enter_selected(const vfs::MountRegistry& registry);
    // To the parent directory (or out of a container's root), the cursor on the one left.
    void go_up(const vfs::MountRegistry& registry);
    void go_back(const vfs::MountRegistry& registry, std::optional<std::string> focus);
    void go_forward(const vfs::MountRegistry& registry);
    void restore_location(const vfs::MountRegistry& registry, const NavLocation& location,
                          std::optional<std::string> focus);
    // Resolves the location's mount URI; a failure shows the connect error and stays.
    void open_location_uri(const vfs::MountRegistry& registry, const NavLocation& location,
                           std::optional<std::string> focus);
    // Shows a mount's directory; with an origin the panel enters a container.
    void switch_mount(MountRef mount, vfs::VPath dir, std::size_t volume,
                      std::optional<NavLocation> origin, std::optional<std::string> entry);
    void switch_mount_highlighted(MountRef mount, vfs::VPath dir, std::size_t volume,
                                  std::optional<std::string> focus);

    // --- Container opens and the interaction lock ------------------------------------------

    // Stores the request; takes the lock unless a preview tab or an edit is active.
    void begin_container_open(ContainerOpenRequest request);
    std::optional<ContainerOpenWork> take_container_open_request();
    // The opened mount or the error text; dropped for another generation.
    void finish_container_open(std::uint64_t generation,
                               std::expected<MountRef, std::string> result);
    // Unlocks at once; work in flight becomes stale. Gives the new generation.
    std::uint64_t cancel_interaction_lock();

    // --- Inline rename and new folder --------------------------------------------------------

    void begin_rename();
    // Proposes "New folder" (or "New folder N") in a placeholder row at the top.
    void begin_create_dir();
    // Closes the edit, removing a new folder's placeholder.
    void cancel_inline_edit();
    // Carries the edit out; true when it closed. A failure leaves it open with the message.
    bool commit_inline_edit(std::string text);
    // Puts cursor and anchor on the first row of exactly that name.
    void place_cursor_on_name(std::string_view name);

    // --- Directory sizes ---------------------------------------------------------------------

    // Queues, dequeues or cancels the size of the directory under the cursor.
    bool begin_dir_size_scan();
    // The next queued request, when no scan is in flight.
    std::optional<dir_size::DirSizeJob> take_pending_dir_size();
    // A total or an error text for a scan started under the generation; true when a total
    // was taken.
    bool apply_dir_size_outcome(std::uint64_t generation, std::string_view name,
                                std::expected<std::uint64_t, std::string> outcome);

    // --- Order ---------------------------------------------------------------------------------

    // Re-sorts the rows; cursor, anchor, selection and edit row follow their names.
    void resort_entries();
    // Sorts by the column, or flips the direction when it is the current one.
    void cycle_sort(ui_model::ListColumnId column);
    // What the order reads for this panel.
    sort::SortContext sort_context() const;

    // --- Snapshot and UI plug-ins ------------------------------------------------------------

    // The picture of the panel for views, reporting the chrome lists handed in. Makes no
    // mount or facet call: metadata comes from the cache alone, rows from the visible window.
    PanelSnapshot snapshot(std::vector<ui_model::AnnotatedUiNode> top,
                           std::vector<ui_model::AnnotatedUiNode> bottom) const;
    // Replaces the tones with those of a decoration pass, the first tone given for a name
    // winning; false, changing nothing, for a generation that is not the listing's.
    bool apply_entry_decorations(
        std::uint64_t generation,
        std::vector<std::pair<std::string, std::vector<ui_model::EntryDecoration>>> decorations);
    // Replaces the volume list; the panel's and each listing tab's volume index past its end
    // become 0.
    void set_volumes(std::vector<VolumeEntry> list);
    // Sends every listing tab (and the live location) on a mount of the scheme to the
    // fallback location with empty history, then reads the active listing again. Preview
    // tabs stay; an open inline edit is dropped.
    void leave_plugin_mounts(std::string_view scheme, const MountRef& fallback_mount,
                             const vfs::VPath& fallback_path, std::size_t fallback_volume);

  private:
    PanelState() = default;
    // from_tabs up to the read of the active listing tab; nothing is read.
    static PanelState assemble(std::vector<TabSession> tabs, std::size_t active_tab,
                               std::vector<VolumeEntry> volumes, bool show_hidden_files);

    // Where the parent row leads and on which mount.
    std::pair<vfs::VPath, const vfs::Mount*> parent_target() const;
    void mark_chrome(bool cursor_changed, bool selection_changed);
    void move_without_extending(std::size_t target);
    // Leaves the container fields empty.
    void clear_container_parent();
    // Reports a failed commit and keeps the edit open.
    bool edit_failed(std::string message);

    // Sorts rows 1.. or 0.. (after a parent row) without following anything.
    void sort_rows();
    void cancel_stat_pass();
    void abandon_dir_size_work();
    void drop_stat_source();
    bool chrome_subscribed(ChromeSubscription s) const { return chrome_subscriptions[s]; }
};

}  // namespace orvane::core::panel
