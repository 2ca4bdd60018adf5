#include "orvane/app/startup.hpp"

#include <QApplication>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "orvane/app/analytics/analytics.hpp"
#include "orvane/app/assets.hpp"
#include "orvane/app/crash/reporting.hpp"
#include "orvane/app/crash/sentry.hpp"
#include "orvane/app/dock_tile.hpp"
#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/drag_drop.hpp"
#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/plugins/builtin_plugins.hpp"
#include "orvane/app/plugins/runtime_control.hpp"
#include "orvane/app/preview/image_previewer.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/app/preview/text_previewers.hpp"
#include "orvane/app/quit.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/app/terminal/terminal_service.hpp"
#include "orvane/app/termination.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/translation.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/layout_store.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/platform/unicode.hpp"
#include "orvane/ui/qt_timer_source.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::app::startup {

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// The main window closed: the tabs and the layout are saved and analytics shut down. The
// tabs go first: without this, tabs opened, closed or switched since the last navigation
// would be lost at every quit.
void on_app_quit(const QPointer<Orvane>& root, Reporting& reporting) {
    if (root) {
        root->state().save_tab_sessions();
        root->save_layout();
    }
    reporting.on_app_quit();
}

using core::panel::listing_load::ListingLoadContext;
using core::panel::listing_load::ListingOutcome;

// The folder the panels open on, read on a thread of its own while the rest of the window
// comes up. It serves as many loads of that listing as it is told will ask (the second
// gets a copy that shares its rows; both panels open on the home folder); a load of another
// listing reads it itself.
class ReadAhead {
  public:
    ReadAhead(ListingLoadContext context, std::optional<int> takers)
        : path_(context.path),
          mount_(context.mount),
          show_hidden_files_(context.show_hidden_files),
          parent_row_at_root_(context.parent_row_at_root),
          name_order_descending_(context.name_order_descending),
          takers_(takers),
          thread_([this, work = std::move(context)]() mutable { read(std::move(work)); }) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() {
        set_takers(0);
        thread_.join();
    }

    bool matches(const ListingLoadContext& context) const {
        return context.path == path_ && context.mount == mount_ &&
               context.show_hidden_files == show_hidden_files_ &&
               context.parent_row_at_root == parent_row_at_root_ &&
               context.name_order_descending == name_order_descending_;
    }

    // Whether the read itself is over (a copy may still be due).
    bool read_done() {
        std::lock_guard lock(mutex_);
        return read_done_;
    }

    void wait_for_read() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return read_done_; });
    }

    // Until it is known how many loads will ask, the read keeps its outcome; none: it is
    // dropped, one: no copy is made.
    void set_takers(int takers) {
        std::lock_guard lock(mutex_);
        if (takers_) return;
        takers_ = takers;
        ready_.notify_all();
    }

    // Waits for the read when the load is the one read ahead.
    std::optional<ListingOutcome> take(const ListingLoadContext& context) {
        if (!matches(context)) return std::nullopt;
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return done_; });
        if (closed_ || taken_ == outcomes_.size()) return std::nullopt;
        return std::move(outcomes_[taken_++]);
    }

    // Serves no more loads and drops what is left.
    void close() {
        set_takers(0);
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return done_; });
        closed_ = true;
        outcomes_.clear();
    }

  private:
    void read(ListingLoadContext context) {
        ListingOutcome first = ListingLoadContext::run(std::move(context));
        int takers = 0;
        {
            std::unique_lock lock(mutex_);
            read_done_ = true;
            ready_.notify_all();
            ready_.wait(lock, [this] { return takers_.has_value(); });
            takers = *takers_;
        }
        std::vector<ListingOutcome> outcomes;
        if (takers > 1) outcomes.push_back(core::panel::copy_listing(first));
        if (takers > 0) outcomes.push_back(std::move(first));
        std::lock_guard lock(mutex_);
        outcomes_ = std::move(outcomes);
        done_ = true;
        ready_.notify_all();
    }

    const std::string path_;
    const core::panel::MountRef mount_;
    const bool show_hidden_files_;
    const bool parent_row_at_root_;
    const std::optional<bool> name_order_descending_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<int> takers_;
    bool read_done_ = false;
    bool done_ = false;
    bool closed_ = false;
    std::vector<ListingOutcome> outcomes_;
    std::size_t taken_ = 0;
    std::thread thread_;  // last: it starts once the rest is built
};

// A read over by the time the window is shown lands in the panels at once, so that the
// window's first frame shows its rows; one still running lands through the panels' jobs.
void land_finished_read(Orvane& root, ReadAhead& read) {
    if (!read.read_done()) return;
    core::app::AppState& state = *root.state().state();
    for (const bool side : {false, true}) {
        const core::panel::PanelState& panel = state.panel(side);
        // A load whose job has begun takes the read there.
        if (!panel.listing_loading ||
            root.markers(side).loading_indicator.state != IndicatorState::None)
            continue;
        const std::uint64_t generation = panel.listing_generation;
        if (std::optional<ListingOutcome> outcome = read.take(state.listing_load_context(side)))
            root.on_listing_loaded(side, generation, std::move(*outcome));
    }
}

}  // namespace

struct EarlyStart {
    std::optional<vfs::MountRegistry> mounts;
    std::shared_ptr<ReadAhead> read;
};

std::shared_ptr<EarlyStart> begin_early_start() {
    auto mounts = vfs::MountRegistry::make();
    if (!mounts) stop("local file mount: " + mounts.error().to_string());
    auto early = std::make_shared<EarlyStart>(EarlyStart{std::move(*mounts), nullptr});
    if (auto first = core::app::AppState::first_listing_load(*early->mounts))
        early->read = std::make_shared<ReadAhead>(std::move(*first), std::nullopt);
    return early;
}

void wait_for_early_read(EarlyStart& early) {
    if (early.read) early.read->wait_for_read();
}

Shell::~Shell() {
    window.reset();
    keys.reset();
}

std::unique_ptr<Shell> start_app(QApplication& app, StartOptions options) {
    if (QThread::currentThread() != app.thread()) stop("start-up must run on the main thread");
    auto shell = std::make_unique<Shell>();
    std::shared_ptr<EarlyStart> early = std::move(options.early);
    const bool begun_early = early != nullptr;
    if (!early) early = begin_early_start();
    vfs::MountRegistry mounts = std::move(*early->mounts);
    std::shared_ptr<ReadAhead> read_ahead = std::move(early->read);
    early.reset();
    // Begun early and with jobs of its own, the panels' first loads may run as later loads
    // do, on the job pool, the read ahead serving them there (see below).
    const bool may_load_in_jobs = begun_early && !options.services.listing_jobs;
    if (!options.services.listing_jobs) {
        core::panel::ListingSource first_loads;
        if (read_ahead && may_load_in_jobs)
            first_loads = [read_ahead](const ListingLoadContext& context) {
                return read_ahead->take(context);
            };
        options.services.listing_jobs =
            panel::make_listing_jobs(panel::qt_job_executor(), true, std::move(first_loads));
    }
    // Text that is not ASCII needs the case-mapping module: it is opened off the UI thread.
    panel::qt_job_executor()->run_blocking([] { platform::unicode::open_now(); });
    // The git library, whose set-up loads the TLS libraries and every certificate, is set up
    // by the first job that finds a folder that may be in a repository (always off this
    // thread), so a start outside repositories never holds it.
    // One analytics client for the process.
    if (!options.services.reporting)
        options.services.reporting =
            std::make_shared<analytics::AnalyticsReporting>(analytics::process_client_port());
    // Settings saves leave the UI thread.
    if (!options.services.settings_writer)
        options.services.settings_writer = background_settings_writer();
    std::shared_ptr<dock_tile::DockTileDriver> tile;
    if (!options.services.dock) {
        tile = dock_tile::make_dock_tile(options.clock);
        options.services.dock = tile;
    }
    shell->services = options.services.with_defaults();

    dock_tile::set_app_icon(app);

    i18n::set_locale(core::resolve_locale());
    shell->translator = install_qt_translation(i18n::locale_tag());

    theme::install_theme();

    shell->keys = std::make_unique<ui::KeySystem>();
    const auto defaults = keys::default_ui_key_bindings();
    shell->keys->bind_keys(defaults);
    terminal_pane::bind_terminal_keys(*shell->keys);
    keymap::InstalledPairs installed_keys;
    keys::install_key_bindings(shell->keys->bindings(), installed_keys);

    core::ui_plugins::UiRegistry ui_plugins;
    core::plugin_catalog::PluginCatalog plugin_catalog;
    auto checkout_runner = std::make_shared<plugins::PoolCheckoutRunner>(panel::qt_job_executor());
    plugin_runtime::RuntimeParts plugin_parts;
    plugin_parts.builtins = plugins::builtin_plugins(checkout_runner);
    plugin_parts.activate_ui = plugin_runtime::wasm_ui_activation();
    shell->plugins = plugin_runtime::PluginRuntime::make(std::move(plugin_parts));
    shell->plugins->build_plugin_catalog(mounts, ui_plugins, plugin_catalog);
    if (!options.services.plugin_runtime)
        shell->services.plugin_runtime = plugins::runtime_control(shell->plugins);

    // The read is not waited for: each listing panel starts empty and loads once the root
    // view exists, and the read ahead learns how many of them will ask for it. A read done
    // by the window's show lands then (below), so the first frame shows its rows.
    const bool loads_in_jobs = may_load_in_jobs;
    int takers = 0;
    core::panel::ListingSource state_loads;
    if (loads_in_jobs) {
        state_loads = [&](const ListingLoadContext& context) {
            if (read_ahead && read_ahead->matches(context)) ++takers;
            return std::optional<ListingOutcome>(ListingOutcome{});
        };
    } else if (read_ahead) {
        takers = 2;
        read_ahead->set_takers(takers);
        state_loads = [&](const ListingLoadContext& context) { return read_ahead->take(context); };
    }
    auto state = core::app::AppState::with_registries(std::move(mounts), std::move(ui_plugins),
                                                      std::move(plugin_catalog), state_loads);
    state_loads = nullptr;
    if (read_ahead) read_ahead->set_takers(takers);
    if (!loads_in_jobs && read_ahead) {
        // A later load of that folder reads it again.
        read_ahead->close();
        read_ahead.reset();
    }

    const core::Layout layout = core::load_layout();

    // The terminal pane: the root view places it and hands it the stored settings.
    std::shared_ptr<terminal_pane::TerminalService> terminal;
    if (!options.services.terminal) {
        terminal = terminal_pane::make_terminal_service(shell->keys.get());
        shell->services.terminal = terminal;
    }

    shell->timers = options.timers ? options.timers : std::make_shared<ui::QtTimerSource>();
    shell->window = std::make_unique<MainWindow>(shell->keys.get(), shell->timers);
    bind_quit_key(*shell->keys, shell->window.get());
    OrvaneInit init;
    init.state = std::make_unique<AppStatePort>(std::move(state));
    init.layout = layout;
    init.window = shell->window.get();
    init.keys = shell->keys.get();
    init.installed_keys = std::move(installed_keys);
    init.clock = options.clock;
    init.timers = shell->timers;
    init.services = shell->services;
    auto lists = std::make_shared<panel::PanelListsHub>();
    init.lists = lists;
    auto* root = new Orvane(std::move(init));
    // The root made every later load a background one.
    if (loads_in_jobs) {
        for (const bool side : {false, true}) {
            core::panel::PanelState& panel = root->state().state()->panel(side);
            if (panel.active_tab_is_listing()) panel.reload();
        }
    }
    if (tile) {
        QPointer<Orvane> held = root;
        tile->set_settings_source(
            [held] { return held ? held->dock_progress() : core::DockProgressSettings{}; });
    }
    checkout_runner->attach(root);

    panel::install_panel_views(*root, lists.get());
    navigation::NavigationParts parts;
    parts.terminal = terminal;
    navigation::install_navigation(*root, std::move(parts));
    previews::PreviewParts preview_parts;
    preview_parts.previewers.push_back(previews::make_text_previewer(*root));
    preview_parts.previewers.push_back(previews::make_markdown_previewer(*root));
    preview_parts.previewers.push_back(
        PreviewerEntry::element(std::make_unique<previews::ImagePreviewer>(
            previews::ImageParts{.host_notify = previews::host_notify(*root)})));
    previews::install_previews(*root, std::move(preview_parts));
    panel::drag_drop::install_drag_drop(*root);
    shell->root = root;
    shell->window->set_content(root);
    shell->window->place_centred(
        QSize(static_cast<int>(layout.size.width), static_cast<int>(layout.size.height)));

    {
        QPointer<Orvane> held = root;
        std::shared_ptr<Reporting> reporting = shell->services.reporting;
        shell->window->on_closed([held, reporting] { on_app_quit(held, *reporting); });
    }

    shell->window->show();
    if (loads_in_jobs && read_ahead) land_finished_read(*root, *read_ahead);
    read_ahead.reset();
    root->after_window_opened();
    shell->window->raise();
    shell->window->activateWindow();
    shell->services.reporting->set_app_active(shell->services.app_active());

    return shell;
}

int run(int argc, char** argv, RunHooks hooks) {
    // First, so that a failure anywhere later is reported; dropped after everything else.
    sentry::Guard crash_guard = sentry::init();
    // Before the application object; its failure is dropped.
    if (hooks.init_analytics)
        hooks.init_analytics();
    else
        analytics::init_client();
    // The first folder is read while the application object and the window come up.
    std::shared_ptr<EarlyStart> early = begin_early_start();
    int status = 0;
    {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Orvane"));
        QGuiApplication::setDesktopFileName(QStringLiteral("orvane"));
        app.setQuitOnLastWindowClosed(true);
        assets::register_source(std::make_shared<assets::EmbeddedSource>(assets::kit_source()));
        StartOptions options;
        options.early = std::move(early);
        options.services.reporting = sentry::with_force_crash(
            std::make_shared<analytics::AnalyticsReporting>(analytics::process_client_port()));
        auto shell = start_app(app, std::move(options));
        QuitOnSignals quit_on_signals(shell->window.get());
        if (hooks.after_start) hooks.after_start(*shell);
        status = hooks.exec ? hooks.exec(app) : app.exec();
    }
    return status;
}

int run(int argc, char** argv, std::function<void(Shell&)> after_start) {
    return run(argc, argv, RunHooks{.after_start = std::move(after_start)});
}

}  // namespace orvane::app::startup
