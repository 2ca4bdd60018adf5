#pragma once

// How a document becomes a raster (svg.cpp): a check, then a renderer (svg_renderer.hpp)
// that weighs, parses and draws it. decode_svg and svg_raster_job draw through here.

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "orvane/preview_image/decode.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::decode {

// The check made before a document is sent to a renderer: "nested gzip data", a finished
// text. (The renderer weighs the rest before librsvg parses it: svg_measure.hpp.)
Result<void> check_svg(std::span<const std::uint8_t> document);

using SvgRendererStart = SvgSession::RendererStart;

// What the drawing takes of a session: the renderer it keeps, or a fresh one from its start,
// and what it gives back.
struct SvgSessionAccess {
    // The kept renderer when it still waits (one that went away is ended), else none.
    static std::unique_ptr<SvgRenderer> take(SvgSession& session);
    static std::expected<std::unique_ptr<SvgRenderer>, std::string> start(SvgSession& session);
    // Kept when it may draw again and none is kept yet; otherwise ended.
    static void give_back(SvgSession& session, std::unique_ptr<SvgRenderer> renderer);
};

struct SvgDrawing {
    Raster raster;
    double width = 0;  // the document's size in pixels
    double height = 0;
};

// Checks the document, has a renderer parse it and draws it at the size `size_for` gives for
// the document's size (0 counts as 1): the session's, or one for this drawing alone. A
// renderer that was held up past its wall time (SvgRenderer::overdue) is replaced and asked
// once more, unless the caller stopped.
Result<SvgDrawing> draw_svg(std::span<const std::uint8_t> document,
                            const std::function<PixelSize(double, double)>& size_for,
                            std::stop_token stop, SvgSession* session = nullptr);

}  // namespace orvane::preview_image::decode
