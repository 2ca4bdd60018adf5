#include "orvane/app/app_icon.hpp"

#include "orvane/app/assets.hpp"

namespace orvane::app {

std::optional<QImage> app_icon_image(int size) {
    const std::span<const unsigned char> png = assets::app_icon_png();
    QImage image;
    if (png.empty() ||
        !image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG") || image.isNull())
        return std::nullopt;
    if (image.width() == size && image.height() == size) return image;
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace orvane::app
