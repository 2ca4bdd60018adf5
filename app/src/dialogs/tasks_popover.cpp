/*
 * Shows background tasks in the titlebar: a trigger button with two progress rings, and a popover
 * with one card for each task. State flows one way, from an AppSnapshot through the sync()
 * methods, which ask the tasks model what to show. Clicks go back as commands or calls on the root
 * and do not alter the cards directly; the next sync() shows their effect. Cards are kept by task
 * id and reused between passes. The root is held by reference throughout, so it must outlive these
 * widgets.
 */
#include "orvane/app/dialogs/tasks_popover.hpp"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::titlebar::tasks {

namespace messages = i18n::messages;
namespace cmd = core::app::cmd;
using core::transfer::TransferKind;
using core::transfer::TransferPhase;

namespace {

// The list's own fixed palette, not the theme's.
const QColor kText(0xFF, 0xFF, 0xFF);
const QColor kDisabled(0x56, 0x56, 0x56);
const QColor kBorder(0, 0, 0, 128);  // #000000 at 50 %

QString q(const std::string& text) { return QString::fromStdString(text); }

// Plain text keeps a path that contains markup from being rendered as such. The colour goes in
// through the palette, so the label needs no style sheet of its own.
QLabel* text_label(QWidget* parent, const QColor& colour, bool fixed = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::rem_font(0.75, fixed));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Without a focus policy, a click on the button leaves the keyboard where it was.
QPushButton* small_button(QWidget* parent, const char* id, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(theme::rem_font(0.75));
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 1px 6px; min-width: 0; }"));
    return button;
}

QHBoxLayout* row_layout(QWidget* widget, int gap) {
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    return row;
}

// A range of 0 to 0 is Qt's busy bar. Otherwise the range is restored before the value is set, as
// QProgressBar ignores a value outside its range; 0.375 becomes 375 of 1000.
void set_bar(QProgressBar* bar, const Fraction& f) {
    if (f.indeterminate) {
        bar->setRange(0, 0);
    } else {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::lround(f.value * 1000)));
    }
}

}  // namespace

// ---- Rings

ProgressRing::ProgressRing(const char* id, double diameter, std::shared_ptr<ui::Clock> clock,
                           QWidget* parent)
    : QWidget(parent), diameter_(diameter), clock_(std::move(clock)) {
    setObjectName(QString::fromLatin1(id));
    // The rings cover the whole trigger, so mouse events have to pass through them to reach the
    // button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

// A still ring repaints only when something changed. An animated one repaints at every call, even
// with equal values, because its position comes from the clock and not from value_.
void ProgressRing::set_value(float percent, bool animated) {
    if (percent == value_ && animated == animated_ && !animated) return;
    value_ = percent;
    animated_ = animated;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = theme::current_theme().qcolor("ring");
    const double pen = 2.0;
    // The box is inset by half the pen on each side, so the stroke's outer edge measures
    // diameter_: a ring of 26.25 gets a box of 24.25.
    const QRectF box((width() - diameter_) / 2 + pen / 2, (height() - diameter_) / 2 + pen / 2,
                     diameter_ - pen, diameter_ - pen);
    QColor track = accent;
    track.setAlphaF(0.25f);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(accent, pen, Qt::SolidLine, Qt::RoundCap));
    if (animated_) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            clock_->now().time_since_epoch())
                            .count();
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so the
        // minus sign makes the arc turn clockwise, once a second. At 250 ms the start is -90
        // degrees, or -1440, which is six o'clock.
        const int start = static_cast<int>(-(ms % 1000) * 360 / 1000) * 16;
        painter.drawArc(box, start, 90 * 16);
    } else {
        const double share = std::clamp(value_, 0.0f, 100.0f) / 100.0;
        // Starts at twelve o'clock, and the negative span runs clockwise: 25 percent gives -1440,
        // a quarter turn.
        painter.drawArc(box, 90 * 16, -static_cast<int>(std::lround(share * 360 * 16)));
    }
}

// ---- The widget

TasksWidget::TasksWidget(Orvane& root, std::shared_ptr<ui::Clock> clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tasks-widget"));
    setFixedSize(kSize, kSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    trigger_ = new QToolButton(this);
    trigger_->setObjectName(QStringLiteral("tasks-trigger"));
    trigger_->setFocusPolicy(Qt::NoFocus);
    // A click flips the checked state by itself; sync() then sets it to whether the popover is
    // really open.
    trigger_->setCheckable(true);
    trigger_->setAutoRaise(true);
    trigger_->setGeometry(0, 0, kSize, kSize);
    trigger_->setIconSize(QSize(16, 16));
    trigger_->setIcon(QIcon(assets::icon_renderer().render(
        "jobs.svg", theme::current_theme().qcolor("foreground"), QSize(16, 16), devicePixelRatioF())));
    connect(trigger_, &QToolButton::clicked, this, [&root] { root.toggle_tasks_popover(); });

    // Both rings get the same geometry and centre themselves in it. Their outer radii are 13.125
    // and 10.125, so with strokes 2 wide a gap of 1 remains between them.
    aggregate_ = new ProgressRing("tasks-agg", 26.25, clock, this);
    current_ = new ProgressRing("tasks-current", 20.25, clock, this);
    for (ProgressRing* ring : {aggregate_, current_}) ring->setGeometry(0, 0, kSize, kSize);
}

// Visibility and value are set together from one TriggerRings. The rings are raised last, so they
// are drawn over the trigger.
void TasksWidget::sync(const core::app::AppSnapshot& snapshot, bool popover_open) {
    trigger_->setChecked(popover_open);
    const TriggerRings rings = trigger_rings(snapshot);
    aggregate_->setVisible(rings.aggregate_shown);
    aggregate_->set_value(rings.aggregate_value, false);
    current_->setVisible(rings.current_shown);
    current_->set_value(rings.current_value, rings.current_animated);
    aggregate_->raise();
    current_->raise();
}

// ---- A card

class TaskCard final : public QFrame {
  public:
    // Every control the card may need is built once here, and sync() then only changes texts and
    // visibility. The handlers capture the task's id instead of its place in the list, so they
    // still reach the right task after the rows are reordered.
    TaskCard(Orvane& root, std::uint64_t id, QWidget* parent) : QFrame(parent), id_(id) {
        setObjectName(QStringLiteral("task-card-%1").arg(id));
        setAttribute(Qt::WA_StyledBackground);
        // The selector names this one object. QLabel is itself a QFrame, so a bare QFrame rule
        // would draw the border round every label in the card as well. The object name must
        // therefore be set before this line.
        setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid rgba(0, 0, 0, 128); "
                                     "border-radius: 4px; }")
                          .arg(objectName()));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(4);

        auto* header = new QWidget(this);
        auto* header_row = row_layout(header, 8);
        kind_ = text_label(header, kText);
        header_row->addWidget(kind_, 0, Qt::AlignTop);
        header_row->addStretch(1);
        auto* controls = new QWidget(header);
        auto* controls_row = row_layout(controls, 4);
        start_ = small_button(controls, "start", QStringLiteral("▶"));
        pause_ = small_button(controls, "pause", QStringLiteral("⏸"));
        queue_ = small_button(controls, "queue", QStringLiteral("⏳"));
        badge_ = text_label(controls, kDisabled);
        badge_->setObjectName(QStringLiteral("queued-badge"));
        badge_->setText(QStringLiteral("Q"));
        for (QWidget* w : {static_cast<QWidget*>(start_), static_cast<QWidget*>(pause_),
                           static_cast<QWidget*>(queue_), static_cast<QWidget*>(badge_)})
            controls_row->addWidget(w);
        header_row->addWidget(controls, 0, Qt::AlignTop);
        column->addWidget(header);

        from_ = path_line(from_label_);
        to_ = path_line(to_label_);

        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("task-%1").arg(id));
        bar_->setTextVisible(false);
        bar_->setFixedHeight(4);
        column->addWidget(bar_);

        metrics_ = new QWidget(this);
        auto* metrics_row = row_layout(metrics_, 8);
        metrics_->setObjectName(QStringLiteral("task-metrics"));
        bytes_ = text_label(metrics_, kDisabled);
        rate_ = text_label(metrics_, kDisabled);
        paused_ = text_label(metrics_, kDisabled);
        remaining_ = text_label(metrics_, kDisabled);
        bytes_->setObjectName(QStringLiteral("task-bytes"));
        rate_->setObjectName(QStringLiteral("task-rate"));
        paused_->setObjectName(QStringLiteral("task-paused"));
        remaining_->setObjectName(QStringLiteral("task-remaining"));
        metrics_row->addWidget(bytes_);
        metrics_row->addWidget(rate_);
        metrics_row->addWidget(paused_);
        metrics_row->addStretch(1);
        metrics_row->addWidget(remaining_);
        column->addWidget(metrics_);

        conflicts_ = new QWidget(this);
        auto* conflicts_row = row_layout(conflicts_, 4);
        const char* const ids[] = {"tsk-skip", "tsk-replace", "tsk-rename",
                                   "tsk-skip-all", "tsk-repl-all", "tsk-ren-all"};
        const char* const labels[] = {"Skip", "Repl", "Ren", "Skip*", "Repl*", "Ren*"};
        // The loop index is also the decision sent with the command, so the order of ids and
        // labels must match the numbers in conflict_buttons(): 0 is skip, 3 is skip for all.
        for (std::uint8_t d = 0; d < 6; ++d) {
            conflict_[d] = small_button(conflicts_, ids[d], QString::fromLatin1(labels[d]));
            conflicts_row->addWidget(conflict_[d]);
            connect(conflict_[d], &QPushButton::clicked, this, [&root, id, d] {
                root.dispatch(cmd::ResolveConflict{.task_id = id, .decision = d});
            });
        }
        conflicts_row->addStretch(1);
        column->addWidget(conflicts_);

        const std::pair<QPushButton*, std::uint32_t> controls_ops[] = {
            {start_, kRun}, {pause_, kPause}, {queue_, kRequeue}};
        // op is copied into the handler, since the loop's own binding is gone by the time of a
        // click.
        for (auto [button, op] : controls_ops)
            connect(button, &QPushButton::clicked, this, [&root, id, op = op] {
                root.dispatch(cmd::TaskControl{.task_id = id, .action = op});
            });
    }

    // Runs for every row at each pass of the popover's sync(), and sets each part again, so
    // nothing from an earlier state of the task lingers.
    void sync(const TaskSnapshot& row, const util::RateSamplers& samplers) {
        from_label_->setText(q(messages::tasks_from()));
        to_label_->setText(q(messages::tasks_to()));
        switch (row.kind) {
            case TransferKind::Copy: kind_->setText(q(messages::tasks_kind_copy())); break;
            case TransferKind::Move: kind_->setText(q(messages::tasks_kind_move())); break;
            case TransferKind::Delete: kind_->setText(q(messages::tasks_kind_delete())); break;
        }
        const RowControls controls = controls_for(row);
        start_->setVisible(controls.start);
        pause_->setVisible(controls.pause);
        queue_->setVisible(controls.queue);
        badge_->setVisible(controls.q_badge);
        from_->setText(q(row.source_label));
        to_->setText(q(row.destination_label));
        set_bar(bar_, task_fraction(row));
        // Without metrics the whole line is hidden, and its labels keep their old texts unseen.
        const auto metrics = task_row_metrics(samplers, row);
        metrics_->setVisible(metrics.has_value());
        if (metrics) {
            // A paused text takes the place of both the rate and the remaining time.
            const bool paused = !metrics->paused.empty();
            bytes_->setVisible(!metrics->bytes_progress.empty());
            bytes_->setText(q(metrics->bytes_progress));
            rate_->setVisible(!paused);
            rate_->setText(q(metrics->rate));
            remaining_->setVisible(!paused);
            remaining_->setText(q(metrics->remaining));
            paused_->setVisible(paused);
            paused_->setText(q(metrics->paused));
        }
        const auto buttons = conflict_buttons(row);
        conflicts_->setVisible(!buttons.empty());
        // conflict_buttons() returns 0, 3 or 6 entries. Three shows Skip, Repl and Ren; six adds
        // the variants for all items. Only the count is used here, which works because both lists
        // share one order.
        for (std::size_t d = 0; d < 6; ++d) conflict_[d]->setVisible(d < buttons.size());
    }

  private:
    // "from:" or "to:" and a path that is cut off where it overflows, never shortened.
    QLabel* path_line(QLabel*& label) {
        auto* line = new QWidget(this);
        auto* row = row_layout(line, 4);
        label = text_label(line, kDisabled);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto* path = text_label(line, kText, true);
        // Ignored drops the text's own width from the layout, so a long path cannot widen the
        // card; the stretch below gives it whatever room the label leaves.
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        path->setMinimumWidth(0);
        row->addWidget(label);
        row->addWidget(path, 1);
        // Adds to the card's own column, so the constructor must have installed that layout first,
        // and the order of the calls is the order on the card.
        layout()->addWidget(line);
        return path;
    }

    std::uint64_t id_;
    QLabel* kind_;
    QPushButton* start_;
    QPushButton* pause_;
    QPushButton* queue_;
    QLabel* badge_;
    QLabel* from_label_ = nullptr;
    QLabel* from_;
    QLabel* to_label_ = nullptr;
    QLabel* to_;
    QProgressBar* bar_;
    QWidget* metrics_;
    QLabel* bytes_;
    QLabel* rate_;
    QLabel* paused_;
    QLabel* remaining_;
    QWidget* conflicts_;
    // Indexed by decision number.
    QPushButton* conflict_[6] = {};
};

// ---- The popover

TasksPopover::TasksPopover(Orvane& root, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), root_(root), anchor_(anchor) {
    setObjectName(QStringLiteral("tasks-popover"));
    // The press that closes the popover on the trigger must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    // The popover's surface, for the frame alone: its cards and labels keep their own look.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QFrame#tasks-popover { %1 }")
                      .arg(theme::popover_surface_style(theme::current_theme())));
    // kWidth is the width of the content; the 16 is the layout's margin of 8 on either side.
    setFixedWidth(kWidth + 16);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    // Keeps the popover at its layout's size hint, so it grows and shrinks with the cards.
    column->setSizeConstraint(QLayout::SetFixedSize);
    none_ = text_label(this, kDisabled);
    none_->setObjectName(QStringLiteral("tasks-none"));
    none_->setFixedWidth(kWidth);
    column->addWidget(none_);
    auto* cards = new QWidget(this);
    cards->setFixedWidth(kWidth);
    cards_layout_ = new QVBoxLayout(cards);
    cards_layout_->setContentsMargins(0, 0, 0, 0);
    cards_layout_->setSpacing(8);
    column->addWidget(cards);

    // Cmd-J closes it again while it holds the keyboard.
    if (ui::KeySystem* keys = root.keys()) {
        keys->set_key_context(this, "Orvane");
        keys->on_action(this, ui::ActionId::OpenTasks, [this] {
            root_.toggle_tasks_popover();
            return ui::ActionResult::Handled;
        });
    }
}

// The cards are children of the cards widget, so Qt deletes them along with the popover.
TasksPopover::~TasksPopover() = default;

// Cards are rearranged only when the list of ids has changed; otherwise just their contents are
// refreshed. Ids must be distinct, as two rows with the same id would share one card.
void TasksPopover::sync(const core::app::AppSnapshot& snapshot, const util::RateSamplers& samplers) {
    const auto& rows = snapshot.background_tasks;
    std::vector<std::uint64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    if (ids != shown_ids_) {
        // The cards follow the rows' order; cards of rows that are gone go.
        for (auto it = cards_.begin(); it != cards_.end();) {
            // Kept cards are taken out of the layout and added again below in the new order. Going
            // from 1, 2, 3 to 3, 1 deletes card 2 and then adds 3 before 1.
            if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
                delete it->second;
                it = cards_.erase(it);
            } else {
                cards_layout_->removeWidget(it->second);
                ++it;
            }
        }
        for (std::uint64_t id : ids) {
            // The lookup inserts an empty entry for a new id, which is how the next line knows
            // that a card has to be made.
            auto& card = cards_[id];
            if (!card) card = new TaskCard(root_, id, cards_layout_->parentWidget());
            cards_layout_->addWidget(card);
        }
        // ids is moved from here, so the code below works from rows.
        shown_ids_ = std::move(ids);
    }
    // at() relies on the block above having left a card for each row, and would throw if one were
    // missing.
    for (const auto& row : rows) cards_.at(row.id)->sync(row, samplers);
    // Texts are read at every pass, so a language switch shows at once.
    none_->setText(q(messages::tasks_none()));
    none_->setVisible(rows.empty());
    cards_layout_->parentWidget()->setVisible(!rows.empty());
    // While hidden there is no need to resize, since open() measures the popover itself.
    if (isVisible()) adjustSize();
}

// The size is settled first because the position depends on the width: the right edges of popover
// and anchor line up, with a gap of 4 below the anchor. With the anchor's right edge at 900 and a
// width of 300, the popover starts at 600.
void TasksPopover::open() {
    adjustSize();
    if (anchor_) {
        const QPoint corner = anchor_->mapToGlobal(QPoint(anchor_->width(), anchor_->height() + 4));
        move(corner.x() - width(), corner.y());
    }
    show();
}

// Qt hides a popup by itself on a press outside it, so the root learns of the closing here and not
// from the code that asked for it.
void TasksPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    root_.set_tasks_popover_open(false);
}

}  // namespace orvane::app::titlebar::tasks
