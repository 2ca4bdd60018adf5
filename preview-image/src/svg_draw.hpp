#pragma once

// How a document becomes a raster (svg.cpp): the checks made before librsvg sees it, then a
// renderer (svg_renderer.hpp) that parses and draws it. decode_svg and svg_raster_job draw
// through here; the fuzzer reaches the checks alone.

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "orvane/preview_image/decode.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::decode {

// The checks made before a document reaches librsvg: "nested gzip data", "svg too large",
// or why the measuring module could not be opened. Finished texts.
Result<void> check_svg(std::span<const std::uint8_t> document);

// Where a drawing's renderer comes from; by default one is started for it.
using SvgRendererStart = std::function<std::expected<std::unique_ptr<SvgRenderer>, std::string>()>;

struct SvgDrawing {
    Raster raster;
    double width = 0;  // the document's size in pixels
    double height = 0;
};

// Checks the document, has a renderer parse it and draws it at the size `size_for` gives for
// the document's size (0 counts as 1). A renderer that was held up past its wall time
// (SvgRenderer::overdue) is replaced and asked once more, unless the caller stopped.
Result<SvgDrawing> draw_svg(std::span<const std::uint8_t> document,
                            const std::function<PixelSize(double, double)>& size_for,
                            std::stop_token stop, const SvgRendererStart& start = {});

}  // namespace orvane::preview_image::decode
