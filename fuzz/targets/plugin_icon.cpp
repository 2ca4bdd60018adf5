// Plug-in icons: SVG markup a plug-in hands out, drawn by the application's icon renderer.
// Any markup ends in a pixmap of the icon size or a null one; markup over the size limit
// or naming an outside image is never drawn, and the same markup gives the same pixmap
// from the cache.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <cmath>
#include <memory>

#include "fuzz_check.hpp"
#include "orvane/app/plugin_ui/ui_nodes.hpp"
#include "system_leaks.hpp"

using orvane::fuzz::check;

namespace {

void start_gui() {
    static std::unique_ptr<QGuiApplication> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_plugin_icon";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start_gui();
    if (size == 0) return 0;
    // The first byte picks the device ratio: 1, 1.5, 2 or 3.
    static constexpr qreal kRatios[] = {1.0, 1.5, 2.0, 3.0};
    const qreal ratio = kRatios[data[0] & 3];
    const std::string_view svg = orvane::fuzz::as_text(data + 1, size - 1);
    const QPixmap icon = orvane::app::plugin_ui::plugin_svg_icon(svg, ratio);
    const QByteArray markup(svg.data(), qsizetype(svg.size()));
    if (svg.size() > 32 * 1024 || markup.contains("<image") || markup.contains(":image"))
        check(icon.isNull(), "long markup and outside images are never drawn");
    if (icon.isNull()) return 0;
    const int side = int(std::ceil(14 * ratio));
    check(icon.width() == side && icon.height() == side, "an icon has the icon size");
    const QPixmap again = orvane::app::plugin_ui::plugin_svg_icon(svg, ratio);
    check(!again.isNull() && again.toImage() == icon.toImage(), "the cache gives the same icon");
    return 0;
}
