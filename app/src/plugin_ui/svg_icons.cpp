// Plug-in icons: SVG markup that a plug-in hands out, drawn by QtSvg from the markup alone
// at the small icon size, with a cache of its own keyed by the markup (the asset renderer
// knows only the bundled icons, by path).

#include <QCache>
#include <QImage>
#include <cmath>
#include <QPainter>
#include <QSvgRenderer>

#include "orvane/app/plugin_ui/ui_nodes.hpp"

namespace orvane::app::plugin_ui {

namespace {

constexpr std::size_t kMaxSvgBytes = 32 * 1024;
constexpr int kIconSize = 14;

struct CacheKey {
    QByteArray markup;
    qreal ratio;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

size_t qHash(const CacheKey& key, size_t seed = 0) {
    return ::qHash(key.markup, seed) ^ ::qHash(key.ratio, seed);
}

// An <image> element would have QtSvg read the file it names.
bool names_outside_image(const QByteArray& markup) {
    return markup.contains("<image") || markup.contains(":image");
}

}  // namespace

QPixmap plugin_svg_icon(std::string_view svg, qreal device_ratio) {
    if (svg.empty() || svg.size() > kMaxSvgBytes) return {};
    // 64 icons of 14 px at most: a few hundred KiB.
    // Images, not pixmaps: the cache outlives the application object.
    static QCache<CacheKey, QImage> cache(64);
    const CacheKey key{QByteArray(svg.data(), qsizetype(svg.size())), device_ratio};
    if (QImage* hit = cache.object(key)) return QPixmap::fromImage(*hit);
    if (names_outside_image(key.markup)) return {};
    QSvgRenderer renderer(key.markup);
    if (!renderer.isValid()) return {};
    const int side = int(std::ceil(kIconSize * device_ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    image.setDevicePixelRatio(device_ratio);
    cache.insert(key, new QImage(image));
    return QPixmap::fromImage(image);
}

}  // namespace orvane::app::plugin_ui
