#pragma once

// The launcher entry of the desktop's dock or task bar: the progress goes out as the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, for the app URI
// "application://orvane.desktop", with the properties "progress" and "progress-visible".
// Without a session bus nothing is sent and nothing fails.
//
// UI thread only (the thread that owns the bus connection).

#include <QDBusConnection>
#include <QString>
#include <optional>

#include "orvane/platform/progress_sink.hpp"

namespace orvane::platform {

inline constexpr const char* kLauncherAppUri = "application://orvane.desktop";
inline constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherPath = "/com/canonical/unity/launcherentry/orvane";

class LauncherEntrySink final : public ProgressSink {
  public:
    // On the process's session bus, reached at the first draw.
    LauncherEntrySink() = default;
    explicit LauncherEntrySink(QDBusConnection connection);

    // Determinate sends the fraction; Indeterminate stays visible with the spinner's sweep;
    // no progress hides it.
    void draw(const ProgressFrame& frame) override;

  private:
    std::optional<QDBusConnection> connection_;
};

}  // namespace orvane::platform
