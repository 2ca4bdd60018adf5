/*
 * Shows one side's location as a row of clickable segments, or gives its place to the shared go-to
 * input while that is open on this side. sync() chooses between the two; for segments it builds
 * the list from the panel's scheme and path, collapses it to a width budget and rebuilds the
 * widgets only when the result has changed. Inner segments dispatch a navigation, the last one
 * opens the input, and a collapsed one offers its hidden segments in a menu.
 */
#include "orvane/app/chrome/path_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>

#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::chrome {

namespace cmd = core::app::cmd;
using core::navigate::PathSegment;
using core::navigate::PathSegmentKind;

namespace {

QString css(std::string_view key) {
    return theme::css_color(theme::current_theme().color(key));
}

// File names as written: Qt takes "&" for a mnemonic unless it is doubled.
QString as_written(const std::string& label) {
    return QString::fromStdString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool folds(const PathSegment& segment) {
    return std::holds_alternative<PathSegmentKind::Collapsed>(segment.kind.value);
}

const core::panel::PanelSnapshot& side_of(const AppSnapshot& s, bool side) {
    return side ? s.right : s.left;
}

}  // namespace

// The splitter is the left side's share of the window, held to 0.2 to 0.8. At 0.5 and a width of
// 1000, either side gets 500 - 120 = 380. At a width of 300 the result would be 30, so the floor
// of 80 applies.
float path_bar_budget(bool side, float panel_splitter, float window_width) {
    const float f = std::min(std::max(panel_splitter, 0.2f), 0.8f);
    const float available = side ? (1 - f) * window_width : f * window_width;
    return std::max(available - 120, 80.0f);
}

PathBar::PathBar(Orvane& root, bool side, QWidget* parent)
    : QWidget(parent), root_(root), side_(side) {
    setObjectName(QStringLiteral("path-bar-slot-%1").arg(int(side)));
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    row_ = new QWidget(this);
    row_->setObjectName(side ? QStringLiteral("path-bar-right") : QStringLiteral("path-bar-left"));
    row_layout_ = new QHBoxLayout(row_);
    row_layout_->setContentsMargins(0, 0, 0, 0);
    row_layout_->setSpacing(0);
    // This stretch stays the last item of the row: segments are inserted before it, and
    // show_segments() clears everything but it.
    row_layout_->addStretch(1);
    row_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 4px; padding: 2px 4px; "
                       "color: %1; background: transparent; font-size: 12px; }"
                       "QToolButton:hover { background: %2; }"
                       "QLabel { color: %3; font-size: 12px; padding: 0 2px; }")
            .arg(css("foreground"), css("list.hover.background"), css("muted.foreground")));
    stack->addWidget(row_, 1);

    // The input's slot, with its own key context: Escape closes the input.
    edit_ = new QWidget(this);
    edit_->setObjectName(QStringLiteral("path-edit-%1").arg(int(side)));
    auto* edit_layout = new QHBoxLayout(edit_);
    edit_layout->setContentsMargins(0, 4, 8, 4);
    edit_->hide();
    stack->addWidget(edit_, 1);
    // With no key system the slot gets no key context and no Cancel action.
    if (ui::KeySystem* keys = root.keys()) {
        keys->set_key_context(edit_, "PathEdit");
        Orvane* r = &root;
        keys->on_action(edit_, ui::ActionId::Cancel, [r] {
            r->close_go_to_directory();
            return ui::ActionResult::Handled;
        });
    }
    // Where a list of completions would open; nothing is drawn into it.
    // It carries its id only while the input is open here, so the id names one widget.
    anchor_ = new QWidget(this);
    anchor_->hide();
}

void PathBar::sync(const core::panel::PanelSnapshot& panel) {
    // An empty optional equals neither false nor true, so a closed input leads both sides on to
    // their segments.
    if (root_.go_to_side() == side_) return show_input();
    edit_->hide();
    anchor_->hide();
    anchor_->setObjectName(QString());
    row_->show();
    const std::vector<PathSegment> all = core::navigate::build_segments(panel.scheme, panel.path);
    std::vector<PathSegment> segments = core::navigate::collapse_segments(
        all, path_bar_budget(side_, root_.panel_splitter(), float(root_.window_size().width())));
    // Keeping equal segments also keeps an ellipsis menu that may be open, since a rebuild deletes
    // its button. has_segments_ makes the first pass build the row even if the list is empty.
    if (has_segments_ && segments == shown_) return;
    show_segments(std::move(segments));
}

void PathBar::show_input() {
    row_->hide();
    edit_->show();
    QLineEdit* input = root_.go_to_input();
    if (!input) return;
    // Both sides share one input, so it may still sit in the other bar's slot; the new parent
    // takes it out of that layout.
    if (input->parentWidget() != edit_) {
        input->setParent(edit_);
        edit_->layout()->addWidget(input);
    }
    // Needed after the move, because setParent() hides a widget, and the input also starts hidden.
    input->show();
    anchor_->setObjectName(QStringLiteral("path-autocomplete-anchor"));
    // A strip of zero height just under the slot. QRect::bottom() is the last row inside, so a
    // slot at y 0 with height 28 gives 27 + 1 = 28.
    anchor_->setGeometry(0, edit_->geometry().bottom() + 1, width(), 0);
    anchor_->show();
}

void PathBar::show_segments(std::vector<PathSegment> segments) {
    // Old widgets go on a later turn: one of them may be sending the click that led here.
    while (row_layout_->count() > 1) {
        QLayoutItem* item = row_layout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            // Until the deferred delete runs, the old widgets are still children of row_. Without
            // their names, hidden_menu() cannot find the old menu instead of the new one.
            w->setObjectName(QString());
            for (QObject* child : w->findChildren<QObject*>())
                child->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() passes ownership of the layout item to the caller; deleting the item does not
        // delete its widget.
        delete item;
    }
    shown_ = std::move(segments);
    has_segments_ = true;
    // Separators go only between segments, so three segments make five widgets.
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (i > 0) {
            auto* separator = new QLabel(QStringLiteral("\u203A"), row_);
            separator->setTextFormat(Qt::PlainText);
            row_layout_->insertWidget(row_layout_->count() - 1, separator);
        }
        add_segment(shown_[i], i + 1 == shown_.size());
    }
}

void PathBar::add_segment(const PathSegment& segment, bool last) {
    auto* button = new QToolButton(row_);
    button->setAutoRaise(true);
    button->setText(as_written(segment.label));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    const QString side = QString::number(int(side_));
    // The collapsed case is tested before the last one, so a fold gets its menu wherever it
    // stands.
    if (const auto* collapsed = std::get_if<PathSegmentKind::Collapsed>(&segment.kind.value)) {
        button->setObjectName(QStringLiteral("path-ellipsis-") + side);
        auto* menu = new QMenu(button);
        menu->setObjectName(QStringLiteral("path-ellipsis-menu-") + side);
        // The handler needs its own copy, because a rebuild replaces shown_, which this segment
        // belongs to.
        const std::vector<PathSegment> hidden = collapsed->hidden;
        connect(menu, &QMenu::aboutToShow, this,
                [this, menu, hidden] { fill_hidden_menu(menu, hidden); });
        connect(button, &QToolButton::clicked, menu,
                [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    } else if (last) {
        button->setObjectName(QStringLiteral("path-seg-last-") + side);
        connect(button, &QToolButton::clicked, this, [this] {
            if (!locked()) root_.open_go_to_directory(side_);
        });
    } else {
        const std::string target = segment.target.to_string();
        button->setObjectName(
            QStringLiteral("path-seg-%1-%2").arg(side, QString::fromStdString(target)));
        // The lock is read at the click, not when the button is built, as a change of the lock
        // alone does not rebuild the row.
        connect(button, &QToolButton::clicked, this, [this, target] {
            if (!locked()) root_.dispatch(cmd::NavigateTo{target, side_});
        });
    }
    row_layout_->insertWidget(row_layout_->count() - 1, button);
}

// Runs at each opening of the menu, so old entries are cleared first and the lock is read afresh;
// a locked panel gets an empty menu.
void PathBar::fill_hidden_menu(QMenu* menu, const std::vector<PathSegment>& hidden) {
    menu->clear();
    if (locked()) return;
    for (const PathSegment& segment : hidden) {
        if (folds(segment)) continue;
        const std::string target = segment.target.to_string();
        menu->addAction(as_written(segment.label), this, [this, target] {
            root_.dispatch(cmd::NavigateTo{target, side_});
        });
    }
}

// Null while nothing is collapsed, as only a collapsed segment creates a menu.
QMenu* PathBar::hidden_menu() const {
    return row_->findChild<QMenu*>(QStringLiteral("path-ellipsis-menu-%1").arg(int(side_)));
}

bool PathBar::locked() const {
    return side_of(root_.state().snapshot_cached(), side_).interaction_locked;
}

void PathBar::mousePressEvent(QMouseEvent* event) {
    // The press stays with the bar: the panel neither activates nor takes the keyboard.
    event->accept();
}

void PathBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The anchor is in no layout, so its width has to follow the bar by hand.
    if (anchor_->isVisible()) anchor_->setGeometry(0, edit_->geometry().bottom() + 1, width(), 0);
}

}  // namespace orvane::app::chrome
