/*
 * Builds and updates the widget that takes a copy, move or delete from its options through its
 * progress to its conflict questions. The widgets for the different phases are created once, and
 * each sync then shows, hides, fills and enables them from the snapshot it is given. Clicks and
 * key actions leave as commands dispatched to the root view or as calls on it, and what they
 * change is drawn by a later sync. Between syncs the dialog remembers the apply-to-all and focus
 * flags, the last snapshot, and whether the delete checkbox was drawn enabled. The constructor
 * builds before a sync can run, because sync uses the widget pointers without checking them.
 */
#include "orvane/app/dialogs/transfer_dialog.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "orvane/app/keymap/hint.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::dialogs::transfer {

namespace messages = i18n::messages;
namespace cmd = core::app::cmd;
using core::transfer::TransferKind;
using ui::ActionId;

namespace {

// fromStdString reads the bytes as UTF-8, so message texts and paths must arrive in that encoding.
QString q(const std::string& text) { return QString::fromStdString(text); }

// Plain text format matters because these labels can show file names: a file called "<b>a</b>.txt"
// appears literally instead of being rendered as rich text.
QLabel* plain_label(QWidget* parent, const char* id) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(id));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The layout is installed on the widget, which then owns it. Qt's default margins are cleared so
// that nested rows line up with the edges of the dialog column.
QHBoxLayout* row_layout(QWidget* widget, int gap) {
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    return row;
}

constexpr int kGapSmall = 4;   // 0.25 rem
constexpr int kGap = 8;        // 0.5 rem
constexpr int kGapLarge = 12;  // 0.75 rem

}  // namespace

// The dialog itself accepts focus because its buttons and checkboxes refuse it, so key presses
// arrive at this widget, where listen() registers the actions.
TransferDialogHost::TransferDialogHost(Orvane& root, QWidget* parent)
    : QWidget(parent), root_(root) {
    setObjectName(QStringLiteral("transfer-dialog"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(kContentWidth);
    build();
    listen();
}

TransferDialogHost::~TransferDialogHost() = default;

// Returns plain pointers: the box owns the button and the hint, and the box moves from the dialog
// to the row's widget when its layout adds it. The button has no text until sync_texts() or sync()
// sets one. Showing or hiding has to go through the box, or the key hint would stay behind without
// its button.
TransferDialogHost::HintedButton TransferDialogHost::make_button(const char* id, ActionId action,
                                                                 std::string_view context) {
    HintedButton b;
    b.box = new QWidget(this);
    auto* row = row_layout(b.box, kGapSmall);
    b.button = new QPushButton(b.box);
    b.button->setObjectName(QString::fromLatin1(id));
    // The keys belong to the dialog's key table, so no button takes the focus.
    b.button->setFocusPolicy(Qt::NoFocus);
    b.hint = new keymap::KbdHint(action, std::string(context), b.box);
    row->addWidget(b.button);
    row->addWidget(b.hint);
    return b;
}

// Runs once and creates the rows for every phase; visibility and most texts are left to sync().
// Each widget has a Qt parent, so the member pointers own nothing and stay valid as long as the
// dialog does.
void TransferDialogHost::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGapLarge);

    title_ = plain_label(this, "transfer-title");
    title_->setFont(theme::rem_font(0.875));
    title_->setWordWrap(true);
    column->addWidget(title_);

    status_ = plain_label(this, "transfer-status");
    status_->setFont(theme::rem_font(0.75, true));
    status_->setWordWrap(false);
    // Overflow is cut off, never wrapped or widening the dialog.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMinimumWidth(0);
    column->addWidget(status_);

    // The bar and its figures sit in a column of their own, so they are 4 pixels apart while the
    // dialog's other rows keep 12.
    auto* progress_slot = new QWidget(this);
    auto* progress_column = new QVBoxLayout(progress_slot);
    progress_column->setContentsMargins(0, 0, 0, 0);
    progress_column->setSpacing(kGapSmall);
    progress_ = new QProgressBar(progress_slot);
    progress_->setObjectName(QStringLiteral("transfer-progress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    progress_column->addWidget(progress_);

    metrics_ = new QWidget(progress_slot);
    metrics_->setObjectName(QStringLiteral("transfer-metrics"));
    auto* metric_rows = new QVBoxLayout(metrics_);
    metric_rows->setContentsMargins(0, 0, 0, 0);
    metric_rows->setSpacing(kGapSmall);
    const QColor muted = theme::current_theme().qcolor("muted.foreground");
    // The two lines are separate layouts and do not share column widths. The minimum widths are
    // what keep the slashes under each other, as long as the texts in column 0 fit into 72 pixels.
    for (int r = 0; r < 2; ++r) {
        auto* line = new QWidget(metrics_);
        auto* cells = row_layout(line, kGap);
        for (int c = 0; c < 5; ++c) {
            auto* cell = new QLabel(line);
            cell->setObjectName(QStringLiteral("transfer-metric-%1-%2").arg(r).arg(c));
            cell->setTextFormat(Qt::PlainText);
            cell->setFont(theme::rem_font(0.75));
            switch (c) {
                case 0:
                    cell->setMinimumWidth(72);
                    cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                    break;
                case 1: cell->setText(QStringLiteral("/")); break;
                case 2:
                    cell->setMinimumWidth(72);
                    cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                    break;
                // The middle column takes all spare width through its stretch of 1, and its
                // ignored size hint keeps a long text from widening the dialog.
                case 3:
                    cell->setAlignment(Qt::AlignCenter);
                    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                    break;
                case 4:
                    cell->setMinimumWidth(108);
                    cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                    break;
            }
            if (c >= 3) {
                QPalette palette = cell->palette();
                palette.setColor(QPalette::WindowText, muted);
                cell->setPalette(palette);
            }
            cells->addWidget(cell, c == 3 ? 1 : 0);
            metric_cells_[r][c] = cell;
        }
        metric_rows->addWidget(line);
    }
    progress_column->addWidget(metrics_);
    column->addWidget(progress_slot);

    // Options: the delete's checkbox, or the preserve checkbox with its details menu.
    delete_row_ = new QWidget(this);
    {
        auto* row = row_layout(delete_row_, kGap);
        delete_permanent_ = new QCheckBox(delete_row_);
        delete_permanent_->setObjectName(QStringLiteral("delete-permanent"));
        delete_permanent_->setFocusPolicy(Qt::NoFocus);
        delete_permanent_hint_ = new keymap::KbdHint(ActionId::TransferToggleDeletePermanent,
                                                     std::string(kStartContext), delete_row_);
        row->addWidget(delete_permanent_);
        row->addWidget(delete_permanent_hint_);
        row->addStretch(1);
        // By the time clicked arrives, Qt has already flipped the box. The resync asks for a
        // redraw from the snapshot even when no command came out, so a refused click does not
        // leave the box showing a state the transfer does not have.
        connect(delete_permanent_, &QCheckBox::clicked, this, [this](bool checked) {
            // The snapshot is read at the time of the click, but the enabled flag is the one from
            // the last sync, which is what the user saw. The returned command serves only as a yes
            // or no here; the change itself goes through the root view.
            const auto command = delete_permanent_click(root_.state().snapshot_cached().transfer,
                                                        delete_permanent_enabled_, checked);
            if (command) root_.toggle_delete_permanent();
            resync();
        });
    }
    column->addWidget(delete_row_);

    preserve_row_ = new QWidget(this);
    {
        auto* row = row_layout(preserve_row_, kGap);
        preserve_ = new QCheckBox(preserve_row_);
        preserve_->setObjectName(QStringLiteral("transfer-preserve-attributes"));
        preserve_->setFocusPolicy(Qt::NoFocus);
        preserve_hint_ = new keymap::KbdHint(ActionId::TransferTogglePreserveAttributes,
                                             std::string(kStartContext), preserve_row_);
        preserve_details_ = new QPushButton(preserve_row_);
        preserve_details_->setObjectName(QStringLiteral("preserve-details"));
        preserve_details_->setFocusPolicy(Qt::NoFocus);
        auto* inside = row_layout(preserve_details_, 0);
        inside->setContentsMargins(8, 0, 8, 0);
        preserve_summary_ = plain_label(preserve_details_, "preserve-summary");
        preserve_summary_->setFont(theme::rem_font(0.75));
        preserve_summary_->setMaximumWidth(220);
        // Mouse events pass through the summary and the arrow to the button under them, so the
        // whole surface reacts as one button.
        preserve_summary_->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(preserve_summary_);
        auto* arrow = new QLabel(QStringLiteral("▾"), preserve_details_);
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addSpacing(4);
        inside->addWidget(arrow);
        preserve_menu_ = new QMenu(this);
        preserve_menu_->setObjectName(QStringLiteral("preserve-details-menu"));
        // Built when it is about to show, so that every item captures the values of now.
        connect(preserve_menu_, &QMenu::aboutToShow, this, [this] { rebuild_preserve_menu(); });
        connect(preserve_details_, &QPushButton::clicked, this, [this] {
            // The point (0, height) is the button's lower left corner, so the menu opens directly
            // below it. popup() returns at once and leaves the choice to the handlers of the menu
            // items.
            preserve_menu_->popup(preserve_details_->mapToGlobal(QPoint(0, preserve_details_->height())));
        });
        row->addWidget(preserve_);
        row->addWidget(preserve_hint_);
        row->addStretch(1);
        row->addWidget(preserve_details_);
        // Sends the state the box has after the click rather than a toggle, so the command means
        // the same even if the snapshot has changed since the last draw.
        connect(preserve_, &QCheckBox::clicked, this, [this](bool checked) {
            root_.dispatch(cmd::SetPreserveAttributes{.value = checked});
            resync();
        });
    }
    column->addWidget(preserve_row_);

    // Buttons: the ones of every phase in one row, shown by phase.
    auto* buttons = new QWidget(this);
    {
        auto* row = row_layout(buttons, kGap);
        cancel_ = make_button("cancel", ActionId::Cancel, kStartContext);
        abort_ = make_button("abort", ActionId::Cancel, kStartContext);
        skip_ = make_button("skip", ActionId::TransferConflictSkip, kResolveContext);
        replace_ = make_button("replace", ActionId::TransferConflictReplace, kResolveContext);
        rename_ = make_button("rename", ActionId::TransferConflictRename, kResolveContext);
        proceed_ = make_button("proceed", ActionId::TransferProceed, kStartContext);
        proceed_.button->setDefault(true);  // drawn apart from the others

        background_box_ = new QWidget(buttons);
        auto* background_row = row_layout(background_box_, kGapSmall);
        background_ = new QToolButton(background_box_);
        background_->setObjectName(QStringLiteral("background-action"));
        background_->setFocusPolicy(Qt::NoFocus);
        // In this mode the main part of the button emits clicked and the arrow part opens the
        // menu. The main part queues the transfer, the same as the first menu item.
        background_->setPopupMode(QToolButton::MenuButtonPopup);
        background_menu_ = new QMenu(background_);
        background_menu_->setObjectName(QStringLiteral("background-menu"));
        // The order of these two items is relied on: refresh_hints() finds them by index, 0 for
        // the queue and 1 for the background, and gives them their texts, which are empty until
        // then.
        auto* queue = background_menu_->addAction(QString());
        queue->setObjectName(QStringLiteral("background-queue"));
        auto* now = background_menu_->addAction(QString());
        now->setObjectName(QStringLiteral("background-now"));
        background_->setMenu(background_menu_);
        background_hint_ =
            new keymap::KbdHint(ActionId::TransferQueue, std::string(kStartContext), background_box_);
        background_row->addWidget(background_);
        background_row->addWidget(background_hint_);
        connect(background_, &QToolButton::clicked, this,
                [this] { root_.dispatch(cmd::QueueTransfer{}); });
        connect(queue, &QAction::triggered, this, [this] { root_.dispatch(cmd::QueueTransfer{}); });
        connect(now, &QAction::triggered, this,
                [this] { root_.dispatch(cmd::RunTransferInBackground{}); });

        // Cancel and abort share the left end, and sync() shows at most one of them. The stretch
        // after them pushes the conflict answers, the background button and the proceed button to
        // the right.
        for (auto* b : {&cancel_, &abort_}) row->addWidget(b->box);
        row->addStretch(1);
        for (auto* b : {&skip_, &replace_, &rename_}) row->addWidget(b->box);
        row->addWidget(background_box_);
        row->addWidget(proceed_.box);

        // Both buttons send the same command; they differ in their label and in the phases that
        // show them.
        for (auto* b : {&cancel_, &abort_})
            connect(b->button, &QPushButton::clicked, this,
                    [this] { root_.dispatch(cmd::CancelTransfer{}); });
        connect(proceed_.button, &QPushButton::clicked, this, [this] {
            // Only phase 1 enables the button; a click that races the scan does nothing.
            if (shown_ && shown_->phase == core::transfer::TransferPhase::Ready)
                root_.dispatch(cmd::ProceedTransfer{});
        });
        // The numbers are the base decisions that conflict_decision() expects, and they match the
        // ones the key actions pass in listen(). A change here has to be made in both places and
        // in command_for_action().
        const std::pair<HintedButton*, std::uint8_t> answers[] = {
            {&skip_, 0}, {&replace_, 1}, {&rename_, 2}};
        // base is copied into each handler, since the array and the loop variables are gone when a
        // click comes. The button is only needed to make the connection.
        for (auto [b, base] : answers)
            connect(b->button, &QPushButton::clicked, this, [this, base = base] {
                // The decision is the one drawn: the flag as it was at the last sync.
                root_.dispatch(cmd::ResolveConflict{.task_id = std::nullopt,
                                                    .decision = conflict_decision(base, flags_.apply_to_all)});
            });
    }
    column->addWidget(buttons);

    apply_row_ = new QWidget(this);
    {
        auto* row = row_layout(apply_row_, kGap);
        apply_to_all_ = new QCheckBox(apply_row_);
        apply_to_all_->setObjectName(QStringLiteral("transfer-apply-to-all"));
        apply_to_all_->setFocusPolicy(Qt::NoFocus);
        apply_to_all_hint_ = new keymap::KbdHint(ActionId::TransferToggleApplyToAll,
                                                 std::string(kResolveContext), apply_row_);
        row->addStretch(1);
        row->addWidget(apply_to_all_);
        row->addWidget(apply_to_all_hint_);
        connect(apply_to_all_, &QCheckBox::clicked, this,
                [this](bool checked) { set_apply_to_all(checked); });
    }
    column->addWidget(apply_row_);
}

// Registers the key actions on this widget. Without a key system the dialog still works by mouse,
// and refresh_hints() returns early in the same way. The start context set here holds until the
// first sync with a snapshot picks one by phase.
void TransferDialogHost::listen() {
    ui::KeySystem* keys = root_.keys();
    if (!keys) return;
    keys->set_key_context(this, std::string(kStartContext));
    // Wraps a handler that returns nothing into one that reports its result to the key system. The
    // handler is copied into the registration, so it may capture this and the loop's action by
    // value but not refer to locals of listen().
    const auto on = [this, keys](ActionId action, auto handler) {
        keys->on_action(this, action, [handler] {
            handler();
            // Always handled: an action that does not fit the phase does nothing, and
            // never falls through to the dialog frame's Enter and Escape.
            return ui::ActionResult::Handled;
        });
    };
    on(ActionId::TransferProceed, [this] { root_.on_transfer_proceed(); });
    // These two ask command_for_action(), which gives no command while a conflict waits for its
    // answer; the key press is then swallowed without effect.
    for (ActionId action : {ActionId::TransferQueue, ActionId::TransferRunInBackground}) {
        on(action, [this, action] {
            if (auto command = command_for_action(root_.state().snapshot_cached().transfer, action,
                                                  flags_.apply_to_all))
                root_.dispatch(std::move(*command));
        });
    }
    on(ActionId::TransferToggleDeletePermanent, [this] { root_.on_transfer_toggle_delete_permanent(); });
    on(ActionId::TransferTogglePreserveAttributes,
       [this] { root_.on_transfer_toggle_preserve_attributes(); });
    on(ActionId::TransferConflictSkip, [this] { root_.resolve_transfer_conflict(0); });
    on(ActionId::TransferConflictReplace, [this] { root_.resolve_transfer_conflict(1); });
    on(ActionId::TransferConflictRename, [this] { root_.resolve_transfer_conflict(2); });
    // The key flips the stored flag, whereas the checkbox passes its new state. Both go through
    // set_apply_to_all(), so the flag stays the one source for the drawn box and the answer
    // buttons.
    on(ActionId::TransferToggleApplyToAll, [this] { set_apply_to_all(!flags_.apply_to_all); });
    on(ActionId::Cancel, [this] { root_.on_transfer_cancel(); });
}

// The flag belongs to the dialog and is not part of the snapshot, so no command is sent. It takes
// effect when a conflict is answered: with it set, replace goes out as decision 4 instead of 1.
void TransferDialogHost::set_apply_to_all(bool on) {
    flags_.apply_to_all = on;
    resync();
}

// Asks the root view for a sync instead of redrawing here, since sync() needs the snapshot, the
// samplers and the time, which the dialog does not fetch itself.
void TransferDialogHost::resync() {
    root_.request_sync();
}

// Redraws the dialog from one snapshot and may be called as often as needed. It sends no transfer
// command, so a redraw cannot change the transfer it shows. Without a snapshot it leaves the
// widgets as they are and schedules the close.
void TransferDialogHost::sync(const std::optional<TransferSnapshot>& snapshot,
                              const util::RateSamplers& samplers, ui::Instant now) {
    // Focus is taken once, at the first sync that finds the dialog visible. Taking it at each sync
    // would pull it away from whatever the user moved to since.
    if (!flags_.focus_taken && isVisible()) {
        setFocus(Qt::OtherFocusReason);
        flags_.focus_taken = true;
    }
    // Stored before the empty check, so that a click on proceed finds no Ready phase while the
    // close is still pending.
    shown_ = snapshot;
    if (!snapshot) {
        // The close is queued and therefore runs after this method has returned, not while it is
        // still on the stack. Qt drops the call if the dialog is destroyed first, and the QPointer
        // covers a root view that has gone by then.
        QPointer<Orvane> root(&root_);
        QMetaObject::invokeMethod(
            this, [root] { if (root) root->close_transfer_dialog(); }, Qt::QueuedConnection);
        return;
    }
    const TransferSnapshot& s = *snapshot;
    // The context follows the phase, so that the conflict keys apply while a decision is awaited
    // and the start keys otherwise.
    if (ui::KeySystem* keys = root_.keys()) keys->set_key_context(this, std::string(key_context(s)));

    const DialogShape shape = dialog_shape(s);
    // Labels are set at each sync instead of once in build(), so they follow the messages in
    // force. The proceed button is left out there because its label depends on the kind of
    // transfer.
    sync_texts();
    title_->setText(q(title_text(s)));
    status_->setText(q(status_text(s)));

    const ProgressValue value = progress_value(s);
    if (value.busy) {
        // A range of 0 to 0 is how QProgressBar shows a busy indicator without a value. The other
        // branch has to restore the real range before it sets a value.
        progress_->setRange(0, 0);
    } else {
        progress_->setRange(0, 1000);
        // The bar counts tenths of a percent, so 42.57 percent becomes 425 of 1000; the cast drops
        // the rest.
        progress_->setValue(static_cast<int>(value.percent * 10));
    }
    sync_metrics(shape.metrics ? transfer_metrics(samplers, s, now) : std::nullopt);

    delete_row_->setVisible(shape.delete_options);
    // The two option rows exclude each other: before the start a delete shows its checkbox, a copy
    // or move shows the preserve row, and after the start both are hidden.
    preserve_row_->setVisible(shape.options_row && !shape.delete_options);
    delete_permanent_enabled_ = shape.delete_permanent_enabled;
    {
        // setChecked() would emit toggled for a change that only mirrors the snapshot. The
        // handlers in build() listen to clicked, which it does not emit, and the blockers keep the
        // other signal quiet as well.
        const QSignalBlocker block_delete(delete_permanent_);
        const QSignalBlocker block_preserve(preserve_);
        delete_permanent_->setChecked(s.delete_permanent);
        delete_permanent_->setEnabled(shape.delete_permanent_enabled);
        preserve_->setChecked(s.preserve_attributes);
    }
    // With preserving switched off the button is disabled, so the details menu cannot be opened,
    // but the summary still shows the stored choices.
    preserve_details_->setEnabled(s.preserve_attributes);
    preserve_summary_->setText(q(preserve_summary(s)));

    const bool start = shape.buttons == ButtonsRow::Start;
    const bool running = shape.buttons == ButtonsRow::Running;
    cancel_.box->setVisible(start);
    abort_.box->setVisible(running);
    // Sending to the background is offered both before the start and while running, and hidden
    // while a conflict waits, matching the phases in which command_for_action() refuses it.
    background_box_->setVisible(start || running);
    proceed_.box->setVisible(start);
    switch (s.kind) {
        case TransferKind::Copy: proceed_.button->setText(q(messages::transfer_proceed_copy())); break;
        case TransferKind::Move: proceed_.button->setText(q(messages::transfer_proceed_move())); break;
        case TransferKind::Delete: proceed_.button->setText(q(messages::transfer_proceed_delete())); break;
    }
    proceed_.button->setEnabled(shape.proceed_enabled);
    for (auto* b : {&skip_, &replace_, &rename_}) b->box->setVisible(shape.conflict_buttons);
    apply_row_->setVisible(shape.apply_to_all_row);
    {
        const QSignalBlocker block(apply_to_all_);
        apply_to_all_->setChecked(flags_.apply_to_all);
    }
    refresh_hints();
}

void TransferDialogHost::sync_texts() {
    delete_permanent_->setText(q(messages::transfer_delete_forever_checkbox()));
    preserve_->setText(q(messages::action_transfer_dialog_toggle_preserve_attributes()));
    cancel_.button->setText(q(messages::action_transfer_dialog_cancel()));
    abort_.button->setText(q(messages::transfer_abort()));
    skip_.button->setText(q(messages::transfer_conflict_skip()));
    replace_.button->setText(q(messages::transfer_conflict_replace()));
    rename_.button->setText(q(messages::transfer_conflict_rename()));
    background_->setText(q(messages::action_transfer_dialog_proceed_in_queue()));
    apply_to_all_->setText(q(messages::action_transfer_dialog_toggle_apply_to_all()));
}

// Without metrics the block is hidden and its old texts stay in the cells, which does no harm
// because they are rewritten before it is shown with new ones.
void TransferDialogHost::sync_metrics(const std::optional<TransferMetrics>& metrics) {
    metrics_->setVisible(metrics.has_value());
    if (!metrics) return;
    const std::string unknown = messages::transfer_metric_unknown();
    // The array has the shape of metric_cells_: first index the line, second the column, with the
    // slash in column 1. Totals that are not known yet show the placeholder text.
    const std::string texts[2][5] = {
        {metrics->bytes_done, "/", metrics->total_bytes.value_or(unknown), metrics->rate,
         metrics->elapsed},
        {metrics->files_done, "/", metrics->files_total.value_or(unknown), metrics->percent,
         metrics->remaining},
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c) metric_cells_[r][c]->setText(q(texts[r][c]));
}

// Runs at the end of each sync, so changed bindings or a changed hint setting show up with the
// next redraw. The background menu items also get their texts here, because label and key are one
// string.
void TransferDialogHost::refresh_hints() {
    ui::KeySystem* keys = root_.keys();
    if (!keys) return;
    const bool shown = root_.show_hotkey_hints();
    const auto& bindings = keys->bindings();
    for (keymap::KbdHint* hint :
         {cancel_.hint, abort_.hint, skip_.hint, replace_.hint, rename_.hint, proceed_.hint,
          background_hint_, delete_permanent_hint_, preserve_hint_, apply_to_all_hint_})
        hint->refresh(bindings, shown);
    // The menu items show their keys in the shortcut column, as actions bound to keys.
    const auto key_text = [&](ActionId action) {
        // An action without a key in the start context yields no keystroke, and the label then
        // goes without the tab and has an empty shortcut column.
        const auto keystroke = keymap::kbd_for_action(bindings, kStartContext, action);
        return keystroke ? QStringLiteral("\t") + q(ui::keystroke_display_text(*keystroke)) : QString();
    };
    const auto actions = background_menu_->actions();
    actions[0]->setText(q(messages::transfer_queue()) + key_text(ActionId::TransferQueue));
    actions[1]->setText(q(messages::action_transfer_dialog_proceed_in_background()) +
                        key_text(ActionId::TransferRunInBackground));
}

// clear() deletes the old items together with their connections, so handlers do not pile up over
// several openings. Without a snapshot the menu stays empty.
void TransferDialogHost::rebuild_preserve_menu() {
    preserve_menu_->clear();
    const auto snapshot = root_.state().snapshot_cached().transfer;
    if (!snapshot) return;
    // Pairs by position with the items of preserve_details_menu(), which returns exactly three. A
    // new item there needs a name here, or the index runs past the end.
    static const char* const ids[] = {"preserve-permissions", "preserve-dates", "preserve-owner"};
    int i = 0;
    for (auto& item : preserve_details_menu(*snapshot)) {
        QAction* action = preserve_menu_->addAction(q(item.label));
        action->setObjectName(QString::fromLatin1(ids[i++]));
        action->setCheckable(true);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this,
                [this, command = std::move(item.command)] {
                    root_.dispatch(command);
                    resync();
                });
    }
}

}  // namespace orvane::app::dialogs::transfer
