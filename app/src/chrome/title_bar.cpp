/*
 * Builds the title row: history buttons, the centred title, then the terminal and settings
 * buttons, with clicks passed to the root view. The constructor also puts the bar at the front of
 * top_row's layout, so that layout must already exist and be a box layout. Later, sync() enables
 * the history buttons from the active side's snapshot and refreshes the tooltips.
 */
#include "orvane/app/chrome/title_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::chrome {

namespace cmd = core::app::cmd;

namespace {

// 0.5 rem between the bar's items, 0.25 rem between the two history buttons.
constexpr int kGap = theme::kRemPixels / 2;
constexpr int kNavGap = theme::kRemPixels / 4;

}  // namespace

// ---- History buttons

HistoryButton::HistoryButton(QWidget* parent, bool back, std::function<void()> step)
    : IconButton(parent, back ? "nav-back" : "nav-forward", back ? "back.svg" : "forward.svg",
                 {"FileList", back ? "orvane::GoBackNav" : "orvane::GoForwardNav"}),
      step_(std::move(step)) {
    // A double click arrives as press, release, double-click press, release, and both releases
    // emit clicked. Skipping the second makes it one step through the history, not two.
    connect(this, &QToolButton::clicked, this, [this] {
        if (!double_press_ && step_) step_();
    });
}

void HistoryButton::mousePressEvent(QMouseEvent* event) {
    // The double-click press reaches here through mouseDoubleClickEvent.
    double_press_ = event->type() == QEvent::MouseButtonDblClick;
    IconButton::mousePressEvent(event);
}

void HistoryButton::mouseReleaseEvent(QMouseEvent* event) {
    // The click, if any, comes from here; a release off the button ends the press too.
    IconButton::mouseReleaseEvent(event);
    // Cleared only after the base call: if it were cleared earlier, the click emitted inside that
    // call would pass for a single one and step again.
    double_press_ = false;
}

// ---- The bar

TitleBar::TitleBar(Orvane& root, QWidget* top_row) : QWidget(top_row), root_(root) {
    setObjectName(QStringLiteral("title-bar"));

    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(kGap);

    auto* nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("nav-buttons"));
    auto* nav_row = new QHBoxLayout(nav);
    nav_row->setContentsMargins(0, 0, 0, 0);
    nav_row->setSpacing(kNavGap);
    back_ = new HistoryButton(nav, true, [this] { root_.dispatch(cmd::GoBack{}); });
    forward_ = new HistoryButton(nav, false, [this] { root_.dispatch(cmd::GoForward{}); });
    nav_row->addWidget(back_);
    nav_row->addWidget(forward_);
    row_->addWidget(nav);

    title_ = new QLabel(QStringLiteral("Orvane"), this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(theme::rem_font(0.875));
    title_->setMinimumWidth(0);
    // Ignored drops the text's width from the size hint, so the title gives way in a narrow window
    // instead of holding the row open.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row_->addWidget(title_, 1);

    terminal_ =
        new IconButton(this, "terminal-button", "terminal.svg", {"Orvane", "orvane::ShowTerminal"});
    connect(terminal_, &QToolButton::clicked, this, [this] {
        root_.show_terminal();
    });
    row_->addWidget(terminal_);

    settings_ =
        new IconButton(this, "settings-button", "settings.svg", {"Orvane", "orvane::OpenSettings"});
    connect(settings_, &QToolButton::clicked, this, [this] { root_.activate_settings_window(); });
    row_->addWidget(settings_);

    // The top row held a stretch ahead of the task widget; the title's room replaces it.
    auto* top = static_cast<QBoxLayout*>(top_row->layout());
    // Counts down because takeAt() shifts the later items; going up would skip the one after each
    // removal.
    for (int i = top->count() - 1; i >= 0; --i)
        if (top->itemAt(i)->spacerItem()) delete top->takeAt(i);
    top->insertWidget(0, this, 1);
    top->setSpacing(kGap);
}

void TitleBar::sync(const core::app::AppSnapshot& snapshot) {
    const core::app::PanelSnapshot& active = snapshot.active_side ? snapshot.right : snapshot.left;
    back_->setEnabled(active.can_go_back);
    forward_->setEnabled(active.can_go_forward);
    for (IconButton* button : {static_cast<IconButton*>(back_), static_cast<IconButton*>(forward_),
                               terminal_, settings_})
        button->refresh_tooltip();
}

// Places the button directly before settings. The layout makes the bar its parent, so the bar then
// owns it.
void TitleBar::set_feedback_button(QWidget* button) {
    row_->insertWidget(row_->indexOf(settings_), button);
}

}  // namespace orvane::app::chrome
