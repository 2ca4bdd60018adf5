#pragma once

// The thumbnail service over QtDBus.

#include <memory>

#include "orvane/platform/thumbnailer.hpp"

namespace orvane::app::previews {

// The session bus's thumbnail service; never available without a session bus.
std::shared_ptr<platform::Thumbnailer> dbus_thumbnailer();

}  // namespace orvane::app::previews
