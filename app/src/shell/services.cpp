#include "orvane/app/services.hpp"

#include "orvane/app/analytics/analytics.hpp"
#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/app/dialogs/update_dialog.hpp"
#include "orvane/app/feedback/feedback.hpp"
#include "orvane/app/update_gate/update_gate.hpp"

namespace orvane::app {

namespace {

class NullListingJobs final : public ListingJobs {
  public:
    void spawn_listing_work(Orvane&) override {}
    void spawn_entry_decorations(Orvane&, bool, std::uint64_t) override {}
    void spawn_listing_stat(Orvane&, bool, std::uint64_t) override {}
    void spawn_dir_size_scans(Orvane&, bool) override {}
};

class NullTerminal final : public TerminalView {
  public:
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

class NullPluginDialogs final : public PluginDialogs {
  public:
    void send_event(Orvane&, std::uint8_t, std::string_view) override {}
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

}  // namespace

Services Services::with_defaults() const {
    Services s = *this;
    if (!s.listing_jobs) s.listing_jobs = std::make_shared<NullListingJobs>();
    if (!s.terminal) s.terminal = std::make_shared<NullTerminal>();
    if (!s.dock) s.dock = std::make_shared<NullDock>();
    // The rate samplers themselves: the transfer views read them.
    if (!s.transfer_progress) s.transfer_progress = std::make_shared<dialogs::RateSamplerStore>();
    if (!s.plugin_dialogs) s.plugin_dialogs = std::make_shared<NullPluginDialogs>();
    if (!s.reporting) s.reporting = std::make_shared<NullReporting>();
    if (!s.update_checks) s.update_checks = update_gate::default_environment();
    if (!s.feedback) s.feedback = feedback::default_environment();
    if (!s.app_active) s.app_active = analytics::app_is_active;
    if (!s.update_dialogs) s.update_dialogs = dialogs::update::make_update_dialogs();
    return s;
}

}  // namespace orvane::app
