#include "orvane/app/quit.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "orvane/app/window.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::app {

void quit_application(MainWindow* main_window) {
    QPointer<MainWindow> main(main_window);
    // Secondary windows first, so the main window's close is the last one and its observers
    // run as for a click on its close control.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == main.data() || !window->isVisible()) continue;
        window->close();
    }
    if (main) main->close();
    QCoreApplication::quit();
}

void bind_quit_key(ui::KeySystem& keys, MainWindow* main_window) {
    QPointer<MainWindow> main(main_window);
    keys.on_application_key(*ui::Keystroke::parse("cmd-q"), [main] { quit_application(main); });
}

}  // namespace orvane::app
