#include "orvane/app/layers.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "orvane/ui/focus_return.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app {

// ---- Dialogs

namespace {

// Whether Tab stops at the widget inside the frame (the frame itself only holds the keys of
// a dialog without controls).
bool tab_stop(const QWidget* widget, const QWidget* frame) {
    return widget != frame && frame->isAncestorOf(widget) && widget->isVisible() &&
           widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

QWidget* first_stop(QWidget* frame) {
    for (QWidget* w = frame->nextInFocusChain(); w && w != frame; w = w->nextInFocusChain())
        if (tab_stop(w, frame)) return w;
    return nullptr;
}

bool is_push_button(const QWidget* widget) {
    return qobject_cast<const QPushButton*>(widget) || qobject_cast<const QToolButton*>(widget);
}

// Where the keyboard goes in a dialog: where it was last, else its first control, else the
// frame. A dialog of buttons alone starts on its emphasised one, so the ring shows what
// Enter does.
QWidget* focus_in(QWidget* frame, QWidget* last) {
    if (last && frame->isAncestorOf(last) && last->isVisible() && last->isEnabled()) return last;
    QWidget* first = first_stop(frame);
    if (first && is_push_button(first)) {
        for (auto* button : frame->findChildren<QAbstractButton*>())
            if (button->property("primary").toBool() && tab_stop(button, frame)) return button;
    }
    return first ? first : frame;
}

// A link of a text view that Tab picked: Enter follows it, as a click would.
bool on_link(const QWidget* widget) {
    const auto* view = qobject_cast<const QTextBrowser*>(widget);
    if (!view) return false;
    const QTextCursor cursor = view->textCursor();
    if (!cursor.hasSelection()) return false;
    QTextCursor start(view->document());
    start.setPosition(cursor.selectionStart() + 1);
    return start.charFormat().isAnchor();
}

// The button of the top dialog that holds the keyboard, if a button does.
QAbstractButton* focused_button(QWidget* focused, const QWidget* frame) {
    // Check boxes keep Space; Enter on them is the dialog's own action.
    if (!is_push_button(focused)) return nullptr;
    auto* button = static_cast<QAbstractButton*>(focused);
    if (!frame || !frame->isAncestorOf(button)) return nullptr;
    if (!button->isVisible() || !button->isEnabled()) return nullptr;
    // A lone button is the dialog's own action, whatever its content wires it to.
    int buttons = 0;
    for (auto* other : frame->findChildren<QAbstractButton*>())
        if (is_push_button(other) && other->isVisible() && other->isEnabled()) ++buttons;
    return buttons > 1 ? button : nullptr;
}

}  // namespace

DialogLayer::DialogLayer(ui::KeySystem* keys, QWidget* parent) : QWidget(parent), keys_(keys) {
    setObjectName(QStringLiteral("dialog-layer"));
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The keyboard goes back where it was when the last dialog leaves.
    ui::FocusReturn::instance().watch(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { hold_focus(now); });
}

DialogLayer::~DialogLayer() = default;

void DialogLayer::open(DialogSpec spec) {
    if (!stack_.empty() && stack_.back().frame) stack_.back().frame->hide();

    auto* frame = new QWidget(this);
    frame->setObjectName(spec.id.isEmpty() ? QStringLiteral("dialog-frame")
                                           : spec.id + QStringLiteral("-frame"));
    frame->setProperty("dialog_frame", true);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setFocusPolicy(Qt::StrongFocus);
    frame->installEventFilter(this);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    if (spec.content) {
        column->addWidget(spec.content);
        // A kept view comes back hidden from its last frame; the frame is sized by it.
        spec.content->show();
    }
    if (spec.close_control) {
        auto* close = new QToolButton(frame);
        close->setObjectName(QStringLiteral("dialog-close"));
        close->setText(QStringLiteral("\u00d7"));
        close->setAutoRaise(true);
        close->setFocusPolicy(Qt::NoFocus);
        close->setCursor(Qt::PointingHandCursor);
        close->setFixedSize(22, 22);
        QPointer<QWidget> held(frame);
        connect(close, &QToolButton::clicked, this, [this, held] {
            // Only the dialog on top can be reached; the cancel request is its own.
            if (held && !stack_.empty() && stack_.back().frame == held) request_cancel();
        });
    }

    if (keys_) {
        keys_->set_key_context(frame, "Orvane");
        keys_->on_action(frame, ui::ActionId::Confirm, [this] {
            // The link goes as a key press to its view, which follows it.
            QWidget* focused = QApplication::focusWidget();
            if (on_link(focused)) return ui::ActionResult::Propagate;
            // Enter presses the button the ring is on: a Cancel reached by Tab must not
            // answer as the dialog's own action would.
            if (auto* button =
                    focused_button(focused, stack_.empty() ? nullptr : stack_.back().frame)) {
                button->click();
                return ui::ActionResult::Handled;
            }
            request_ok();
            return ui::ActionResult::Handled;
        });
        keys_->on_action(frame, ui::ActionId::Cancel, [this] {
            request_cancel();
            return ui::ActionResult::Handled;
        });
    }
    if (spec.width > 0) frame->setFixedWidth(spec.width);
    if (spec.height > 0) frame->setFixedHeight(spec.height);
    stack_.push_back({frame,
                      spec.content,
                      spec.id,
                      std::move(spec.on_ok),
                      std::move(spec.on_cancel),
                      std::move(spec.on_closed),
                      spec.width,
                      spec.height,
                      {}});
    show_top();
}

QAbstractButton* DialogLayer::emphasised_button(const QWidget* content) {
    if (!content) return nullptr;
    for (QAbstractButton* button : content->findChildren<QAbstractButton*>())
        if (button->property("primary").toBool() && button->isVisible() && button->isEnabled())
            return button;
    return nullptr;
}

QWidget* DialogLayer::top_content() const {
    return stack_.empty() ? nullptr : stack_.back().content.data();
}

QString DialogLayer::top_id() const {
    return stack_.empty() ? QString() : stack_.back().id;
}

bool DialogLayer::request_ok() {
    return request(true);
}
bool DialogLayer::request_cancel() {
    return request(false);
}

bool DialogLayer::request(bool ok) {
    if (stack_.empty()) return false;
    const QPointer<QWidget> frame = stack_.back().frame;
    // The handler may open another dialog or close this one itself.
    auto handler = ok ? stack_.back().on_ok : stack_.back().on_cancel;
    const bool may_close = handler ? handler() : true;
    if (!may_close) return false;
    if (stack_.empty() || stack_.back().frame != frame) return false;
    close_top();
    return true;
}

void DialogLayer::close_top() {
    if (stack_.empty()) return;
    Entry entry = std::move(stack_.back());
    stack_.pop_back();
    if (entry.frame) {
        entry.frame->hide();
        entry.frame->deleteLater();
    }
    if (entry.on_closed) entry.on_closed();
    if (!stack_.empty()) {
        show_top();
        return;
    }
    hide();
}

void DialogLayer::close_all() {
    while (!stack_.empty())
        close_top();
}

void DialogLayer::show_top() {
    if (stack_.empty()) return;
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
    QWidget* frame = stack_.back().frame;
    if (!frame) return;
    frame->show();
    place_top();
    // A dialog that comes back gets the keyboard where it had it; a new one on its first
    // control.
    focus_in(frame, stack_.back().focus)->setFocus(Qt::OtherFocusReason);
}

QWidget* DialogLayer::shown_frame() const {
    if (stack_.empty() || !isVisible()) return nullptr;
    QWidget* frame = stack_.back().frame;
    return frame && frame->isVisible() ? frame : nullptr;
}

void DialogLayer::hold_focus(QWidget* now) {
    QWidget* frame = shown_frame();
    if (!frame || !now) return;
    if (now == frame || frame->isAncestorOf(now)) {
        stack_.back().focus = now;
        return;
    }
    // Popups and other windows have a keyboard of their own.
    if (now->window() != window()) return;
    // Something behind the backdrop took the keyboard: it goes back to the dialog.
    focus_in(frame, stack_.back().focus)->setFocus(Qt::OtherFocusReason);
}

bool DialogLayer::focusNextPrevChild(bool next) {
    QWidget* frame = shown_frame();
    if (!frame) return QWidget::focusNextPrevChild(next);
    QWidget* from = QApplication::focusWidget();
    if (!from || (from != frame && !frame->isAncestorOf(from))) from = frame;
    const auto step = [next](QWidget* w) {
        return next ? w->nextInFocusChain() : w->previousInFocusChain();
    };
    // The window's chain is a ring, so the walk comes back to where it began.
    for (QWidget* w = step(from); w && w != from; w = step(w)) {
        if (!tab_stop(w, frame)) continue;
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // No other control: the keyboard stays where it is.
    return true;
}

void DialogLayer::place_top() {
    if (stack_.empty() || !stack_.back().frame) return;
    const Entry& top = stack_.back();
    QWidget* frame = top.frame;
    QSize size = frame->sizeHint().expandedTo(QSize(320, 0));
    if (top.width > 0) size.setWidth(top.width);
    if (top.height > 0) size.setHeight(top.height);
    size = size.boundedTo(this->size() - QSize(32, 32));
    frame->resize(size);
    if (auto* close = frame->findChild<QToolButton*>(QStringLiteral("dialog-close"),
                                                     Qt::FindDirectChildrenOnly)) {
        close->move(frame->width() - close->width() - 8, 8);
        close->raise();
    }
    frame->move((width() - size.width()) / 2, std::max(0, (height() - size.height()) / 3));
}

void DialogLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 115));
}

void DialogLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_top();
}

void DialogLayer::keyPressEvent(QKeyEvent* event) {
    // Without a key system the layer reads Enter and Escape itself.
    if (!keys_) {
        if (event->key() == Qt::Key_Escape) {
            request_cancel();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* button = focused_button(QApplication::focusWidget(),
                                              stack_.empty() ? nullptr : stack_.back().frame)) {
                button->click();
                return;
            }
            request_ok();
            return;
        }
    }
    event->accept();  // nothing leaks to the content under the backdrop
}

void DialogLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && !stack_.empty() && stack_.back().frame == watched)
        place_top();
    return QWidget::eventFilter(watched, event);
}

// ---- Toasts

NotificationLayer::NotificationLayer(std::shared_ptr<ui::TimerSource> timers, QWidget* parent)
    : QWidget(parent), timers_(std::move(timers)) {
    setObjectName(QStringLiteral("notification-layer"));
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    hide();
}

NotificationLayer::~NotificationLayer() {
    for (const Toast& toast : toasts_)
        if (toast.timer) timers_->cancel_timer(toast.timer);
}

void NotificationLayer::push(const QString& message) {
    auto* toast = new QLabel(this);
    toast->setObjectName(QStringLiteral("notification-toast"));
    toast->setTextFormat(Qt::PlainText);
    toast->setText(message);
    toast->setWordWrap(true);
    toast->setMinimumWidth(240);
    toast->setMaximumWidth(360);
    toast->setMargin(10);
    toast->setAttribute(Qt::WA_StyledBackground);
    toast->installEventFilter(this);
    layout()->addWidget(toast);
    QPointer<QWidget> weak(toast);
    const ui::TimerId timer = timers_->start_timer(kToastLifetime, [this, weak] {
        if (weak) remove(weak);
    });
    toasts_.push_back({toast, timer});
    while (toasts_.size() > kMaxToasts)
        remove(toasts_.front().widget);
    show();
    raise();
    place();
}

QStringList NotificationLayer::messages() const {
    QStringList out;
    for (const Toast& toast : toasts_)
        if (auto* label = qobject_cast<QLabel*>(toast.widget.data())) out << label->text();
    return out;
}

void NotificationLayer::place() {
    if (!parentWidget()) return;
    adjustSize();
    const QSize size = sizeHint();
    resize(size);
    move(parentWidget()->width() - size.width() - 12, 44);
    setVisible(!toasts_.empty());
}

bool NotificationLayer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            remove(widget);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NotificationLayer::remove(QWidget* toast) {
    auto it = std::find_if(toasts_.begin(), toasts_.end(),
                           [toast](const Toast& t) { return t.widget == toast; });
    if (it == toasts_.end()) return;
    if (it->timer) timers_->cancel_timer(it->timer);
    if (it->widget) {
        it->widget->hide();
        it->widget->deleteLater();
        layout()->removeWidget(it->widget);
    }
    toasts_.erase(it);
    place();
}

}  // namespace orvane::app
