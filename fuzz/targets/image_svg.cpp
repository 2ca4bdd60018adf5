// SVG and SVGZ for the image preview, in three parts, so that the rate stays useful although
// a drawing's renderer is a process of its own:
//
// - every input, in process: the checks made before librsvg sees a document (the inflate
//   of SVGZ, and the measure the renderer takes of what its internal subset adds and what
//   its text weighs) end in the document or a refusal, within their caps and bounds;
// - every input, in process: taken as what a renderer answers, the decoder's reading of it
//   gives a size that is a number, pixels of the size asked for, or a failure, and never
//   more than the protocol allows;
// - one input in 16 (by its bytes), and every input when the corpus is replayed: the whole
//   decode with a real renderer kept between inputs, as a preview keeps it between
//   drawings. Any bytes end in a first raster or
//   the finished failure text; the first raster fits the 4096 px box, the document is kept
//   for zooming, and drawing it again at another size gives exactly that size. Nothing
//   outside the bytes is read, each decode ends within its time bound, and no renderer
//   dies of a signal of its own: a crash, or a sanitizer's report, which the renderer
//   writes on the target's standard error first. A decode still at work after a few
//   seconds is stopped, which kills its renderer: the renderer's own bound on processor
//   time would take most of libFuzzer's timeout.
//
// FUZZ_SVG_RENDERER names a program to start in place of the renderer (the test's renderer
// that crashes).

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "gunzip.hpp"
#include "image_checks.hpp"
#include "signature.hpp"
#include "svg_draw.hpp"
#include "svg_measure.hpp"
#include "svg_protocol.hpp"
#include "system_leaks.hpp"

using orvane::fuzz::check;
namespace decode = orvane::preview_image::decode;
namespace proto = orvane::preview_image::svg_protocol;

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

bool renderer_share(const std::uint8_t* data, std::size_t size) {
#if defined(ORVANE_FUZZ_REPLAY)
    return true;
#else
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return (hash & 15) == 0;
#endif
}

// As decode_image takes a document to librsvg: inflated when compressed, then checked.
void check_before_librsvg(bool svgz, std::span<const std::uint8_t> bytes) {
    decode::Bytes inflated;
    if (svgz || decode::starts_with_gzip_magic(bytes)) {
        auto document = decode::gunzip_svg(bytes);
        if (!document) {
            check(!document.error().empty(), "a failed inflate says why");
            return;
        }
        check(document->size() <= decode::kSvgzOutputCap, "inflating stops at its cap");
        inflated = std::move(*document);
        bytes = inflated;
    }
    if (auto checked = decode::check_svg(bytes); !checked) {
        orvane::fuzz::check_failure_text(checked.error());
        return;
    }
    orvane::fuzz::within_time([&] {
        return orvane::preview_image::svg_measure::within_caps(bytes.data(), bytes.size());
    });
}

// The bytes as a renderer's answers to a small document and a draw of width x height.
void check_reading_answers(std::span<const std::uint8_t> answers, std::uint32_t width,
                           std::uint32_t height) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    // What fits in the socket, then its end: a renderer that stops talking.
    std::size_t at = 0;
    while (at < answers.size()) {
        const ssize_t n = ::send(ends[1], answers.data() + at, answers.size() - at,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
    auto renderer = decode::SvgRenderer::attach(ends[0], {});
    static const std::uint8_t kDocument[] = "<svg/>";
    auto size = renderer->load(kDocument, {});
    if (!size) {
        check(size.error().size() <= proto::kTextCap, "a failure's text is within its cap");
        return;
    }
    check(std::isfinite(size->width) && std::isfinite(size->height) && size->width >= 0 &&
              size->height >= 0,
          "a document's size is a number of pixels");
    auto drawn = renderer->draw(width, height, {});
    if (!drawn) {
        check(drawn.error().size() <= proto::kTextCap, "a failure's text is within its cap");
        return;
    }
    check(drawn->size() == std::uint64_t{width} * height * 4, "the pixels are of the size asked for");
}

[[noreturn]] void renderer_crashed(int signal) {
    std::fprintf(stderr, "the renderer died of signal %d (%s)\n", signal, ::strsignal(signal));
    check(false, "no renderer dies of a signal of its own");
    std::abort();
}

// Renderers that write on this process's standard error, and end by a signal at a
// sanitizer's report whatever the options this process was run with say (the sanitizers'
// variables go to them): a fuzz build's renderer is instrumented as the target is.
std::expected<std::unique_ptr<decode::SvgRenderer>, std::string> start_renderer() {
    static const std::string program = [] {
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* options = std::getenv(variable);
            const std::string aborting =
                std::string(options != nullptr ? options : "") + ":abort_on_error=1";
            ::setenv(variable, aborting.c_str(), 1);
        }
        const char* instead = std::getenv("FUZZ_SVG_RENDERER");
        return std::string(instead != nullptr ? instead : "");
    }();
    decode::SvgRenderer::Watch watch{.errors = STDERR_FILENO, .crashed = renderer_crashed};
    if (program.empty()) return decode::SvgRenderer::start(std::move(watch));
    return decode::SvgRenderer::start(program, {}, std::move(watch));
}

void check_decode(const char* path, std::span<const std::uint8_t> bytes, std::uint32_t width,
                  std::uint32_t height) {
    static const auto session = std::make_shared<decode::SvgSession>(start_renderer);
    auto decoded = orvane::fuzz::within_time([&] {
        return stopped_after_seconds([&](std::stop_token stop) {
            return decode::decode_image(path, bytes, stop, session.get());
        });
    });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return;
    }
    orvane::fuzz::check_fitted(*decoded);
    check(decoded->svg_source.has_value() && !decoded->animation, "a drawing keeps its source");
    check(decoded->svg_source->size() <= decode::kSvgzOutputCap, "the source is within its cap");

    auto zoomed = orvane::fuzz::within_time([&] {
        return stopped_after_seconds([&](std::stop_token stop) {
            return decode::svg_raster_job(std::move(*decoded->svg_source), width, height, stop,
                                          session);
        });
    });
    check(zoomed.has_value(), "a drawing that rasterised once rasterises again");
    const std::uint32_t w = std::max<std::uint32_t>(width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    check(zoomed->width == w && zoomed->height == h, "the raster has the size asked for");
    orvane::fuzz::check_render_image(zoomed->image, {w, h});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the name and the zoomed size: up to 128 x 128, 0 counting as 1.
    const bool svgz = (data[0] & 1) != 0;
    const std::uint32_t width = (data[0] >> 1) & 0x7f;
    const std::uint32_t height = data[1] & 0x7f;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    if (bytes.size() <= decode::kSvgInputCap) check_before_librsvg(svgz, bytes);
    check_reading_answers(bytes, std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1));
    if (renderer_share(data, size))
        check_decode(svgz ? "drawing.svgz" : "drawing.svg", bytes, width, height);
    return 0;
}
