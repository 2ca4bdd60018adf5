#pragma once

// The key layer of the application: key contexts, keystroke claims and action listeners
// attached to widgets, the registered bindings, and a QApplication event filter that turns
// key presses into actions along the focus path (see key_dispatch.hpp for the rules).
//
// The focus path runs from the focused widget through its parents up to and including its
// window, so a dialog window has only the contexts it declares itself. While a popup is
// open, the path starts at the popup's focused widget, or at the popup, as Qt gives it the
// keys. A focused QLineEdit, QTextEdit or QPlainTextEdit is an implicit innermost element
// that claims text editing.
// Bound keys are taken at ShortcutOverride already, so no widget or shortcut eats them first;
// a key that no listener handles reaches the focused widget as an ordinary key event.
//
// UI thread only. One per application; it must outlive the widgets it knows, or be
// destroyed before the QApplication.

#include <QEvent>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/ui/action.hpp"
#include "orvane/ui/binding_table.hpp"
#include "orvane/ui/key_dispatch.hpp"

class QKeyEvent;
class QWidget;

namespace orvane::ui {

class KeySystem final : public QObject {
  public:
    // Installs the event filter on the running QApplication.
    KeySystem();
    ~KeySystem() override;
    KeySystem(const KeySystem&) = delete;
    KeySystem& operator=(const KeySystem&) = delete;

    // ---- Bindings

    KeyBindingTable& bindings() { return bindings_; }
    const KeyBindingTable& bindings() const { return bindings_; }
    // Appends after the bindings already registered.
    void bind_keys(std::span<const KeyBinding> bindings) { bindings_.bind_keys(bindings); }

    // ---- What widgets declare (forgotten when the widget is destroyed)

    // The widget's key context; an empty text removes it. May change at any time.
    void set_key_context(QWidget* widget, std::string context);
    std::string key_context(const QWidget* widget) const;
    void set_key_claims(QWidget* widget, KeyClaims claims);

    // Listeners of one widget are asked in the order they were added.
    ListenerId on_action(QWidget* widget, ActionId action, ActionHandler handler);
    void remove_listener(QWidget* widget, ListenerId id);
    void clear_listeners(QWidget* widget);

    // ---- Keys of the application as a whole

    // In any window, a keystroke that no element on the focus path binds, masks or claims,
    // and that no listener of the path handles, runs the handler: the application menu's
    // keys (Ctrl+Q quits). A later handler for the keystroke replaces the earlier one; an
    // empty one removes it.
    void on_application_key(const Keystroke& keystroke, std::function<void()> handler);

    // ---- The focused widget

    // Whether a widget on the focus path listens for the action.
    bool is_action_available(ActionId action) const;
    // Offers the action along the focus path; true when a listener handled it.
    bool dispatch_action(ActionId action);

    // The focus path of a widget, innermost first.
    KeyPath path_for(QWidget* widget) const;

    // ---- Watching one window (forgotten when the window or widget is destroyed)

    struct KeystrokeObserver {
        // Sees each key press in the window before the bindings; true takes it.
        std::function<bool(const QKeyEvent&)> on_key_press;
        // Asked at ShortcutOverride: true keeps the key from the bindings and shortcuts,
        // so that it arrives as a key press.
        std::function<bool(const QKeyEvent&)> claims;
    };
    // One observer per window; a later one replaces it, an empty one removes it.
    void observe_keystrokes(QWidget* window, KeystrokeObserver observer);
    // Runs with the modifiers held after each press or release of Shift, Ctrl, Alt or
    // Super in the window.
    void on_modifiers_changed(QWidget* window, std::function<void(const Modifiers&)> listener);
    // Runs whenever the widget loses the keyboard focus.
    void on_focus_lost(QWidget* widget, std::function<void()> listener);

    // The modifiers held now (QGuiApplication::queryKeyboardModifiers unless replaced).
    Modifiers current_modifiers() const;
    void set_modifier_source(std::function<Modifiers()> source) { modifier_source_ = std::move(source); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KeyNode& node(QWidget* widget);
    QWidget* focus_target() const;
    void forget_on_destroy(QWidget* widget);
    // True when the window's observer took or claimed the key.
    bool observe(QWidget* window, QEvent::Type type, const QKeyEvent& event);

    // The handler of the keystroke when the path leaves it to the application, else empty.
    std::function<void()> application_key(const KeyPath& path, const Keystroke& keystroke) const;

    KeyBindingTable bindings_;
    std::map<Keystroke, std::function<void()>> application_keys_;
    std::unordered_map<const QWidget*, std::shared_ptr<KeyNode>> nodes_;
    std::shared_ptr<KeyNode> text_editing_;

    struct Watch {
        KeystrokeObserver keystrokes;
        std::function<void(const Modifiers&)> modifiers;
        std::function<void()> focus_lost;
    };
    Watch& watch(QWidget* widget);
    std::unordered_map<const QWidget*, Watch> watches_;
    std::function<Modifiers()> modifier_source_;
};

}  // namespace orvane::ui
