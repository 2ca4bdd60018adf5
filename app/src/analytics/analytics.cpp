/*
 * Puts the backend's analytics client behind the AnalyticsPort interface and reports through it
 * when the application quits. ClientPort passes each call on unchanged, for a given client or the
 * process-wide one. AnalyticsReporting pairs a port with a test for whether the application is
 * active.
 */
#include "orvane/app/analytics/analytics.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include "orvane/backend/client.hpp"

namespace orvane::app::analytics {

namespace {

class ClientPort final : public AnalyticsPort {
  public:
    explicit ClientPort(backend::AnalyticsClient& client) : client_(client) {}
    void enable_post_consent() override { client_.enable_post_consent(); }
    void session_launch_if_needed() override { client_.session_launch_if_needed(); }
    void on_eula_accepted() override { client_.on_eula_accepted(); }
    void set_app_active(bool active) override { client_.set_app_active(active); }
    void focus_tick() override { client_.focus_tick(); }
    void shutdown() override { client_.shutdown(); }

  private:
    // Not owned: the client must outlive each shared_ptr to this port.
    backend::AnalyticsClient& client_;
};

}  // namespace

bool app_is_active() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, or off its thread, the answer is false before any GUI state
    // is read.
    if (!app || QThread::currentThread() != app->thread()) return false;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void init_client() {
    (void)backend::client::init();
}

std::shared_ptr<AnalyticsPort> client_port(backend::AnalyticsClient& client) {
    return std::make_shared<ClientPort>(client);
}

std::shared_ptr<AnalyticsPort> process_client_port() {
    return client_port(backend::client::instance());
}

// An empty `active` falls back to app_is_active, so on_app_quit can call active_ unchecked.
AnalyticsReporting::AnalyticsReporting(std::shared_ptr<AnalyticsPort> port,
                                       std::function<bool()> active)
    : port_(std::move(port)), active_(active ? std::move(active) : app_is_active) {}

void AnalyticsReporting::on_app_quit() {
    // The active state must go out before shutdown.
    port_->set_app_active(active_());
    port_->shutdown();
}

}  // namespace orvane::app::analytics
