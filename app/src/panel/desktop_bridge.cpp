/*
 * Lets the panel hand files over to the desktop: lists and starts other applications through GIO,
 * and asks the file manager over D-Bus to reveal a file or show its properties. Both D-Bus
 * requests go through one private helper that sends the message, returns at once and runs a
 * fallback when the call fails. Users see just the DesktopServices interface, created by the
 * factory at the end.
 */
#include "orvane/app/panel/desktop_bridge.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCoreApplication>

namespace orvane::app::panel {

namespace {

// Serves both as bus name and as interface name in the call below.
constexpr auto kService = "org.freedesktop.FileManager1";
constexpr auto kPath = "/org/freedesktop/FileManager1";

class DesktopBridge final : public platform::DesktopServices {
  public:
    DesktopBridge(QDBusConnection bus, std::shared_ptr<platform::Opener> opener)
        : bus_(std::move(bus)), opener_(std::move(opener)) {}

    std::vector<platform::OpenWithApp> open_with_applications(
        const std::filesystem::path& file) override {
        return platform::gio_open_with_applications(file);
    }
    void open_with_app(const std::filesystem::path& file,
                       const std::filesystem::path& app) override {
        platform::gio_open_with_app(file, app);
    }
    void reveal(const std::filesystem::path& file) override {
        // The fallback may run after this object is gone, so it holds its own reference to the
        // opener and a copy of the folder instead of capturing this.
        std::shared_ptr<platform::Opener> opener = opener_;
        call("ShowItems", file, [opener, folder = file.parent_path()] {
            if (opener) opener->open_paths(folder);
        });
    }
    void show_properties(const std::filesystem::path& file,
                         std::function<void()> unanswered) override {
        call("ShowItemProperties", file, std::move(unanswered));
    }

  private:
    // Sends the call without waiting for it; `failed` runs on the UI thread when nothing
    // answered it.
    void call(const char* method, const std::filesystem::path& file,
              std::function<void()> failed) {
        const std::optional<std::string> uri = platform::file_uri_for_path(file);
        if (!uri) return;
        // Without a connection the fallback runs right here, before call returns. It is invoked
        // unchecked, so it must hold a callable.
        if (!bus_.isConnected()) return failed();
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(kService), QString::fromLatin1(kPath),
            QString::fromLatin1(kService), QString::fromLatin1(method));
        // Both methods take a list of URIs and a startup id, so the second argument has to be sent
        // too.
        message << QStringList{QString::fromStdString(*uri)} << QString();
        // Parented to the application, not to the bridge, so a pending reply outlives the bridge.
        auto* watcher =
            new QDBusPendingCallWatcher(bus_.asyncCall(message), QCoreApplication::instance());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [failed = std::move(failed)](QDBusPendingCallWatcher* w) {
                             if (w->isError()) failed();
                             // Deferred, because the watcher is still emitting its own signal.
                             w->deleteLater();
                         });
    }

    QDBusConnection bus_;
    std::shared_ptr<platform::Opener> opener_;
};

}  // namespace

std::shared_ptr<platform::DesktopServices> desktop_bridge(QDBusConnection bus,
                                                          std::shared_ptr<platform::Opener> opener) {
    return std::make_shared<DesktopBridge>(std::move(bus), std::move(opener));
}

}  // namespace orvane::app::panel
