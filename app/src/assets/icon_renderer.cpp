/*
 * Draws an SVG asset in a given tint and size and returns it as a pixmap. Results stay in a map
 * keyed by path, tint, size and pixel ratio, so a repeated request neither loads nor draws again.
 * icon_renderer hands out one shared instance, built on its first call.
 */
#include "orvane/app/icon_renderer.hpp"

#include <QPainter>
#include <QSvgRenderer>

namespace orvane::app::assets {

IconRenderer::IconRenderer(std::shared_ptr<AssetSource> source) : source_(std::move(source)) {}

QPixmap IconRenderer::render(std::string_view path, const QColor& tint, QSize size,
                             qreal device_ratio) {
    Key key{std::string(path), tint.rgba(), size.width(), size.height(), device_ratio};
    if (auto it = cache_.find(key); it != cache_.end()) return QPixmap::fromImage(it->second);

    QImage drawn;
    auto loaded = source_ ? source_->load(path) : std::optional<AssetBytes>();
    if (loaded && *loaded && !size.isEmpty()) {
        QByteArray svg(reinterpret_cast<const char*>((*loaded)->bytes.data()),
                       qsizetype((*loaded)->bytes.size()));
        svg.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        if (renderer.isValid()) {
            // The buffer is counted in device pixels: 16x16 at ratio 2 gives 32x32. The ratio is
            // set only after painting, so the painter works in those same pixels.
            QImage image(size * device_ratio, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                // The HexRgb name put into the SVG carries no alpha, so the tint's alpha is
                // applied here.
                painter.setOpacity(tint.alphaF());
                renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
            }
            image.setDevicePixelRatio(device_ratio);
            drawn = std::move(image);
        }
    }
    // A failed load or an invalid SVG is stored as a null image, so the same key is not tried
    // again.
    cache_.emplace(std::move(key), drawn);
    return QPixmap::fromImage(drawn);
}

IconRenderer& icon_renderer() {
    static IconRenderer renderer(source());
    return renderer;
}

}  // namespace orvane::app::assets
