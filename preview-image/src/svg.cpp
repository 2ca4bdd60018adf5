// SVG through librsvg, from memory and without a base file: with no base file librsvg
// refuses every reference to another file or URL. librsvg runs in a program of its own
// (module/svg_render.cpp), kept for a preview session and bounded from outside
// (svg_renderer.hpp): what a drawing costs depends on its styles, transforms and geometry,
// and librsvg can neither be stopped nor limited once it draws. Some costs are plain from
// the document itself, and the renderer refuses those with "svg too large" before librsvg
// parses it (svg_measure.hpp).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "failure.hpp"
#include "orvane/preview_image/decode.hpp"
#include "signature.hpp"
#include "svg_draw.hpp"
#include "svg_protocol.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::decode {

namespace {

static_assert(svg_protocol::kDocumentCap == kSvgInputCap &&
              svg_protocol::kDocumentCap == kSvgzOutputCap);
static_assert(svg_protocol::kPixelCap == kAllocationCap);

// The renderer's text; libxml2's messages end in a line break.
std::string trimmed(std::string text, std::string_view fallback) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? std::string(fallback) : text;
}

// c * 255 / a for every alpha a and colour c of a premultiplied pixel, at most 255 (a colour
// above its alpha is no premultiplied colour, but a renderer may send one).
using Unpremultiply = std::array<std::array<std::uint8_t, 256>, 256>;
const Unpremultiply& unpremultiply() {
    static const Unpremultiply table = [] {
        Unpremultiply t{};
        for (std::uint32_t a = 1; a < 256; ++a)
            for (std::uint32_t c = 0; c < 256; ++c)
                t[a][c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(c * 255 / a, 255));
        return t;
    }();
    return table;
}

// cairo keeps premultiplied native-endian ARGB; the view wants straight alpha, which is the
// same word for an opaque pixel, and all zero for a transparent one. Runs of four opaque or
// four transparent pixels, most of a drawing, are taken whole. `to` may be `from`.
void straighten(const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
    const Unpremultiply& table = unpremultiply();
    const auto one = [&table](std::uint32_t p) {
        const std::uint32_t a = p >> 24;
        if (a == 255) return p;
        if (a == 0) return std::uint32_t{0};
        const auto& row = table[a];
        return a << 24 | std::uint32_t{row[(p >> 16) & 0xff]} << 16 |
               std::uint32_t{row[(p >> 8) & 0xff]} << 8 | row[p & 0xff];
    };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t p0 = from[i], p1 = from[i + 1], p2 = from[i + 2], p3 = from[i + 3];
        if ((p0 & p1 & p2 & p3) >> 24 == 255) {
            to[i] = p0, to[i + 1] = p1, to[i + 2] = p2, to[i + 3] = p3;
        } else if ((p0 | p1 | p2 | p3) >> 24 == 0) {
            to[i] = to[i + 1] = to[i + 2] = to[i + 3] = 0;
        } else {
            to[i] = one(p0), to[i + 1] = one(p1), to[i + 2] = one(p2), to[i + 3] = one(p3);
        }
    }
    for (; i < count; ++i)
        to[i] = one(from[i]);
}

// The pixels turned to straight alpha in an image: where they are, when they are ours to
// keep, the image then owning their memory; copied out of memory the renderer keeps.
Result<Raster> straightened(SvgRenderer::Pixels pixels, std::uint32_t width, std::uint32_t height) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(pixels.data());
    const std::size_t count = std::size_t{width} * height;
    if (pixels.borrowed()) {
        QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
        if (image.isNull()) return std::unexpected(export_failed(kSvgRasterFailed));
        straighten(words, reinterpret_cast<std::uint32_t*>(image.bits()), count);
        return Raster{make_render_image(std::move(image)), width, height};
    }
    straighten(words, reinterpret_cast<std::uint32_t*>(pixels.data()), count);
    struct Owned {
        std::uint8_t* data;
        std::uint64_t size;
    };
    const std::uint64_t size = pixels.size();
    auto* owned = new Owned{pixels.release(), size};
    QImage image(
        owned->data, static_cast<int>(width), static_cast<int>(height),
        static_cast<qsizetype>(width) * 4, QImage::Format_ARGB32,
        [](void* info) {
            auto* o = static_cast<Owned*>(info);
            SvgRenderer::Pixels::free_released(o->data, o->size);
            delete o;
        },
        owned);
    if (image.isNull()) {
        SvgRenderer::Pixels::free_released(owned->data, owned->size);
        delete owned;
        return std::unexpected(export_failed(kSvgRasterFailed));
    }
    return Raster{make_render_image(std::move(image)), width, height};
}

Result<Raster> drawn_by(SvgRenderer& renderer, std::uint32_t width, std::uint32_t height,
                        std::stop_token stop) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (std::uint64_t{width} * height * 4 > kAllocationCap)
        return std::unexpected(export_failed(kSvgRasterFailed));
    auto pixels = renderer.draw(width, height, std::move(stop));
    if (!pixels)
        return std::unexpected(export_failed(trimmed(std::move(pixels.error()), kSvgRasterFailed)));
    return straightened(std::move(*pixels), width, height);
}

}  // namespace

Result<void> check_svg(std::span<const std::uint8_t> bytes) {
    // librsvg would inflate gzip data without a bound; compressed documents are inflated
    // by our capped reader before they get here, so one that is still compressed is refused.
    if (starts_with_gzip_magic(bytes)) return std::unexpected(export_failed("nested gzip data"));
    return {};
}

Result<SvgDrawing> draw_svg(std::span<const std::uint8_t> document,
                            const std::function<PixelSize(double, double)>& size_for,
                            std::stop_token stop, SvgSession* session) {
    SvgSession alone;  // starts nothing until asked
    SvgSession& from = session != nullptr ? *session : alone;
    std::unique_ptr<SvgRenderer> kept = SvgSessionAccess::take(from);
    // The session's renderer holds the document already (a zoom draws it again): it was
    // checked and parsed then.
    if (!kept || !kept->holds(document)) {
        if (auto checked = check_svg(document); !checked) {
            SvgSessionAccess::give_back(from, std::move(kept));
            return std::unexpected(checked.error());
        }
    }
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<SvgRenderer> renderer = std::move(kept);
        if (!renderer) {
            auto started = SvgSessionAccess::start(from);
            if (!started) return std::unexpected(export_failed(started.error()));
            renderer = std::move(*started);
        }
        Result<SvgDrawing> outcome;
        auto size = renderer->holds(document) ? renderer->again(stop) : renderer->load(document, stop);
        if (!size) {
            outcome = std::unexpected(
                export_failed(trimmed(std::move(size.error()), "svg parse failed")));
        } else {
            const PixelSize wanted = size_for(size->width, size->height);
            auto raster = drawn_by(*renderer, wanted.width, wanted.height, stop);
            if (raster) {
                if (session != nullptr) SvgSessionAccess::give_back(*session, std::move(renderer));
                return SvgDrawing{std::move(*raster), size->width, size->height};
            }
            outcome = std::unexpected(std::move(raster.error()));
        }
        // Held up rather than past its bounds: the drawing may well be drawn in time now.
        if (attempt > 0 || !renderer->overdue() || stop.stop_requested()) return outcome;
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
