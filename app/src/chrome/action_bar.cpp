/*
 * Shows a row of function-key cells and turns clicks on them into key numbers for the navigation
 * host. sync drives it: a changed item list rebuilds the cells, then each cell gets its label, key
 * cap and enabled state, and finally the widths are shared out again. The cells and the stored
 * items run in parallel by index, so they are replaced together. Width sharing and keystroke
 * lookup are free functions that depend only on their arguments.
 */
#include "orvane/app/chrome/action_bar.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <algorithm>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::chrome {

namespace {

constexpr int kGap = theme::kRemPixels / 4;  // 0.25 rem
constexpr int kCellMinHeight = 18;
constexpr int kCornerRadius = 8;
constexpr qreal kDisabledOpacity = 0.55;
constexpr int kBarSideMargin = 6;
constexpr int kBarBottomMargin = 6;

}  // namespace

// ---- Key caps

std::optional<KeyHintSource> key_hint_source(std::uint8_t key) {
    // Key 5 gives the context "FileList" with "orvane::ActionF5", and key 1 is the only one looked
    // up in "Orvane". Keys such as 0 or 9 have no source.
    if (key < 1 || key > 8) return std::nullopt;
    return KeyHintSource{key == 1 ? "Orvane" : "FileList", "orvane::ActionF" + std::to_string(key)};
}

std::optional<ui::Keystroke> action_bar_keystroke(std::uint8_t key, const KeystrokeLookup& lookup) {
    // A binding is used only if it is found and parses. In every other case, a missing lookup
    // function included, the plain function key is shown, so key 3 falls back to "f3".
    if (const auto source = key_hint_source(key); source && lookup)
        if (const auto text = lookup(source->context, source->action))
            if (auto keystroke = ui::Keystroke::parse(*text)) return keystroke;
    return ui::Keystroke::parse("f" + std::to_string(key));
}

// ---- Cell widths

std::vector<int> fit_cell_widths(int available, const std::vector<int>& needed) {
    const std::size_t n = needed.size();
    std::vector<int> widths(n, 0);
    // With no cells or no room all widths stay 0. Otherwise the widths returned add up to exactly
    // the available pixels.
    if (n == 0 || available <= 0) return widths;
    // Hands out what rounding left, a pixel each from the first cell on.
    const auto spread_rest = [&] {
        int rest = available;
        for (int w : widths)
            rest -= w;
        for (std::size_t i = 0; rest > 0; i = (i + 1) % n, --rest)
            ++widths[i];
    };
    long long sum = 0;
    for (int want : needed)
        sum += std::max(want, 0);
    // Too little room: each cell shrinks in proportion to its need, a negative need counting as 0.
    // For 100 pixels and needs of 60, 60 and 60, each gets 33 and the leftover pixel makes the
    // first 34. The product is computed in long long so that it cannot overflow int.
    if (sum > available) {
        for (std::size_t i = 0; i < n; ++i)
            widths[i] = int(std::max(needed[i], 0) * (long long)available / sum);
        spread_rest();
        return widths;
    }
    // The cells that need more than an equal share of what is left get their need, until
    // the share covers every other cell.
    std::vector<bool> held(n, false);
    // With 100 pixels and needs of 50, 30 and 5, the share is 33 and the first cell is held at 50.
    // The share of the other two is then 25, so the second is held at 30, and the last takes the
    // remaining 20. Holding a cell only lowers the share, so a held cell never has to be released.
    int left = available;
    std::size_t sharing = n;
    for (bool changed = true; changed && sharing > 0;) {
        changed = false;
        const int share = left / int(sharing);
        for (std::size_t i = 0; i < n; ++i) {
            if (held[i] || needed[i] <= share) continue;
            held[i] = true;
            widths[i] = needed[i];
            left -= needed[i];
            --sharing;
            changed = true;
        }
    }
    if (sharing > 0) {
        const int share = left / int(sharing);
        for (std::size_t i = 0; i < n; ++i)
            if (!held[i]) widths[i] = share;
    }
    spread_rest();
    return widths;
}

// ---- Elided label

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // A zero minimum and an ignored size hint let the label become narrower than its text; elide
    // then fits the text to the width it gets.
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::set_full_text(const QString& text) {
    // Compared with the full text, because text() may hold the shortened form.
    if (text == full_) return;
    full_ = text;
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
    // setText can ask for a new layout, and this also runs from resizeEvent, so an unchanged text
    // is not set again.
    if (shown != text()) setText(shown);
}

// ---- A cell

ActionBarCell::ActionBarCell(std::uint8_t key, bool first, bool last,
                             std::function<void(std::uint8_t)> click, QWidget* parent)
    : QFrame(parent), key_(key), click_(std::move(click)) {
    // The style sheet below selects by this name. QLabel is itself a QFrame, so a rule without the
    // name would also put the border on the label.
    setObjectName(QStringLiteral("f%1").arg(key));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);
    // Cells 2 to 8 act only while the active list holds the keyboard: a click keeps it there.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
    setCursor(Qt::PointingHandCursor);

    const theme::Theme& t = theme::current_theme();
    const QString corners = QStringLiteral(
                                "border-bottom-left-radius: %1px; "
                                "border-bottom-right-radius: %2px;")
                                .arg(first ? kCornerRadius : 0)
                                .arg(last ? kCornerRadius : 0);
    setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; background: transparent; %3 }"
                                 "QFrame#%1:hover:enabled { background: %4; }"
                                 "QLabel { color: %5; background: transparent; border: none; }")
                      .arg(objectName(), theme::css_color(t.color("border")), corners,
                           theme::css_color(t.color("button.secondary.hover.background")),
                           theme::css_color(t.color("muted.foreground"))));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 6, 3);
    row->setSpacing(kGap);
    label_ = new ElidedLabel(this);
    label_->setFont(theme::rem_font(0.75));
    label_->setMinimumHeight(kCellMinHeight);
    row->addWidget(label_, 1);
    row->addStretch(0);

    cap_ = new kit::KeyCap(this);
    cap_->setFont(theme::rem_font(0.6875));
    QPalette palette = cap_->palette();
    const QColor muted = t.qcolor("muted.foreground");
    // All three groups get the same colors, so a disabled cell is dimmed by the opacity effect
    // alone.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Button, Qt::transparent);
        palette.setColor(group, QPalette::ButtonText, muted);
        palette.setColor(group, QPalette::WindowText, muted);
    }
    cap_->setPalette(palette);
    row->addWidget(cap_, 0, Qt::AlignVCenter);

    // Created once and then only switched. It starts off because the cell starts enabled, and
    // show_item keeps the two opposite.
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(kDisabledOpacity);
    dim->setEnabled(false);
    setGraphicsEffect(dim);
}

void ActionBarCell::show_item(const QString& label, std::optional<ui::Keystroke> keystroke,
                              bool enabled) {
    label_->set_full_text(label);
    cap_->set_keystroke(std::move(keystroke));
    // Stops here on an ordinary sync, so a press in progress survives it. A real change goes on to
    // clear pressed_, and a press begun before the change cannot end as a click.
    if (enabled == isEnabled()) return;
    setEnabled(enabled);
    graphicsEffect()->setEnabled(!enabled);
    if (enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    pressed_ = false;
}

// Measures the full text, not the shown one: a shortened cell would otherwise report its shortened
// width and not ask for its room back.
int ActionBarCell::needed_width() const {
    // The label's own minimum is 0, so the rest of the minimum is the margins, border, gaps
    // and key cap; a pixel more keeps the text's fractional advance from eliding it.
    return minimumSizeHint().width() +
           label_->fontMetrics().horizontalAdvance(label_->full_text()) + 1;
}

void ActionBarCell::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

// A click needs a left press on this cell and a left release inside it, so dragging off before
// letting go cancels. pressed_ is cleared before the callback runs.
void ActionBarCell::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click && isEnabled() && click_) click_(key_);
}

// ---- The bar

ActionBar::ActionBar(Orvane& root, QWidget* parent) : QWidget(parent), root_(root) {
    setObjectName(QStringLiteral("action-bar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The width hint is 0 because place_cells fits the cells to whatever width the bar gets. The
// height is one cell plus the bottom margin, or the margin alone while there are no cells.
QSize ActionBar::sizeHint() const {
    const int cell = cells_.empty() ? 0 : cells_.front()->sizeHint().height();
    return {0, cell + kBarBottomMargin};
}

void ActionBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_cells();
}

// Eight cells leave seven gaps, which come off the width together with both side margins. A bar
// too narrow even for those passes 0, and every cell gets width 0.
void ActionBar::place_cells() {
    if (cells_.empty()) return;
    const int gaps = kGap * int(cells_.size() - 1);
    std::vector<int> needed;
    needed.reserve(cells_.size());
    for (const ActionBarCell* cell : cells_)
        needed.push_back(cell->needed_width());
    const std::vector<int> widths =
        fit_cell_widths(std::max(0, width() - 2 * kBarSideMargin - gaps), needed);
    const int height = cells_.front()->sizeHint().height();
    int x = kBarSideMargin;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const QRect frame(x, 0, widths[i], height);
        if (cells_[i]->geometry() != frame) cells_[i]->setGeometry(frame);
        x += widths[i] + kGap;
    }
}

void ActionBar::rebuild(const std::vector<core::app::ActionBarItem>& items) {
    for (ActionBarCell* cell : cells_)
        delete cell;
    cells_.clear();
    items_ = items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* cell = new ActionBarCell(
            items[i].key, i == 0, i + 1 == items.size(),
            [this](std::uint8_t key) {
                // The navigation host is looked up at each click because it may be absent; the
                // sync is requested either way.
                if (auto navigation = navigation::navigation_of(root_))
                    navigation->function_key(key);
                root_.request_sync();
            },
            this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        cell->show();
        cells_.push_back(cell);
    }
    // The height hint depends on the first cell, so the parent layout has to ask for it again.
    updateGeometry();
}

void ActionBar::sync(const core::app::AppSnapshot& snapshot) {
    // Has to come first, since the loop below indexes items_ and cells_ together.
    if (snapshot.action_bar != items_) rebuild(snapshot.action_bar);
    const auto navigation = navigation::navigation_of(root_);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const core::app::ActionBarItem& item = items_[i];
        // Without a navigation host every cell is disabled.
        const bool enabled = navigation && navigation->action_bar_key_enabled(item.key);
        cells_[i]->show_item(QString::fromStdString(item.label),
                             action_bar_keystroke(item.key, keys::effective_keystroke), enabled);
    }
    // A label or a key cap may have changed its width.
    place_cells();
}

}  // namespace orvane::app::chrome
