#pragma once

// The desktop as the panels reach it: applications and launches through GIO, reveal and the
// properties window over the session bus's org.freedesktop.FileManager1. When no file
// manager answers a reveal, the file's folder opens through the opener instead; a
// properties request without one does nothing.
//
// UI thread for reveal and show_properties, which send their call and return; the GIO
// calls block and belong on the blocking pool.

#include <QDBusConnection>
#include <memory>

#include "orvane/platform/desktop_services.hpp"
#include "orvane/platform/open_paths.hpp"

namespace orvane::app::panel {

std::shared_ptr<platform::DesktopServices> desktop_bridge(QDBusConnection bus,
                                                          std::shared_ptr<platform::Opener> opener);

}  // namespace orvane::app::panel
