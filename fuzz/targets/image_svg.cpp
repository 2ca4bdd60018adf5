// SVG and SVGZ for the image preview: any bytes end in a first raster or the finished
// failure text; the first raster fits the 4096 px box, the document is kept for zooming,
// and drawing it again at another size gives exactly that size. Nothing outside the bytes
// is read, and each decode ends within its time bound.
//
// Each decode starts a renderer process, as the preview does. A decode still at work after
// a few seconds is stopped, which kills its renderer: the renderer's own bound on processor
// time would take most of libFuzzer's timeout for each input that reaches it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "image_checks.hpp"
#include "system_leaks.hpp"

using orvane::fuzz::check;
namespace decode = orvane::preview_image::decode;

namespace {

template <class Work>
auto stopped_after_seconds(Work&& work) {
    const auto stop = std::make_shared<std::stop_source>();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread timer([&](std::stop_token done) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, done, std::chrono::seconds(5), [] { return false; });
        if (!done.stop_requested()) stop->request_stop();
    });
    return work(stop->get_token());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the name and the zoomed size: up to 128 x 128, 0 counting as 1.
    const char* path = (data[0] & 1) ? "drawing.svgz" : "drawing.svg";
    const std::uint32_t width = (data[0] >> 1) & 0x7f;
    const std::uint32_t height = data[1] & 0x7f;
    auto decoded = orvane::fuzz::within_time([&] {
        return stopped_after_seconds([&](std::stop_token stop) {
            return decode::decode_image(path, std::span<const std::uint8_t>(data + 2, size - 2),
                                        stop);
        });
    });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return 0;
    }
    orvane::fuzz::check_fitted(*decoded);
    check(decoded->svg_source.has_value() && !decoded->animation, "a drawing keeps its source");
    check(decoded->svg_source->size() <= decode::kSvgzOutputCap, "the source is within its cap");

    auto zoomed = orvane::fuzz::within_time([&] {
        return stopped_after_seconds([&](std::stop_token stop) {
            return decode::svg_raster_job(std::move(*decoded->svg_source), width, height, stop);
        });
    });
    check(zoomed.has_value(), "a drawing that rasterised once rasterises again");
    const std::uint32_t w = std::max<std::uint32_t>(width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    check(zoomed->width == w && zoomed->height == h, "the raster has the size asked for");
    orvane::fuzz::check_render_image(zoomed->image, {w, h});
    return 0;
}
