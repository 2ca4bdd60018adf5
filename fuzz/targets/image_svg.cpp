// SVG and SVGZ for the image preview, in three parts, so that the rate stays useful although
// a drawing's renderer is a process of its own:
//
// - every input, in process: the checks made before librsvg sees a document (the inflate
//   of SVGZ, and the measure the renderer takes of what its internal subset adds and what
//   its text weighs) end in the document or a refusal, within their caps and bounds;
// - every input, in process: taken as what a renderer answers, the decoder's reading of it
//   gives a size that is a number, pixels of the size asked for, or a failure, and never
//   more than the protocol allows;
// - every input that passes those checks and that librsvg's parser takes, one in 16 of the
//   rest (by its bytes: a refused document ends its renderer, and starting another costs
//   more than most drawings), and every input when the corpus is replayed: the whole decode
//   with a real renderer kept between inputs, as a preview keeps it between drawings. Any
//   bytes end in a first raster or the finished failure text; the first raster fits the
//   4096 px box, the document is kept for zooming, and drawing it again at another size
//   gives exactly that size. Nothing outside the bytes is read, each decode ends within
//   its time bound, and no renderer dies of a signal of its own: a crash, or a sanitizer's
//   report, which the renderer writes on the target's standard error first. A decode still
//   at work after a while is stopped, which kills its renderer: the renderer's own bound on
//   processor time would take most of libFuzzer's timeout.
//
// libFuzzer's mutations break the markup of most documents; the target mends what they
// broke (LLVMFuzzerCustomMutator), so that most inputs are drawn. FUZZ_SVG_RENDERER names a
// program to start in place of the renderer (the test's renderer that crashes). At the end
// of a run the target says how many inputs were drawn.

#include <sys/socket.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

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

// How many inputs were drawn (their decode gave a raster) and how many were given to a
// renderer, said at the end of a run.
struct Share {
    std::atomic<std::uint64_t> inputs{0};
    std::atomic<std::uint64_t> given{0};
    std::atomic<std::uint64_t> drawn{0};
    ~Share() {
        std::fprintf(stderr, "image_svg: %llu of %llu inputs drawn, %llu given to a renderer\n",
                     static_cast<unsigned long long>(drawn.load()),
                     static_cast<unsigned long long>(inputs.load()),
                     static_cast<unsigned long long>(given.load()));
    }
};
Share g_share;

// The replay decodes every input with a real renderer, and stops a decode after a few
// seconds; libFuzzer after half a second (most drawings take milliseconds): its corpus keeps
// drawings that take seconds, which it would otherwise spend most of its time on.
#if defined(ORVANE_FUZZ_REPLAY)
constexpr bool kEveryInput = true;
constexpr std::chrono::milliseconds kStopAfter{5000};
#else
constexpr bool kEveryInput = false;
constexpr std::chrono::milliseconds kStopAfter{500};
#endif

template <class Work>
auto stopped_when_late(Work&& work) {
    const auto stop = std::make_shared<std::stop_source>();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread timer([&](std::stop_token done) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, done, kStopAfter, [] { return false; });
        if (!done.stop_requested()) stop->request_stop();
    });
    return work(stop->get_token());
}

bool one_in_16(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return (hash & 15) == 0;
}

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

Doc parsed(std::span<const std::uint8_t> document, int options) {
    return Doc(xmlReadMemory(reinterpret_cast<const char*>(document.data()),
                             static_cast<int>(document.size()), nullptr, nullptr,
                             options | XML_PARSE_NONET),
               &xmlFreeDoc);
}

// Whether librsvg's parser takes the document: libxml2 reads it whole without a word, not
// even a warning of its name spaces, and its root is an SVG element.
bool readable(std::span<const std::uint8_t> document) {
    static constexpr xmlStructuredErrorFunc kCount = [](void* said, xmlErrorPtr) {
        ++*static_cast<int*>(said);
    };
    int said = 0;
    xmlSetStructuredErrorFunc(&said, kCount);
    const Doc doc = parsed(document, 0);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    return said == 0 && root != nullptr && root->ns != nullptr &&
           xmlStrEqual(root->name, BAD_CAST "svg") &&
           xmlStrEqual(root->ns->href, BAD_CAST "http://www.w3.org/2000/svg");
}

// As decode_image takes a document to librsvg: inflated when compressed, then checked.
// Whether librsvg is likely to draw it: it passed, and librsvg's parser takes it.
bool check_before_librsvg(bool svgz, std::span<const std::uint8_t> bytes) {
    decode::Bytes inflated;
    if (svgz || decode::starts_with_gzip_magic(bytes)) {
        auto document = decode::gunzip_svg(bytes);
        if (!document) {
            check(!document.error().empty(), "a failed inflate says why");
            return false;
        }
        check(document->size() <= decode::kSvgzOutputCap, "inflating stops at its cap");
        inflated = std::move(*document);
        bytes = inflated;
    }
    if (auto checked = decode::check_svg(bytes); !checked) {
        orvane::fuzz::check_failure_text(checked.error());
        return false;
    }
    const bool within = orvane::fuzz::within_time([&] {
        return orvane::preview_image::svg_measure::within_caps(bytes.data(), bytes.size());
    });
    return within && readable(bytes);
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
    ++g_share.given;
    auto decoded = orvane::fuzz::within_time([&] {
        return stopped_when_late([&](std::stop_token stop) {
            return decode::decode_image(path, bytes, stop, session.get());
        });
    });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return;
    }
    ++g_share.drawn;
    orvane::fuzz::check_fitted(*decoded);
    check(decoded->svg_source.has_value() && !decoded->animation, "a drawing keeps its source");
    check(decoded->svg_source->size() <= decode::kSvgzOutputCap, "the source is within its cap");

    bool stopped = false;
    auto zoomed = orvane::fuzz::within_time([&] {
        return stopped_when_late([&](std::stop_token stop) {
            auto raster = decode::svg_raster_job(std::move(*decoded->svg_source), width, height,
                                                 stop, session);
            stopped = stop.stop_requested();
            return raster;
        });
    });
    // A drawing that took nearly the whole time once may take longer the next.
    if (!zoomed && stopped) return;
    check(zoomed.has_value(), "a drawing that rasterised once rasterises again");
    const std::uint32_t w = std::max<std::uint32_t>(width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    check(zoomed->width == w && zoomed->height == h, "the raster has the size asked for");
    orvane::fuzz::check_render_image(zoomed->image, {w, h});
}

}  // namespace

#if !defined(ORVANE_FUZZ_REPLAY)
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

void say_nothing(void*, const char*, ...) {}

constexpr const char* kSvgSpace = "http://www.w3.org/2000/svg";
constexpr const char* kXlinkSpace = "http://www.w3.org/1999/xlink";

// The document as libxml2 reads it past its faults, its root an SVG element that declares
// the name spaces of SVG and xlink, written out again; empty when it makes nothing of it.
std::string mended(std::span<const std::uint8_t> document) {
    const Doc doc = parsed(document, XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) return {};
    xmlNodeSetName(root, BAD_CAST "svg");
    xmlNs* space = nullptr;
    bool xlink = false;
    for (xmlNs* declared = root->nsDef; declared != nullptr; declared = declared->next) {
        if (declared->prefix == nullptr) space = declared;
        xlink = xlink || xmlStrEqual(declared->prefix, BAD_CAST "xlink");
    }
    if (space == nullptr) {
        space = xmlNewNs(root, BAD_CAST kSvgSpace, nullptr);
    } else if (!xmlStrEqual(space->href, BAD_CAST kSvgSpace)) {
        // Every element in the default name space has this declaration for its own.
        xmlFree(const_cast<xmlChar*>(space->href));
        space->href = xmlStrdup(BAD_CAST kSvgSpace);
    }
    xmlSetNs(root, space);
    if (!xlink) xmlNewNs(root, BAD_CAST kXlinkSpace, BAD_CAST "xlink");
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemory(doc.get(), &text, &length);
    const std::unique_ptr<xmlChar, xmlFreeFunc> owned(text, xmlFree);
    return text != nullptr && length > 0 ? std::string(reinterpret_cast<char*>(text), length)
                                         : std::string();
}

// The document mutated in place (its buffer holds max_size), and mended when librsvg's
// parser would not take it; mutated afresh a few times when that does not help either (a
// mutant that lost its root element mends to nothing).
std::size_t mutated(std::uint8_t* data, std::size_t size, std::size_t max_size) {
    const std::vector<std::uint8_t> before(data, data + size);
    std::size_t out = size;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::memcpy(data, before.data(), before.size());
        out = LLVMFuzzerMutate(data, before.size(), max_size);
        if (readable({data, out})) return out;
        const std::string text = mended({data, out});
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                  text.size());
        if (!text.empty() && text.size() <= max_size && readable(bytes)) {
            std::memcpy(data, text.data(), text.size());
            return text.size();
        }
    }
    return out;
}

// A compressed document mutated inflated and compressed again, when that fits in max_size.
std::optional<decode::Bytes> mutated_compressed(std::span<const std::uint8_t> compressed,
                                                std::size_t max_size) {
    auto inflated = decode::gunzip_svg(compressed);
    if (!inflated) return std::nullopt;
    const std::size_t size = inflated->size();
    inflated->resize(size + 4096);
    inflated->resize(mutated(inflated->data(), size, inflated->size()));
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    decode::Bytes out(deflateBound(&z, inflated->size()) + 32);
    z.next_in = inflated->data();
    z.avail_in = static_cast<uInt>(inflated->size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    if (!done || out.size() > max_size) return std::nullopt;
    return out;
}

}  // namespace

// libFuzzer's mutations of the document, after which one that librsvg's parser would not
// take is mended as libxml2 reads it past its faults (and named .svg), and a compressed one
// is mutated inflated: most mutants of an SVG break its markup, or its compressed stream,
// and would be refused before they are drawn. One mutant in 16 is libFuzzer's alone, the
// first two bytes included, for the refusals and the checks made before librsvg.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    // Nothing of what libxml2 says of text it cannot write out.
    [[maybe_unused]] static const bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, say_nothing);
        return true;
    }();
    if (size <= 2 || max_size <= 2 || seed % 16 == 0) return LLVMFuzzerMutate(data, size, max_size);
    const std::span<const std::uint8_t> document(data + 2, size - 2);
    if (decode::starts_with_gzip_magic(document)) {
        auto compressed = mutated_compressed(document, max_size - 2);
        if (!compressed) return LLVMFuzzerMutate(data, size, max_size);
        std::memcpy(data + 2, compressed->data(), compressed->size());
        return compressed->size() + 2;
    }
    data[0] &= ~1u;
    return mutated(data + 2, size - 2, max_size - 2) + 2;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ++g_share.inputs;
    if (size < 2) return 0;
    // The first byte picks the name and the zoomed size: up to 128 x 128, 0 counting as 1.
    const bool svgz = (data[0] & 1) != 0;
    const std::uint32_t width = (data[0] >> 1) & 0x7f;
    const std::uint32_t height = data[1] & 0x7f;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    const bool drawable = bytes.size() <= decode::kSvgInputCap && check_before_librsvg(svgz, bytes);
    check_reading_answers(bytes, std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1));
    if (kEveryInput || drawable || one_in_16(data, size))
        check_decode(svgz ? "drawing.svgz" : "drawing.svg", bytes, width, height);
    return 0;
}
