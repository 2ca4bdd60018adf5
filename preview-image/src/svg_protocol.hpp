#pragma once

// What the decoder (svg.cpp) and the SVG renderer (module/svg_render.cpp, a program of its
// own) say to each other over the socket that is the renderer's standard input and output,
// and the bounds the renderer runs under. Both ends are built together, so numbers travel
// in the machine's own order.
//
// One renderer draws documents one after another, for as long as the decoder keeps it. The
// decoder sends a Request: a document, with its bytes after it, which replaces the one
// before and starts its own bounds (or, for the document it holds again, no bytes: the
// drawing is not parsed again, but gets bounds of its own); or a draw of the current
// document. Each is answered by
// a Reply: for the document, its size; for a draw, that it is drawn, with the pixels
// (cairo's premultiplied native-endian ARGB, rows of width * 4 bytes) after it, or, from
// kSharedPixels bytes, in shared memory (a sealed memfd), which spares copying them through
// the socket. A draw that comes with memory draws into it, and both ends keep memory of up
// to kKeptPixels for the draws after it: a draw that comes without draws into the kept
// memory, cleared first, as long as it is large enough. A failure's text follows a failed
// reply. The renderer ends at the end of its input, and after a failed document.
//
// librsvg cannot be stopped or limited once it draws, and what a drawing costs depends on
// its styles, transforms and geometry, not on its size: 8 KB of text at a huge font size
// took minutes and more than a gigabyte, a kilobyte of <use> drew a line of text 16,384
// times. The renderer is bounded from outside instead: the system ends it past its
// processor time or address space, bounds it cannot raise, the decoder past its wall time
// or resident memory.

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

enum RequestKind : std::uint32_t { kDocument = 1, kDraw = 2 };

struct Request {
    std::uint32_t kind = 0;
    std::uint32_t cpu_seconds = 0;  // of a document: its processor time, with its draws
    std::uint64_t size = 0;         // of a document: bytes that follow
    std::uint32_t again = 0;        // of a document: 1 for the one held, with no bytes
    std::uint32_t unused = 0;
    std::uint32_t width = 0;  // of a draw; from kSharedPixels in shared memory
    std::uint32_t height = 0;
};

struct Reply {
    std::uint32_t failed = 0;     // 0 or 1
    std::uint32_t text_size = 0;  // of a failure: bytes of its text; 0 when it has none
    double width = 0;             // of a document: its size in pixels
    double height = 0;
    std::uint32_t pixel_width = 0;  // of a draw: the size drawn
    std::uint32_t pixel_height = 0;
    // Of a document: the renderer could not give another document such bounds (it has used
    // most of what it may use in all); the decoder starts another for the next.
    std::uint32_t worn = 0;
    std::uint32_t unused = 0;
};

// Pixels of a draw from this size on go through shared memory; smaller ones, whose memory
// would cost more to make and map than they take to copy, through the socket.
inline constexpr std::uint64_t kSharedPixels = 256 * 1024;
// Shared memory up to this size (a first raster of 2048 x 2048) is kept for the next draws:
// making, zeroing, mapping and freeing 10 MB of it took a tenth of the drawing's time, more
// than clearing it and copying the pixels out. Larger memory (a deep zoom) serves its draw
// alone, and the kept memory goes with it: kept, it would stay beside the image it was
// copied to.
inline constexpr std::uint64_t kKeptPixels = 16ull * 1024 * 1024;

// The most either end takes: a document (kSvgInputCap, kSvgzOutputCap), a pixel buffer
// (kAllocationCap), a failure's text.
inline constexpr std::uint64_t kDocumentCap = 8388608;
inline constexpr std::uint64_t kPixelCap = 512ull * 1024 * 1024;
inline constexpr std::uint32_t kTextCap = 4096;

// The bounds, far above what drawings need: a map of 1,500 regions of 300 points drawn at
// 4096 x 3072 takes under a second and some 150 MiB past the pixels; an icon set, a chart
// of 20,000 points or a page of blurred shadows less. Processor time of a document and its
// draws, all the renderer's threads together (its one thread of work, pango's helpers).
inline constexpr unsigned kCpuSeconds = 20;
// Of the renderer's whole life, its start included, soft and hard alike, so that nothing
// it runs can raise it: a document is drawn by a renderer with at least kCpuSeconds of it
// left (the decoder replaces one with less), and gets at most this. A lower bound on its
// processor time from outside (the tests') is kept, and a renderer that cannot give a
// document all of kCpuSeconds under it is replaced after every document.
inline constexpr unsigned kRendererCpuSeconds = kCpuSeconds + 2;
// Wall time of one exchange (the document, or one draw), from when the renderer has the
// request to its answer, and again for the rest of the answer: twice the processor time,
// for a busy machine.
inline constexpr unsigned kWallSeconds = 40;
// Memory past the pixel buffer of the draw under way.
inline constexpr std::uint64_t kWorkRoom = 1024ull * 1024 * 1024;
// What the renderer may come to map besides, over its documents (fonts, pango's threads,
// what the heap keeps), before it is replaced.
inline constexpr std::uint64_t kMappedGrowth = 256ull * 1024 * 1024;

// The renderer's address space, soft and hard alike, set for its life once it has loaded
// what it runs: what it maps then, what it may come to map besides, the work room and the
// pixels of the largest draw. A lower limit it was started with (its soft one) stays.
constexpr std::uint64_t address_space(std::uint64_t mapped_at_start, std::uint64_t started) {
    const std::uint64_t most = mapped_at_start + kMappedGrowth + kWorkRoom + kPixelCap;
    return most < started ? most : started;
}

}  // namespace orvane::preview_image::svg_protocol
