#pragma once

// The real window for window tests: the key system with the default bindings, a main window,
// the root view over a state port, the panel views and the pool's listing jobs, built as the
// start-up builds them but with the parts each test chooses.

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/app/keys/install.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/app/window.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/qt_timer_source.hpp"
#include "support/agreement.hpp"

namespace orvane::app::test_support {

// Empties the private home and XDG folders, so no tabs or settings of an earlier test reopen.
inline void empty_profile() {
    for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        std::filesystem::remove_all(qEnvironmentVariable(folder).toStdString());
}

// What a window test holds. The window owns the root view and goes before the keys.
struct TestWindow {
    std::unique_ptr<ui::KeySystem> keys;
    std::shared_ptr<ui::QtTimerSource> timers;
    std::unique_ptr<MainWindow> window;
    Orvane* root = nullptr;

    struct Options {
        // Binds keys of its own before the default table, as the start-up does for panes.
        std::function<void(ui::KeySystem&)> before_bindings;
        // Sets more of the root view's init (services) once the window exists.
        std::function<void(OrvaneInit&)> more_init;
        // Leaves the user agreement unaccepted, so the agreement gate comes first; otherwise
        // it is accepted in the profile before the root view reads it.
        bool agreement_pending = false;
    };

    void build(std::unique_ptr<StatePort> state) { build(std::move(state), Options()); }
    void build(std::unique_ptr<StatePort> state, const Options& options) {
        if (!options.agreement_pending) (void)accept_agreement();
        keys = std::make_unique<ui::KeySystem>();
        if (options.before_bindings) options.before_bindings(*keys);
        keymap::InstalledPairs installed;
        keys::install_key_bindings(keys->bindings(), installed);
        timers = std::make_shared<ui::QtTimerSource>();
        window = std::make_unique<MainWindow>(keys.get(), timers);
        OrvaneInit init;
        init.state = std::move(state);
        init.window = window.get();
        init.keys = keys.get();
        init.installed_keys = std::move(installed);
        init.timers = timers;
        init.services.listing_jobs = panel::make_listing_jobs(panel::qt_job_executor());
        auto hub = std::make_shared<panel::PanelListsHub>();
        init.lists = hub;
        init.services.update_checks = quiet_update_checks();
        if (options.more_init) options.more_init(init);
        root = new Orvane(std::move(init));
        window->set_content(root);
        panel::install_panel_views(*root, hub.get());
    }

    // Sizes, shows and activates the window, as the user sees it opened.
    ::testing::AssertionResult show(int width = 1200, int height = 760) {
        window->resize(width, height);
        window->show();
        window->activateWindow();
        root->after_window_opened();
        if (!QTest::qWaitForWindowActive(window.get()))
            return ::testing::AssertionFailure() << "the window never became active";
        return ::testing::AssertionSuccess();
    }

    void close() {
        window.reset();
        keys.reset();
        root = nullptr;
    }
    ~TestWindow() { close(); }
};

}  // namespace orvane::app::test_support
