#pragma once

// The neighbours of the root view that live in other parts of the program, each behind a
// small interface. Until a neighbour is built its null implementation stands in: it does
// nothing and reports nothing, so the shell runs without it.
//
// UI thread only, like the root view that calls them.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/app/snapshot.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/terminal/terminal.hpp"
#include "orvane/ui/clock.hpp"

class QWidget;

namespace orvane::app {

class Orvane;
namespace feedback {
struct Environment;
}
namespace settings {
class SourceChooser;
}
namespace update_gate {
struct Environment;
class UpdateDialogs;
}  // namespace update_gate

// The listing jobs of the panels: loads, stat passes, directory sizes, container opens,
// entry decorations and the UI facets' other calls, each reporting back through the root
// view's outcome closures.
class ListingJobs {
  public:
    virtual ~ListingJobs() = default;
    // Starts whatever listing work either side has pending.
    virtual void spawn_listing_work(Orvane& root) = 0;
    virtual void spawn_entry_decorations(Orvane& root, bool side, std::uint64_t generation) = 0;
    virtual void spawn_listing_stat(Orvane& root, bool side, std::uint64_t generation) = 0;
    virtual void spawn_dir_size_scans(Orvane& root, bool side) = 0;
    // The stale chrome of either side and the plug-in actions and dialog events waiting.
    virtual void spawn_ui_plugin_calls(Orvane&) {}
};

// The integrated terminal as the root view sees it.
class TerminalView {
  public:
    virtual ~TerminalView() = default;
    // The widget of the terminal area; null while there is none.
    virtual QWidget* widget() = 0;
    // Refreshes every session's foreground name; true when one changed.
    virtual bool refresh_foreground_names() = 0;
    // Polls the working directory of every session but the active one.
    virtual void poll_inactive_cwds() = 0;
    // The active session follows the panel; gives a directory (raw bytes) for the panel to
    // follow, or none.
    virtual std::optional<std::string> follow_panel_dir(std::string_view scheme,
                                                        std::string_view directory,
                                                        bool listing_tab) = 0;
    // Where new sessions start.
    virtual void set_spawn_cwd(std::optional<std::string> directory) = 0;
    virtual void set_at_bottom_edge(bool at_bottom) = 0;
    // The integrated-terminal settings as stored; the pane keeps its three flags.
    virtual void set_settings(const core::IntegratedTerminalSettings&) {}
    // Listeners of the pane's events (hotkey not passed, all sessions closed).
    virtual void subscribe(std::function<void(terminal::TerminalEvent)>) {}
    // A session in the spawn directory when there is none (showing the pane).
    virtual void ensure_session() {}
    // The pane's texts in the current language, after a switch; cheap when they are.
    virtual void retranslate() {}
};

// The Dock tile's progress, shown for a snapshot.
class DockTile {
  public:
    virtual ~DockTile() = default;
    virtual void show_progress(const core::app::AppSnapshot& snapshot) = 0;
};

// The progress samples of the transfer texts, fed once per poll tick.
class TransferProgress {
  public:
    virtual ~TransferProgress() = default;
    virtual void feed(const core::app::AppSnapshot& snapshot, ui::Instant now) = 0;
};

// The plug-in dialog's host: the events the root view sends it, and the sync pass that
// shows the state's dialog (plugin_ui/plugin_dialog.hpp).
class PluginDialogs {
  public:
    virtual ~PluginDialogs() = default;
    virtual void send_event(Orvane& root, std::uint8_t kind, std::string_view element_id) = 0;
    // `overlay_duty`: the agreement gate and the update dialog left the pass's overlay
    // duties to the transfer and plug-in dialogs.
    virtual void sync(Orvane&, const core::app::AppSnapshot&, bool /*overlay_duty*/) {}
};

// The plug-in runtime as the settings window reaches it. Each call answers with nothing or
// the runtime's error text; the root view reports the error.
class PluginRuntimeControl {
  public:
    virtual ~PluginRuntimeControl() = default;
    // "unknown plugin id {}", "plugin {} requires grant approval".
    virtual std::optional<std::string> set_plugin_enabled(Orvane& root, std::string_view id,
                                                          bool enabled) = 0;
    // "unknown plugin id {}", "plugin {} is not a WASM plugin", "no WASM state for plugin {}".
    virtual std::optional<std::string> approve_plugin_grants(Orvane& root,
                                                             std::string_view id) = 0;
    // Finds the WebAssembly plug-ins again and updates the catalog.
    virtual void rescan_user_plugins(Orvane& root) = 0;
};

// Where the settings savers run. Jobs run one after another in the order they were given,
// off the UI thread (the inline writer runs them at once, for tests); `done` runs on the
// UI thread afterwards while its receiver lives.
class SettingsWriter {
  public:
    virtual ~SettingsWriter() = default;
    virtual void write(std::function<void()> job, QPointer<QObject> receiver = nullptr,
                       std::function<void()> done = {}) = 0;
    // Blocks until every job given so far has run (their `done` may still be queued).
    virtual void wait_idle() = 0;
};
// Runs each job on the calling thread, then its `done`.
std::shared_ptr<SettingsWriter> inline_settings_writer();
// One worker thread; its destruction runs what is still queued first.
std::shared_ptr<SettingsWriter> background_settings_writer();

// Crash reporting and usage analytics.
class Reporting {
  public:
    virtual ~Reporting() = default;
    virtual void force_crash() = 0;
    virtual void enable_post_consent() = 0;
    virtual void session_launch_if_needed() = 0;
    // The user accepted the agreement just now: consent, its event and the launch.
    virtual void on_eula_accepted() = 0;
    virtual void set_app_active(bool active) = 0;
    virtual void focus_tick() = 0;
    virtual void on_app_quit() = 0;
};

struct Services {
    std::shared_ptr<ListingJobs> listing_jobs;
    std::shared_ptr<TerminalView> terminal;
    std::shared_ptr<DockTile> dock;
    std::shared_ptr<TransferProgress> transfer_progress;
    std::shared_ptr<PluginDialogs> plugin_dialogs;
    std::shared_ptr<Reporting> reporting;
    // Where update checks go and how they wait; the update dialog they open.
    std::shared_ptr<update_gate::Environment> update_checks;
    std::shared_ptr<update_gate::UpdateDialogs> update_dialogs;
    // Where feedback goes, the pool it is sent from and the file chooser.
    std::shared_ptr<feedback::Environment> feedback;
    // The plug-in runtime; none yet: every id is unknown.
    std::shared_ptr<PluginRuntimeControl> plugin_runtime;
    // The settings window's chooser of plug-in locations; none: the system's.
    std::shared_ptr<settings::SourceChooser> plugin_source_chooser;
    // Where settings are saved; none: inline.
    std::shared_ptr<SettingsWriter> settings_writer;
    // Whether the application is the active one, for analytics; none: Qt's state on the
    // main thread.
    std::function<bool()> app_active;

    // Every service that is not set gets its null implementation; the transfer progress
    // gets the real rate samplers, which the transfer views read.
    Services with_defaults() const;
};

}  // namespace orvane::app
