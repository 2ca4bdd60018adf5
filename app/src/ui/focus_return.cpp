/*
 * Gives the keyboard back when a popup, dialog or watched layer goes away. An application-wide
 * event filter sees each one open and records the focused widget and its window, notes deliberate
 * focus moves while it is open, and picks a target when it hides. The filter only observes and
 * lets every event through. Widgets are held by QPointer, so a destroyed one reads as null.
 */
#include "orvane/ui/focus_return.hpp"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace orvane::ui {

namespace {

// Whether the widget can hold the keyboard now, outside the popup that is going.
bool can_take_keys(const QWidget* widget, const QWidget* popup) {
    return widget && widget->isVisible() && widget->isEnabled() && widget != popup &&
           !popup->isAncestorOf(widget);
}

}  // namespace

FocusReturn& FocusReturn::instance() {
    // The watcher is a child of qApp and dies with it; the QPointer then clears itself, so a later
    // call makes a new one. The application object must exist before the first call.
    static QPointer<FocusReturn> watcher;
    if (!watcher) watcher = new FocusReturn;
    return *watcher;
}

FocusReturn::FocusReturn() : QObject(qApp) {
    qApp->installEventFilter(this);
}

void FocusReturn::watch(QWidget* layer) {
    std::erase_if(layers_, [](const QPointer<QWidget>& l) { return !l; });
    if (std::find(layers_.begin(), layers_.end(), layer) == layers_.end())
        layers_.emplace_back(layer);
}

void FocusReturn::set_fallback(QWidget* window, std::function<QWidget*()> fallback) {
    // A window has at most one fallback: setting it again replaces the old one, and entries of
    // destroyed windows go at the same time.
    std::erase_if(fallbacks_, [window](const Fallback& f) { return !f.window || f.window == window; });
    fallbacks_.push_back({window, std::move(fallback)});
}

QWidget* FocusReturn::fallback_of(const QWidget* window) const {
    for (const Fallback& f : fallbacks_)
        if (f.window && f.window == window && f.widget) return f.widget();
    return nullptr;
}

// Watched layers count even when they are plain child widgets; anything else must be a top-level
// window of a listed type.
bool FocusReturn::is_popup(const QWidget* widget) const {
    if (std::find(layers_.begin(), layers_.end(), widget) != layers_.end()) return true;
    if (!widget->isWindow()) return false;
    switch (widget->windowType()) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Drawer:
        case Qt::Popup:
        case Qt::Tool: return true;
        default: return false;  // tooltips, splash screens, foreign and sub-windows
    }
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn) {
        if (!open_.empty() && watched->isWidgetType())
            focused(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
        return false;
    }
    // Spontaneous events come from the window system, for example on minimising, and do not mean
    // the application opened or closed anything.
    if ((type != QEvent::Show && type != QEvent::Hide) || event->spontaneous() ||
        !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!is_popup(widget)) return false;
    if (type == QEvent::Show)
        opened(widget);
    else
        closed(widget);
    return false;
}

void FocusReturn::opened(QWidget* popup) {
    std::erase_if(open_, [](const Opened& o) { return !o.popup; });
    for (const Opened& o : open_)
        if (o.popup == popup) return;
    QWidget* before = QApplication::focusWidget();
    // Focus already inside the popup is no place to return to.
    if (before && (before == popup || popup->isAncestorOf(before))) before = nullptr;
    QWidget* owner = nullptr;
    if (before)
        owner = before->window();
    else if (!popup->isWindow())
        owner = popup->window();
    else if (popup->parentWidget())
        owner = popup->parentWidget()->window();
    else
        owner = QApplication::activeWindow();
    if (owner == popup) owner = nullptr;
    // With nowhere to return to, no record is kept, and closed() then does nothing for this popup.
    if (!before && !owner) return;
    open_.push_back({popup, before, owner, nullptr,
                     popup->isWindow() && popup->windowType() != Qt::Popup});
}

void FocusReturn::focused(QWidget* widget, Qt::FocusReason reason) {
    // Tab moves are Qt's own off a widget that hides; popup moves are the popups' and ours.
    const bool on_purpose = reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
                            reason != Qt::PopupFocusReason && reason != Qt::NoFocusReason;
    for (Opened& o : open_) {
        if (!o.popup) continue;
        // Focus coming back into the popup cancels an earlier move out of it, so just the latest
        // deliberate move counts.
        if (widget == o.popup || o.popup->isAncestorOf(widget))
            o.moved.clear();
        else if (on_purpose)
            o.moved = widget;
    }
}

void FocusReturn::closed(QWidget* popup) {
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [popup](const Opened& o) { return o.popup == popup; });
    if (it == open_.end()) return;
    // Copied and erased before any focus change, because setFocus sends a FocusIn through this
    // filter, which walks open_.
    const Opened o = *it;
    open_.erase(it);

    QWidget* target = nullptr;
    // A deliberate move is respected only while that widget still has the focus; otherwise the
    // widget from before is tried, then the owner window's fallback.
    if (o.moved && o.moved == QApplication::focusWidget() && can_take_keys(o.moved, popup)) {
        target = o.moved;
    } else {
        target = o.before;
        if (!can_take_keys(target, popup)) {
            // A window that is going itself takes nothing back.
            if (!o.owner || !o.owner->isVisible()) return;
            target = fallback_of(o.owner);
        }
        if (!can_take_keys(target, popup)) return;
        // The popup reason keeps focused() from taking this for a deliberate move out of another
        // popup that is still open.
        target->setFocus(Qt::PopupFocusReason);
    }
    // A closed window hands the keyboard back to the window it came from; a popup only
    // when no window has the keyboard now (the popup held it while it showed).
    QWidget* window = target->window();
    QWindow* handle = window->windowHandle();
    QWindow* focused = QGuiApplication::focusWindow();
    if (handle && focused != handle && (o.own_window || !focused || !focused->isVisible()))
        window->activateWindow();
}

}  // namespace orvane::ui
