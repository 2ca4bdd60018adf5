#pragma once

// What a widget looks like, in numbers a test can compare: the colour most of its pixels
// have (its background, for a control with a short text).

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <string>

namespace orvane::app::test_support {

inline QColor dominant_colour(const QImage& image) {
    std::map<QRgb, int> counts;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            ++counts[argb.pixel(x, y)];
    QRgb best = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) best = rgb, most = n;
    return QColor::fromRgba(best);
}

// The widget as it draws itself now.
inline QColor dominant_colour(QWidget* widget) {
    return dominant_colour(widget->grab().toImage());
}

// Each channel within `tolerance` of the other's.
inline bool near_colour(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// "#rrggbb", for failure messages.
inline std::string hex(const QColor& colour) {
    return colour.name().toStdString();
}

}  // namespace orvane::app::test_support
