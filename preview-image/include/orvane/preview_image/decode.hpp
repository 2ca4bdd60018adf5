#pragma once

// Image decoding for the image previewer: whole files read into memory within a cap, then
// decoded to a render image by content (and, for SVG, SVGZ, GIF and TGA, by extension).
//
// Nothing here touches UI state: every function takes bytes and sizes and may run on any
// thread; the three jobs are what the previewer hands to its pool. Every failure is the
// finished, localised "Preview export failed: ..." text.
//
// SVG is parsed and drawn by a renderer program of its own, confined to what drawing needs
// and bounded in time and memory; a stop token given to the SVG functions ends it at once
// (the call then fails).

#include <cstdint>
#include <memory>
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

// --- Decoding -----------------------------------------------------------------------

// Decodes by content; `path` is only used for its extension (svg, svgz, gif, tga).
// Raster images are turned by their EXIF orientation and fitted to kFitBox.
Result<DecodedImage> decode_image(std::string_view path, std::span<const std::uint8_t> bytes,
                                  std::stop_token stop = {});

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

// read_local_file, then decode_image; the bytes are released before returning.
Result<DecodedImage> load_host_file_job(std::string host_path, std::string path,
                                        std::stop_token stop = {});

// read_stream, then decode_image.
Result<DecodedImage> load_stream_job(std::shared_ptr<vfs_types::Descriptor> file, std::string path,
                                     std::stop_token stop = {});

// parse_svg, then rasterize_svg at the given size.
Result<Raster> svg_raster_job(Bytes svg, std::uint32_t width, std::uint32_t height,
                              std::stop_token stop = {});

}  // namespace orvane::preview_image::decode
