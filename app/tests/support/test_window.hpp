#pragma once

// The real window for window tests, in one of two ways: built from the parts each test
// chooses (the key system, a main window, the root view over a state port, the panel views
// and the pool's listing jobs, as the start-up builds them), or brought up by the program's
// own start-up on manual time. Either way the test drives it through the same helpers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/ui/clock.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/qt_timer_source.hpp"
#include "support/agreement.hpp"

namespace orvane::app::test_support {

// Empties the private home and XDG folders, so no tabs or settings of an earlier test reopen.
inline void empty_profile() {
    for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        std::filesystem::remove_all(qEnvironmentVariable(folder).toStdString());
}

// A home of the test's own (with data/ and config/ as the XDG folders), from construction
// until destruction; the earlier folders come back afterwards.
class PrivateHome {
  public:
    PrivateHome() {
        for (const char* name : kVariables) {
            const char* value = ::getenv(name);
            earlier_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        if (!dir_.isValid()) return;
        path_ = std::filesystem::path(dir_.path().toStdString());
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
    }
    ~PrivateHome() {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (earlier_[i])
                ::setenv(kVariables[i], earlier_[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    bool valid() const { return dir_.isValid(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    static constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    QTemporaryDir dir_;
    std::filesystem::path path_;
    std::vector<std::optional<std::string>> earlier_;
};

// What a window test holds. The window owns the root view and goes before the keys; a
// started window's shell goes last.
struct TestWindow {
    std::unique_ptr<ui::KeySystem> keys;
    std::shared_ptr<ui::TimerSource> timers;
    std::unique_ptr<MainWindow> window;
    Orvane* root = nullptr;
    // Set by `start`: the clock and timers of the poll loop, which move only on `tick`.
    std::shared_ptr<ui::ManualTime> time;

    // Which key bindings a built window gets.
    enum class Keys {
        // The default table as keymap.json changes it, as the start-up installs it last.
        Keymap,
        // The default table alone, without keymap.json.
        DefaultTable,
    };

    struct Options {
        Keys keys = Keys::Keymap;
        // Binds keys of its own before the default table, as the start-up does for panes.
        std::function<void(ui::KeySystem&)> before_bindings;
        // Sets more of the root view's init (services) once the window exists.
        std::function<void(OrvaneInit&)> more_init;
        // Sets more of a started window's services before the start-up fills in the rest.
        std::function<void(Services&)> more_services;
        // Leaves the user agreement unaccepted, so the agreement gate comes first; otherwise
        // it is accepted in the profile before the root view reads it.
        bool agreement_pending = false;
        // `show` activates the window and waits until it is active; otherwise it waits only
        // until the window is exposed.
        bool activate = true;
        // After a key, `press` runs the queued events with the root view's passes (`settle`);
        // otherwise only the root view's pass, so a test sees where Qt's focus went first.
        bool settle_after_keys = false;
        // A started window's `tick`: the real pause that lets the workers and the listing
        // jobs run, then the step of manual time; `wait_until` gives up after `ticks`.
        std::chrono::milliseconds pause{1};
        std::chrono::milliseconds step{50};
        int ticks = 3000;
    };

    // ---- Bringing the window up

    void build(std::unique_ptr<StatePort> state) { build(std::move(state), Options()); }
    void build(std::unique_ptr<StatePort> state, const Options& options) {
        options_ = options;
        if (!options.agreement_pending) (void)accept_agreement();
        keys = std::make_unique<ui::KeySystem>();
        if (options.before_bindings) options.before_bindings(*keys);
        keymap::InstalledPairs installed;
        if (options.keys == Keys::Keymap)
            keys::install_key_bindings(keys->bindings(), installed);
        else
            keys->bind_keys(keys::default_ui_key_bindings());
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

    // Sizes, shows and (unless told otherwise) activates the window, as the user sees it
    // opened.
    ::testing::AssertionResult show(int width = 1200, int height = 760) {
        window->resize(width, height);
        window->show();
        if (options_.activate) window->activateWindow();
        root->after_window_opened();
        if (options_.activate && !QTest::qWaitForWindowActive(window.get()))
            return ::testing::AssertionFailure() << "the window never became active";
        if (!options_.activate && !QTest::qWaitForWindowExposed(window.get()))
            return ::testing::AssertionFailure() << "the window was never exposed";
        return ::testing::AssertionSuccess();
    }

    // The program's start-up over the profile in HOME, on manual time, with the listing jobs
    // on Qt's pool and update checks that reach no server; the window is shown and settled.
    ::testing::AssertionResult start() { return start(Options()); }
    ::testing::AssertionResult start(const Options& options) {
        options_ = options;
        if (!options.agreement_pending && !accept_agreement())
            return ::testing::AssertionFailure() << "settings.json could not be written";
        time = std::make_shared<ui::ManualTime>(ui::Instant{} + std::chrono::seconds(1000));
        startup::StartOptions start;
        start.clock = time;
        start.timers = time;
        start.services.listing_jobs = panel::make_listing_jobs(panel::qt_job_executor());
        start.services.update_checks = quiet_update_checks();
        if (options.more_services) options.more_services(start.services);
        shell_ = startup::start_app(*qApp, std::move(start));
        keys = std::move(shell_->keys);
        timers = shell_->timers;
        window = std::move(shell_->window);
        root = shell_->root;
        if (!QTest::qWaitForWindowExposed(window.get()))
            return ::testing::AssertionFailure() << "the window was never exposed";
        settle();
        return ::testing::AssertionSuccess();
    }

    void close() {
        window.reset();
        keys.reset();
        shell_.reset();
        root = nullptr;
    }
    ~TestWindow() { close(); }

    // ---- Driving it

    core::app::AppState& state() const { return *root->state().state(); }

    template <class W = QWidget>
    W* find(const QString& name) const {
        return window->findChild<W*>(name);
    }

    // The events Qt has queued, each followed by the root view's pending sync.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            root->flush_sync();
        }
    }

    // Sends the key where a keyboard's goes: to an open popup, else to the focused widget.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::activePopupWidget();
        if (target && target->focusWidget()) target = target->focusWidget();
        if (!target) target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "no widget has the focus";
        QTest::keyClick(target, key, modifiers);
        if (options_.settle_after_keys)
            settle();
        else
            root->flush_sync();
    }

    // The cursor of the side's panel on the row of that name.
    void put_cursor_on(std::string_view name, bool side = false) {
        for (std::size_t i = 0;; ++i) {
            const auto info = state().entry_info(side, i);
            ASSERT_TRUE(info) << "no row " << name;
            if (info->name == name) {
                root->dispatch(core::app::cmd::SelectEntry{i, 0, side});
                root->flush_sync();
                return;
            }
        }
    }

    // The window as drawn, into screenshots/ in the build folder.
    void screenshot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        QCoreApplication::processEvents();  // pending layout requests
        const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name;
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }

    // ---- A started window's time

    // A short real pause for the workers, then one step of the poll loop's time.
    void tick() {
        std::this_thread::sleep_for(options_.pause);
        time->advance(options_.step);
        settle();
    }

    // Ticks until the condition holds; false when it still does not after the budget.
    template <class Pred>
    bool wait_until(Pred done) {
        for (int i = 0; i < options_.ticks; ++i) {
            if (done()) return true;
            tick();
        }
        return done();
    }

    // The side's panel on the folder, its listing loaded.
    void navigate(const std::filesystem::path& dir, bool side) {
        root->dispatch(core::app::cmd::NavigateTo{dir.string(), side});
        ASSERT_TRUE(wait_until([&] {
            const auto& panel = side ? state().right : state().left;
            return panel.path.str() == dir.string() && !root->state().listing_loading(side);
        })) << dir;
    }

  private:
    Options options_;
    std::unique_ptr<startup::Shell> shell_;
};

}  // namespace orvane::app::test_support
