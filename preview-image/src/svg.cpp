// SVG through librsvg, from memory and without a base file: with no base file librsvg
// refuses every reference to another file or URL. librsvg lives in a module of its own,
// opened on the first SVG (see module/svg_render.cpp).
//
// librsvg expands a document's own entities and default attributes without a bound, and
// lays out what they give as it comes: a 16 KB document whose one entity of 10,000 bytes
// is used 2,000 times grows to gigabytes. A long line of text costs the square of its
// length to draw: 25,000 characters on one line took 53 s. What the internal subset
// adds and what the text weighs are measured before librsvg is given the document.

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "failure.hpp"
#include "orvane/platform/run_time_module.hpp"
#include "orvane/preview_image/decode.hpp"
#include "signature.hpp"

namespace orvane::preview_image::decode {

namespace {

// librsvg and pango keep a few hundred bytes for every byte of text they lay out (20 MB of
// text took over 5 GB), so what the internal subset adds to the elements' content is held
// to the allocation cap at 256 bytes for each byte.
constexpr std::uint64_t kSubsetContentCap = kAllocationCap / 256;
// What it adds to attributes weighs as the document's own bytes: the document it makes is
// held to the cap of a document.
constexpr std::uint64_t kSubsetDocumentCap = kSvgInputCap;
// The weight of the text laid out (module/svg_render.cpp): what 512 KiB of letters on short
// lines weigh, some five seconds to draw; one line alone of up to 8,128 bytes.
constexpr std::uint64_t kTextWeightCap = 512 * 1024;

struct Renderer {
    void (*measure)(const std::uint8_t*, std::size_t, std::uint64_t, std::uint64_t, std::uint64_t,
                    std::uint64_t*, std::uint64_t*, std::uint64_t*) = nullptr;
    void* (*parse)(const std::uint8_t*, std::size_t, double*, double*, char**) = nullptr;
    bool (*render)(void*, double, double, int, int, std::uint8_t*, char**) = nullptr;
    void (*free)(void*) = nullptr;
    std::string failure;  // why the module could not be opened
};

const Renderer& renderer() {
    static const Renderer loaded = [] {
        Renderer r;
        void* module = platform::open_run_time_module(ORVANE_SVG_MODULE_NAME, ORVANE_SVG_MODULE_PATH, r.failure);
        if (!module) return r;
        r.measure = reinterpret_cast<decltype(r.measure)>(dlsym(module, "orvane_svg_measure"));
        r.parse = reinterpret_cast<decltype(r.parse)>(dlsym(module, "orvane_svg_parse"));
        r.render = reinterpret_cast<decltype(r.render)>(dlsym(module, "orvane_svg_render"));
        r.free = reinterpret_cast<decltype(r.free)>(dlsym(module, "orvane_svg_free"));
        if (!r.measure || !r.parse || !r.render || !r.free) {
            r = Renderer{};
            r.failure = std::string("no entries in ") + ORVANE_SVG_MODULE_NAME;
        }
        return r;
    }();
    return loaded;
}

// Takes the module's text; libxml2's messages end in a line break.
std::string take_text(char* text, std::string_view fallback) {
    std::string out = text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
    std::free(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

}  // namespace

SvgTree::SvgTree(void* handle, double width, double height)
    : handle_(handle), width_(width), height_(height) {}

SvgTree::SvgTree(SvgTree&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

SvgTree& SvgTree::operator=(SvgTree&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) renderer().free(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

SvgTree::~SvgTree() {
    if (handle_ != nullptr) renderer().free(handle_);
}

Result<SvgTree> parse_svg(std::span<const std::uint8_t> bytes) {
    // librsvg would inflate gzip data without a bound; compressed documents are inflated
    // by our capped reader before they get here, so one that is still compressed is refused.
    if (starts_with_gzip_magic(bytes)) return std::unexpected(export_failed("nested gzip data"));
    const Renderer& svg = renderer();
    if (!svg.parse) return std::unexpected(export_failed(svg.failure));
    std::uint64_t content = 0;
    std::uint64_t attributes = 0;
    std::uint64_t text = 0;
    const std::uint64_t room =
        kSubsetDocumentCap - std::min<std::uint64_t>(bytes.size(), kSubsetDocumentCap);
    svg.measure(bytes.data(), bytes.size(), kSubsetContentCap, room, kTextWeightCap, &content,
                &attributes, &text);
    if (content > kSubsetContentCap || attributes > room || content + attributes > room ||
        text > kTextWeightCap)
        return std::unexpected(export_failed(kSvgTooLarge));
    double width = 0;
    double height = 0;
    char* error = nullptr;
    void* handle = svg.parse(bytes.data(), bytes.size(), &width, &height, &error);
    if (handle == nullptr)
        return std::unexpected(export_failed(take_text(error, "svg parse failed")));
    return SvgTree(handle, width, height);
}

Result<Raster> rasterize_svg(const SvgTree& tree, std::uint32_t width, std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (tree.handle_ == nullptr || std::uint64_t{width} * height * 4 > kAllocationCap) {
        return std::unexpected(export_failed(kSvgRasterFailed));
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // cairo's ARGB32: premultiplied, native-endian, rows of w * 4 bytes.
    QImage drawn(w, h, QImage::Format_ARGB32_Premultiplied);
    if (drawn.isNull() || drawn.bytesPerLine() != w * 4)
        return std::unexpected(export_failed(kSvgRasterFailed));
    drawn.fill(Qt::transparent);
    char* error = nullptr;
    if (!renderer().render(tree.handle_, tree.width(), tree.height(), w, h, drawn.bits(), &error))
        return std::unexpected(export_failed(take_text(error, kSvgRasterFailed)));

    // cairo keeps premultiplied native-endian ARGB; the view wants straight alpha.
    QImage out(w, h, QImage::Format_ARGB32);
    if (out.isNull()) return std::unexpected(export_failed(kSvgRasterFailed));
    const unsigned char* data = drawn.constBits();
    const int stride = static_cast<int>(drawn.bytesPerLine());
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t{stride} * y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = src[x];
            const std::uint32_t a = p >> 24;
            if (a == 0) {
                dst[x] = 0;
                continue;
            }
            const auto straight = [a](std::uint32_t c) {
                return std::min<std::uint32_t>(c * 255 / a, 255);
            };
            dst[x] = qRgba(static_cast<int>(straight((p >> 16) & 0xff)),
                           static_cast<int>(straight((p >> 8) & 0xff)),
                           static_cast<int>(straight(p & 0xff)), static_cast<int>(a));
        }
    }
    return Raster{make_render_image(std::move(out)), width, height};
}

}  // namespace orvane::preview_image::decode
