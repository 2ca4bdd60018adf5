#pragma once

// The root view of the main window, `Orvane`: it owns the application state (behind its
// port) and everything the shell keeps around it, and it is the element "orvane-root" with
// the key context "Orvane" that fills the window. Every change of the state made by a view
// goes through `dispatch`, which applies the command and then the view's own fix-ups.
//
// Drawing is one coalesced sync pass: `request_sync` marks the view dirty and queues one
// call, which runs the per-frame steps (frame log, window size, notices) and pushes the
// snapshot into the long-lived widgets. Background work reports back through the poll loop
// and the job-outcome closures, each stamped with the listing generation it was started for.
//
// The operations are grouped by the area of app/src/ that implements them; what one area
// keeps between its operations lives in that area's object, declared in the area's folder
// of include/orvane/app/ (bookmarks_state.hpp, connect_state.hpp, update_checks.hpp, ...).
//
// UI thread only; deferred work holds a QPointer and ends silently once the view is gone.
// The one field other threads reach is the tab-op queue (tab_host.hpp).

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app/bookmarks/bookmarks_state.hpp"
#include "orvane/app/chrome/go_to_state.hpp"
#include "orvane/app/dialogs/connect_state.hpp"
#include "orvane/app/dialogs/eula_state.hpp"
#include "orvane/app/keymap/apply.hpp"
#include "orvane/app/poll.hpp"
#include "orvane/app/services.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/app/tab_host.hpp"
#include "orvane/app/update_gate/update_checks.hpp"
#include "orvane/app/view_state.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/settings/layout_store.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/ui/clock.hpp"

class QLabel;
class QLineEdit;

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app {

class PanelSplitter;
class FpsMonitor;
class PanelPlaceholder;
namespace dialogs {
class TransferViews;
}
namespace feedback {
class FeedbackHost;
}
namespace update_gate {
struct UpdateCheckState;
}
namespace chrome {
class TitleBar;
class PanelButtons;
class ActionBar;
}  // namespace chrome

// The lists of the two panels as dispatch scrolls them.
class PanelLists {
  public:
    virtual ~PanelLists() = default;
    virtual void scroll_to_top(bool side) = 0;
    // Moves the list only as far as needed to show the row.
    virtual void scroll_to_row(bool side, std::size_t row) = 0;
};

struct OrvaneInit {
    std::unique_ptr<StatePort> state;
    core::Layout layout;
    MainWindow* window = nullptr;   // may be null in tests
    ui::KeySystem* keys = nullptr;  // may be null: no key context, no action listeners
    // What the installation of the key bindings at start-up bound; later ones follow it.
    keymap::InstalledPairs installed_keys;
    std::shared_ptr<ui::Clock> clock;
    std::shared_ptr<ui::TimerSource> timers;
    Services services;
    std::shared_ptr<PanelLists> lists;  // null: nothing scrolls
};

class Orvane final : public QWidget {
  public:
    static constexpr ui::Duration kQuickSearchTimeout = std::chrono::milliseconds(1500);

    explicit Orvane(OrvaneInit init);
    ~Orvane() override;

    // ---- Commands (shell/root_view.cpp)

    // Applies the command, then the fix-ups: the quick search ends after a navigation, a
    // list scrolls to its top, the scroll to the cursor is armed, a side's job markers are
    // cleared; then the pending listing work starts and the view redraws. A command the
    // state ignores gets all of that too.
    void dispatch(AppCommand command);
    // Straight to the state: no fix-ups, no job start, no redraw.
    void apply_command(AppCommand command);
    // Scrolls the side's list to the cursor row now and once more on a later turn.
    void spawn_selection_scroll(bool side);

    // ---- Drawing (shell/root_view.cpp)

    // Marks the view dirty; one sync pass runs from the event loop.
    void request_sync();
    // Runs the sync pass now when one is requested.
    void flush_sync();
    std::uint64_t sync_passes() const { return sync_passes_; }
    // Runs at the end of every sync pass with the pass's snapshot (the panel views).
    void on_sync(std::function<void(const AppSnapshot&)> listener);

    // ---- The poll loop and job outcomes (shell/root_view.cpp)

    bool poll_busy() const;
    void poll_transfers_tick();
    const PollLoop& poll_loop() const { return poll_; }
    std::uint32_t plugin_dialog_ticks() const { return plugin_dialog_ticks_; }

    void on_listing_loaded(bool side, std::uint64_t generation,
                           core::panel::listing_load::ListingOutcome outcome);
    // Every 100 ms of a running load or container open.
    void on_listing_redraw_step(bool side, std::uint64_t generation);
    void on_container_open_progress(bool side, std::uint64_t generation, float progress,
                                    std::optional<std::string> label);
    void on_container_opened(bool side, std::uint64_t generation,
                             std::expected<core::panel::MountRef, std::string> result);
    bool container_open_is_current(bool side, std::uint64_t generation) const;
    void on_entry_decorations(bool side, core::ui_plugins::EntryDecorationOutcome outcome);
    void on_panel_chrome(bool side, core::ui_plugins::PanelChromeOutcome outcome);
    void on_plugin_answer(core::ui_plugins::PluginCallOutcome outcome);
    void on_listing_stat_done(bool side, std::uint64_t generation,
                              core::panel::listing_stat::ListingStatOutcome outcome);
    void on_dir_size_done(bool side, std::uint64_t generation, std::string_view name,
                          std::expected<std::uint64_t, std::string> outcome);
    void on_row_meta_done(bool side, core::panel::listing_stat::RowMetaOutcome outcome);
    void on_window_activation();

    // ---- What the view holds (shell/root_view.cpp)

    StatePort& state() { return *state_; }
    const StatePort& state() const { return *state_; }
    const Services& services() const { return services_; }
    MainWindow* window_host() const { return window_; }
    ui::KeySystem* keys() const { return keys_; }
    // The memory of the latest installation of the key bindings into `keys()`.
    keymap::InstalledPairs& installed_keys() { return installed_keys_; }
    const std::shared_ptr<tab_host::TabOpQueue>& tab_ops() const { return tab_ops_; }

    QuickSearch& quick_search() { return quick_search_; }
    SideMarkers& markers(bool side) { return markers_[side]; }
    const SideMarkers& markers(bool side) const { return markers_[side]; }
    std::optional<Overlay>& overlay() { return overlay_; }
    bool agreement_pending() const { return agreement_pending_; }
    bool native_previews_above() const { return native_previews_above_; }
    // Which part touches the window's bottom edge, as of the last sync pass.
    BottomEdge bottom_edge() const { return bottom_edge_; }

    QWidget* panel_slot(bool side) const { return side ? right_slot_ : left_slot_; }
    // Puts the panel's view into its slot in place of the placeholder.
    void set_panel_view(bool side, QWidget* view);
    // The start-up's update after the window opened: the layout is saved when the window
    // closes, the left panel's visible rows go through dispatch and the active panel takes
    // the keyboard.
    void after_window_opened();

    // ---- Splitters and the layout (shell/root_view.cpp, shell/column_splitter.cpp)

    // The pair of columns a list-column splitter moves: the column left of it (kNoColumn
    // for the trailing splitter) and the dragged column, right of it.
    struct ColumnPair {
        bool side = false;
        std::uint8_t left_column = kNoColumn;
        ui_model::ListColumnId column;
    };

    // A left button down on a splitter at this window position; a list-column splitter
    // names its pair.
    void begin_splitter_drag(DragKind kind, QPointF window_pos,
                             std::optional<ColumnPair> columns = std::nullopt);
    // One drag step of the pointer (window coordinates).
    void drag_step(QPointF window_pos);
    // The left button is up, wherever it is: ends every drag; a splitter drag saves the
    // layout, a file drag loses its hover side, hand-over flag and card.
    void end_drags();
    // Ends the drag and writes what it changed: the list columns of both sides (with the
    // state's visible columns) or the layout file. Failures are dropped.
    void save_drag_result();
    const DragState& drag() const { return drag_; }
    // The splitter "col-split-<side>-<key>" (or "col-split-trail-<side>") of a list header,
    // 5 px wide and 24 px high; a press on it starts the drag of its pair.
    QWidget* column_splitter(const QString& id, ColumnPair columns, bool trailing, QWidget* parent);

    float panel_splitter() const { return panel_splitter_; }
    float terminal_height() const { return terminal_height_; }
    QSizeF window_size() const { return window_size_; }
    // The layout record as it stands: window size, splitter and terminal height.
    core::Layout layout() const;
    // Writes layout.json; a failure is dropped.
    void save_layout() const;

    // ---- List columns and glyphs (shell/root_view.cpp)

    // The stored column widths of both sides, as dragged; the panels read them every pass.
    const core::ColumnWidths& list_columns() const { return list_columns_; }
    // The width setter: kept within the column's limits.
    void set_list_column_width(bool side, ui_model::ListColumnId column, float width);
    core::GlyphIconDisplay glyph_icon_display() const { return glyph_icon_display_; }
    // Stores the display for this run and redraws (the settings page saves it).
    void set_glyph_icon_display(core::GlyphIconDisplay display);

    // ---- Root-level actions (shell/root_view.cpp)

    void toggle_hidden_files();
    void toggle_fps_monitor();
    bool show_fps() const { return show_fps_; }
    void set_hide_action_bar(bool hide);
    bool show_action_bar() const { return show_action_bar_; }
    void toggle_tasks_popover();
    bool tasks_popover_open() const { return tasks_popover_open_; }

    // ---- The terminal area (shell/root_view.cpp)

    // Ctrl+/: shows the terminal with a session and focuses it; when the terminal holds
    // the focus, gives it back to the active panel's list.
    void show_terminal();
    // The one flag of the terminal area; showing it does not move the focus.
    void set_terminal_shown(bool shown);
    bool terminal_shown() const { return terminal_shown_; }

    // ---- The user agreement and update checks (update_gate/)

    // Records the acceptance of "eula-eap1"; when that write fails nothing else happens
    // and false comes back. Then analytics consent, the active state, the gate closes and
    // update checks start.
    bool accept_agreement();
    update_gate::UpdateCheckState& update_check();
    // A check unless one is in flight (manual: the update dialog is asked for too).
    void start_update_check(bool manual);
    void start_update_check_from_timer();

    // ---- The agreement gate and the update dialog (dialogs/)

    // Opens the agreement gate unless it is the open overlay (reached through the queued
    // opening of the overlay duty).
    void eula_gate_host();
    // Exit: closes the main window; the application then ends as at every close of it.
    void close_main_window();
    // Opens the update dialog unless it is the open overlay.
    void update_dialog_host();
    // Close, Remind me later, Escape: nothing while the update is forced; else the request
    // flags clear and the dialog, when open, closes.
    void dismiss_update_dialog();
    // Stores a non-empty version as the skipped one (off the UI thread), then dismisses.
    void skip_update_version(const std::string& version);
    // What the open update dialog was built for; unknown while it is closed.
    UpdateDialogShape& update_dialog_shown_for() { return update_checks_.dialog_shown_for; }

    // ---- Transfers and the task popover (dialogs/transfer_ops.cpp)

    // Shows the transfer dialog when no overlay is open and a modal transfer exists.
    void open_transfer_dialog();
    // Closes it once the modal transfer is gone.
    void close_transfer_dialog();
    // The dialog's Cancel action: cancels the transfer and removes the dialog at once.
    void on_transfer_cancel();
    // Answers the modal transfer's conflict (0 skip, 1 replace, 2 rename), in the "for all"
    // form while the dialog's apply-to-all is on; only while a copy or move awaits one.
    void resolve_transfer_conflict(std::uint8_t decision);
    void toggle_delete_permanent();
    void on_transfer_proceed();
    void on_transfer_toggle_delete_permanent();
    void on_transfer_toggle_preserve_attributes();
    dialogs::TransferViews& transfer_views() { return *transfer_views_; }
    // The task popover reports its own opening and closing.
    void set_tasks_popover_open(bool open);

    // ---- The close-tab alert (dialogs/close_tab.cpp)

    // Set while the close-tab alert is up: no second one opens.
    bool close_tab_guard() const { return close_tab_guard_; }
    void set_close_tab_guard(bool set) { close_tab_guard_ = set; }

    // ---- The feedback window (feedback/)

    // Opens it unless the agreement is pending, it is open or another dialog is; the form
    // is the one kept from the last opening.
    void open_feedback_window();
    // Closes it when it is the open overlay and resets the form.
    void close_feedback_window();
    // Null until the window first opened.
    feedback::FeedbackHost* feedback_host() const;

    // ---- The bookmarks popover (bookmarks/root_bookmarks.cpp)

    // The popover's view, made on first use and kept; null until then.
    bookmarks::BookmarksListHost* bookmarks_list_host();
    bookmarks::BookmarksListHost* existing_bookmarks_list_host() const;
    // Opens the popover with the active location's place revealed and selected (while it
    // is open, selects that place again); without bookmarks, their toast. Nothing while the
    // agreement is pending or another overlay is open.
    void open_bookmarks_popover();
    // Closes the popover when it is the overlay: the list resets and the scope goes.
    void close_bookmarks_popover();
    // The close after a bookmark opened or a press on the backdrop.
    void dismiss_bookmarks_popover();
    // The popover is the overlay or remembered under a confirmation.
    bool bookmarks_popover_involved() const;
    // New rows from the state for the current scope, then the row of the id selected.
    void select_bookmark_row(const std::optional<std::string>& id);
    void confirm_bookmarks_selection();
    void stop_bookmarks_auto_scroll();
    void begin_bookmark_rename(const std::optional<std::string>& id, const std::string& label);
    void rename_bookmark(const std::string& id, std::string_view label);
    void remove_bookmark(const std::string& id);
    // A group with children asks first; anything else goes at once.
    void delete_bookmark(const std::string& id);
    void create_bookmark_group();
    void open_delete_group_dialog(const std::string& id);
    bool delete_group_dialog_open() const { return bookmarks_.delete_group_dialog_open; }
    // A confirmation over the current overlay (nothing while the agreement is pending).
    void open_modal_dialog(ModalRecord record);
    const std::optional<ModalRecord>& modal_dialog() const { return bookmarks_.modal_dialog; }
    // The overlays a confirmation covers, restored when it closes.
    std::array<std::optional<Overlay>, 2>& remembered_overlays() {
        return bookmarks_.remembered_overlays;
    }
    // Gives the slot to the bookmark; asks first when another bookmark holds it.
    void assign_slot_to_bookmark(const std::string& id, std::uint8_t slot);
    void clear_bookmark_slot(const std::string& id);
    // The confirmation's Replace, No, and Cancel (or Escape).
    void confirm_slot_replace();
    void decline_slot_replace();
    void cancel_slot_confirm();
    // Ctrl+1 … Ctrl+0: the slot's place in the active panel, or the popover limited to the
    // slot's group.
    void jump_bookmark_slot(std::uint8_t slot);

    // ---- The add-bookmark dialog (bookmarks/add_bookmark.cpp)

    bookmarks::AddBookmarkDialogHost* add_bookmark_dialog_host();
    // For the active listing, unless the agreement is pending, bookmarks are unavailable,
    // the active tab is a preview or another overlay is open.
    void open_add_bookmark_dialog(std::optional<std::uint8_t> slot = std::nullopt);
    // Adds the bookmark; true when the dialog closed. A slot another bookmark holds asks
    // first; a blank name or a refused change leaves the dialog open.
    bool confirm_add_bookmark_dialog();
    void close_add_bookmark_dialog();
    // Ctrl+Shift+1 … Ctrl+Shift+0: the popover's selected row takes the slot while the
    // popover is open; otherwise the add-bookmark dialog opens with the slot preset.
    void assign_bookmark_slot(std::uint8_t slot);

    // ---- The connect dialog (dialogs/connect_ops.cpp)

    // Made once, with the bookmark form only when bookmarks are available then.
    dialogs::connect::ConnectDialogHost* connect_dialog_host();
    // Ctrl+K and the "connect" button: reset to the first scheme, an empty URI and the box
    // unchecked; nothing while the agreement is pending or another overlay is open.
    void open_connect_dialog();
    // Enter: the shown bookmark form's Folder field opens or closes its picker first.
    void connect_dialog_enter();
    // Connects the active panel to the composed URI and, with the box checked and a name,
    // adds the bookmark; true when the dialog closed. A blank URI or no scheme leaves it open.
    bool confirm_connect_dialog();
    void close_connect_dialog();

    // ---- The go-to-directory input (chrome/go_to_directory.cpp)

    // The side whose input is open.
    std::optional<bool> go_to_side() const { return go_to_.side; }
    // The one input, for both sides; the open side's path bar shows it.
    QLineEdit* go_to_input() const;
    bool go_to_input_has_focus() const;
    // Opens the input on the side with its display path selected, unless the active panel
    // has an inline edit, an overlay or an input is open, or the side shows a preview tab.
    void open_go_to_directory(bool side);
    // Closes the input without navigating; its side's list takes the keyboard.
    void close_go_to_directory();
    // The close after the input lost the keyboard: when another widget of the window took
    // it (a click into the other panel's list), it stays there.
    void close_go_to_directory_after_focus_loss();
    // Goes to exactly the typed text, then closes the input like close does.
    void confirm_go_to_directory();

    // ---- File drags (panel/drag_drop.cpp)

    // The side the pointer was last seen over while dragging files; none between drags.
    std::optional<bool> drop_hover_side() const { return drop_hover_side_; }
    void set_drop_hover_side(std::optional<bool> side) { drop_hover_side_ = side; }
    // The dragged entries have host paths and the pointer is outside the window.
    bool external_drag_ready() const { return external_drag_ready_; }
    void set_external_drag_ready(bool ready) { external_drag_ready_ = ready; }
    // The card of the file drag in progress; a new one replaces the previous.
    QWidget* file_drag_preview() const { return file_drag_preview_.get(); }
    void set_file_drag_preview(std::unique_ptr<QWidget> preview) {
        file_drag_preview_ = std::move(preview);
    }

    // ---- Settings the settings window changes (shell/settings_setters.cpp)
    // Saves go through the settings writer, off the UI thread; a value applies at once,
    // except the language and the plug-in paths, which follow their save.

    // Ignores a request that changes nothing.
    void set_show_hotkey_hints(bool show);
    bool show_hotkey_hints() const { return show_hotkey_hints_; }
    // Saves all four flags (a failure goes to standard error) and hands them to the pane.
    void set_integrated_terminal_settings(core::IntegratedTerminalSettings settings);
    const core::IntegratedTerminalSettings& terminal_settings() const { return terminal_settings_; }
    // A quick search open with a query runs again in the new mode.
    void apply_fast_search_mode(core::FastSearchMode mode);
    void apply_glyph_icon_display(core::GlyphIconDisplay display);
    void set_dock_progress_settings(core::DockProgressSettings settings);
    const core::DockProgressSettings& dock_progress() const { return dock_progress_; }
    // Stores the language choice (none: automatic), then the interface takes the language
    // that the environment, the store and the system resolve to, in every window.
    void set_locale_override(std::optional<std::string> choice);
    // Saves the normalised list; on success the plug-ins are scanned again.
    void set_plugin_paths(std::vector<std::string> paths);
    // Through the plug-in runtime; a refusal goes to standard error.
    void set_plugin_enabled(std::string_view plugin_id, bool enabled);
    void approve_plugin_grants(std::string_view plugin_id);

    // ---- Secondary windows (shell/secondary_windows.cpp)
    // 800 x 600, centred, at most one of each kind.

    // Raises the open settings window, or opens one on a later turn.
    void activate_settings_window();
    void activate_keymap_window();
    MainWindow* settings_window() const { return settings_window_; }
    MainWindow* keymap_window() const { return keymap_window_; }
    // Builds the key-map window's content; none: the key-map editor.
    using WindowContent = std::function<QWidget*(Orvane& root, MainWindow& window)>;
    void set_keymap_window_content(WindowContent content) { keymap_content_ = std::move(content); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // ---- The build and the sync pass (shell/root_view.cpp)
    void build_widgets();
    void register_listeners();
    void sync();
    void show_notice(const std::string& text);
    void apply_style();
    void push_layout();
    void focus_panel_list(bool side);
    void focus_active_list();
    void on_terminal_event(terminal::TerminalEvent event);

    // ---- Overlay duties (shell/overlay_duties.cpp)
    // The overlay duties of the agreement gate and the update dialog; true when the
    // transfer dialog's duty runs after them in this pass.
    bool run_overlay_duties();
    // Closes the window's top dialog when it has this id.
    void close_layer_dialog(const QString& id);

    // ---- Bookmarks (bookmarks/root_bookmarks.cpp)
    void close_slot_confirm();
    void finish_add_with_slot(core::bookmarks_ops::BookmarkMutation::AddPlace place);

    // ---- The go-to-directory input (chrome/go_to_directory.cpp)
    void build_go_to_input();

    // ---- Secondary windows (shell/secondary_windows.cpp)
    void open_settings_window();
    void open_keymap_window();
    MainWindow* build_secondary_window(const char* id, QString title, const WindowContent& content);

    // ---- What the view was given
    std::unique_ptr<StatePort> state_;
    QPointer<MainWindow> window_;
    ui::KeySystem* keys_;
    keymap::InstalledPairs installed_keys_;
    std::shared_ptr<ui::Clock> clock_;
    std::shared_ptr<ui::TimerSource> timers_;
    Services services_;
    std::shared_ptr<PanelLists> lists_;
    std::shared_ptr<tab_host::TabOpQueue> tab_ops_ = std::make_shared<tab_host::TabOpQueue>();

    // ---- Panels, overlay and the layout
    QuickSearch quick_search_;
    std::array<SideMarkers, 2> markers_;
    DragState drag_;
    std::optional<Overlay> overlay_;
    float panel_splitter_;
    float terminal_height_;
    QSizeF window_size_;
    core::ColumnWidths list_columns_;
    BottomEdge bottom_edge_ = BottomEdge::ActionBar;
    bool native_previews_above_ = true;
    bool agreement_pending_ = false;
    std::uint32_t plugin_dialog_ticks_ = 0;

    // ---- Settings as this run holds them
    core::DockProgressSettings dock_progress_;
    core::IntegratedTerminalSettings terminal_settings_;
    core::GlyphIconDisplay glyph_icon_display_ = core::GlyphIconDisplay::Left;
    bool show_action_bar_ = true;
    bool show_hotkey_hints_ = true;
    bool show_fps_ = false;
    bool terminal_shown_ = false;

    // ---- The close-tab alert and the task popover
    bool close_tab_guard_ = false;
    bool tasks_popover_open_ = false;

    // ---- File drags
    std::optional<bool> drop_hover_side_;
    bool external_drag_ready_ = false;
    std::unique_ptr<QWidget> file_drag_preview_;

    // ---- Drawing
    bool sync_requested_ = false;
    std::uint64_t sync_passes_ = 0;
    std::vector<std::function<void(const AppSnapshot&)>> sync_listeners_;

    // ---- Widgets (children of this view)
    QWidget* panel_row_ = nullptr;
    QWidget* left_slot_ = nullptr;
    QWidget* right_slot_ = nullptr;
    PanelSplitter* panel_splitter_widget_ = nullptr;
    PanelSplitter* terminal_splitter_widget_ = nullptr;
    QWidget* terminal_area_ = nullptr;
    FpsMonitor* fps_monitor_ = nullptr;
    chrome::TitleBar* title_bar_ = nullptr;
    chrome::PanelButtons* panel_buttons_ = nullptr;
    chrome::ActionBar* action_bar_ = nullptr;
    std::array<QPointer<PanelPlaceholder>, 2> placeholders_;
    std::array<QPointer<QWidget>, 2> panel_views_;

    // ---- The poll loop, update checks, secondary windows and views made on first use
    PollLoop poll_;
    update_gate::UpdateChecks update_checks_;
    QPointer<feedback::FeedbackHost> feedback_host_;
    QPointer<MainWindow> settings_window_;
    QPointer<MainWindow> keymap_window_;
    WindowContent keymap_content_;
    // Late, so that it goes early: its popover and dialog still see a whole root view.
    std::unique_ptr<dialogs::TransferViews> transfer_views_;

    // ---- The areas' own state
    // The destructor deletes the views kept here before any member goes: they call back in.
    dialogs::eula::GateState agreement_gate_;
    chrome::GoToState go_to_;
    bookmarks::BookmarksState bookmarks_;
    dialogs::connect::ConnectState connect_;
};

}  // namespace orvane::app
