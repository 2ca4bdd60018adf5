#include "orvane/app/chrome/action_bar.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/kit/key_cap.hpp"

namespace orvane::app::chrome {

namespace {

constexpr int kGap = theme::kRemPixels / 4;  // 0.25 rem
constexpr int kCellMinHeight = 18;
constexpr int kCornerRadius = 8;
constexpr qreal kDisabledOpacity = 0.55;

}  // namespace

// ---- Key caps

std::optional<KeyHintSource> key_hint_source(std::uint8_t key) {
    if (key < 1 || key > 8) return std::nullopt;
    return KeyHintSource{key == 1 ? "Orvane" : "FileList", "orvane::ActionF" + std::to_string(key)};
}

std::optional<ui::Keystroke> action_bar_keystroke(std::uint8_t key, const KeystrokeLookup& lookup) {
    if (const auto source = key_hint_source(key); source && lookup)
        if (const auto text = lookup(source->context, source->action))
            if (auto keystroke = ui::Keystroke::parse(*text)) return keystroke;
    return ui::Keystroke::parse("f" + std::to_string(key));
}

// ---- Elided label

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::set_full_text(const QString& text) {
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
    if (shown != text()) setText(shown);
}

// ---- A cell

ActionBarCell::ActionBarCell(std::uint8_t key, bool first, bool last,
                             std::function<void(std::uint8_t)> click, QWidget* parent)
    : QFrame(parent), key_(key), click_(std::move(click)) {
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
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Button, Qt::transparent);
        palette.setColor(group, QPalette::ButtonText, muted);
        palette.setColor(group, QPalette::WindowText, muted);
    }
    cap_->setPalette(palette);
    row->addWidget(cap_, 0, Qt::AlignVCenter);

    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(kDisabledOpacity);
    dim->setEnabled(false);
    setGraphicsEffect(dim);
}

void ActionBarCell::show_item(const QString& label, std::optional<ui::Keystroke> keystroke,
                              bool enabled) {
    label_->set_full_text(label);
    cap_->set_keystroke(std::move(keystroke));
    if (enabled == isEnabled()) return;
    setEnabled(enabled);
    graphicsEffect()->setEnabled(!enabled);
    if (enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    pressed_ = false;
}

void ActionBarCell::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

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
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 6);
    row->setSpacing(kGap);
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
                if (auto navigation = navigation::navigation_of(root_))
                    navigation->function_key(key);
                root_.request_sync();
            },
            this);
        layout()->addWidget(cell);
        static_cast<QHBoxLayout*>(layout())->setStretchFactor(cell, 1);
        cells_.push_back(cell);
    }
}

void ActionBar::sync(const core::app::AppSnapshot& snapshot) {
    if (snapshot.action_bar != items_) rebuild(snapshot.action_bar);
    const auto navigation = navigation::navigation_of(root_);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const core::app::ActionBarItem& item = items_[i];
        const bool enabled = navigation && navigation->action_bar_key_enabled(item.key);
        cells_[i]->show_item(QString::fromStdString(item.label),
                             action_bar_keystroke(item.key, keys::effective_keystroke), enabled);
    }
}

}  // namespace orvane::app::chrome
