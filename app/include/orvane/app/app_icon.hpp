#pragma once

// The application's embedded icon as an image for the dialogs that show it (112 px in the
// agreement gate, 128 px in the update dialog header). UI thread only.

#include <QImage>
#include <optional>

namespace orvane::app {

// The icon decoded and, unless it already has that size, scaled smoothly to size x size;
// none when it cannot be decoded.
std::optional<QImage> app_icon_image(int size);

}  // namespace orvane::app
