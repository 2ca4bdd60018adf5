#pragma once

// Image decoding for the image previewer: whole files read into memory within a cap, then
// decoded to a render image by content (and, for SVG, SVGZ, GIF and TGA, by extension).
//
// Nothing here touches UI state: every function takes bytes and sizes and may run on any
// thread; the three jobs are what the previewer hands to its pool. Every failure is the
// finished, localised "Preview export failed: ..." text.
//
// SVG is parsed and drawn by a renderer program of its own, confined to what drawing needs
// and bounded in time and memory, which an SvgSession keeps for the drawings of a preview
// session; a stop token given to the SVG functions ends it at once (the call then fails).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/preview_image/gif_play.hpp"
#include "orvane/preview_image/render_image.hpp"

namespace orvane::vfs_types {
class Descriptor;
}

namespace orvane::preview_image::decode {

class SvgRenderer;

using Bytes = std::vector<std::uint8_t>;

// Limits, in bytes unless stated.
inline constexpr std::size_t kFileCap = 67108864;
inline constexpr std::size_t kSvgInputCap = 8388608;  // .svg bytes, .svgz compressed bytes
inline constexpr std::size_t kSvgzOutputCap = 8388608;
inline constexpr std::size_t kReadChunk = 65536;
inline constexpr std::size_t kGzipInputBuffer = 32768;
inline constexpr std::uint32_t kFitBox = 4096;  // px, the longer side of a first raster
// The largest pixel buffer a raster decoder may allocate.
inline constexpr std::uint64_t kAllocationCap = 512ull * 1024 * 1024;

struct DecodedImage {
    // The document (already inflated for SVGZ), for re-rasterising at other sizes.
    std::optional<Bytes> svg_source;
    // Present only for a GIF with at least two frames.
    std::unique_ptr<gif_play::GifAnimation> animation;
    RenderImage image;
    PixelSize raster_size;
    // What 100 % zoom shows: the document size for SVG, the logical screen for GIF,
    // the raster size otherwise.
    PixelSize natural_size;
};

// --- Reading ------------------------------------------------------------------------

// The whole host file. Fails with the system's error text, or "file too large" past
// kFileCap bytes (a file of exactly kFileCap bytes is read whole).
Result<Bytes> read_local_file(const std::string& host_path);

// The whole content of a plug-in file, through its byte stream from offset 0, with the
// same cap and texts; a read failure gives the stream's error text. The handle and the
// stream are released on every path.
Result<Bytes> read_stream(std::shared_ptr<vfs_types::Descriptor> file);

// --- The renderer of a preview session ---------------------------------------------

// The SVG renderer kept between the drawings of one preview session (a side of the image
// previewer): its drawings are parsed and drawn one after another by one renderer process,
// each within bounds of its own (processor time, memory, wall time), instead of a process
// started for each. A renderer that failed, was stopped or went past a drawing's bounds is
// not kept, nor one that could not give the next drawing all of them; the next drawing
// starts another. A kept renderer waits for its next drawing at no cost, and ends with the
// session, or once no drawing came for the idle time. A drawing of the document the kept
// renderer holds (a zoom) is drawn again without being sent or parsed again.
//
// Threads: any. Drawings of one session may run at once; all but one of them then start
// renderers of their own, which end with their drawing. A thread of the session's own
// sleeps until the kept renderer has been idle long enough (started with the first kept
// renderer, ended with the session).
class SvgSession {
  public:
    using RendererStart =
        std::function<std::expected<std::unique_ptr<SvgRenderer>, std::string>()>;
    static constexpr std::chrono::milliseconds kIdle{std::chrono::seconds(30)};

    SvgSession();
    // Renderers come from `start` (the tests'), and the kept one ends after `idle`.
    explicit SvgSession(RendererStart start, std::chrono::milliseconds idle = kIdle);
    SvgSession(const SvgSession&) = delete;
    SvgSession& operator=(const SvgSession&) = delete;
    // Ends the kept renderer and waits for it.
    ~SvgSession();

    // The kept renderer's process, or -1 (for the tests and the bench).
    pid_t renderer() const;

  private:
    friend struct SvgSessionAccess;
    void end_when_idle(std::stop_token stop);

    RendererStart start_;
    std::chrono::milliseconds idle_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::unique_ptr<SvgRenderer> kept_;
    std::chrono::steady_clock::time_point kept_since_;
    bool watching_ = false;  // the idle thread waits for a renderer to be kept
    std::jthread idle_thread_;  // last: ends first
};

// --- Decoding -----------------------------------------------------------------------

// Decodes by content; `path` is only used for its extension (svg, svgz, gif, tga).
// Raster images are turned by their EXIF orientation and fitted to kFitBox. A drawing is
// drawn by the session's renderer, or by one of its own without a session.
Result<DecodedImage> decode_image(std::string_view path, std::span<const std::uint8_t> bytes,
                                  std::stop_token stop = {}, SvgSession* svg = nullptr);

// A parsed SVG document, ready to be drawn at any size: the renderer that holds it, which
// ends with the tree. Move-only; one thread at a time.
class SvgTree {
  public:
    SvgTree(SvgTree&&) noexcept;
    SvgTree& operator=(SvgTree&&) noexcept;
    ~SvgTree();

    // The document size in pixels (may be 0).
    double width() const { return width_; }
    double height() const { return height_; }

  private:
    friend Result<SvgTree> parse_svg(std::span<const std::uint8_t> bytes, std::stop_token stop);
    friend Result<Raster> rasterize_svg(const SvgTree& tree, std::uint32_t width,
                                        std::uint32_t height, std::stop_token stop);
    SvgTree(std::unique_ptr<SvgRenderer> renderer, double width, double height);

    std::unique_ptr<SvgRenderer> renderer_;
    double width_ = 0;
    double height_ = 0;
};

// Parses the document without a base file, so it loads nothing from outside. Fails with
// "svg too large" for a document that asks for more than a preview may before it is
// parsed, else with the parser's text.
Result<SvgTree> parse_svg(std::span<const std::uint8_t> bytes, std::stop_token stop = {});

// Draws the whole document scaled into width x height (0 counts as 1). Fails with "svg
// raster failed" when the pixel buffer cannot be made, and when the renderer overran its
// bounds, died or was stopped; the tree can draw no more after that.
Result<Raster> rasterize_svg(const SvgTree& tree, std::uint32_t width, std::uint32_t height,
                             std::stop_token stop = {});

// --- Pool jobs: each consumes what it is given and gives one result -----------------
// A drawing is drawn by the session's renderer when one is given.

// read_local_file, then decode_image; the bytes are released before returning.
Result<DecodedImage> load_host_file_job(std::string host_path, std::string path,
                                        std::stop_token stop = {},
                                        std::shared_ptr<SvgSession> svg = {});

// read_stream, then decode_image.
Result<DecodedImage> load_stream_job(std::shared_ptr<vfs_types::Descriptor> file, std::string path,
                                     std::stop_token stop = {},
                                     std::shared_ptr<SvgSession> svg = {});

// parse_svg, then rasterize_svg at the given size; with a session whose renderer holds the
// document, only the drawing.
Result<Raster> svg_raster_job(Bytes svg, std::uint32_t width, std::uint32_t height,
                              std::stop_token stop = {}, std::shared_ptr<SvgSession> session = {});

}  // namespace orvane::preview_image::decode
