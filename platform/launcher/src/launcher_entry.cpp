/*
 * Sends each progress frame as one D-Bus signal carrying the app URI and a property map, on the
 * connection given at construction or on the session bus taken at the first draw.
 */
#include "orvane/platform/launcher_entry.hpp"

#include <QDBusMessage>
#include <QVariantMap>

namespace orvane::platform {

LauncherEntrySink::LauncherEntrySink(QDBusConnection connection)
    : connection_(std::move(connection)) {}

void LauncherEntrySink::draw(const ProgressFrame& frame) {
    if (!connection_) connection_ = QDBusConnection::sessionBus();
    // The connection object is kept even when it is not connected, so later frames stop here too
    // instead of asking for the bus again.
    if (!connection_->isConnected()) return;
    const bool visible = frame.kind != ProgressFrame::Kind::None;
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), visible ? double(frame.fraction) : 0.0);
    properties.insert(QStringLiteral("progress-visible"), visible);
    QDBusMessage message =
        QDBusMessage::createSignal(QString::fromLatin1(kLauncherPath),
                                   QString::fromLatin1(kLauncherInterface), QStringLiteral("Update"));
    message << QString::fromLatin1(kLauncherAppUri) << properties;
    connection_->send(message);
}

}  // namespace orvane::platform
