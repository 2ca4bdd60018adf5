// SVG through librsvg, from memory and without a base file: with no base file librsvg
// refuses every reference to another file or URL.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "failure.hpp"
#include "orvane/preview_image/decode.hpp"
#include "signature.hpp"

namespace orvane::preview_image::decode {

namespace {

RsvgHandle* as_handle(void* handle) {
    return static_cast<RsvgHandle*>(handle);
}

std::string take_gerror(GError* error, std::string_view fallback) {
    std::string text = error != nullptr && error->message != nullptr ? std::string(error->message)
                                                                     : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    // libxml2's messages end in a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The size a document shows at 100 %: its width and height in pixels; for a document
// sized in percentages (or not at all) its viewBox scaled by them, else 100 x 100.
std::pair<double, double> document_size(RsvgHandle* handle) {
    double width = 0;
    double height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return {width, height};
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength w{};
    RsvgLength h{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox,
                                         &viewbox);
    if (!has_viewbox) return {100.0, 100.0};
    const double sx = has_width && w.unit == RSVG_UNIT_PERCENT ? w.length : 1.0;
    const double sy = has_height && h.unit == RSVG_UNIT_PERCENT ? h.length : 1.0;
    return {viewbox.width * sx, viewbox.height * sy};
}

}  // namespace

SvgTree::SvgTree(void* handle, double width, double height)
    : handle_(handle), width_(width), height_(height) {}

SvgTree::SvgTree(SvgTree&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

SvgTree& SvgTree::operator=(SvgTree&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) g_object_unref(as_handle(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

SvgTree::~SvgTree() {
    if (handle_ != nullptr) g_object_unref(as_handle(handle_));
}

Result<SvgTree> parse_svg(std::span<const std::uint8_t> bytes) {
    // librsvg would inflate gzip data without a bound; compressed documents are inflated
    // by our capped reader before they get here, so one that is still compressed is refused.
    if (starts_with_gzip_magic(bytes)) return std::unexpected(export_failed("nested gzip data"));
    static const guint8 kEmpty = 0;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), &error);
    if (handle == nullptr) {
        return std::unexpected(export_failed(take_gerror(error, "svg parse failed")));
    }
    if (error != nullptr) g_error_free(error);
    const auto [width, height] = document_size(handle);
    return SvgTree(handle, width, height);
}

Result<Raster> rasterize_svg(const SvgTree& tree, std::uint32_t width, std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (tree.handle_ == nullptr || std::uint64_t{width} * height * 4 > kAllocationCap) {
        return std::unexpected(export_failed(kSvgRasterFailed));
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(export_failed(kSvgRasterFailed));
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, width / std::max(tree.width(), 1.0), height / std::max(tree.height(), 1.0));
    GError* error = nullptr;
    bool drawn = true;
    if (tree.width() > 0 && tree.height() > 0) {
        const RsvgRectangle viewport{0, 0, tree.width(), tree.height()};
        drawn = rsvg_handle_render_document(as_handle(tree.handle_), cr, &viewport, &error);
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (!drawn || status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(export_failed(take_gerror(error, kSvgRasterFailed)));
    }
    cairo_surface_flush(surface);

    // cairo keeps premultiplied native-endian ARGB; the view wants straight alpha.
    QImage out(w, h, QImage::Format_ARGB32);
    if (out.isNull()) {
        cairo_surface_destroy(surface);
        return std::unexpected(export_failed(kSvgRasterFailed));
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t{stride} * y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = src[x];
            const std::uint32_t a = p >> 24;
            if (a == 0) {
                dst[x] = 0;
                continue;
            }
            const auto straight = [a](std::uint32_t c) {
                return std::min<std::uint32_t>(c * 255 / a, 255);
            };
            dst[x] = qRgba(static_cast<int>(straight((p >> 16) & 0xff)),
                           static_cast<int>(straight((p >> 8) & 0xff)),
                           static_cast<int>(straight(p & 0xff)), static_cast<int>(a));
        }
    }
    cairo_surface_destroy(surface);
    return Raster{make_render_image(std::move(out)), width, height};
}

}  // namespace orvane::preview_image::decode
