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
// same word for an opaque pixel, and all zero for a transparent one. The pixels are turned
// where they are and become the image's own memory.
Result<Raster> straightened(SvgRenderer::Pixels pixels, std::uint32_t width, std::uint32_t height) {
    const Unpremultiply& table = unpremultiply();
    auto* words = reinterpret_cast<std::uint32_t*>(pixels.data());
    const std::size_t count = std::size_t{width} * height;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = words[i];
        const std::uint32_t a = p >> 24;
        if (a == 255) continue;
        if (a == 0) {
            if (p != 0) words[i] = 0;
            continue;
        }
        const auto& row = table[a];
        words[i] = a << 24 | std::uint32_t{row[(p >> 16) & 0xff]} << 16 |
                   std::uint32_t{row[(p >> 8) & 0xff]} << 8 | row[p & 0xff];
    }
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
