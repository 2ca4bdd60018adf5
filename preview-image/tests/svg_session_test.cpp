// The renderer kept for a preview session: one process draws the session's documents and
// sizes one after another, each within bounds of its own; a document past them, or a
// failure, ends that renderer and the next document draws with another; the kept one
// waits in a read, and nothing of it is left once the session ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "failure.hpp"
#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::SvgRenderer;
using decode::SvgSession;

Bytes filled(int width, int height, const std::string& colour) {
    return bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) +
                    "' height='" + std::to_string(height) + "'><rect width='100%' height='100%' "
                    "fill='" + colour + "'/></svg>");
}

// A line of text drawn 16,384 times: some 40 s of processor time.
Bytes slow_drawing() {
    return svg_fan_out("<text y='50' font-size='4'>" + std::string(100, 'x') + "</text>", 14);
}

// "decoded WxH #rrggbb" of the middle pixel, or the failure.
std::string decoded(const Bytes& document, SvgSession& session) {
    auto image = decode::decode_image("d.svg", document, {}, &session);
    if (!image) return image.error();
    const QImage& px = image->image.pixels;
    return "decoded " + std::to_string(px.width()) + "x" + std::to_string(px.height()) + " " +
           QColor(px.pixel(px.width() / 2, px.height() / 2)).name().toStdString();
}

// The fields of /proc/<pid>/stat after the name: state first.
std::vector<std::string> stat_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

double processor_seconds(pid_t pid) {
    const std::vector<std::string> f = stat_of(pid);
    if (f.size() < 13) return -1;
    return (std::stod(f[11]) + std::stod(f[12])) / double(::sysconf(_SC_CLK_TCK));
}

// The soft processor time limit of the process, in seconds.
double cpu_limit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Max cpu time")) continue;
        std::istringstream words(line.substr(12));
        std::string soft;
        words >> soft;
        return soft == "unlimited" ? -1 : std::stod(soft);
    }
    return -1;
}

// The call a thread of the process sleeps in, once it sleeps (-1 if it never does).
long blocked_in(pid_t pid, const std::string& tid) {
    const std::string at = "/proc/" + std::to_string(pid) + "/task/" + tid + "/";
    for (int look = 0; look < 100000; ++look) {
        std::ifstream stat(at + "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'S') {
            std::ifstream call(at + "syscall");
            long number = -1;
            if (call >> number) return number;
        }
        std::this_thread::yield();
    }
    return -1;
}

std::size_t threads_of_this_process() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(SvgSession, OneRendererDrawsSuccessiveDocumentsAndSizesEachWithItsProcessorTimeLeft) {
    const std::size_t descriptors = open_descriptors();
    const std::size_t threads = threads_of_this_process();
    {
        SvgSession session;
        EXPECT_EQ(session.renderer(), -1) << "none before the first drawing";
        EXPECT_EQ(decoded(filled(40, 20, "#ff0000"), session), "decoded 40x20 #ff0000");
        const pid_t renderer = session.renderer();
        ASSERT_GT(renderer, 0);
        const auto zoomed = [&session](const Bytes& document) {
            auto raster = decode::svg_raster_job(document, 80, 10, {},
                                                 std::shared_ptr<SvgSession>(&session, [](auto*) {}));
            if (!raster) return raster.error();
            return "drawn " + std::to_string(raster->width) + "x" + std::to_string(raster->height) +
                   " " + QColor(raster->image.pixels.pixel(40, 5)).name().toStdString();
        };
        struct Step {
            std::string name;
            std::function<std::string()> draw;
            std::string outcome;
        };
        const std::vector<Step> steps{
            {"the same document again", [&] { return decoded(filled(40, 20, "#ff0000"), session); },
             "decoded 40x20 #ff0000"},
            {"another size of the document it holds", [&] { return zoomed(filled(40, 20, "#ff0000")); },
             "drawn 80x10 #ff0000"},
            {"another document of the same length", [&] { return zoomed(filled(40, 20, "#00ff00")); },
             "drawn 80x10 #00ff00"},
            {"another document", [&] { return decoded(filled(30, 60, "#0000ff"), session); },
             "decoded 30x60 #0000ff"},
            {"a document with text", [&] {
                 return decoded(bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='50' "
                                         "height='50'><rect width='50' height='50' fill='#00ff00'/>"
                                         "<text y='10'>a</text></svg>"),
                                session);
             },
             "decoded 50x50 #00ff00"},
        };
        for (const Step& step : steps) {
            EXPECT_EQ(step.draw(), step.outcome) << step.name;
            EXPECT_EQ(session.renderer(), renderer) << step.name << ": the same renderer";
            // The renderer's one bound, which it cannot raise, leaves each document at least
            // its own processor time.
            EXPECT_EQ(cpu_limit(renderer), svg_protocol::kRendererCpuSeconds) << step.name;
            const double left = cpu_limit(renderer) - processor_seconds(renderer);
            EXPECT_GE(left, svg_protocol::kCpuSeconds) << step.name;
        }

        // While it waits it is blocked reading its next request, and nothing here watches
        // it but the session's one thread, asleep until the renderer has been idle long
        // enough.
        EXPECT_EQ(blocked_in(renderer, std::to_string(renderer)), SYS_recvmsg);
        EXPECT_EQ(threads_of_this_process(), threads + 1);
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const std::string tid = task.path().filename().string();
            if (tid == std::to_string(::gettid())) continue;
            EXPECT_EQ(blocked_in(::getpid(), tid), SYS_futex) << "thread " << tid;
        }
    }
    EXPECT_EQ(leftovers(descriptors), "") << "after the session";
    EXPECT_EQ(threads_of_this_process(), threads);
}

// The mappings of pixel memory shared with a renderer that this process holds.
std::size_t shared_pixel_mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.find("svg pixels") != std::string::npos;
    return n;
}

// The memory a renderer draws into is kept from one drawing to the next: each drawing, of
// whatever size after whatever came before, shows its own pixels alone, and an image drawn
// earlier keeps its own while later ones are drawn.
TEST(SvgSession, EachDrawingShowsItsOwnPixelsAloneWhateverCameBefore) {
    const auto drawing = [](const std::string& colour, const char* width) {
        return bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                        "<rect width='" + std::string(width) + "' height='100' fill='" + colour +
                        "'/></svg>");
    };
    struct Step {
        const char* name;
        Bytes document;
        std::uint32_t width;
        std::uint32_t height;
        std::string left;  // the pixels a quarter and three quarters across
        std::string right;
    };
    const std::string red = "BGRA(0,0,255,255)", green = "BGRA(0,255,0,255)",
                      blue = "BGRA(255,0,0,255)", none = "BGRA(0,0,0,0)";
    const std::vector<Step> steps{
        {"a first large drawing", drawing("#ff0000", "100"), 400, 400, red, red},
        {"the same size again", drawing("#00ff00", "50"), 400, 400, green, none},
        {"a smaller size", drawing("#ff0000", "50"), 300, 200, red, none},
        {"a larger size", drawing("#0000ff", "50"), 600, 500, blue, none},
        {"past the memory kept", drawing("#00ff00", "100"), 2100, 2100, green, green},
        {"a large size after it", drawing("#ff0000", "50"), 400, 400, red, none},
        {"a small size", drawing("#0000ff", "50"), 100, 100, blue, none},
        {"a large size after that", drawing("#00ff00", "50"), 400, 400, green, none},
    };
    const auto pixels = [](const QImage& image) {
        const int y = image.height() / 2;
        return std::pair(to_string(bgra_at(image, image.width() / 4, y)),
                         to_string(bgra_at(image, image.width() * 3 / 4, y)));
    };
    const std::size_t descriptors = open_descriptors();
    const std::size_t mappings = shared_pixel_mappings();
    std::vector<QImage> images;
    {
        SvgSession session;
        const std::shared_ptr<SvgSession> shared(&session, [](SvgSession*) {});
        for (const Step& step : steps) {
            auto raster = decode::svg_raster_job(step.document, step.width, step.height, {}, shared);
            ASSERT_TRUE(raster) << step.name << ": " << raster.error();
            ASSERT_EQ(raster->image.pixels.size(), QSize(int(step.width), int(step.height)))
                << step.name;
            EXPECT_EQ(pixels(raster->image.pixels), std::pair(step.left, step.right)) << step.name;
            images.push_back(raster->image.pixels);
            for (std::size_t i = 0; i + 1 < images.size(); ++i)
                EXPECT_EQ(pixels(images[i]), std::pair(steps[i].left, steps[i].right))
                    << steps[i].name << ", after " << step.name;
        }
    }
    // The drawing past the memory kept owns its memory; nothing else is left of it.
    EXPECT_EQ(shared_pixel_mappings(), mappings + 1);
    images.clear();
    EXPECT_EQ(shared_pixel_mappings(), mappings);
    EXPECT_EQ(leftovers(descriptors), "");
}

// A renderer left idle ends by itself; the session draws on with another.
TEST(SvgSession, AnIdleRendererEnds) {
    const std::size_t descriptors = open_descriptors();
    {
        SvgSession session([] { return SvgRenderer::start(); }, std::chrono::milliseconds(50));
        EXPECT_EQ(decoded(filled(8, 8, "#ff0000"), session), "decoded 8x8 #ff0000");
        const pid_t renderer = session.renderer();
        ASSERT_GT(renderer, 0);
        // Until it has ended (the session waits for it, here or first).
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(renderer), &info, WEXITED | WNOWAIT);
        EXPECT_EQ(session.renderer(), -1);
        EXPECT_EQ(decoded(filled(8, 8, "#0000ff"), session), "decoded 8x8 #0000ff");
        EXPECT_NE(session.renderer(), renderer);
    }
    EXPECT_EQ(leftovers(descriptors), "");
}

// A document past its processor time, its wall time or its memory ends its renderer and
// fails alone: the session's next document draws, in another renderer. So do a document
// librsvg cannot read, and a renderer killed while it waited.
TEST(SvgSession, ADocumentPastItsBoundsOrAFailureEndsOnlyThatRenderer) {
    using Watch = SvgRenderer::Watch;
    const auto real = [](Watch watch) {
        return [watch] { return SvgRenderer::start(watch); };
    };
    struct Case {
        std::string name;
        SvgSession::RendererStart start;
        std::function<std::string(SvgSession&)> fail;
        std::set<std::string> failure;
    };
    const std::string raster_failed = export_failed(kSvgRasterFailed);
    // A renderer bounded more tightly than a document's own time is not kept: only the one
    // for the failing drawing is.
    const auto first = [](Watch watch) {
        return [watch, first = std::make_shared<bool>(true)] {
            return SvgRenderer::start(std::exchange(*first, false) ? watch : Watch{});
        };
    };
    const std::vector<Case> cases{
        {"past its processor time", first(Watch{.cpu_seconds = 1}),
         [](SvgSession& s) { return decoded(slow_drawing(), s); }, {raster_failed}},
        {"past its wall time", real(Watch{.wall = std::chrono::milliseconds(300)}),
         [](SvgSession& s) { return decoded(slow_drawing(), s); }, {raster_failed}},
        {"past its memory",
         [first = std::make_shared<bool>(true)] {
             if (!std::exchange(*first, false)) return SvgRenderer::start();
             return SvgRenderer::start(SVG_RENDERER_FAKE_PATH, {"grows"},
                                       Watch{.work_room = 16 << 20});
         },
         [](SvgSession& s) { return decoded(filled(10, 10, "#000000"), s); }, {raster_failed}},
        {"a document librsvg cannot read", real(Watch{}),
         [](SvgSession& s) { return decoded(bytes_of(std::string("<svg><g>")), s); },
         {export_failed("XML parse error: Error domain 1 code 77 on line 1 column 9 of data: "
                        "Premature end of data in tag g line 1")}},
        {"killed while it waited", real(Watch{}),
         [](SvgSession& s) {
             const pid_t renderer = s.renderer();
             if (renderer <= 0) return std::string("nothing kept");
             ::kill(renderer, SIGKILL);
             // Dead but not yet waited for: the session notices at the next drawing.
             siginfo_t info{};
             ::waitid(P_PID, static_cast<id_t>(renderer), &info, WEXITED | WNOWAIT);
             return std::string("killed");
         },
         {"killed"}},
    };
    for (const Case& c : cases) {
        const std::size_t descriptors = open_descriptors();
        {
            SvgSession session(c.start);
            if (c.name == "killed while it waited") {
                EXPECT_EQ(decoded(filled(10, 10, "#ff0000"), session), "decoded 10x10 #ff0000");
            }
            const pid_t before = session.renderer();
            EXPECT_TRUE(c.failure.contains(c.fail(session))) << c.name;
            EXPECT_EQ(session.renderer(), c.name == "killed while it waited" ? before : -1)
                << c.name << ": nothing kept after a failure";
            EXPECT_EQ(decoded(filled(12, 6, "#00ff00"), session), "decoded 12x6 #00ff00")
                << c.name << ": the next document";
            EXPECT_GT(session.renderer(), 0) << c.name;
            EXPECT_NE(session.renderer(), before) << c.name << ": another renderer";
        }
        EXPECT_EQ(leftovers(descriptors), "") << c.name;
    }
}

// A renderer that could not give a document all of its bounds (its processor time is capped
// lower from outside, as here) is replaced after each document, which still draws.
TEST(SvgSession, AWornRendererIsReplacedAfterItsDocument) {
    const ChildOutcome child = run_capped(
        [] {
            SvgSession session;
            std::string out;
            for (const char* colour : {"#ff0000", "#00ff00", "#0000ff"}) {
                out += decoded(filled(8, 8, colour), session);
                out += session.renderer() == -1 ? ", none kept; " : ", kept; ";
            }
            return out;
        },
        std::uint64_t{1} << 30, svg_protocol::kCpuSeconds, svg_protocol::kWallSeconds);
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text,
              "decoded 8x8 #ff0000, none kept; decoded 8x8 #00ff00, none kept; "
              "decoded 8x8 #0000ff, none kept; ");
}

// A renderer is kept while a document's processor time is left under its limit, which it
// cannot raise: one that has spent so much that less is left is replaced.
TEST(SvgSession, ARendererWithLessThanADocumentsProcessorTimeLeftIsReplaced) {
    for (const auto& [mode, kept] : {std::pair{"spends-nothing", true}, {"spends-a-second", false}}) {
        SvgSession session([mode] { return SvgRenderer::start(SVG_RENDERER_FAKE_PATH, {mode}, {}); });
        EXPECT_EQ(decoded(filled(10, 10, "#000000"), session), "decoded 10x10 #ffffff") << mode;
        EXPECT_EQ(session.renderer() > 0, kept) << mode;
    }
}

// Drawings of one session at the same time each get a renderer; one is kept, and none is
// left after the session's end.
TEST(SvgSession, DrawingsAtOnceEachGetARendererAndOneIsKept) {
    const std::size_t descriptors = open_descriptors();
    {
        auto session = std::make_shared<SvgSession>();
        std::vector<std::future<std::string>> drawn;
        const std::vector<std::string> colours{"#ff0000", "#00ff00", "#0000ff", "#ffff00"};
        for (const std::string& colour : colours)
            drawn.push_back(std::async(std::launch::async,
                                       [session, colour] { return decoded(filled(16, 16, colour), *session); }));
        for (std::size_t i = 0; i < colours.size(); ++i)
            EXPECT_EQ(drawn[i].get(), "decoded 16x16 " + colours[i]);
        EXPECT_EQ(child_processes().size(), 1u) << "one renderer kept";
        EXPECT_GT(session->renderer(), 0);
    }
    EXPECT_EQ(leftovers(descriptors), "") << "after the session";
}

}  // namespace
}  // namespace orvane::preview_image::testing
