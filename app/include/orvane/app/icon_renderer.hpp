#pragma once

// Draws the SVG icons of an asset source in a tint: every "currentColor" of the document
// becomes the tint's colour (its alpha becomes the drawing's opacity). Renders are cached
// per (path, colour, size, device pixel ratio) as images, which outlive the application
// object safely. UI thread only.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "orvane/app/assets.hpp"

namespace orvane::app::assets {

class IconRenderer {
  public:
    explicit IconRenderer(std::shared_ptr<AssetSource> source);

    // The icon at `size` logical pixels; a null pixmap when the path is unknown or the
    // document does not parse.
    QPixmap render(std::string_view path, const QColor& tint, QSize size, qreal device_ratio = 1);

    std::size_t cached() const { return cache_.size(); }

  private:
    using Key = std::tuple<std::string, QRgb, int, int, qreal>;
    std::shared_ptr<AssetSource> source_;
    std::map<Key, QImage> cache_;
};

// The process's renderer over `source()`.
IconRenderer& icon_renderer();

}  // namespace orvane::app::assets
