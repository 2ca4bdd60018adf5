/*
 * Decodes the embedded PNG icon and fits it to a requested square size.
 */
#include "orvane/app/app_icon.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "orvane/app/assets.hpp"

namespace orvane::app {

QImage decode_embedded_png(std::span<const unsigned char> png) {
    if (png.empty()) return {};
    // fromRawData does not copy, so the span must stay valid until the read below is done.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()),
                                                     static_cast<qsizetype>(png.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// None when the embedded data does not decode.
std::optional<QImage> app_icon_image(int size) {
    QImage image = decode_embedded_png(assets::app_icon_png());
    if (image.isNull()) return std::nullopt;
    if (image.width() == size && image.height() == size) return image;
    // The aspect ratio is dropped to give an exact square: 200x100 asked at 64 becomes 64x64.
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace orvane::app
