// The SVG renderer runs in a process of its own: a renderer that is stopped, overruns or
// answers outside the protocol is killed and waited for, and leaves no process or
// descriptor behind. (limits_test.cpp has the drawings that overrun it.)

#include "svg_renderer.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>

#include "failure.hpp"
#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"
#include "svg_draw.hpp"

namespace orvane::preview_image::testing {
namespace {

using namespace std::chrono_literals;
using decode::SvgRenderer;

Bytes drawing(const std::string& body) {
    return bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>" + body +
                    "</svg>");
}

Bytes drawing_of(int width, int height) {
    return bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) +
                    "' height='" + std::to_string(height) + "'><rect width='2' height='2'/></svg>");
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
             auto drawn = (*renderer)->draw(100, 100, {});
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
    const std::vector<std::string> modes{"exits",      "silent",    "bytes",       "long-text",
                                         "nan-size",   "other-size", "worn-draw", "half-a-reply"};
    for (const std::string& mode : modes) {
        auto renderer =
            SvgRenderer::start(SVG_RENDERER_FAKE_PATH, {mode}, SvgRenderer::Watch{.wall = 500ms});
        ASSERT_TRUE(renderer.has_value()) << mode << ": " << renderer.error();
        const pid_t pid = (*renderer)->pid();
        std::string failure;
        if (auto size = (*renderer)->load(drawing(""), {}); !size) {
            failure = size.error();
        } else {
            auto drawn = (*renderer)->draw(10, 10, {});
            failure = drawn ? "drawn" : drawn.error();
        }
        EXPECT_EQ(failure, kSvgRasterFailed) << mode;
        EXPECT_EQ((*renderer)->pid(), -1) << mode << ": the renderer was not ended";
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << mode << ": not waited for";
    }
}

// A renderer that dies of a signal of its own is told as a crash, with what it wrote on its
// standard error; one that ends, is killed by the decoder for its bounds or a stop, or by
// the system past its processor time, is not, whatever it was doing then (the one that
// floods its socket is at a write when the socket closes). Each decode fails alike.
TEST(SvgRenderer, ARendererThatDiedOfASignalOfItsOwnIsToldAsACrash) {
    using Watch = SvgRenderer::Watch;
    struct Case {
        std::string name;
        std::string mode;  // of the fake; empty: the real renderer
        Watch watch;
        Bytes document;
        bool stopped;
        int crash;  // the signal told; 0: none
        int times = 1;
    };
    const std::vector<Case> cases{
        {"it crashed", "crashes", {}, drawing(""), false, SIGSEGV},
        {"it ended", "exits", {}, drawing(""), false, 0},
        {"it refused the document", "", {}, bytes_of(std::string("<svg><g>")), false, 0},
        {"killed past its wall time", "silent", Watch{.wall = 300ms}, drawing(""), false, 0},
        // Often enough to be at a write, some time, as its socket closes.
        {"killed while it flooded its socket", "floods", {}, drawing(""), false, 0, 100},
        {"killed past its resident memory", "grows", Watch{.work_room = 16 << 20}, drawing(""),
         false, 0},
        {"killed for a stop", "silent", {}, drawing(""), true, 0},
        {"past its processor time", "", Watch{.cpu_seconds = 1}, slow_drawing(), false, 0},
    };
    for (const Case& c : cases) {
        for (int time = 0; time < c.times; ++time) {
            int errors[2];
            ASSERT_EQ(::pipe2(errors, O_CLOEXEC | O_NONBLOCK), 0);
            std::vector<int> told;
            Watch watch = c.watch;
            watch.errors = errors[1];
            watch.crashed = [&told](int signal) { told.push_back(signal); };
            auto renderer = c.mode.empty()
                                ? SvgRenderer::start(watch)
                                : SvgRenderer::start(SVG_RENDERER_FAKE_PATH, {c.mode}, watch);
            ::close(errors[1]);
            ASSERT_TRUE(renderer.has_value()) << c.name << ": " << renderer.error();
            std::stop_source stop;
            if (c.stopped) stop.request_stop();
            std::string failure;
            if (auto size = (*renderer)->load(c.document, stop.get_token()); !size) {
                failure = size.error();
            } else {
                auto drawn = (*renderer)->draw(100, 100, stop.get_token());
                failure = drawn ? "drawn" : drawn.error();
            }
            renderer->reset();
            EXPECT_NE(failure, "drawn") << c.name;
            EXPECT_EQ(told, c.crash == 0 ? std::vector<int>{} : std::vector<int>{c.crash})
                << c.name << ", time " << time + 1;
            std::string said(4096, '\0');
            const ssize_t n = ::read(errors[0], said.data(), said.size());
            said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            ::close(errors[0]);
            if (c.mode == "crashes") {
                EXPECT_EQ(said, "fake renderer: crashing\n") << c.name;
            }
        }
    }
}

// A clock that moves an hour on every look once set going: every deadline has passed by
// the next look, as for a caller that was stopped while the renderer worked.
struct HeldUpClock {
    std::shared_ptr<std::atomic<bool>> going = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<long>> hours = std::make_shared<std::atomic<long>>(0);
    std::function<std::chrono::steady_clock::time_point()> clock() const {
        return [going = going, hours = hours] {
            if (*going) ++*hours;
            return std::chrono::steady_clock::now() + std::chrono::hours(hours->load());
        };
    }
};

// The other end of a renderer's socket, played by the test: what it has written is there
// before the renderer is asked anything.
struct PlayedRenderer {
    std::unique_ptr<SvgRenderer> renderer;
    std::shared_ptr<int> other_end;  // closed with the last copy
};

PlayedRenderer played(const Bytes& answers, bool then_ends, const HeldUpClock& held) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    if (!answers.empty() && ::write(ends[1], answers.data(), answers.size()) !=
                                static_cast<ssize_t>(answers.size()))
        return {};
    auto other = std::shared_ptr<int>(new int(ends[1]), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    if (then_ends) other.reset();
    return {SvgRenderer::attach(ends[0], SvgRenderer::Watch{.clock = held.clock()}), other};
}

Bytes reply(double width, double height, std::uint32_t pixel_width = 0,
            std::uint32_t pixel_height = 0) {
    svg_protocol::Reply r;
    r.width = width;
    r.height = height;
    r.pixel_width = pixel_width;
    r.pixel_height = pixel_height;
    return Bytes(reinterpret_cast<const std::uint8_t*>(&r),
                 reinterpret_cast<const std::uint8_t*>(&r) + sizeof r);
}

// Premultiplied native-endian ARGB words as a small draw's pixels follow its reply.
Bytes words(const std::vector<std::uint32_t>& argb) {
    Bytes out(argb.size() * 4);
    std::memcpy(out.data(), argb.data(), out.size());
    return out;
}

Bytes first_half(Bytes b) {
    b.resize(b.size() / 2);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Answers already waiting when the caller looks past the deadline are taken, not thrown
// away with the renderer; with none (or only part of one) waiting, the renderer is ended
// as overdue; one that ended is not overdue.
TEST(SvgRenderer, AnAnswerWaitingWhenTheTimeIsUpCounts) {
    struct Case {
        std::string name;
        Bytes answers;
        bool then_ends;
        std::string outcome;
        bool overdue;
    };
    const std::vector<Case> cases{
        {"both answers waiting", reply(10, 10) + reply(0, 0, 10, 10) + Bytes(400, 0xff), false,
         "drawn 10x10", false},
        {"the draw's answer never comes", reply(10, 10), false, "draw: svg raster failed", true},
        {"half the draw's answer", reply(10, 10) + first_half(reply(0, 0, 10, 10)), false,
         "draw: svg raster failed", true},
        {"half its pixels", reply(10, 10) + reply(0, 0, 10, 10) + Bytes(200, 0xff), false,
         "draw: svg raster failed", true},
        {"nothing", {}, false, "load: svg raster failed", true},
        {"it ended after the document", reply(10, 10), true, "draw: svg raster failed", false},
    };
    for (const Case& c : cases) {
        HeldUpClock held;
        *held.going = true;
        PlayedRenderer r = played(c.answers, c.then_ends, held);
        ASSERT_TRUE(r.renderer) << c.name;
        std::string outcome;
        if (auto size = r.renderer->load(drawing(""), {}); !size) {
            outcome = "load: " + size.error();
        } else {
            auto drawn = r.renderer->draw(10, 10, {});
            outcome = !drawn ? "draw: " + drawn.error()
                      : Bytes(drawn->data(), drawn->data() + drawn->size()) == Bytes(400, 0xff)
                          ? "drawn 10x10"
                          : "drawn, other pixels";
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(r.renderer->overdue(), c.overdue) << c.name;
    }
}

// A renderer that ran out of wall time without an answer was held up, not past its own
// bounds: the drawing is asked of a fresh renderer once more. Other failures, and a second
// overdue renderer, end the drawing.
TEST(SvgRenderer, AHeldUpRendererIsReplacedOnce) {
    HeldUpClock held;
    *held.going = true;
    using Start = decode::SvgRendererStart;
    std::vector<std::shared_ptr<int>> other_ends;
    const auto answering = [&](Bytes answers, bool then_ends) -> Start {
        return [&, answers, then_ends]() -> Start::result_type {
            PlayedRenderer r = played(answers, then_ends, held);
            other_ends.push_back(r.other_end);
            return std::move(r.renderer);
        };
    };
    const Start silent = answering({}, false);
    const Start ended = answering({}, true);
    const Start real = [] { return SvgRenderer::start(); };
    struct Case {
        std::string name;
        std::vector<Start> renderers;  // one for each start, in turn
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"held up, then drawn", {silent, real}, "drawn 8x4"},
        {"held up twice", {silent, silent}, export_failed(kSvgRasterFailed)},
        {"ended", {ended}, export_failed(kSvgRasterFailed)},
        {"held up, then ended", {silent, ended}, export_failed(kSvgRasterFailed)},
    };
    for (const Case& c : cases) {
        std::size_t started = 0;
        decode::SvgSession session([&] { return c.renderers.at(started++)(); });
        auto drawing = decode::draw_svg(
            drawing_of(8, 4), [](double, double) { return PixelSize{8, 4}; }, {}, &session);
        const std::string outcome =
            drawing ? "drawn " + std::to_string(drawing->raster.width) + "x" +
                          std::to_string(drawing->raster.height)
                    : drawing.error();
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(started, c.renderers.size()) << c.name;
    }
}

// Whatever pixels a renderer sends come out straight: an opaque pixel as it was, one of no
// alpha all zero, a colour above its alpha (no premultiplied pixel has one) at most 255.
TEST(SvgRenderer, PixelsARendererSendsAreStraightened) {
    const std::vector<std::uint32_t> sent{0xff123456, 0x00ff00ff, 0x80404040, 0x80c8ff00, 0x01010101};
    const std::vector<std::uint32_t> straight{0xff123456, 0x00000000, 0x807f7f7f, 0x80ffff00,
                                              0x01ffffff};
    HeldUpClock held;
    std::shared_ptr<int> other_end;
    decode::SvgSession session([&]() -> decode::SvgRendererStart::result_type {
        PlayedRenderer r = played(reply(5, 1) + reply(0, 0, 5, 1) + words(sent), false, held);
        other_end = r.other_end;
        return std::move(r.renderer);
    });
    auto drawing = decode::draw_svg(
        drawing_of(5, 1), [](double, double) { return PixelSize{5, 1}; }, {}, &session);
    ASSERT_TRUE(drawing.has_value()) << drawing.error();
    const QImage& image = drawing->raster.image.pixels;
    ASSERT_EQ(image.format(), QImage::Format_ARGB32);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(image.pixel(x, 0), straight[x]) << "pixel " << x << ", sent " << std::hex << sent[x];
}

// The renderer's address space, set once for its life, holds what it maps at start, what it
// may come to map besides, the work room and the largest draw's pixels; a lower limit it was
// started with stays.
TEST(SvgRenderer, TheAddressSpaceHoldsTheWorkRoomAndTheLargestDraw) {
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint64_t start = 80 * MiB;
    constexpr std::uint64_t most =
        start + svg_protocol::kMappedGrowth + svg_protocol::kWorkRoom + svg_protocol::kPixelCap;
    struct Case {
        std::string name;
        std::uint64_t started;
        std::uint64_t limit;
    };
    const std::vector<Case> cases{
        {"started unlimited", RLIM_INFINITY, most},
        {"started with more", most + 100 * MiB, most},
        {"started lower", 600 * MiB, 600 * MiB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svg_protocol::address_space(start, c.started) / MiB, c.limit / MiB) << c.name;
}

}  // namespace
}  // namespace orvane::preview_image::testing
