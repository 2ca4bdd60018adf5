// SVG through librsvg, from memory and without a base file: with no base file librsvg
// refuses every reference to another file or URL. librsvg runs in a program of its own
// (module/svg_render.cpp), started for each document and bounded from outside
// (svg_renderer.hpp): what a drawing costs depends on its styles, transforms and geometry,
// and librsvg can neither be stopped nor limited once it draws.
//
// Some costs are plain from the document itself and refused before the renderer starts,
// with "svg too large" (module/svg_measure.cpp). librsvg expands a document's own entities
// and default attributes without a bound, and lays out what they give as it comes: a 16 KB
// document whose one entity of 10,000 bytes is used 2,000 times grows to gigabytes. A long
// line of text costs the square of its length to draw: 25,000 characters on one line took
// 53 s.

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "failure.hpp"
#include "orvane/platform/run_time_module.hpp"
#include "orvane/preview_image/decode.hpp"
#include "signature.hpp"
#include "svg_draw.hpp"
#include "svg_protocol.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::decode {

namespace {

// librsvg and pango keep a few hundred bytes for every byte of text they lay out (20 MB of
// text took over 5 GB), so what the internal subset adds to the elements' content is held
// to the allocation cap at 256 bytes for each byte.
constexpr std::uint64_t kSubsetContentCap = kAllocationCap / 256;
// What it adds to attributes weighs as the document's own bytes: the document it makes is
// held to the cap of a document.
constexpr std::uint64_t kSubsetDocumentCap = kSvgInputCap;
// The weight of the text laid out (module/svg_measure.cpp): what 512 KiB of letters on short
// lines weigh, some five seconds to draw; one line alone of up to 8,128 bytes.
constexpr std::uint64_t kTextWeightCap = 512 * 1024;

static_assert(svg_protocol::kDocumentCap == kSvgInputCap &&
              svg_protocol::kDocumentCap == kSvgzOutputCap);
static_assert(svg_protocol::kPixelCap == kAllocationCap);

struct Measure {
    void (*measure)(const std::uint8_t*, std::size_t, std::uint64_t, std::uint64_t, std::uint64_t,
                    std::uint64_t*, std::uint64_t*, std::uint64_t*) = nullptr;
    std::string failure;  // why the module could not be opened
};

const Measure& measure() {
    static const Measure loaded = [] {
        Measure m;
        void* module = platform::open_run_time_module(ORVANE_SVG_MODULE_NAME,
                                                      ORVANE_SVG_MODULE_PATH, m.failure);
        if (!module) return m;
        m.measure = reinterpret_cast<decltype(m.measure)>(dlsym(module, "orvane_svg_measure"));
        if (!m.measure) m.failure = std::string("no entries in ") + ORVANE_SVG_MODULE_NAME;
        return m;
    }();
    return loaded;
}

// The renderer's text; libxml2's messages end in a line break.
std::string trimmed(std::string text, std::string_view fallback) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? std::string(fallback) : text;
}

// cairo keeps premultiplied native-endian ARGB; the view wants straight alpha.
Result<Raster> drawn_by(SvgRenderer& renderer, std::uint32_t width, std::uint32_t height,
                        std::stop_token stop) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (std::uint64_t{width} * height * 4 > kAllocationCap)
        return std::unexpected(export_failed(kSvgRasterFailed));
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // cairo's ARGB32: premultiplied, native-endian, rows of w * 4 bytes.
    QImage drawn(w, h, QImage::Format_ARGB32_Premultiplied);
    if (drawn.isNull() || drawn.bytesPerLine() != w * 4)
        return std::unexpected(export_failed(kSvgRasterFailed));
    if (auto drawing = renderer.draw(width, height, drawn.bits(), std::move(stop)); !drawing)
        return std::unexpected(
            export_failed(trimmed(std::move(drawing.error()), kSvgRasterFailed)));

    QImage out(w, h, QImage::Format_ARGB32);
    if (out.isNull()) return std::unexpected(export_failed(kSvgRasterFailed));
    const unsigned char* data = drawn.constBits();
    const int stride = static_cast<int>(drawn.bytesPerLine());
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
    return Raster{make_render_image(std::move(out)), width, height};
}

SvgRendererStart::result_type start_renderer() {
    return SvgRenderer::start();
}

}  // namespace

Result<void> check_svg(std::span<const std::uint8_t> bytes) {
    // librsvg would inflate gzip data without a bound; compressed documents are inflated
    // by our capped reader before they get here, so one that is still compressed is refused.
    if (starts_with_gzip_magic(bytes)) return std::unexpected(export_failed("nested gzip data"));
    const Measure& svg = measure();
    if (!svg.measure) return std::unexpected(export_failed(svg.failure));
    std::uint64_t content = 0;
    std::uint64_t attributes = 0;
    std::uint64_t text = 0;
    const std::uint64_t room =
        kSubsetDocumentCap - std::min<std::uint64_t>(bytes.size(), kSubsetDocumentCap);
    svg.measure(bytes.data(), bytes.size(), kSubsetContentCap, room, kTextWeightCap, &content,
                &attributes, &text);
    if (content > kSubsetContentCap || attributes > room || content + attributes > room ||
        text > kTextWeightCap)
        return std::unexpected(export_failed(kSvgTooLarge));
    return {};
}

Result<SvgDrawing> draw_svg(std::span<const std::uint8_t> document,
                            const std::function<PixelSize(double, double)>& size_for,
                            std::stop_token stop, const SvgRendererStart& start) {
    if (auto checked = check_svg(document); !checked) return std::unexpected(checked.error());
    const SvgRendererStart& started = start ? start : SvgRendererStart(start_renderer);
    for (int attempt = 0;; ++attempt) {
        auto renderer = started();
        if (!renderer) return std::unexpected(export_failed(renderer.error()));
        Result<SvgDrawing> outcome;
        if (auto size = (*renderer)->load(document, stop); !size) {
            outcome = std::unexpected(
                export_failed(trimmed(std::move(size.error()), "svg parse failed")));
        } else {
            const PixelSize wanted = size_for(size->width, size->height);
            auto raster = drawn_by(**renderer, wanted.width, wanted.height, stop);
            if (raster) return SvgDrawing{std::move(*raster), size->width, size->height};
            outcome = std::unexpected(std::move(raster.error()));
        }
        // Held up rather than past its bounds: the drawing may well be drawn in time now.
        if (attempt > 0 || !(*renderer)->overdue() || stop.stop_requested()) return outcome;
    }
}

SvgTree::SvgTree(std::unique_ptr<SvgRenderer> renderer, double width, double height)
    : renderer_(std::move(renderer)), width_(width), height_(height) {}

SvgTree::SvgTree(SvgTree&&) noexcept = default;
SvgTree& SvgTree::operator=(SvgTree&&) noexcept = default;
SvgTree::~SvgTree() = default;

Result<SvgTree> parse_svg(std::span<const std::uint8_t> bytes, std::stop_token stop) {
    if (auto checked = check_svg(bytes); !checked) return std::unexpected(checked.error());
    auto renderer = SvgRenderer::start();
    if (!renderer) return std::unexpected(export_failed(renderer.error()));
    auto size = (*renderer)->load(bytes, std::move(stop));
    if (!size)
        return std::unexpected(export_failed(trimmed(std::move(size.error()), "svg parse failed")));
    return SvgTree(std::move(*renderer), size->width, size->height);
}

Result<Raster> rasterize_svg(const SvgTree& tree, std::uint32_t width, std::uint32_t height,
                             std::stop_token stop) {
    if (!tree.renderer_) return std::unexpected(export_failed(kSvgRasterFailed));
    return drawn_by(*tree.renderer_, width, height, std::move(stop));
}

}  // namespace orvane::preview_image::decode
