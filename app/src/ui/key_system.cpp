/*
 * Routes key events for the whole application through one event filter. A key sent to the focus
 * target goes first to the observer of its window, then to the actions bound along the path from
 * that widget up to its window, and last to the application keys. Nodes and watches are kept per
 * widget and dropped when the widget is destroyed. Qt's ShortcutOverride event is answered
 * beforehand, so that the key press arrives here instead of firing a shortcut.
 */
#include "orvane/ui/key_system.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "orvane/ui/key_event.hpp"

namespace orvane::ui {

// One node serves all of Qt's own text fields; path_for puts it in front of their path.
KeySystem::KeySystem() : text_editing_(std::make_shared<KeyNode>()) {
    text_editing_->set_claims(kClaimTextEditing);
    qApp->installEventFilter(this);
}

KeySystem::~KeySystem() {
    // The filter may outlive the application object, in which case qApp is null.
    if (qApp) qApp->removeEventFilter(this);
}

void KeySystem::forget_on_destroy(QWidget* widget) {
    // By the time destroyed is emitted the widget part is gone, so the pointer serves purely as a
    // map key. Clearing the listeners first marks them removed for a dispatch still in progress.
    connect(widget, &QObject::destroyed, this, [this, widget] {
        if (auto found = nodes_.find(widget); found != nodes_.end()) {
            found->second->clear_listeners();
            nodes_.erase(found);
        }
        watches_.erase(widget);
    });
}

KeyNode& KeySystem::node(QWidget* widget) {
    auto [it, inserted] = nodes_.try_emplace(widget);
    if (inserted) {
        it->second = std::make_shared<KeyNode>();
        // One connection cleans both maps, so it is made only when the other map does not know the
        // widget yet; watch() does the mirror check.
        if (!watches_.contains(widget)) forget_on_destroy(widget);
    }
    return *it->second;
}

KeySystem::Watch& KeySystem::watch(QWidget* widget) {
    auto [it, inserted] = watches_.try_emplace(widget);
    if (inserted && !nodes_.contains(widget)) forget_on_destroy(widget);
    return it->second;
}

// A window has one observer, so setting another replaces it.
void KeySystem::observe_keystrokes(QWidget* window, KeystrokeObserver observer) {
    watch(window).keystrokes = std::move(observer);
}

void KeySystem::on_modifiers_changed(QWidget* window,
                                     std::function<void(const Modifiers&)> listener) {
    watch(window).modifiers = std::move(listener);
}

void KeySystem::on_focus_lost(QWidget* widget, std::function<void()> listener) {
    watch(widget).focus_lost = std::move(listener);
}

Modifiers KeySystem::current_modifiers() const {
    if (modifier_source_) return modifier_source_();
    return modifiers_from_qt(QGuiApplication::queryKeyboardModifiers());
}

// An empty handler unregisters the keystroke.
void KeySystem::on_application_key(const Keystroke& keystroke, std::function<void()> handler) {
    if (handler)
        application_keys_.insert_or_assign(keystroke, std::move(handler));
    else
        application_keys_.erase(keystroke);
}

// An application key gives way to any claim or binding on the path, even a binding to NoAction.
// The handler is returned by value, so it survives being unregistered while it runs.
std::function<void()> KeySystem::application_key(const KeyPath& path,
                                                 const Keystroke& keystroke) const {
    const auto it = application_keys_.find(keystroke);
    if (it == application_keys_.end() || path_takes_keystroke(bindings_, path, keystroke))
        return {};
    return it->second;
}

void KeySystem::set_key_context(QWidget* widget, std::string context) {
    node(widget).set_context(std::move(context));
}

// Looks up without creating a node, unlike node(); an unknown widget gives an empty context.
std::string KeySystem::key_context(const QWidget* widget) const {
    auto it = nodes_.find(widget);
    return it == nodes_.end() ? std::string() : it->second->context();
}

void KeySystem::set_key_claims(QWidget* widget, KeyClaims claims) {
    node(widget).set_claims(claims);
}

ListenerId KeySystem::on_action(QWidget* widget, ActionId action, ActionHandler handler) {
    return node(widget).on_action(action, std::move(handler));
}

void KeySystem::remove_listener(QWidget* widget, ListenerId id) {
    if (auto it = nodes_.find(widget); it != nodes_.end()) it->second->remove_listener(id);
}

void KeySystem::clear_listeners(QWidget* widget) {
    if (auto it = nodes_.find(widget); it != nodes_.end()) it->second->clear_listeners();
}

KeyPath KeySystem::path_for(QWidget* widget) const {
    KeyPath path;
    if (!widget) return path;
    // The shared node goes first, so typed characters are claimed before even the field's own
    // bindings are looked at.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget))
        path.push_back(text_editing_);
    // The walk ends at the first window, so a dialog does not inherit the contexts and listeners
    // of the window that owns it.
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (auto it = nodes_.find(w); it != nodes_.end()) path.push_back(it->second);
    return path;
}

QWidget* KeySystem::focus_target() const {
    // An open popup holds the keyboard, as Qt hands it the keys.
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    return QApplication::activeWindow();
}

bool KeySystem::is_action_available(ActionId action) const {
    return ui::is_action_available(path_for(focus_target()), action);
}

bool KeySystem::dispatch_action(ActionId action) {
    return offer_action(path_for(focus_target()), action);
}

// Returns true when the window's observer takes the event. A modifier press also reaches
// on_key_press after the modifier listener has run, while releases stop here.
bool KeySystem::observe(QWidget* window, QEvent::Type type, const QKeyEvent& event) {
    auto it = watches_.find(window);
    if (it == watches_.end()) return false;
    if (ui::is_modifier_key(event.key())) {
        if (type == QEvent::ShortcutOverride) return false;
        // The event's flags already say what is held after this press or release.
        if (it->second.modifiers) {
            // Run from a copy, as the listener may replace itself through on_modifiers_changed.
            auto listener = it->second.modifiers;
            listener(modifiers_from_qt(event.modifiers()));
        }
        if (type == QEvent::KeyRelease) return false;
    }
    if (type == QEvent::KeyRelease) return false;
    const KeystrokeObserver& observer = it->second.keystrokes;
    // An override event just asks who wants the key; on_key_press waits for the press itself.
    if (type == QEvent::ShortcutOverride) return observer.claims && observer.claims(event);
    if (!observer.on_key_press) return false;
    // The observer may replace itself while it runs.
    auto on_key_press = observer.on_key_press;
    return on_key_press(event);
}

bool KeySystem::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::FocusOut) {
        if (watches_.empty() || !watched->isWidgetType()) return false;
        if (auto it = watches_.find(static_cast<QWidget*>(watched));
            it != watches_.end() && it->second.focus_lost) {
            // Copied for the same reason: the listener may change the watch it came from. The
            // focus event itself goes on to the widget.
            auto listener = it->second.focus_lost;
            listener();
        }
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
        return false;
    // A key event that the focused widget ignored travels on to its parents; it was
    // routed when the focused widget got it.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (widget != focus_target()) return false;
    auto* key_event = static_cast<QKeyEvent*>(event);
    // The observer comes before the bindings, so a key it takes reaches neither actions nor
    // application keys.
    if (!watches_.empty() && observe(widget->window(), type, *key_event)) {
        key_event->accept();
        return true;
    }
    if (type == QEvent::KeyRelease) return false;
    const auto keystroke = keystroke_from_event(*key_event);
    if (!keystroke) return false;
    const KeyPath path = path_for(widget);
    if (type == QEvent::ShortcutOverride) {
        // A candidate is a binding, not a promise that a listener will handle it. If none does,
        // and no application key applies, the key press returns false below and the widget
        // receives it as usual.
        if (candidate_actions(bindings_, path, *keystroke).empty() &&
            !application_key(path, *keystroke))
            return false;
        // Ours: the key press comes next, untouched by shortcuts and widget overrides.
        key_event->accept();
        return true;
    }
    if (dispatch_keystroke(bindings_, path, *keystroke)) {
        key_event->accept();
        return true;
    }
    // Last: it may close the window.
    const auto handler = application_key(path, *keystroke);
    if (!handler) return false;
    key_event->accept();
    handler();
    return true;
}

}  // namespace orvane::ui
