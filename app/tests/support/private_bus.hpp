#pragma once

// A message bus of the test's own: a dbus-daemon started for it and stopped with it, so a
// test neither needs nor touches the session's bus. Connections made by name are closed
// when it goes.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvane::app::test_support {

class PrivateBus {
  public:
    // Starts the daemon; false when it did not come up.
    ::testing::AssertionResult start() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted()) return ::testing::AssertionFailure() << "no dbus-daemon";
        if (!daemon_.waitForReadyRead(5000))
            return ::testing::AssertionFailure() << "dbus-daemon printed no address";
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) return ::testing::AssertionFailure() << "empty bus address";
        return ::testing::AssertionSuccess();
    }
    ~PrivateBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }

    // A connection to the bus under the name.
    QDBusConnection connect(const char* name) {
        names_ << QString::fromLatin1(name);
        return QDBusConnection::connectToBus(address_, QString::fromLatin1(name));
    }

  private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

}  // namespace orvane::app::test_support
