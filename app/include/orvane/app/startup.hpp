#pragma once

// The program's entry and the order in which it brings itself up: the application object,
// then the locale, Qt's own translation for the interface language, the theme, the key
// bindings, the mount registry, the plug-in registries, the application state, the saved
// layout, and the main window centred at the saved size with the root view inside.
//
// Main thread only: start-up asserts it before anything else.

#include <QPointer>
#include <QTranslator>
#include <functional>
#include <memory>

#include "orvane/app/plugin_runtime/plugin_runtime.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/services.hpp"
#include "orvane/app/window.hpp"
#include "orvane/ui/clock.hpp"
#include "orvane/ui/key_system.hpp"

class QApplication;

namespace orvane::app::startup {

// The mounts and the first folder's read, begun before the application object (see run).
struct EarlyStart;

struct StartOptions {
    Services services;
    // Given (and no listing jobs): the panels' first loads run as background loads, served
    // by that read, and the window does not wait for it; a read over by the window's show
    // is in its first frame. None: start-up mounts and reads itself, and the state it
    // builds holds the first listings.
    std::shared_ptr<EarlyStart> early;
    // Null: the process's steady clock and Qt's timers.
    std::shared_ptr<ui::Clock> clock;
    std::shared_ptr<ui::TimerSource> timers;
};

// What start-up built; the entry keeps it until the event loop has returned. Destroying it
// closes the window before the key layer goes.
struct Shell {
    // Qt's translation; the application owns it, and a language switch replaces it.
    QPointer<QTranslator> translator;
    std::unique_ptr<ui::KeySystem> keys;
    std::shared_ptr<ui::TimerSource> timers;
    std::unique_ptr<MainWindow> window;
    QPointer<Orvane> root;
    Services services;
    // The plug-in runtime, for the process's life.
    std::shared_ptr<plugin_runtime::PluginRuntime> plugins;

    ~Shell();
};

// Mounts the local disk and begins reading the folder the panels will open on; needs no
// application object. Stops the process as start_app does when the disk cannot be mounted.
std::shared_ptr<EarlyStart> begin_early_start();
// Waits until that read is over (for tests: a read quicker than the window).
void wait_for_early_read(EarlyStart& early);

// The start-up sequence on a running application object; the window is shown. Stops the
// process ("local file mount: …") when the local disk cannot be mounted.
std::unique_ptr<Shell> start_app(QApplication& app, StartOptions options = {});

struct RunHooks {
    // Runs after crash reporting, before the application object exists; none: the
    // analytics client's init.
    std::function<void()> init_analytics = {};
    // Runs the event loop; none: the application's exec().
    std::function<int(QApplication&)> exec = {};
    // Runs once the window is up (test programs drive it).
    std::function<void(Shell&)> after_start = {};
};

// The process entry: crash reporting first, then the analytics client, the application and
// the start-up; returns when the main window has closed (by the user, by Ctrl+Q or on
// SIGTERM, SIGINT or SIGHUP) and the event loop ended.
int run(int argc, char** argv, RunHooks hooks);
int run(int argc, char** argv, std::function<void(Shell&)> after_start = {});

}  // namespace orvane::app::startup
