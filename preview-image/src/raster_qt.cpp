/*
 * Decodes through Qt's image reader in the format the caller names, and holds the size check and
 * float conversion declared for the raster decoders. Qt's own allocation limit is raised before
 * the first decode, and the size announced by the file is judged before pixels are read.
 */
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cmath>
#include <mutex>

#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

namespace {

// Qt's default refuses large photos well inside our limits.
void raise_qt_allocation_limit() {
    static std::once_flag once;
    // The limit is a process-wide setting counted in megabytes, so one call serves all threads.
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(static_cast<int>(kAllocationCap / (1024 * 1024)));
    });
}

}  // namespace

bool fits_allocation(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0) return true;
    // Dividing avoids overflow in the product. With a cap of 100, 4 bytes a pixel and height 3,
    // the widest allowed is 8. bytes_per_pixel must not be 0.
    return width <= kAllocationCap / bytes_per_pixel / height;
}

std::uint8_t unit_float_to_byte(float value) {
    if (!(value > 0.0f)) return 0;  // NaN too
    if (value >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

Result<QImage> decode_with_qt(std::span<const std::uint8_t> bytes, const char* format) {
    raise_qt_allocation_limit();
    // Wraps the caller's bytes without copying; they must stay alive while the reader uses them.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    // The size can be invalid when the format handler cannot tell it in advance; then Qt's
    // allocation limit is what bounds the read.
    const QSize size = reader.size();
    if (size.isValid() && !fits_allocation(size.width(), size.height(), 4)) {
        return std::unexpected(std::string(kImageTooLarge));
    }
    QImage image;
    if (!reader.read(&image)) return std::unexpected(reader.errorString().toStdString());
    return image;
}

}  // namespace orvane::preview_image::decode
