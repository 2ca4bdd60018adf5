// GIF playback for the image preview: any bytes end in a first frame or the finished
// failure text. The canvas holds at most its pixel cap and never more than the logical
// screen, and stepping an animation, past its end and round again, keeps canvas and frame
// at that size and fits every frame into the box it is given; the decode and every step
// end within their time bound.

#include "image_checks.hpp"
#include "orvane/preview_image/gif_play.hpp"

using orvane::fuzz::check;
namespace decode = orvane::preview_image::decode;
namespace gif = orvane::preview_image::gif_play;

namespace {

void check_canvas(const gif::GifAnimation& a) {
    const std::uint64_t pixels = std::uint64_t{a.canvas_size.width} * a.canvas_size.height;
    check(a.canvas_size.width >= 1 && a.canvas_size.height >= 1, "a canvas of at least 1 x 1");
    check(pixels <= gif::kCanvasPixelCap, "the canvas holds at most its pixel cap");
    check(a.canvas_size.width <= a.base_size.width && a.canvas_size.height <= a.base_size.height,
          "the canvas is never larger than the screen");
    check(a.canvas.size() == pixels * 4 && a.frame.size() == pixels * 4,
          "canvas and frame hold the canvas size");
    check(a.delay.count() > 0, "a frame stays for a while");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = orvane::fuzz::within_time([&] {
        return decode::decode_image("movie.gif", std::span<const std::uint8_t>(data, size));
    });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return 0;
    }
    orvane::fuzz::check_render_image(decoded->image, decoded->raster_size);
    check(!decoded->svg_source.has_value(), "no drawing source for a GIF");
    if (!decoded->animation) return 0;

    std::unique_ptr<gif::GifAnimation> animation = std::move(decoded->animation);
    check(animation->animated, "only an animated GIF keeps its animation");
    check_canvas(*animation);
    // Enough steps to pass the end of a short animation and start over.
    const gif::FitBox box{37, 23};
    for (int step = 0; step < 6; ++step) {
        auto next =
            orvane::fuzz::within_time([&] { return gif::gif_step_job(std::move(animation), box); });
        if (!next) {
            orvane::fuzz::check_failure_text(next.error());
            return 0;
        }
        animation = std::move(next->animation);
        check(animation != nullptr, "a step gives its animation back");
        check_canvas(*animation);
        const auto& raster = next->raster;
        orvane::fuzz::check_render_image(raster.image, {raster.width, raster.height});
        check(raster.width >= 1 && raster.height >= 1 && raster.width <= box.width &&
                  raster.height <= box.height,
              "a frame fits its box");
    }
    return 0;
}
