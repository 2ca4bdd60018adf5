/*
 * Forms the main window's root view: it lays out two panels, a terminal area and the chrome, feeds
 * commands and job results into the shared state, and draws from snapshots of it. User actions go
 * through dispatch(), job results through the on_ callbacks; both end in request_sync(), which
 * folds repeated requests into one queued sync() pass. That pass takes one full snapshot and hands
 * it to the child views. A poll tick advances transfers and asks for a pass when something visible
 * changed. Listing results carry a side and a generation, so a late one can be told from the
 * current one.
 */
#include "orvane/app/root_view.hpp"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <deque>

#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "orvane/app/bookmarks/group_pick.hpp"
#include "orvane/app/chrome/action_bar.hpp"
#include "orvane/app/chrome/panel_buttons.hpp"
#include "orvane/app/chrome/title_bar.hpp"
#include "orvane/app/dialogs/connect_dialog.hpp"
#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/app/drag.hpp"
#include "orvane/app/feedback/feedback.hpp"
#include "orvane/app/frame_log.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/ui/focus_return.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::app {

namespace cmd = core::app::cmd;

// ---- Widgets of the layout

// A draggable bar between the panels ("panel-splitter", 5 px wide) or above the terminal
// ("terminal-splitter", 5 px high). The press grabs the pointer, so moves and the release
// reach it even outside the window.
class PanelSplitter final : public QWidget {
  public:
    PanelSplitter(Orvane* root, DragKind kind) : QWidget(root), root_(root), kind_(kind) {
        const bool vertical = kind == DragKind::PanelSplitter;
        // Orvane::apply_style() selects the splitters by these names, so a rename here has to be
        // made there too.
        setObjectName(vertical ? QStringLiteral("panel-splitter")
                               : QStringLiteral("terminal-splitter"));
        setCursor(vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
        if (vertical)
            setFixedWidth(5);
        else
            setFixedHeight(5);
        setAutoFillBackground(true);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // Mapped to the root's coordinates because the splitter itself moves during the drag; a
        // position local to it would shift along with the bar.
        root_->begin_splitter_drag(kind_, root_->mapFromGlobal(event->globalPosition()));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Without mouse tracking Qt sends moves only while a button is held. A press of another
        // button sets up no drag, and drag_step() returns when the kind is None.
        root_->drag_step(root_->mapFromGlobal(event->globalPosition()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) root_->end_drags();
    }

  private:
    Orvane* root_;
    DragKind kind_;
};

// The frame-rate overlay in the bottom-right corner: the sync passes of the last second.
class FpsMonitor final : public QLabel {
  public:
    FpsMonitor(QWidget* parent, std::shared_ptr<ui::Clock> clock)
        : QLabel(parent), clock_(std::move(clock)) {
        setObjectName(QStringLiteral("fps-monitor"));
        // The overlay lies over the other widgets, so clicks have to fall through to them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_StyledBackground);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setMinimumWidth(72);
        hide();
    }

    // Keeps the times of the passes less than one second old; their number is the rate. With
    // passes at 0.0, 0.4, 0.9 and 1.0 s, the last call drops the first entry, which is exactly one
    // second old, and shows "3 fps". An idle view makes no passes, so the text stays as it was
    // until the next one.
    void frame() {
        const ui::Instant now = clock_->now();
        frames_.push_back(now);
        while (!frames_.empty() && now - frames_.front() >= std::chrono::seconds(1))
            frames_.pop_front();
        setText(QStringLiteral("%1 fps").arg(frames_.size()));
        adjustSize();
    }

  private:
    std::shared_ptr<ui::Clock> clock_;
    std::deque<ui::Instant> frames_;
};

// What a panel slot shows until the panel views fill it: the panel's frame (in the focus
// colour while its side is active) and its location.
class PanelPlaceholder final : public QFrame {
  public:
    PanelPlaceholder(bool side, QWidget* parent) : QFrame(parent) {
        setObjectName(side ? QStringLiteral("panel-placeholder-1")
                           : QStringLiteral("panel-placeholder-0"));
        setAttribute(Qt::WA_StyledBackground);
        // Stands for the panel's list, which holds the keyboard.
        setFocusPolicy(Qt::ClickFocus);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 6, 10, 6);
        location_ = new QLabel(this);
        location_->setObjectName(side ? QStringLiteral("panel-location-1")
                                      : QStringLiteral("panel-location-0"));
        location_->setTextFormat(Qt::PlainText);
        column->addWidget(location_);
        column->addStretch(1);
    }

    // The location is set on every call, but the style sheet is rebuilt only when the look
    // changes, since setting one makes Qt restyle the widget and its children.
    void show_panel(const core::app::PanelSnapshot& panel, bool active) {
        location_->setText(QString::fromStdString(panel.location));
        // An active side without the keyboard gets look 1, so the user can tell "active" from
        // "active and typing goes here".
        const int look = active ? (hasFocus() ? 2 : 1) : 0;
        if (look == look_) return;
        look_ = look;
        const theme::Theme& t = theme::current_theme();
        theme::Rgba frame = t.color(active ? "list.active.border" : "border");
        // Look 1 dims the border to 45 % of its alpha: 255 becomes 114, the fraction being cut
        // off.
        if (look == 1) frame.a = static_cast<std::uint8_t>(frame.a * 0.45f);
        setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                     "border-radius: 6px; } QLabel { color: %4; }")
                          .arg(objectName(), theme::css_color(t.color("list.background")),
                               theme::css_color(frame),
                               theme::css_color(t.color("muted.foreground"))));
    }

  private:
    QLabel* location_;
    // The start value equals none of the looks, so the first show_panel() always sets a style.
    int look_ = -1;  // 0 inactive, 1 active, 2 active with the focus
};

namespace {

template <class Case>
bool is(const AppCommand& command) {
    return std::holds_alternative<Case>(command.value);
}

// True means the right panel, here and wherever a side is passed as a bool.
const core::app::PanelSnapshot& side_of(const AppSnapshot& snapshot, bool side) {
    return side ? snapshot.right : snapshot.left;
}

}  // namespace

// ---- Construction

Orvane::Orvane(OrvaneInit init)
    : state_(std::move(init.state)),
      window_(init.window),
      keys_(init.keys),
      installed_keys_(std::move(init.installed_keys)),
      clock_(init.clock ? std::move(init.clock) : ui::steady_clock()),
      timers_(std::move(init.timers)),
      services_(init.services.with_defaults()),
      lists_(std::move(init.lists)),
      panel_splitter_(std::clamp(init.layout.panel_splitter, 0.2f, 0.8f)),
      terminal_height_(clamp_terminal_height(init.layout.terminal_height, init.layout.size.height)),
      window_size_(init.layout.size.width, init.layout.size.height),
      poll_(
          timers_, [this] { return poll_busy(); }, [this] { poll_transfers_tick(); }) {
    // By now the stored splitter share has been held to 0.2 to 0.8, so a saved 0.95 opens as 0.8,
    // and the terminal height has been limited against the stored window height.
    setObjectName(QStringLiteral("orvane-root"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);

    // Every later reload of either panel runs as a background job.
    state_->use_background_listing();
    // apply_command() changes the state and nothing else; dispatch() would also start listing work
    // and ask for a pass while the widgets are not yet built.
    apply_command(cmd::SetVisibleRange{0, 28, false});
    apply_command(cmd::SetVisibleRange{0, 28, true});

    // The theme has to be in place before build_widgets(), whose call to apply_style() reads the
    // current theme's colours.
    theme::switch_to_dark_mode();
    theme::sync_highlight_theme();
    setPalette(theme::palette_for(theme::current_theme()));

    // With timers present this asks poll_busy() at once, so state_ must already be usable.
    poll_.start();

    // Loaded before build_widgets(), because the first push_layout() there already reads
    // show_fps_.
    list_columns_ = core::load_list_columns().widths;
    dock_progress_ = core::load_dock_progress_settings();
    glyph_icon_display_ = core::load_glyph_icon_display();
    show_action_bar_ = !core::load_hide_action_bar();
    show_hotkey_hints_ = !core::load_hide_hotkey_hints();
    show_fps_ = core::load_show_fps();
    terminal_settings_ = core::load_integrated_terminal_settings();
    quick_search_.mode = static_cast<std::uint8_t>(core::load_fast_search());

    // While the agreement is pending, the post-consent reporting, the session launch and the
    // update checks below are all held back.
    agreement_pending_ = !core::has_accepted_agreement("eula-eap1");
    update_checks_.gate =
        std::make_unique<update_gate::UpdateGate>(*this, services_.update_checks, timers_);

    build_widgets();
    build_go_to_input();
    register_listeners();

    // The pane starts from the stored settings and reports back here.
    services_.terminal->set_settings(terminal_settings_);
    {
        // The subscription is not undone in the destructor, so the callback checks that the view
        // still exists.
        QPointer<Orvane> self(this);
        services_.terminal->subscribe([self](terminal::TerminalEvent event) {
            if (self) self->on_terminal_event(event);
        });
    }

    // A focus change anywhere may change the panels' frames.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this] { request_sync(); });
    // A popup whose keyboard holder went away gives the keyboard to the active list.
    if (window_) {
        QPointer<Orvane> self(this);
        ui::FocusReturn::instance().set_fallback(window_, [self]() -> QWidget* {
            if (!self || !self->state_) return nullptr;
            // Worked out when the fallback is asked for, so it follows the side active at that
            // moment, and a real panel view goes before its placeholder.
            const bool side = self->state_->active_side();
            return self->panel_views_[side] ? self->panel_views_[side].data()
                                            : self->placeholders_[side].data();
        });
    }

    Reporting& reporting = *services_.reporting;
    if (!agreement_pending_) {
        reporting.enable_post_consent();
        reporting.session_launch_if_needed();
    }
    reporting.set_app_active(services_.app_active());
    if (timers_) {
        // The timer's id is not kept and so can't be cancelled with the view; the guarded pointer
        // turns a later call into a no-op.
        QPointer<Orvane> self(this);
        timers_->start_timer(
            std::chrono::seconds(60),
            [self] {
                if (self) self->on_window_activation();
            },
            true);
    }
    if (!agreement_pending_) update_checks_.gate->start_update_checks();

    // The restored panels' stats, directory sizes and decorations.
    ListingJobs& jobs = *services_.listing_jobs;
    for (bool side : {false, true}) {
        // Sent along with the jobs so that their results can be matched against the listing they
        // were started for.
        const std::uint64_t generation = state_->listing_generation(side);
        jobs.spawn_listing_stat(*this, side, generation);
        jobs.spawn_dir_size_scans(*this, side);
        jobs.spawn_entry_decorations(*this, side, generation);
    }
    request_sync();
}

// Takes the view apart in a fixed order: focus signals first, then the popups that call back into
// it, then the secondary windows. Children left to QWidget's destructor go only after this class's
// members are gone, so whatever still reads those members has to be deleted here.
Orvane::~Orvane() {
    // Children going now move the focus; the view must not hear of it half destroyed.
    if (QCoreApplication* app = QCoreApplication::instance())
        disconnect(app, nullptr, this, nullptr);
    // The input watches its focus for this view; it goes while the view is still whole.
    delete go_to_.input.data();
    // So does the bookmarks popover, which calls back into it.
    delete bookmarks_.list_host.data();
    // Deleting a null pointer does nothing, so a dialog that was never opened needs no check.
    delete bookmarks_.add_dialog_host.data();
    delete connect_.host.data();
    // The secondary windows read this view and its key layer.
    delete settings_window_.data();
    delete keymap_window_.data();
}

// Stacks, from top to bottom, the transfer views' top row, the panel buttons, the panel row, the
// terminal splitter, the terminal area and the action bar. The panel row alone has a stretch
// factor, so it takes the height the others leave.
void Orvane::build_widgets() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    panel_row_ = new QWidget(this);
    panel_row_->setObjectName(QStringLiteral("panel-row"));
    auto* row = new QHBoxLayout(panel_row_);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(0);
    for (bool side : {false, true}) {
        auto* slot = new QWidget(panel_row_);
        slot->setObjectName(side ? QStringLiteral("panel-slot-1") : QStringLiteral("panel-slot-0"));
        slot->setAttribute(Qt::WA_StyledBackground);
        // With the width hint ignored and a minimum of zero, a long path or wide list can't push
        // the splitter; the stretch factors from push_layout() alone divide the row.
        slot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        slot->setMinimumSize(0, 0);
        auto* inside = new QVBoxLayout(slot);
        inside->setContentsMargins(0, 0, 0, 0);
        auto* placeholder = new PanelPlaceholder(side, slot);
        inside->addWidget(placeholder);
        placeholders_[side] = placeholder;
        (side ? right_slot_ : left_slot_) = slot;
    }
    panel_splitter_widget_ = new PanelSplitter(this, DragKind::PanelSplitter);
    // The order fixes the layout indexes: left slot 0, splitter 1, right slot 2. push_layout()
    // sets the stretch of 0 and 2 by number.
    row->addWidget(left_slot_);
    row->addWidget(panel_splitter_widget_);
    row->addWidget(right_slot_);
    // Made before the title bar, which is built on the top row these views own.
    transfer_views_ = std::make_unique<dialogs::TransferViews>(*this, clock_);
    column->addWidget(transfer_views_->top_row());
    title_bar_ = new chrome::TitleBar(*this, transfer_views_->top_row());
    title_bar_->set_feedback_button(feedback::feedback_button(*this, title_bar_));
    panel_buttons_ = new chrome::PanelButtons(*this, this);
    column->addWidget(panel_buttons_);
    column->addWidget(panel_row_, 1);

    terminal_splitter_widget_ = new PanelSplitter(this, DragKind::TerminalSplitter);
    // The splitter and the area start hidden; push_layout() shows both once the terminal is
    // switched on.
    terminal_splitter_widget_->hide();
    column->addWidget(terminal_splitter_widget_);
    terminal_area_ = new QWidget(this);
    terminal_area_->setObjectName(QStringLiteral("terminal-area"));
    auto* terminal_layout = new QVBoxLayout(terminal_area_);
    terminal_layout->setContentsMargins(0, 0, 0, 0);
    // A terminal service may have no widget. The area then stays empty, and push_layout() never
    // shows it.
    if (QWidget* terminal = services_.terminal->widget()) terminal_layout->addWidget(terminal);
    terminal_area_->hide();
    column->addWidget(terminal_area_);
    action_bar_ = new chrome::ActionBar(*this, this);
    column->addWidget(action_bar_);

    // In no layout, as it floats above the rest; push_layout() places it in the corner.
    fps_monitor_ = new FpsMonitor(this, clock_);
    apply_style();
    // Must come last, since it reaches into the row, the terminal parts and the overlay made
    // above.
    push_layout();
}

void Orvane::register_listeners() {
    // Without a key layer the view still works, just without these actions.
    if (!keys_) return;
    using ui::ActionId;
    using ui::ActionResult;
    keys_->set_key_context(this, "Orvane");
    // Wraps a plain handler so that the action always counts as handled and goes no further.
    const auto listen = [this](ActionId action, auto handler) {
        keys_->on_action(this, action, [handler] {
            handler();
            return ActionResult::Handled;
        });
    };
    listen(ActionId::ForceCrash, [this] { services_.reporting->force_crash(); });
    listen(ActionId::ShowTerminal, [this] { show_terminal(); });
    listen(ActionId::ToggleFpsMonitor, [this] { toggle_fps_monitor(); });
    listen(ActionId::ToggleHiddenFiles, [this] { toggle_hidden_files(); });
    // The argument means "hide", so passing the current "shown" value flips the bar: shown (true)
    // asks to hide it, hidden (false) asks to show it.
    listen(ActionId::ToggleQuickActionsBar, [this] { set_hide_action_bar(show_action_bar_); });
    listen(ActionId::OpenTasks, [this] { toggle_tasks_popover(); });
    listen(ActionId::OpenFeedback, [this] { open_feedback_window(); });
    listen(ActionId::OpenSettings, [this] { activate_settings_window(); });
    listen(ActionId::OpenConnect, [this] { open_connect_dialog(); });
}

void Orvane::after_window_opened() {
    if (window_) {
        QPointer<Orvane> self(this);
        // The size and splitters are stored when the window closes; a splitter drag stores them
        // earlier, through save_drag_result().
        window_->on_closed([self] {
            if (self) self->save_layout();
        });
    }
    // The same range as in the constructor, but sent through dispatch(), so that listing work
    // starts and a first pass is requested.
    dispatch(cmd::SetVisibleRange{0, 28, false});
    // The active panel holds the keyboard from the start.
    const bool side = state_->active_side();
    if (QWidget* panel =
            panel_views_[side] ? panel_views_[side].data() : placeholders_[side].data())
        panel->setFocus(Qt::OtherFocusReason);
}

// ---- Commands

void Orvane::dispatch(AppCommand command) {
    // Read before the command runs, because the command may itself switch the active side. The
    // facts below are also taken first, since apply() is given the command by move.
    const bool old_active = state_->active_side();
    std::optional<bool> clear_side;
    std::optional<bool> top_side;
    if (const auto* c = std::get_if<cmd::CancelInteraction>(&command.value)) clear_side = c->side;
    // This command names no side; it acts on the panel active before it.
    if (is<cmd::OpenSelected>(command)) top_side = old_active;
    if (const auto* c = std::get_if<cmd::ConnectVolume>(&command.value)) top_side = c->side;
    // A quick search belongs to the rows on show, so commands that leave them or switch panels end
    // it.
    const bool ends_search = is<cmd::ActivatePanel>(command) || is<cmd::OpenSelected>(command) ||
                             is<cmd::GoUp>(command) || is<cmd::GoBack>(command) ||
                             is<cmd::GoForward>(command) || is<cmd::ConnectVolume>(command);
    const bool history_move =
        is<cmd::GoUp>(command) || is<cmd::GoBack>(command) || is<cmd::GoForward>(command);
    // A new order moves the cursor's row and the state's rows with it: the list follows.
    std::optional<bool> sorted_side;
    if (const auto* c = std::get_if<cmd::CycleSort>(&command.value)) sorted_side = c->side;

    state_->apply(std::move(command));

    // A cancelled side forgets its pending container open and its loading indicator together, so
    // neither lingers for work the user gave up.
    if (clear_side) {
        markers_[*clear_side].container_open_pending.reset();
        markers_[*clear_side].loading_indicator.state = IndicatorState::None;
    }
    if (ends_search) quick_search_.end();
    if (top_side && lists_) lists_->scroll_to_top(*top_side);
    if (history_move) {
        // Read after apply(), so it is the generation of the listing the move led to.
        // on_listing_loaded() scrolls when exactly that one arrives; if nothing is loading, no
        // such call is to be waited for, and the scroll happens here.
        markers_[old_active].scroll_after_navigation = state_->listing_generation(old_active);
        if (!state_->listing_loading(old_active)) spawn_selection_scroll(old_active);
    }
    if (sorted_side) spawn_selection_scroll(*sorted_side);
    services_.listing_jobs->spawn_listing_work(*this);
    request_sync();
}

// For callers that ask for the pass themselves or decide on it later, such as the poll tick.
// Unlike dispatch() it leaves quick search, scrolling and listing work alone.
void Orvane::apply_command(AppCommand command) {
    state_->apply(std::move(command));
}

// Brings the cursor's row into view, now and once more from a zero-length timer. The second call
// reads the cursor afresh, as it may have moved in between, and checks that both the view and its
// lists still exist.
void Orvane::spawn_selection_scroll(bool side) {
    if (!lists_) return;
    lists_->scroll_to_row(side, side_of(state_->snapshot_cached(), side).cursor);
    if (!timers_) return;
    // Once more after this turn's layout, when the list knows its new rows.
    QPointer<Orvane> self(this);
    timers_->start_timer(ui::Duration::zero(), [self, side] {
        if (!self || !self->lists_) return;
        self->lists_->scroll_to_row(side, side_of(self->state_->snapshot_cached(), side).cursor);
        self->request_sync();
    });
}

// ---- Drawing

void Orvane::request_sync() {
    // However many requests come before the pass runs, one call is queued: a handler that asks
    // three times gets one sync(). Queuing also keeps the pass from running in the middle of the
    // caller's own changes.
    if (sync_requested_) return;
    sync_requested_ = true;
    QMetaObject::invokeMethod(
        this, [this] { flush_sync(); }, Qt::QueuedConnection);
}

void Orvane::flush_sync() {
    // If the pass has already been flushed directly, the queued call finds the flag clear and does
    // nothing.
    if (!sync_requested_) return;
    // Cleared before sync() and not after it, so a request made during the pass queues another one
    // instead of being lost.
    sync_requested_ = false;
    sync();
}

// The drawing pass. Sizes are settled first, then overlays, chrome, notices and terminal, then the
// panels and outside listeners, and last the geometry. All the views get the same snapshot, so
// they can't disagree within a pass.
void Orvane::sync() {
    ++sync_passes_;
    frame_log().record([this] {
        const AppSnapshot snapshot = state_->snapshot_cached();
        FrameLogValues v;
        v.listing_in_progress_left = state_->listing_loading(false);
        v.listing_in_progress_right = state_->listing_loading(true);
        v.background_tasks = snapshot.background_tasks.size();
        v.modal = snapshot.transfer.has_value();
        v.fps_hud = show_fps_;
        return v;
    });

    // Window.
    const QSize size = window_ ? window_->size() : this->size();
    // An empty size is skipped, so the drag arithmetic and the saved layout keep the last usable
    // one.
    if (!size.isEmpty()) window_size_ = QSizeF(size);
    // Limited again in each pass, because the window may have shrunk since the height was set.
    terminal_height_ = clamp_terminal_height(terminal_height_, float(window_size_.height()));

    // Chrome gone stale by any way is asked for before it is drawn.
    services_.listing_jobs->spawn_ui_plugin_calls(*this);
    // The one full snapshot of the pass.
    const AppSnapshot snapshot = state_->snapshot();

    // Overlays: the agreement gate, then the update dialog; they decide whether the
    // transfer dialog's duty runs. The task views follow.
    const bool transfer_duty = run_overlay_duties();
    transfer_views_->sync(snapshot, transfer_duty);
    services_.plugin_dialogs->sync(*this, snapshot, transfer_duty);

    // The chrome: title bar, panel buttons and, while shown, the action bar.
    bottom_edge_ = bottom_edge_mode(show_action_bar_, terminal_shown_);
    title_bar_->sync(snapshot);
    panel_buttons_->sync(snapshot, chrome::bookmarks_open(*this));
    action_bar_->setVisible(show_action_bar_);
    if (show_action_bar_) action_bar_->sync(snapshot);

    // Notices: the bookmarks' load notice once per run, then any pending toast.
    if (!bookmarks_.load_notice_shown) {
        // Set before the notice is asked for, so the question is put once even when there is none.
        bookmarks_.load_notice_shown = true;
        if (auto notice = state_->take_bookmarks_load_notice()) show_notice(*notice);
    }
    if (auto toast = state_->take_pending_toast()) show_notice(*toast);

    // Native previews sit above the drawing only while no dialog could be hidden by them.
    const bool dialog_shown = window_ && window_->dialogs().has_dialog();
    // A transfer dialog, a plugin dialog, any window dialog or the tasks popover is enough to
    // bring the previews down.
    native_previews_above_ =
        !snapshot.transfer && !snapshot.plugin_dialog && !dialog_shown && !tasks_popover_open_;

    // The terminal's start directory and bottom edge.
    const auto& active = side_of(snapshot, snapshot.active_side);
    // A shell can start only in a local directory. For any other scheme, or an empty path, the
    // earlier directory is cleared so that a new shell doesn't start in a place the panel has
    // left.
    if (active.scheme == "file" && !active.path.empty())
        services_.terminal->set_spawn_cwd(active.path);
    else
        services_.terminal->set_spawn_cwd(std::nullopt);
    services_.terminal->set_at_bottom_edge(bottom_edge_ == BottomEdge::Terminal);
    services_.terminal->retranslate();

    // A side whose placeholder has been replaced by a real view is skipped.
    for (bool side : {false, true})
        if (placeholders_[side])
            placeholders_[side]->show_panel(side_of(snapshot, side), snapshot.active_side == side);
    // Called after the view's own children, with the same snapshot.
    for (const auto& listener : sync_listeners_)
        listener(snapshot);

    // Comes after everything that may have changed the terminal's visibility, its height or the
    // overlay switch during the pass.
    push_layout();
    // Counted after push_layout(), so the pass that turns the overlay on is its first frame.
    if (fps_monitor_->isVisible()) fps_monitor_->frame();
    update();
}

// Listeners run in the order they were added. Each is kept for later passes, so what it captures
// must last as long or be guarded.
void Orvane::on_sync(std::function<void(const AppSnapshot&)> listener) {
    sync_listeners_.push_back(std::move(listener));
}

void Orvane::show_notice(const std::string& text) {
    // Without a window there is nowhere to show a notice, and the text is dropped.
    if (window_) window_->notifications().push(QString::fromStdString(text));
}

void Orvane::apply_style() {
    const theme::Theme& theme = theme::current_theme();
    const QString background = theme::css_color(theme.color("background"));
    // The selectors match the object names set in build_widgets() and in the widget classes above.
    setStyleSheet(QStringLiteral("#orvane-root { background: %1; color: %2; }"
                                 "#panel-slot-0, #panel-slot-1, #panel-splitter, "
                                 "#terminal-splitter { background: %1; }"
                                 "#fps-monitor { background: %3; color: %2; "
                                 "border: 1px solid %4; border-radius: 4px; padding: 2px 6px; }")
                      .arg(background, theme::css_color(theme.color("foreground")),
                           theme::css_color(theme.color("popover.background")),
                           theme::css_color(theme.color("border"))));
}

void Orvane::push_layout() {
    auto* row = static_cast<QHBoxLayout*>(panel_row_->layout());
    // Stretch factors are whole numbers, so the share is scaled to ten thousandths: 0.35 gives
    // 3500 for the left slot and 6500 for the right. Taking the right as the remainder keeps the
    // sum at 10000 whatever the rounding.
    const int left = static_cast<int>(std::lround(panel_splitter_ * 10000.0f));
    row->setStretch(0, left);
    row->setStretch(2, 10000 - left);

    // Wanting the terminal is not enough; there must be a widget to show.
    const bool terminal = terminal_shown_ && services_.terminal->widget();
    terminal_splitter_widget_->setVisible(terminal);
    terminal_area_->setVisible(terminal);
    // Set while hidden as well, so the area appears at the right height at once.
    terminal_area_->setFixedHeight(static_cast<int>(std::lround(terminal_height_)));

    fps_monitor_->setVisible(show_fps_);
    if (show_fps_) {
        fps_monitor_->adjustSize();
        // Keeps 8 px from the right and bottom edges: in a 1200 x 800 view a 72 x 24 overlay goes
        // to (1120, 768).
        fps_monitor_->move(width() - fps_monitor_->width() - 8,
                           height() - fps_monitor_->height() - 8);
        // Widgets added later would otherwise be stacked above it.
        fps_monitor_->raise();
    }
}

// Puts a real view in the side's slot in place of the placeholder. The layout makes the slot the
// view's parent, so the slot then owns it; a null view leaves the slot empty.
void Orvane::set_panel_view(bool side, QWidget* view) {
    QWidget* slot = panel_slot(side);
    delete placeholders_[side];
    panel_views_[side] = view;
    if (view) slot->layout()->addWidget(view);
    request_sync();
}

void Orvane::focus_panel_list(bool side) {
    // A panel view hands the focus on to its list.
    if (QWidget* panel =
            panel_views_[side] ? panel_views_[side].data() : placeholders_[side].data())
        panel->setFocus(Qt::OtherFocusReason);
}

void Orvane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pass, not this event, takes the new size and moves the overlay, so a burst of resize
    // events costs few passes.
    request_sync();
}

// ---- The poll loop

bool Orvane::poll_busy() const {
    // Picks the poll loop's shorter or longer interval: a modal transfer, a plugin dialog or
    // background tasks make it busy.
    return state_->has_modal_transfer() || state_->has_plugin_dialog() ||
           state_->has_background_tasks();
}

// One beat of the poll loop. It advances transfers, passes the progress on, lets the panel follow
// the terminal, ends a stale quick search and ticks an open plugin dialog, then compares the state
// before and after to decide on a pass.
void Orvane::poll_transfers_tick() {
    // Copied before poll_transfer(), which changes the very state it is compared with at the end.
    const AppSnapshot before = state_->snapshot_cached();
    // The timeout below clears the time, so it has to be remembered now for the search's end to be
    // noticed.
    const bool had_search_time = quick_search_.time.has_value();

    state_->poll_transfer();
    const AppSnapshot polled = state_->snapshot_cached();
    const ui::Instant now = clock_->now();
    services_.transfer_progress->feed(polled, now);
    services_.dock->show_progress(polled);
    services_.listing_jobs->spawn_listing_work(*this);

    TerminalView& terminal = *services_.terminal;
    // These names are not part of the snapshots compared below, so a change in them asks for a
    // pass directly.
    if (terminal.refresh_foreground_names()) request_sync();
    terminal.poll_inactive_cwds();

    // Directory sync between the terminal and the active panel.
    bool navigated = false;
    {
        // A new copy, since the calls above may have changed the active side or its path.
        const AppSnapshot s = state_->snapshot_cached();
        const auto& panel = side_of(s, s.active_side);
        if (auto dir = terminal.follow_panel_dir(panel.scheme, panel.path, !panel.is_preview)) {
            // Bytes that aren't valid UTF-8 are replaced, as the command carries text. The redraw
            // is left to the `navigated` flag below.
            apply_command(cmd::NavigateTo{vfs_types::utf8_lossy(*dir), s.active_side});
            navigated = true;
        }
    }

    if (quick_search_.time && now - *quick_search_.time >= kQuickSearchTimeout) quick_search_.end();

    if (!state_->snapshot_cached().plugin_dialog) {
        // Starts the count afresh, so the next dialog gets its first event on its second tick and
        // not sooner.
        plugin_dialog_ticks_ = 0;
    } else {
        const std::uint32_t before_ticks = plugin_dialog_ticks_++;
        // The count before the increment runs 0, 1, 2, 3, so the event goes out at 1 and 3, that
        // is on every second tick.
        if (before_ticks % 2 == 1) services_.plugin_dialogs->send_event(*this, 0, "cyclic-tick");
    }

    const AppSnapshot after = state_->snapshot_cached();
    // A time that was set before and is gone now means the search ended during this tick.
    if (tick_needs_redraw(before, after, navigated, had_search_time && !quick_search_.time))
        request_sync();
}

// ---- Job outcomes

void Orvane::on_listing_loaded(bool side, std::uint64_t generation,
                               core::panel::listing_load::ListingOutcome outcome) {
    // The state decides whether the outcome still fits the side; the follow-up for new rows
    // depends on its answer.
    const bool applied = state_->apply_listing_outcome(side, generation, std::move(outcome));
    SideMarkers& m = markers_[side];
    // The indicator is cleared only by its own listing. If generation 7 arrives while 8 is
    // loading, the indicator for 8 stays.
    if (m.loading_indicator.state != IndicatorState::None &&
        m.loading_indicator.generation == generation)
        m.loading_indicator.state = IndicatorState::None;
    ListingJobs& jobs = *services_.listing_jobs;
    if (applied) {
        jobs.spawn_entry_decorations(*this, side, generation);
        // Holds only for the listing that a move up, back or forward is waiting for; an empty
        // marker equals no generation. It is reset first, so a later reload doesn't scroll the
        // user's list again.
        if (m.scroll_after_navigation == generation) {
            m.scroll_after_navigation.reset();
            spawn_selection_scroll(side);
        }
    }
    jobs.spawn_listing_stat(*this, side, generation);
    request_sync();
}

void Orvane::on_listing_redraw_step(bool side, std::uint64_t generation) {
    // A step that comes after its listing has finished or been replaced is ignored.
    if (!state_->listing_loading(side) || state_->listing_generation(side) != generation) return;
    LoadingIndicator& indicator = markers_[side].loading_indicator;
    // Promotes an indicator that is already set for this listing; one that was cancelled to None
    // is not brought back.
    if (indicator.state != IndicatorState::None && indicator.generation == generation)
        indicator.state = IndicatorState::Shown;
    request_sync();
}

void Orvane::on_container_open_progress(bool side, std::uint64_t generation, float progress,
                                        std::optional<std::string> label) {
    state_->set_container_open_progress(side, generation, progress, std::move(label));
    request_sync();
}

void Orvane::on_container_opened(bool side, std::uint64_t generation,
                                 std::expected<core::panel::MountRef, std::string> result) {
    // The state is told first, so that the listing work started at the end sees the outcome of the
    // open.
    state_->finish_container_open(side, generation, std::move(result));
    SideMarkers& m = markers_[side];
    // A newer open on the same side keeps its own marker.
    if (m.container_open_pending == generation) m.container_open_pending.reset();
    if (m.loading_indicator.state != IndicatorState::None &&
        m.loading_indicator.generation == generation)
        m.loading_indicator.state = IndicatorState::None;
    request_sync();
    services_.listing_jobs->spawn_listing_work(*this);
}

bool Orvane::container_open_is_current(bool side, std::uint64_t generation) const {
    // Any later listing on the side changes the generation, which tells a running open that its
    // panel has moved on.
    return state_->listing_generation(side) == generation;
}

void Orvane::on_entry_decorations(bool side, core::ui_plugins::EntryDecorationOutcome outcome) {
    apply_command(cmd::ApplyEntryDecorations{std::move(outcome), side});
    request_sync();
}

void Orvane::on_panel_chrome(bool side, core::ui_plugins::PanelChromeOutcome outcome) {
    apply_command(cmd::ApplyPanelChrome{std::move(outcome), side});
    // The pass asks again for a side that went stale meanwhile.
    request_sync();
}

void Orvane::on_plugin_answer(core::ui_plugins::PluginCallOutcome outcome) {
    // As a command of the user's: the host command it may carry moves a panel.
    dispatch(cmd::ApplyPluginAnswer{std::move(outcome)});
}

namespace {

// Whether the side's rows wait for metadata to take the order asked for.
bool resort_waits(StatePort& state, bool side) {
    const core::app::AppState* s = state.state();
    // A port without an application state behind it counts as not waiting.
    return s && s->panel(side).resort_after_stat;
}

}  // namespace

void Orvane::on_listing_stat_done(bool side, std::uint64_t generation,
                                  core::panel::listing_stat::ListingStatOutcome outcome) {
    // Taken before the outcome is applied. Waiting before and not after means that this very
    // outcome put the rows in their new order, so the list has to follow the cursor to its new
    // place.
    const bool waited = resort_waits(*state_, side);
    state_->apply_listing_stat_outcome(side, generation, std::move(outcome));
    if (waited && !resort_waits(*state_, side)) spawn_selection_scroll(side);
    request_sync();
    // Rows the pass did not cover are asked for again.
    services_.listing_jobs->spawn_listing_work(*this);
}

void Orvane::on_row_meta_done(bool side, core::panel::listing_stat::RowMetaOutcome outcome) {
    // The same before-and-after test as in on_listing_stat_done(), as either kind of metadata may
    // complete the order.
    const bool waited = resort_waits(*state_, side);
    // Without an application state the outcome is dropped.
    if (core::app::AppState* s = state_->state()) s->apply_row_meta_outcome(side, std::move(outcome));
    if (waited && !resort_waits(*state_, side)) spawn_selection_scroll(side);
    request_sync();
    // Rows asked for while the job ran.
    services_.listing_jobs->spawn_listing_work(*this);
}

void Orvane::on_dir_size_done(bool side, std::uint64_t generation, std::string_view name,
                              std::expected<std::uint64_t, std::string> outcome) {
    state_->apply_dir_size_outcome(side, generation, name, std::move(outcome));
    request_sync();
    // Asks for this side's scans again after each result, failed ones included.
    services_.listing_jobs->spawn_dir_size_scans(*this, side);
}

void Orvane::on_window_activation() {
    services_.reporting->set_app_active(services_.app_active());
    // Runs on the one-minute timer as well as on activation, after the active flag has been
    // brought up to date.
    services_.reporting->focus_tick();
}

// ---- Root-level actions

void Orvane::toggle_hidden_files() {
    dispatch(cmd::ToggleHiddenFiles{});
}

void Orvane::toggle_fps_monitor() {
    show_fps_ = !show_fps_;
    (void)core::save_show_fps(show_fps_);
    request_sync();
}

void Orvane::set_hide_action_bar(bool hide) {
    // Compares "shown" with "not hide": a shown bar asked not to hide returns here, without a
    // write to the settings or a pass.
    if (show_action_bar_ == !hide) return;
    show_action_bar_ = !hide;
    // A failed save is reported and no more; the bar still changes for this run.
    if (auto saved = core::save_hide_action_bar(hide); !saved)
        std::fprintf(stderr, "hide action bar settings save failed: %s\n",
                     saved.error().to_string().c_str());
    request_sync();
}

void Orvane::toggle_tasks_popover() {
    tasks_popover_open_ = !tasks_popover_open_;
    request_sync();
}

// Has three outcomes: a hidden terminal is shown and focused, a shown one without the keyboard
// just gets it, and a focused one gives the keyboard back to the active panel while staying open.
void Orvane::show_terminal() {
    QWidget* terminal = services_.terminal->widget();
    if (!terminal) return;
    QWidget* focused = QApplication::focusWidget();
    // The keyboard is often held by a child of the terminal widget, so ancestors count too.
    const bool terminal_focused = focused && (focused == terminal || terminal->isAncestorOf(focused));
    if (terminal_shown_ && terminal_focused) {
        focus_active_list();
    } else {
        // Shown before the session is asked for, so that a session that fails at once can hide the
        // area again and have the last word.
        set_terminal_shown(true);
        services_.terminal->ensure_session();
        // A shell that could not start closed its session and hid the area again.
        if (terminal_shown_) terminal->setFocus(Qt::OtherFocusReason);
    }
    request_sync();
}

void Orvane::set_terminal_shown(bool shown) {
    terminal_shown_ = shown;
    // Applied at once and not left to the queued pass, because a caller may set the focus next and
    // a hidden widget can't take it.
    push_layout();
    request_sync();
}

void Orvane::focus_active_list() { focus_panel_list(state_->active_side()); }

void Orvane::on_terminal_event(terminal::TerminalEvent event) {
    if (event == terminal::TerminalEvent::AllSessionsClosed) {
        // The focus moves before the area is hidden; Qt would otherwise hand it to whichever
        // widget comes next.
        focus_active_list();
        set_terminal_shown(false);
        return;
    }
    // A hotkey the terminal keeps from the shell switches panels, as it would there.
    if (keys_) keys_->dispatch_action(ui::ActionId::SwitchPanel);
}

// ---- Splitters

void Orvane::begin_splitter_drag(DragKind kind, QPointF pos, std::optional<ColumnPair> columns) {
    // Records where the drag began and the value at that point. drag_step() works from these and
    // not from the previous step, so rounding and limits don't add up along the way.
    drag_ = DragState{};
    drag_.kind = kind;
    if (kind == DragKind::ColumnSplitter0 || kind == DragKind::ColumnSplitter1) {
        // A column drag means nothing without its columns, so the kind goes back to None and later
        // moves are ignored.
        if (!columns) {
            drag_.kind = DragKind::None;
            return;
        }
        // The widths as shown, so the boundary starts where the user sees it.
        const panel::ColumnWidthMap& widths =
            columns->side ? list_columns_.right : list_columns_.left;
        drag_.start_position = float(pos.x());
        drag_.side = columns->side;
        drag_.left_column = columns->left_column;
        drag_.column = columns->column;
        // A boundary with no column on its left keeps the default start value; only the right
        // column's width is recorded.
        if (columns->left_column != kNoColumn)
            drag_.start_value = panel::column_width(
                ui_model::ListColumnId(ui_model::ListColumnId::Value(columns->left_column)),
                widths);
        drag_.second_start_value = panel::column_width(columns->column, widths);
    } else if (kind == DragKind::PanelSplitter) {
        drag_.start_position = float(pos.x());
        drag_.start_value = panel_splitter_;
    } else if (kind == DragKind::TerminalSplitter) {
        drag_.start_position = float(pos.y());
        drag_.start_value = terminal_height_;
    }
    request_sync();
}

void Orvane::drag_step(QPointF pos) {
    switch (drag_.kind) {
        case DragKind::PanelSplitter:
            // The offset since the press, together with the window's width, turns the starting
            // share into the new one.
            panel_splitter_ =
                dragged_panel_splitter(drag_.start_value, float(pos.x()) - drag_.start_position,
                                       float(window_size_.width()));
            break;
        case DragKind::ColumnSplitter0:
        case DragKind::ColumnSplitter1:
            drag::apply_splitter_drag(drag_, float(pos.x()), float(window_size_.width()),
                                      panel_splitter_, list_columns_);
            break;
        case DragKind::TerminalSplitter:
            // y grows downwards, so dragging up makes the terminal taller: starting at 200 with
            // the press at y 600, a move to 550 gives 250 before the limits apply.
            terminal_height_ =
                clamp_terminal_height(drag_.start_value + (drag_.start_position - float(pos.y())),
                                      float(window_size_.height()));
            break;
        default:
            // Plain mouse moves end here, without a layout or a pass.
            return;
    }
    // Applied right away so the bar keeps up with the pointer; the requested pass then brings the
    // other views along.
    push_layout();
    request_sync();
}

void Orvane::end_drags() {
    // Stored once at the end of a drag, so the steps in between cause no writes.
    if (drag_.kind != DragKind::None) save_drag_result();
    // A file drag ends with the button too.
    external_drag_ready_ = false;
    drop_hover_side_.reset();
    file_drag_preview_.reset();
    request_sync();
}

void Orvane::save_drag_result() {
    // finish_drag() tells which of the two stores, if either, the drag has changed.
    switch (drag::finish_drag(drag_)) {
        case drag::DragSave::ListColumns:
            (void)core::save_list_columns(
                ui_model::ListColumnLayout{state_->snapshot_cached().list_columns}, list_columns_);
            break;
        case drag::DragSave::Layout:
            save_layout();
            break;
        case drag::DragSave::Nothing:
            break;
    }
}

// Changes the width for this run; nothing is written here, unlike at the end of a column drag.
void Orvane::set_list_column_width(bool side, ui_model::ListColumnId column, float width) {
    drag::set_column_width(side ? list_columns_.right : list_columns_.left, column, width);
    request_sync();
}

void Orvane::set_glyph_icon_display(core::GlyphIconDisplay display) {
    glyph_icon_display_ = display;
    request_sync();
}

void Orvane::mouseMoveEvent(QMouseEvent* event) {
    // Already in the root's own coordinates, so no mapping is needed as in PanelSplitter.
    drag_step(event->position());
    QWidget::mouseMoveEvent(event);
}

void Orvane::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
}

void Orvane::mouseReleaseEvent(QMouseEvent* event) {
    // Also clears the file drag's leftovers, which end_drags() does even when no splitter is being
    // dragged.
    if (event->button() == Qt::LeftButton) end_drags();
    QWidget::mouseReleaseEvent(event);
}

// Gathers the live values in the form the constructor takes at the next start, where they are
// limited again.
core::Layout Orvane::layout() const {
    core::Layout layout;
    layout.size = {float(window_size_.width()), float(window_size_.height())};
    layout.panel_splitter = panel_splitter_;
    layout.terminal_height = terminal_height_;
    return layout;
}

void Orvane::save_layout() const {
    (void)core::save_layout(layout());
}

}  // namespace orvane::app
