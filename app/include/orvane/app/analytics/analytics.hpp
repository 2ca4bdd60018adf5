#pragma once

// The window's analytics hooks over the process's analytics client: consent and the launch
// at start, the active state, the 60-second focus tick and the flush when the main window
// closes. The client itself lives in the backend library; here it sits behind a small port
// so that tests can record what reaches it.
//
// UI thread only, except app_is_active, which any thread may ask.

#include <functional>
#include <memory>

#include "orvane/app/services.hpp"

namespace orvane::backend {
class AnalyticsClient;
}

namespace orvane::app::analytics {

// Whether this application is the active one: Qt's application state, asked on the main
// thread; any other thread gets false.
bool app_is_active();

// Starts the process's analytics client; runs before the application object exists, and
// a failure is dropped (the client then sends nothing).
void init_client();

// The calls the window makes of the analytics client.
class AnalyticsPort {
  public:
    virtual ~AnalyticsPort() = default;
    virtual void enable_post_consent() = 0;
    virtual void session_launch_if_needed() = 0;
    virtual void on_eula_accepted() = 0;
    virtual void set_app_active(bool active) = 0;
    virtual void focus_tick() = 0;
    // The last flush, bounded by the client's short request time-out.
    virtual void shutdown() = 0;
};

// The port over a client that outlives it (the process's one by default).
std::shared_ptr<AnalyticsPort> client_port(backend::AnalyticsClient& client);
std::shared_ptr<AnalyticsPort> process_client_port();

// Reporting over the analytics port. Crash reporting is not here: force_crash does nothing.
class AnalyticsReporting final : public Reporting {
  public:
    explicit AnalyticsReporting(std::shared_ptr<AnalyticsPort> port,
                                std::function<bool()> active = app_is_active);

    void force_crash() override {}
    void enable_post_consent() override { port_->enable_post_consent(); }
    void session_launch_if_needed() override { port_->session_launch_if_needed(); }
    void on_eula_accepted() override { port_->on_eula_accepted(); }
    void set_app_active(bool active) override { port_->set_app_active(active); }
    void focus_tick() override { port_->focus_tick(); }
    // The active state as it is now, then the last flush.
    void on_app_quit() override;

  private:
    std::shared_ptr<AnalyticsPort> port_;
    std::function<bool()> active_;
};

}  // namespace orvane::app::analytics
