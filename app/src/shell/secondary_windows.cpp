// The settings and key-map windows: top-level windows of their own, each with a dialog
// and a notification layer over its content, as the main window has, closed by Escape and
// Ctrl+W. The root view keeps a QPointer to each, so a closed (deleted) window is
// forgotten by itself.

#include <QPointer>
#include <QTimer>
#include <array>

#include "orvane/app/keymap/window.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/settings/settings_host.hpp"
#include "orvane/app/window.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app {

namespace {

constexpr QSize kSecondarySize(800, 600);
constexpr const char* kWindowContext = "SecondaryWindow";

void bring_to_front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

// Escape closes the window as it closes a dialog, Ctrl+W as it closes a tab; a dialog or
// popup inside the window takes them first. The keys are bound once per key system, in a
// context that only these windows declare.
void close_by_keys(ui::KeySystem& keys, MainWindow* window) {
    const ui::Keystroke escape = *ui::Keystroke::parse("escape");
    if (!keys.bindings().lookup(kWindowContext, escape)) {
        const std::array bindings = {
            ui::KeyBinding{escape, ui::ActionId::Cancel, kWindowContext},
            ui::KeyBinding{*ui::Keystroke::parse("cmd-w"), ui::ActionId::CloseTab, kWindowContext},
        };
        keys.bind_keys(bindings);
    }
    keys.set_key_context(window, kWindowContext);
    QPointer<MainWindow> held(window);
    const auto close = [held] {
        if (held) held->close();
        return ui::ActionResult::Handled;
    };
    keys.on_action(window, ui::ActionId::Cancel, close);
    keys.on_action(window, ui::ActionId::CloseTab, close);
}

}  // namespace

MainWindow* Orvane::build_secondary_window(const char* id, QString title,
                                           const WindowContent& content) {
    auto* window = new MainWindow(keys_, timers_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QString::fromLatin1(id));
    window->setWindowTitle(title);
    window->set_content(content(*this, *window));
    window->place_centred(kSecondarySize);
    if (keys_) close_by_keys(*keys_, window);
    bring_to_front(window);
    return window;
}

void Orvane::activate_settings_window() {
    if (settings_window_) {
        bring_to_front(settings_window_);
        return;
    }
    // Opened after the current event, never inside the one that asked.
    QTimer::singleShot(0, this, [this] { open_settings_window(); });
}

void Orvane::open_settings_window() {
    if (settings_window_) return;
    settings_window_ = build_secondary_window(
        "settings-window", QString::fromStdString(i18n::messages::settings_window_title()),
        [](Orvane& root, MainWindow& window) { return settings::make_settings_host(root, window); });
}

void Orvane::activate_keymap_window() {
    if (keymap_window_) {
        bring_to_front(keymap_window_);
        return;
    }
    QTimer::singleShot(0, this, [this] { open_keymap_window(); });
}

void Orvane::open_keymap_window() {
    if (keymap_window_) return;
    const WindowContent editor = [](Orvane& root, MainWindow& window) {
        return keymap::make_keymap_window(root, window);
    };
    keymap_window_ = build_secondary_window(
        "keymap-window", QString::fromStdString(i18n::messages::keymap_window_title()),
        keymap_content_ ? keymap_content_ : editor);
}

}  // namespace orvane::app
