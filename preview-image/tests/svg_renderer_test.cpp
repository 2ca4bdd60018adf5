// The SVG renderer runs in a process of its own: a renderer that is stopped, overruns or
// answers outside the protocol is killed and waited for, and leaves no process or
// descriptor behind. (limits_test.cpp has the drawings that overrun it.)

#include "svg_renderer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "failure.hpp"
#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::testing {
namespace {

using namespace std::chrono_literals;
using decode::SvgRenderer;

Bytes drawing(const std::string& body) {
    return bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>" + body +
                    "</svg>");
}

// A line of text drawn 16,384 times: some 40 s.
Bytes slow_drawing() {
    return svg_fan_out("<text y='50' font-size='4'>" + std::string(100, 'x') + "</text>", 14);
}

const std::string kRasterFailed = export_failed(kSvgRasterFailed);

// However a renderer ends in the middle of a drawing, it is killed and waited for, and its
// socket and the stop's wake-up closed: run in a child that starts no other process.
TEST(SvgRenderer, ARendererEndedMidDrawingIsWaitedForAndLeavesNoDescriptor) {
    struct Case {
        std::string name;
        std::function<std::string()> draw;
    };
    const std::vector<Case> cases{
        {"stopped by the caller",
         [] {
             auto outcome = std::make_shared<std::promise<std::string>>();
             auto drawn = outcome->get_future();
             std::jthread drawing([outcome](std::stop_token stop) {
                 auto raster = decode::svg_raster_job(slow_drawing(), 100, 100, stop);
                 outcome->set_value(raster ? std::string("drawn") : raster.error());
             });
             for (int i = 0; i < 1000 && child_processes().empty(); ++i)
                 std::this_thread::sleep_for(10ms);
             if (child_processes().empty()) return std::string("no renderer started");
             std::this_thread::sleep_for(200ms);
             drawing.request_stop();
             // Far less than the renderer's own bound: the stop ended it.
             if (drawn.wait_for(10s) != std::future_status::ready) {
                 drawing.detach();
                 return std::string("still drawing");
             }
             return drawn.get();
         }},
        {"past its wall time",
         [] {
             auto renderer = SvgRenderer::start(SvgRenderer::Watch{.wall = 300ms});
             if (!renderer) return renderer.error();
             const Bytes document = slow_drawing();
             if (auto size = (*renderer)->load(document, {}); !size) return size.error();
             std::vector<std::uint8_t> pixels(100 * 100 * 4);
             auto drawn = (*renderer)->draw(100, 100, pixels.data(), {});
             return drawn ? std::string("drawn") : export_failed(drawn.error());
         }},
        {"past its resident memory",
         [] {
             auto renderer = SvgRenderer::start(SVG_RENDERER_FAKE_PATH, {"grows"},
                                                SvgRenderer::Watch{.work_room = 16 << 20});
             if (!renderer) return renderer.error();
             auto size = (*renderer)->load(drawing(""), {});
             return size ? std::string("loaded") : export_failed(size.error());
         }},
    };
    for (const Case& c : cases) {
        const ChildOutcome child = run_capped(
            [&] {
                const std::size_t descriptors = open_descriptors();
                const std::string drawn = c.draw();
                return drawn + "; " + leftovers(descriptors);
            },
            std::uint64_t{1} << 30, 10, svg_protocol::kWallSeconds);
        ASSERT_TRUE(child.finished) << c.name << ": the child died: " << child.text;
        EXPECT_EQ(child.text, kRasterFailed + "; ") << c.name;
    }
}

// The decoder believes nothing the renderer says that the protocol does not allow: no size
// it did not ask for, no text longer than the cap, no size that is not a number, and no
// answer cut short. Each ends the decode with an error and the renderer with it.
TEST(SvgRenderer, AnswersOutsideTheProtocolEndTheRendererAndTheDecode) {
    const std::vector<std::string> modes{"exits",    "silent",     "bytes",          "long-text",
                                         "nan-size", "other-size", "half-the-pixels"};
    for (const std::string& mode : modes) {
        auto renderer =
            SvgRenderer::start(SVG_RENDERER_FAKE_PATH, {mode}, SvgRenderer::Watch{.wall = 500ms});
        ASSERT_TRUE(renderer.has_value()) << mode << ": " << renderer.error();
        const pid_t pid = (*renderer)->pid();
        std::string failure;
        if (auto size = (*renderer)->load(drawing(""), {}); !size) {
            failure = size.error();
        } else {
            std::vector<std::uint8_t> pixels(10 * 10 * 4);
            auto drawn = (*renderer)->draw(10, 10, pixels.data(), {});
            failure = drawn ? "drawn" : drawn.error();
        }
        EXPECT_EQ(failure, kSvgRasterFailed) << mode;
        EXPECT_EQ((*renderer)->pid(), -1) << mode << ": the renderer was not ended";
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << mode << ": not waited for";
    }
}

}  // namespace
}  // namespace orvane::preview_image::testing
