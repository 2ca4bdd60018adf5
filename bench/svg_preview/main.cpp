// Decodes generated drawings as the image previewer does (the first raster, fitted to the
// box) and draws each again at a zoomed size, against librsvg drawing the same sizes in this
// process, as the previewer did before its renderer had a process of its own: the
// difference is what the renderer's process costs (passing it the document and the
// pixels), with the checks made before librsvg and the turn to straight alpha besides.
//
// Our side draws as a preview session does, with the renderer the session keeps (one
// process for all its drawings, started before the rounds); its processor time is counted
// on that renderer's clock, with ours. The first rasters are of a document the session has
// not seen (each round the drawing with a comment of its own after it, both sides); the
// zoomed ones draw again the document the session's renderer holds, as a zoom does, which
// it neither checks nor parses again, while librsvg in process parses it again, as the
// previewer did. A row more gives the first drawing of a fresh session, which starts its
// renderer, against the same first raster in process, in the same form without a target.
// Both sides run in turns; each row
// prints the medians of wall and processor time (every thread, the renderer and the
// children waited for) per side and of their pairwise ratios with their spread, and the
// targets: an icon within 2x of librsvg in process, a large drawing within 1.15x, wall and
// processor time both. Then the peak resident memory of the program and of its largest
// child, and of the same work drawn in process, each drawing measured in a fresh process.
// Given files, decodes each once and prints what it gave and the same figures.

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/preview_image/decode.hpp"

namespace {

namespace bench = orvane::bench;
namespace decode = orvane::preview_image::decode;

constexpr const char* kHead = "<svg xmlns='http://www.w3.org/2000/svg' ";

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A toolbar icon: three paths in a 24 x 24 box.
std::string icon() {
    return std::string(kHead) +
           "width='24' height='24' viewBox='0 0 24 24'>"
           "<path d='M3 6h18v2H3zM3 11h18v2H3zM3 16h18v2H3z' fill='#444'/>"
           "<path d='M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z' fill='none' stroke='#06c'/>"
           "<circle cx='12' cy='12' r='3' fill='#c33'/></svg>";
}

// A map: 1,500 regions of 300 points, filled and outlined, some 6 MB.
std::string map() {
    std::string s = std::string(kHead) + "width='2000' height='1500'>";
    unsigned seed = 1;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int region = 0; region < 1500; ++region) {
        const double cx = next() % 2000, cy = next() % 1500, r = 10 + next() % 40;
        s += "<path fill='#" + std::to_string(100000 + next() % 800000) + "' stroke='#333' d='M";
        for (int i = 0; i < 300; ++i) {
            const double a = i * 2 * M_PI / 300, k = r * (0.8 + (next() % 40) / 100.0);
            s += number(cx + k * std::cos(a)) + "," + number(cy + k * std::sin(a)) + " ";
        }
        s += "z'/>";
    }
    return s + "</svg>";
}

// A chart: 20,000 points, ten lines of 2,000 points and 500 labels.
std::string chart() {
    std::string s = std::string(kHead) + "width='1600' height='1000'>";
    unsigned seed = 7;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 20000; ++i)
        s += "<circle cx='" + std::to_string(next() % 1600) + "' cy='" +
             std::to_string(next() % 1000) + "' r='2' fill='#36c' fill-opacity='0.5'/>";
    for (int line = 0; line < 10; ++line) {
        s += "<polyline fill='none' stroke='#c30' stroke-width='1.5' points='";
        for (int i = 0; i < 2000; ++i)
            s += number(i * 0.8) + "," + std::to_string(100 * line + next() % 100) + " ";
        s += "'/>";
    }
    for (int i = 0; i < 500; ++i)
        s += "<text font-size='10' x='" + std::to_string(next() % 1550) + "' y='" +
             std::to_string(10 + next() % 990) + "'>label " + std::to_string(i) + "</text>";
    return s + "</svg>";
}

// An icon set: 1,000 icons of four curved paths under a gradient, in a grid.
std::string icon_set() {
    std::string s = std::string(kHead) +
                    "width='1600' height='1600'><defs><linearGradient id='g' x2='1' y2='1'>"
                    "<stop offset='0' stop-color='#fc0'/><stop offset='1' stop-color='#c30'/>"
                    "</linearGradient></defs>";
    for (int i = 0; i < 1000; ++i) {
        s += "<g transform='translate(" + std::to_string(i % 32 * 50) + " " +
             std::to_string(i / 32 * 50) + ")'>";
        s += "<path fill='url(#g)' d='M4 20C4 8 12 4 24 4S44 8 44 20 36 44 24 44 4 32 4 20z'/>"
             "<path fill='none' stroke='#fff' stroke-width='2' d='M12 24q6-8 12 0t12 0'/>"
             "<path fill='#fff' d='M18 14a3 3 0 1 0 .1 0zM30 14a3 3 0 1 0 .1 0z'/>"
             "<path fill='none' stroke='#000' stroke-opacity='.3' d='M4 20C4 8 12 4 24 4'/>"
             "</g>";
    }
    return s + "</svg>";
}

// Effects: 40 shapes with blurred shadows in groups of their own opacity, at 2048 x 2048:
// librsvg draws each group on a surface of the whole canvas.
std::string effects() {
    std::string s = std::string(kHead) +
                    "width='2048' height='2048'><defs><filter id='shadow'>"
                    "<feGaussianBlur in='SourceAlpha' stdDeviation='6'/>"
                    "<feOffset dx='4' dy='4' result='b'/>"
                    "<feMerge><feMergeNode in='b'/><feMergeNode in='SourceGraphic'/></feMerge>"
                    "</filter></defs>";
    for (int i = 0; i < 40; ++i) {
        s += "<g opacity='0.8'><g opacity='0.9' filter='url(#shadow)'>";
        s += "<rect x='" + std::to_string(i % 14 * 145) + "' y='" + std::to_string(i / 14 * 145) +
             "' width='120' height='120' rx='16' fill='#39c'/></g></g>";
    }
    return s + "</svg>";
}

struct Drawing {
    const char* name;
    std::string (*make)();
    std::uint32_t zoomed_width;  // the size drawn again, as a zoom asks
    std::uint32_t zoomed_height;
    double target;  // wall and processor time against librsvg in process
    int rounds;
};

constexpr double kIconTarget = 2.0;
constexpr double kLargeTarget = 1.15;

const Drawing kDrawings[] = {
    {"icon 24x24", icon, 96, 96, kIconTarget, 41},
    {"map 2000x1500, 1,500 regions", map, 4096, 3072, kLargeTarget, 7},
    {"chart 1600x1000, 20,000 points", chart, 3200, 2000, kLargeTarget, 7},
    {"icon set 1600x1600, 1,000 icons", icon_set, 3200, 3200, kLargeTarget, 21},
    {"effects 2048x2048, 40 shadows", effects, 4096, 4096, kLargeTarget, 5},
};

// Processor time of a running process of ours, all its threads, in ms; 0 once it is gone.
double process_cpu_ms(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A run of ours with the session's renderer: its processor time is added to ours, all of
// it for a renderer started during the run. One that ended during the run was waited for
// and counts among the children, whole: what it had used before the run, which the runs
// before counted, is taken off (a renderer is replaced once its processor time runs low).
bench::Cost cost_with_renderer(const decode::SvgSession& session, const std::function<void()>& fn) {
    const pid_t before = session.renderer();
    const double before_ms = process_cpu_ms(before);
    bench::Cost c = bench::cost_of(fn);
    const pid_t after = session.renderer();
    c.cpu_ms += process_cpu_ms(after) - before_ms;
    return c;
}

// What the kept renderer is and how it is confined, from the system's view of it.
std::string describe_renderer(const decode::SvgSession& session) {
    const pid_t pid = session.renderer();
    char exe[4096] = {};
    const std::string at = "/proc/" + std::to_string(pid);
    if (pid <= 0 || ::readlink((at + "/exe").c_str(), exe, sizeof exe - 1) < 0)
        return "the renderer: none kept";
    std::string confined;
    std::ifstream status(at + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("NoNewPrivs:") || line.starts_with("Seccomp:") ||
            line.starts_with("CapEff:")) {
            for (char& c : line)
                if (c == '\t') c = ' ';
            confined += (confined.empty() ? "" : ", ") + line;
        }
    }
    std::ifstream limits(at + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max cpu time") || line.starts_with("Max file size")) {
            std::string words;
            for (char c : line)
                if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
            confined += ", " + words;
        }
    }
    return "the renderer: " + std::string(exe) + " (pid " + std::to_string(pid) + "), " + confined;
}

long children_peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

// librsvg in this process: the document parsed and drawn into width x height, or with none
// given at its own size fitted to the box, as a first raster is.
bool draw_in_process(const decode::Bytes& bytes, std::uint32_t width = 0,
                     std::uint32_t height = 0) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (error != nullptr) g_error_free(std::exchange(error, nullptr));
    if (handle == nullptr) return false;
    double w = 100, h = 100;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) w = h = 100;
    if (width == 0 || height == 0) {
        const double scale = std::min(1.0, decode::kFitBox / std::max({w, h, 1.0}));
        width = static_cast<std::uint32_t>(std::max(1.0, std::round(w * scale)));
        height = static_cast<std::uint32_t>(std::max(1.0, std::round(h * scale)));
    }
    std::vector<unsigned char> pixels(std::size_t{width} * height * 4);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height),
        static_cast<int>(width) * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, width / std::max(w, 1.0), height / std::max(h, 1.0));
    const RsvgRectangle viewport{0, 0, w, h};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (error != nullptr) g_error_free(error);
    g_object_unref(handle);
    return drawn;
}

// The first decode and one re-raster of a drawing, once, through the renderer or in this
// process: what a fresh process peaks at.
int peak_of(const std::string& name, bool in_process) {
    for (const Drawing& d : kDrawings) {
        if (name != d.name) continue;
        const std::string text = d.make();
        const decode::Bytes bytes(text.begin(), text.end());
        const long before = bench::peak_rss_kib();
        bool ok = false;
        if (in_process) {
            ok = draw_in_process(bytes) && draw_in_process(bytes, d.zoomed_width, d.zoomed_height);
        } else {
            auto first = decode::decode_image("d.svg", bytes);
            auto zoomed = decode::svg_raster_job(bytes, d.zoomed_width, d.zoomed_height);
            ok = first && zoomed;
        }
        std::printf("%ld %ld %ld\n", before, children_peak_kib(), bench::peak_rss_kib());
        return ok ? 0 : 1;
    }
    return 2;
}

// A row without a target, in the form of the others.
void report_for_information(const char* what, const bench::Comparison& c) {
    const auto side = [](double ms, const bench::Spread& s) {
        char text[64];
        std::snprintf(text, sizeof text, "%9.2f ms [%.2f..%.2f]", ms, s.low, s.high);
        return std::string(text);
    };
    std::printf("%-34s %-30s %-26s %-30s wall %.2fx (%.2f..%.2f) no target\n", what,
                side(c.ours_ms, c.ours_spread).c_str(), "in process",
                side(c.reference_ms, c.reference_spread).c_str(), c.ratio, c.ratio_low,
                c.ratio_high);
    std::printf("%-34s %-30s %-26s %-30s cpu  %.2fx (%.2f..%.2f) no target\n", "",
                side(c.ours_cpu_ms, c.ours_cpu_spread).c_str(), "",
                side(c.reference_cpu_ms, c.reference_cpu_spread).c_str(), c.cpu_ratio, c.cpu_low,
                c.cpu_high);
}

void run_drawings() {
    bench::print_load("before");
    bool all_met = true;
    for (const Drawing& d : kDrawings) {
        const std::string text = d.make();
        const decode::Bytes bytes(text.begin(), text.end());
        const int rounds = d.rounds;
        bool ok = true;
        // The session of a preview side: its renderer is started by the first drawing and
        // kept for the rounds.
        const auto session = std::make_shared<decode::SvgSession>();
        const auto fitted = decode::decode_image("d.svg", bytes, {}, session.get());
        if (!fitted) {
            std::printf("%s: %s\n", d.name, fitted.error().c_str());
            all_met = false;
            continue;
        }
        const auto size = fitted->raster_size;
        // A document of its own for each run (and the warm-up), the same on both sides.
        std::vector<decode::Bytes> unseen;
        for (int i = 0; i <= rounds; ++i) {
            const std::string comment = "<!-- " + std::to_string(i) + " -->";
            unseen.push_back(bytes);
            unseen.back().insert(unseen.back().end(), comment.begin(), comment.end());
        }
        std::size_t ours_next = 0, reference_next = 0;
        const bench::Comparison first = bench::compare_costs(
            rounds,
            [&] {
                const decode::Bytes& document = unseen.at(ours_next++);
                return cost_with_renderer(*session, [&] {
                    ok = decode::decode_image("d.svg", document, {}, session.get()).has_value() &&
                         ok;
                });
            },
            [&] {
                const decode::Bytes& document = unseen.at(reference_next++);
                return bench::cost_of([&] { ok = draw_in_process(document) && ok; });
            });
        const bench::Comparison zoomed = bench::compare_costs(
            rounds,
            [&] {
                return cost_with_renderer(*session, [&] {
                    ok = decode::svg_raster_job(bytes, d.zoomed_width, d.zoomed_height, {}, session)
                             .has_value() &&
                         ok;
                });
            },
            [&] {
                return bench::cost_of(
                    [&] { ok = draw_in_process(bytes, d.zoomed_width, d.zoomed_height) && ok; });
            });
        const std::string renderer = describe_renderer(*session);
        // A fresh session each round, its first drawing measured: the renderer's start (its
        // libraries, its confinement) and the drawing, the renderer's processor time all
        // counted. The session is made before and ended after, unmeasured.
        const bench::Comparison fresh = bench::compare_costs(
            rounds,
            [&] {
                decode::SvgSession alone;
                return cost_with_renderer(alone, [&] {
                    ok = decode::decode_image("d.svg", bytes, {}, &alone).has_value() && ok;
                });
            },
            [&] { return bench::cost_of([&] { ok = draw_in_process(bytes) && ok; }); });
        long start = 0, child = 0, peak = 0, in_start = 0, in_child = 0, in_peak = 0;
        std::sscanf(bench::run_self_for_output({"--peak", d.name}).c_str(), "%ld %ld %ld", &start,
                    &child, &peak);
        std::sscanf(bench::run_self_for_output({"--peak-in-process", d.name}).c_str(),
                    "%ld %ld %ld", &in_start, &in_child, &in_peak);
        std::printf("%s (%zu bytes, first %ux%u, zoomed %ux%u)%s\n", d.name, text.size(),
                    size.width, size.height, d.zoomed_width, d.zoomed_height,
                    ok ? "" : "  FAILED");
        const std::string first_row = std::string("  first, in a session");
        const std::string zoomed_row = std::string("  zoomed, in a session");
        all_met = bench::report(first_row.c_str(), "in process", first, d.target, d.target) && all_met;
        all_met = bench::report(zoomed_row.c_str(), "in process", zoomed, d.target, d.target) && all_met;
        report_for_information("  first of a fresh session", fresh);
        std::printf("  the kept renderer adds %.1f ms wall to the first raster, %.1f ms to the "
                    "zoomed one; a fresh session's start %.1f ms\n",
                    first.ours_ms - first.reference_ms, zoomed.ours_ms - zoomed.reference_ms,
                    fresh.ours_ms - first.ours_ms);
        std::printf("  peak MiB: ours %.1f, its largest child %.1f; in process %.1f; at start "
                    "%.1f\n",
                    peak / 1024.0, child / 1024.0, in_peak / 1024.0, start / 1024.0);
        std::printf("  %s\n", renderer.c_str());
        all_met = ok && all_met;
        std::fflush(stdout);  // a drawing's rows as soon as they are measured
    }
    std::printf("svg_preview: %s\n", all_met ? "MET" : "MISSED");
    bench::print_load("after");
}

void run_files(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        std::ifstream in(paths[i], std::ios::binary);
        const decode::Bytes bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        std::string outcome;
        const bench::Cost cost = bench::cost_of([&] {
            auto decoded = decode::decode_image(paths[i], bytes);
            outcome = decoded ? "decoded " + std::to_string(decoded->raster_size.width) + "x" +
                                    std::to_string(decoded->raster_size.height)
                              : decoded.error();
        });
        std::printf("%s: %s\n  %.1f ms wall, %.1f ms cpu, peak %.1f MiB, largest child %.1f MiB\n",
                    paths[i], outcome.c_str(), cost.wall_ms, cost.cpu_ms,
                    bench::peak_rss_kib() / 1024.0, children_peak_kib() / 1024.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak") return peak_of(argv[2], false);
    if (argc == 3 && std::string(argv[1]) == "--peak-in-process") return peak_of(argv[2], true);
    if (argc > 1) {
        run_files(argc - 1, argv + 1);
        return 0;
    }
    run_drawings();
    return 0;
}
