#pragma once

// What the decoder (svg.cpp) and the SVG renderer (module/svg_render.cpp, a program of its
// own) say to each other over the socket that is the renderer's standard input and output,
// and the bounds the renderer runs under. Both ends are built together, so numbers travel
// in the machine's own order.
//
// The decoder sends a Document and its bytes, then a Draw for each size it wants. Each is
// answered by a Reply: for the document, its size; for a draw, the pixels after it (cairo's
// premultiplied native-endian ARGB, rows of width * 4 bytes). A failure's text follows a
// failed reply instead. The renderer ends at the end of its input, and after a failed
// document.
//
// librsvg cannot be stopped or limited once it draws, and what a drawing costs depends on
// its styles, transforms and geometry, not on its size: 8 KB of text at a huge font size
// took minutes and more than a gigabyte, a kilobyte of <use> drew a line of text 16,384
// times. The renderer is bounded from outside instead: the system ends it past its
// processor time or address space, the decoder past its wall time or resident memory.

#include <cstdint>

namespace orvane::preview_image::svg_protocol {

// Whether both ends are built with AddressSanitizer, whose heap lives in address space it
// reserves at start: the renderer's address space then goes unbounded and its resident
// memory gets more room.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct Document {
    std::uint64_t size = 0;  // bytes of the document that follow
};

struct Draw {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Reply {
    std::uint32_t failed = 0;     // 0 or 1
    std::uint32_t text_size = 0;  // of a failure: bytes of its text; 0 when it has none
    double width = 0;             // of a document: its size in pixels
    double height = 0;
    std::uint32_t pixel_width = 0;  // of a draw: the size drawn
    std::uint32_t pixel_height = 0;
};

// The most either end takes: a document (kSvgInputCap, kSvgzOutputCap), a pixel buffer
// (kAllocationCap), a failure's text.
inline constexpr std::uint64_t kDocumentCap = 8388608;
inline constexpr std::uint64_t kPixelCap = 512ull * 1024 * 1024;
inline constexpr std::uint32_t kTextCap = 4096;

// The bounds, far above what drawings need: a map of 1,500 regions of 300 points drawn at
// 4096 x 3072 takes under a second and some 150 MiB past the pixels; an icon set, a chart
// of 20,000 points or a page of blurred shadows less. Processor time of the renderer's one
// thread of work, for the document and all its draws.
inline constexpr unsigned kCpuSeconds = 20;
// Wall time of one exchange (the document, or one draw), from when the renderer has the
// request to its answer, and again for the rest of the answer: twice the processor time,
// for a busy machine.
inline constexpr unsigned kWallSeconds = 40;
// Memory past the pixel buffer of the draw under way.
inline constexpr std::uint64_t kWorkRoom = 1024ull * 1024 * 1024;

struct AddressSpace {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// The renderer's address space for a draw of pixel_bytes: what it mapped at start, the work
// room and those pixels, added; the hard limit leaves room for the largest draw. A lower
// limit it was started with stays, whatever the draw.
constexpr AddressSpace address_space(std::uint64_t mapped_at_start, std::uint64_t pixel_bytes,
                                     AddressSpace started) {
    const auto at_most = [](std::uint64_t a, std::uint64_t b) { return a < b ? a : b; };
    const std::uint64_t hard = at_most(mapped_at_start + kWorkRoom + kPixelCap, started.hard);
    const std::uint64_t soft =
        at_most(at_most(mapped_at_start + kWorkRoom + at_most(pixel_bytes, kPixelCap), hard),
                started.soft);
    return {soft, hard};
}

}  // namespace orvane::preview_image::svg_protocol
