/*
 * Draws a key or a set of held modifiers as a small rounded cap. Each setter turns its input into
 * display text and passes it to show_text, which asks for a new layout and repaint only when the
 * text differs. Empty text gives a zero size hint and paints nothing.
 */
#include "orvane/app/kit/key_cap.hpp"

#include <QEvent>
#include <QPainter>

namespace orvane::app::kit {

namespace {
constexpr int kPadX = 5;
constexpr int kPadY = 1;
constexpr qreal kRadius = 4.0;
}  // namespace

KeyCap::KeyCap(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
}

KeyCap::KeyCap(const ui::Keystroke& keystroke, QWidget* parent) : KeyCap(parent) {
    set_keystroke(keystroke);
}

void KeyCap::set_keystroke(std::optional<ui::Keystroke> keystroke) {
    keystroke_ = std::move(keystroke);
    show_text(keystroke_ ? QString::fromStdString(ui::keystroke_display_text(*keystroke_))
                         : QString());
}

// Text that does not parse clears the cap.
void KeyCap::set_keystroke_text(std::string_view text) {
    set_keystroke(ui::Keystroke::parse(text));
}

void KeyCap::set_modifiers(const ui::Modifiers& modifiers) {
    // Modifiers alone are not a keystroke, so an earlier one is dropped and does not linger behind
    // the new text.
    keystroke_.reset();
    show_text(QString::fromStdString(ui::modifiers_display_text(modifiers)));
}

void KeyCap::show_text(QString text) {
    if (text == text_) return;
    text_ = std::move(text);
    updateGeometry();
    update();
}

QSize KeyCap::sizeHint() const {
    if (text_.isEmpty()) return {0, 0};
    const QFontMetrics metrics(font());
    // The extra 2 leaves room for the border: text 20 wide gives 20 + 10 + 2 = 32.
    return {metrics.horizontalAdvance(text_) + 2 * kPadX + 2, metrics.height() + 2 * kPadY + 2};
}

void KeyCap::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.35);
    painter.setPen(border);
    painter.setBrush(palette().color(QPalette::Button));
    painter.drawRoundedRect(box, kRadius, kRadius);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

void KeyCap::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace orvane::app::kit
