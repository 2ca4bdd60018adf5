#pragma once

// The application's embedded icon as an image for the dialogs that show it (112 px in the
// agreement gate, 128 px in the update dialog header). UI thread only.

#include <QImage>
#include <optional>
#include <span>

namespace orvane::app {

// The icon decoded and, unless it already has that size, scaled smoothly to size x size;
// none when it cannot be decoded.
std::optional<QImage> app_icon_image(int size);

// An embedded PNG decoded by Qt's own reader; a null image when it cannot be. Qt asks every
// image plug-in about a format before its built-in readers, which maps each plug-in and the
// libraries behind it (TIFF, WebP, MNG, JPEG) into a process that reads none of them.
QImage decode_embedded_png(std::span<const unsigned char> png);

}  // namespace orvane::app
