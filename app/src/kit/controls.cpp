/*
 * Supplies small themed Qt widgets that report user input through optional callbacks, which are
 * checked before each call. Switch and DropDown paint with colours read from the current theme at
 * each repaint, so they hold no colours of their own. Collapsible only reports presses on its
 * header area; showing or hiding the body is left to a call of set_open.
 */
#include "orvane/app/kit/controls.hpp"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::kit {

// ---- Switch

Switch::Switch(const QString& id, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(id);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    // clicked is emitted for user clicks but not for setChecked, so on_toggled reports only what
    // the user did.
    connect(this, &QAbstractButton::clicked, this, [this](bool on) {
        if (on_toggled) on_toggled(on);
    });
}

// Changes the state from code. Signals are blocked meanwhile, so listeners to toggled do not hear
// of it either.
void Switch::set_on(bool on) {
    if (isChecked() == on) return;
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

void Switch::paintEvent(QPaintEvent*) {
    const theme::Theme& t = theme::current_theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor track = isChecked() ? t.qcolor("button.primary.background") : t.qcolor("switch.background");
    if (!isEnabled()) track.setAlphaF(0.45);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setBrush(track);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The knob keeps a gap of 2 inside the track. In a widget of 40 by 20 the track spans 1 to 39
    // across and is 18 high, so the knob is 14 wide and starts at 3 when off and at 23 when on.
    const qreal knob = r.height() - 4;
    const qreal x = isChecked() ? r.right() - 2 - knob : r.left() + 2;
    QColor face = t.qcolor("foreground");
    if (!isEnabled()) face.setAlphaF(0.5);
    p.setBrush(face);
    p.drawEllipse(QRectF(x, r.top() + 2, knob, knob));
}

// ---- Collapsible

class Collapsible::Header final : public QWidget {
  public:
    Header(Collapsible& owner) : QWidget(&owner), owner_(owner) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        // Accepting stops the press from travelling on to the Collapsible, whose own handler would
        // call on_header_pressed a second time.
        event->accept();
        if (owner_.on_header_pressed) owner_.on_header_pressed();
    }

  private:
    Collapsible& owner_;
};

Collapsible::Collapsible(const QString& id, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    header_ = new Header(*this);
    header_->setObjectName(id + QStringLiteral("-header"));
    body_ = new QWidget(this);
    body_->setObjectName(id + QStringLiteral("-body"));
    body_->hide();
    column->addWidget(header_);
    column->addWidget(body_);
}

void Collapsible::set_open(bool open) {
    if (open_ == open) return;
    open_ = open;
    body_->setVisible(open);
}

void Collapsible::mousePressEvent(QMouseEvent* event) {
    // Catches presses in the margins around the header. While closed the whole widget counts;
    // while open only the part above the body does, so a press that the body lets through does not
    // act as a header press.
    const bool above_body = !open_ || event->position().y() < body_->geometry().top();
    if (event->button() != Qt::LeftButton || !above_body) return QWidget::mousePressEvent(event);
    event->accept();
    if (on_header_pressed) on_header_pressed();
}

// Removes a widget from view and from its parent at once but destroys it later, from the event
// loop, so it can be called from one of the widget's own handlers. Null is accepted.
void discard(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// ---- PressStop

void PressStop::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// ---- Badge

Badge::Badge(const QString& text, QColor background, QColor foreground, QWidget* parent)
    : QLabel(text, parent) {
    // Keeps text that looks like markup from being rendered as rich text.
    setTextFormat(Qt::PlainText);
    setFont(theme::rem_font(0.75));
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; "
                                 "padding: 1px 6px; }")
                      .arg(rgba(background), rgba(foreground)));
}

// ---- LineInput

LineInput::LineInput(QWidget* parent) : QLineEdit(parent) {}

void LineInput::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (on_blurred) on_blurred();
}

// ---- DropDown

DropDown::DropDown(const QString& id, QWidget* parent) : QComboBox(parent) {
    setObjectName(id);
    setProperty("kit_drop_down", true);
    setCursor(Qt::PointingHandCursor);
}

void DropDown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    constexpr int kChevron = 12;
    QColor tint = theme::current_theme().qcolor("muted.foreground");
    if (!isEnabled()) tint.setAlphaF(0.5);
    QPainter p(this);
    // The arrow goes over the finished combo box, 8 from the right edge: at a width of 200 it
    // starts at 180.
    p.drawPixmap(width() - 8 - kChevron, (height() - kChevron) / 2,
                 assets::icon_renderer().render("down.svg", tint, QSize(kChevron, kChevron),
                                                devicePixelRatioF()));
}

}  // namespace orvane::app::kit
