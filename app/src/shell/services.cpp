#include "orvane/app/services.hpp"

#include "orvane/app/analytics/analytics.hpp"
#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/app/dialogs/update_dialog.hpp"
#include "orvane/app/feedback/feedback.hpp"
#include "orvane/app/plugin_ui/plugin_dialog.hpp"
#include "orvane/app/settings/settings_host.hpp"
#include "orvane/app/update_gate/update_gate.hpp"

namespace orvane::app {

namespace {

// Starts no work, so a listing that waits for one of these jobs gets no result from it.
class NullListingJobs final : public ListingJobs {
  public:
    void spawn_listing_work(Orvane&) override {}
    void spawn_entry_decorations(Orvane&, bool, std::uint64_t) override {}
    void spawn_listing_stat(Orvane&, bool, std::uint64_t) override {}
    void spawn_dir_size_scans(Orvane&, bool) override {}
};

class NullTerminal final : public TerminalView {
  public:
    // There is no pane to place, so whoever asks for the widget must accept null.
    QWidget* widget() override { return nullptr; }
    bool refresh_foreground_names() override { return false; }
    void poll_inactive_cwds() override {}
    std::optional<std::string> follow_panel_dir(std::string_view, std::string_view,
                                                bool) override {
        return std::nullopt;
    }
    void set_spawn_cwd(std::optional<std::string>) override {}
    void set_at_bottom_edge(bool) override {}
};

class NullDock final : public DockTile {
  public:
    void show_progress(const core::app::AppSnapshot&) override {}
};

class NullReporting final : public Reporting {
  public:
    void force_crash() override {}
    void enable_post_consent() override {}
    void session_launch_if_needed() override {}
    void on_eula_accepted() override {}
    void set_app_active(bool) override {}
    void focus_tick() override {}
    void on_app_quit() override {}
};

// No plug-in runtime yet: the catalog's entries are known to nothing that could run them.
class NullPluginRuntime final : public PluginRuntimeControl {
  public:
    // A returned text is the failure; no value would mean success. Disabling fails like enabling:
    // for the id "demo" the root view prints "plugin enable failed: unknown plugin id demo".
    std::optional<std::string> set_plugin_enabled(Orvane&, std::string_view id, bool) override {
        return "unknown plugin id " + std::string(id);
    }
    std::optional<std::string> approve_plugin_grants(Orvane&, std::string_view id) override {
        return "unknown plugin id " + std::string(id);
    }
    void rescan_user_plugins(Orvane&) override {}
};

}  // namespace

Services Services::with_defaults() const {
    // Services held by pointer are shared with the source set, which itself stays unchanged. A
    // null test on the result no longer tells what the caller gave, so start_app tests its own
    // options for that.
    Services s = *this;
    if (!s.listing_jobs) s.listing_jobs = std::make_shared<NullListingJobs>();
    if (!s.terminal) s.terminal = std::make_shared<NullTerminal>();
    if (!s.dock) s.dock = std::make_shared<NullDock>();
    // The rate samplers themselves: the transfer views read them.
    if (!s.transfer_progress) s.transfer_progress = std::make_shared<dialogs::RateSamplerStore>();
    if (!s.plugin_dialogs) s.plugin_dialogs = std::make_shared<plugin_ui::PluginDialogService>();
    if (!s.reporting) s.reporting = std::make_shared<NullReporting>();
    if (!s.update_checks) s.update_checks = update_gate::default_environment();
    if (!s.feedback) s.feedback = feedback::default_environment();
    if (!s.app_active) s.app_active = analytics::app_is_active;
    if (!s.update_dialogs) s.update_dialogs = dialogs::update::make_update_dialogs();
    if (!s.plugin_runtime) s.plugin_runtime = std::make_shared<NullPluginRuntime>();
    if (!s.plugin_source_chooser) s.plugin_source_chooser = settings::dialog_source_chooser();
    // This fallback saves within write, on the calling thread; start_app puts in the background
    // writer beforehand.
    if (!s.settings_writer) s.settings_writer = inline_settings_writer();
    return s;
}

}  // namespace orvane::app
