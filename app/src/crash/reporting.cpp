/*
 * Puts a wrapper around a Reporting object so that a forced crash panics in this process, while
 * the other calls pass unchanged to the wrapped object.
 */
#include "orvane/app/crash/reporting.hpp"

#include "orvane/app/crash/sentry.hpp"

namespace orvane::app::sentry {

namespace {

class CrashReporting final : public Reporting {
  public:
    explicit CrashReporting(std::shared_ptr<Reporting> analytics) : analytics_(std::move(analytics)) {}

    void force_crash() override { panic(kForceCrashMessage); }
    void enable_post_consent() override { analytics_->enable_post_consent(); }
    void session_launch_if_needed() override { analytics_->session_launch_if_needed(); }
    void on_eula_accepted() override { analytics_->on_eula_accepted(); }
    void set_app_active(bool active) override { analytics_->set_app_active(active); }
    void focus_tick() override { analytics_->focus_tick(); }
    void on_app_quit() override { analytics_->on_app_quit(); }

  private:
    // The forwarding calls dereference this, so with_force_crash must be given a non-null pointer.
    // Shared ownership keeps the wrapped object alive as long as the wrapper.
    std::shared_ptr<Reporting> analytics_;
};

}  // namespace

std::shared_ptr<Reporting> with_force_crash(std::shared_ptr<Reporting> analytics) {
    return std::make_shared<CrashReporting>(std::move(analytics));
}

}  // namespace orvane::app::sentry
