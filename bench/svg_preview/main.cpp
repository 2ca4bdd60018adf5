// Decodes generated drawings as the image previewer does (the first raster, fitted to the
// box) and draws each again at a zoomed size, against librsvg drawing the same sizes in this
// process, as the previewer did before its renderer had a process of its own: the
// difference is what starting the renderer and passing it the document and the pixels
// cost, with the checks made before librsvg and the turn to straight alpha besides.
// Both sides run in turns; each row prints the medians of wall and processor time (every
// thread, and the children waited for) per side and of their pairwise ratios, and the peak
// resident memory of the program and of its largest child, and of the same work drawn in
// process, each drawing measured in a fresh process. No target. Given files, decodes each
// once and prints what it gave and the same figures.

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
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
};

const Drawing kDrawings[] = {
    {"icon 24x24", icon, 96, 96},
    {"map 2000x1500, 1,500 regions", map, 4096, 3072},
    {"chart 1600x1000, 20,000 points", chart, 3200, 2000},
    {"icon set 1600x1600, 1,000 icons", icon_set, 3200, 3200},
    {"effects 2048x2048, 40 shadows", effects, 4096, 4096},
};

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

void print_pair(const char* what, const bench::Comparison& c) {
    std::printf("  %-8s ours %8.1f ms %8.1f ms cpu   in process %8.1f ms %8.1f ms cpu   "
                "wall %.2fx (%.2f..%.2f)  cpu %.2fx (%.2f..%.2f)\n",
                what, c.ours_ms, c.ours_cpu_ms, c.reference_ms, c.reference_cpu_ms, c.ratio,
                c.ratio_low, c.ratio_high, c.cpu_ratio, c.cpu_low, c.cpu_high);
}

void run_drawings() {
    bench::print_load("before");
    for (const Drawing& d : kDrawings) {
        const std::string text = d.make();
        const decode::Bytes bytes(text.begin(), text.end());
        const int rounds = text.size() < 100000 ? 11 : 3;
        bool ok = true;
        const auto fitted = decode::decode_image("d.svg", bytes);
        if (!fitted) {
            std::printf("%s: %s\n", d.name, fitted.error().c_str());
            continue;
        }
        const auto size = fitted->raster_size;
        const bench::Comparison first = bench::compare(
            rounds, [&] { ok = decode::decode_image("d.svg", bytes).has_value() && ok; },
            [&] { ok = draw_in_process(bytes) && ok; });
        const bench::Comparison zoomed = bench::compare(
            rounds,
            [&] {
                ok = decode::svg_raster_job(bytes, d.zoomed_width, d.zoomed_height).has_value() &&
                     ok;
            },
            [&] { ok = draw_in_process(bytes, d.zoomed_width, d.zoomed_height) && ok; });
        long start = 0, child = 0, peak = 0, in_start = 0, in_child = 0, in_peak = 0;
        std::sscanf(bench::run_self_for_output({"--peak", d.name}).c_str(), "%ld %ld %ld", &start,
                    &child, &peak);
        std::sscanf(bench::run_self_for_output({"--peak-in-process", d.name}).c_str(),
                    "%ld %ld %ld", &in_start, &in_child, &in_peak);
        std::printf("%s (%zu bytes, first %ux%u, zoomed %ux%u)%s\n", d.name, text.size(),
                    size.width, size.height, d.zoomed_width, d.zoomed_height,
                    ok ? "" : "  FAILED");
        print_pair("first", first);
        print_pair("zoomed", zoomed);
        std::printf("  the renderer adds %.1f ms wall to the first raster, %.1f ms to the "
                    "zoomed one\n",
                    first.ours_ms - first.reference_ms, zoomed.ours_ms - zoomed.reference_ms);
        std::printf("  peak MiB: ours %.1f, its largest child %.1f; in process %.1f; at start "
                    "%.1f\n",
                    peak / 1024.0, child / 1024.0, in_peak / 1024.0, start / 1024.0);
        std::fflush(stdout);  // a drawing's rows as soon as they are measured
    }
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
