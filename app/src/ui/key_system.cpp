#include "orvane/ui/key_system.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "orvane/ui/key_event.hpp"

namespace orvane::ui {

KeySystem::KeySystem() : text_editing_(std::make_shared<KeyNode>()) {
    text_editing_->set_claims(kClaimTextEditing);
    qApp->installEventFilter(this);
}

KeySystem::~KeySystem() {
    if (qApp) qApp->removeEventFilter(this);
}

KeyNode& KeySystem::node(QWidget* widget) {
    auto [it, inserted] = nodes_.try_emplace(widget);
    if (inserted) {
        it->second = std::make_shared<KeyNode>();
        connect(widget, &QObject::destroyed, this, [this, widget] {
            if (auto found = nodes_.find(widget); found != nodes_.end()) {
                found->second->clear_listeners();
                nodes_.erase(found);
            }
        });
    }
    return *it->second;
}

void KeySystem::set_key_context(QWidget* widget, std::string context) {
    node(widget).set_context(std::move(context));
}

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
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget))
        path.push_back(text_editing_);
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (auto it = nodes_.find(w); it != nodes_.end()) path.push_back(it->second);
    return path;
}

QWidget* KeySystem::focus_target() const {
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    return QApplication::activeWindow();
}

bool KeySystem::is_action_available(ActionId action) const {
    return ui::is_action_available(path_for(focus_target()), action);
}

bool KeySystem::dispatch_action(ActionId action) {
    return offer_action(path_for(focus_target()), action);
}

bool KeySystem::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    // A key event that the focused widget ignored travels on to its parents; it was
    // routed when the focused widget got it.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (widget != focus_target()) return false;
    auto* key_event = static_cast<QKeyEvent*>(event);
    const auto keystroke = keystroke_from_event(*key_event);
    if (!keystroke) return false;
    const KeyPath path = path_for(widget);
    if (type == QEvent::ShortcutOverride) {
        if (candidate_actions(bindings_, path, *keystroke).empty()) return false;
        // Ours: the key press comes next, untouched by shortcuts and widget overrides.
        key_event->accept();
        return true;
    }
    if (!dispatch_keystroke(bindings_, path, *keystroke)) return false;
    key_event->accept();
    return true;
}

}  // namespace orvane::ui
