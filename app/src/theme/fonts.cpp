/*
 * Gives the application font or the system's fixed-width font, sized in rem units, rounded to
 * whole pixels and never below one.
 */
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "orvane/app/theme.hpp"

namespace orvane::app::theme {

QFont rem_font(double rem, bool fixed) {
    QFont font =
        fixed ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(rem * kRemPixels))));
    return font;
}

}  // namespace orvane::app::theme
