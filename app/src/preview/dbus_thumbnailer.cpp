/*
 * Asks the desktop's thumbnail service over the session bus to make thumbnails and calls back when
 * one is ready. A request is queued asynchronously; the reply carries a handle, under which the
 * callback waits until the service's signal for that handle arrives.
 */
#include "dbus_thumbnailer.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <map>
#include <mutex>

namespace orvane::app::previews {

namespace {

const QString kService = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString kPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");
const QString kInterface = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");

// Receives the service's Ready signal; lives on the UI thread. Each queued request waits
// under its handle until the service names it ready.
class ReadyListener final : public QObject {
    Q_OBJECT
  public:
    explicit ReadyListener(QDBusConnection bus) : bus_(bus) {
        bus_.connect(kService, kPath, kInterface, QStringLiteral("Ready"), this,
                     SLOT(on_ready(uint, QStringList)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("Finished"), this,
                     SLOT(on_finished(uint)));
    }

    void wait(uint handle, std::function<void()> ready) { waiting_[handle] = std::move(ready); }

  public slots:
    // The URI list is ignored because a handle stands for one queued URI. The callback is taken
    // out of the map before it runs, so it may queue another request without disturbing this
    // entry.
    void on_ready(uint handle, const QStringList&) {
        const auto it = waiting_.find(handle);
        if (it == waiting_.end()) return;
        std::function<void()> ready = std::move(it->second);
        waiting_.erase(it);
        ready();
    }
    // Drops a callback that is still waiting when its request ends; it is never called in that
    // case.
    void on_finished(uint handle) { waiting_.erase(handle); }

  private:
    QDBusConnection bus_;
    std::map<uint, std::function<void()>> waiting_;
};

class DbusThumbnailer final : public platform::Thumbnailer {
  public:
    bool available() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        QDBusConnectionInterface* names = bus.interface();
        if (!names) return false;
        // A running service answers at once; otherwise it is enough that the bus can start it on
        // demand.
        if (names->isServiceRegistered(kService).value()) return true;
        return names->activatableServiceNames().value().contains(kService);
    }

    void queue(const std::string& uri, const std::string& mime_type,
               std::function<void()> ready) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        // Created on the first request, so the signal subscriptions exist before any call is sent.
        if (!listener_) listener_ = std::make_unique<ReadyListener>(bus);
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Queue"));
        // The URI and MIME lists run in parallel, one entry each here. The final 0 is the handle
        // to unqueue, meaning that no earlier request is replaced.
        call << QStringList{QString::fromStdString(uri)}
             << QStringList{QString::fromStdString(mime_type)} << QStringLiteral("large")
             << QStringLiteral("default") << uint(0);
        // The listener is the watcher's parent, so destroying it also removes calls still in
        // flight. An error reply discards the callback without calling it.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), listener_.get());
        ReadyListener* listener = listener_.get();
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener,
                         [listener, ready = std::move(ready)](QDBusPendingCallWatcher* w) mutable {
                             QDBusPendingReply<uint> reply = *w;
                             if (!reply.isError()) listener->wait(reply.value(), std::move(ready));
                             w->deleteLater();
                         });
    }

  private:
    std::unique_ptr<ReadyListener> listener_;
};

}  // namespace

std::shared_ptr<platform::Thumbnailer> dbus_thumbnailer() {
    return std::make_shared<DbusThumbnailer>();
}

}  // namespace orvane::app::previews

#include "dbus_thumbnailer.moc"
