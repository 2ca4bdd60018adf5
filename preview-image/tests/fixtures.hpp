#pragma once

// Small images made in memory for the decoding tests, and a capped child to decode in.

#include <ImfIO.h>

#include <QColor>
#include <QImage>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::preview_image::testing {

using Bytes = std::vector<std::uint8_t>;
using Bgra = std::array<std::uint8_t, 4>;

// The four bytes of a Format_ARGB32 pixel as stored: blue, green, red, alpha.
Bgra bgra_at(const QImage& image, int x, int y);
std::string to_string(const Bgra& px);

// Appends fixed-order integers or text to hand-built files.
void put_le16(Bytes& b, std::uint32_t v);
void put_le32(Bytes& b, std::uint32_t v);
void put_be32(Bytes& b, std::uint32_t v);
void put_text(Bytes& b, std::string_view s);

// The image written by Qt's writer for the format ("png", "tiff", "webp", ...).
Bytes encode_with_qt(const QImage& image, const char* format, int quality = -1);

// A width x height picture of four quadrants: red top-left, green top-right, blue
// bottom-left, white bottom-right, all opaque.
QImage quadrants(int width, int height);

// An uncompressed 32-bit TGA (top-left origin) with the TGA 2.0 footer.
Bytes tga_of(const QImage& image);

// gzip of the bytes.
Bytes gzip(const Bytes& bytes);

// An OpenEXR file of half-float RGBA pixels, written from the image's straight RGBA.
Bytes encode_openexr(const QImage& image);

// An OpenEXR header for a width x height image, with no pixel data after it.
Bytes openexr_header_only(int width, int height);

// An OpenEXR file of width x height transparent black pixels (four halves), compressed by
// the library's compression number (0 none ... 9 dwab): what compresses best.
Bytes openexr_flat(int width, int height, int compression);

// How a child process ended: what its work gave, or why it stopped.
struct ChildOutcome {
    bool finished = false;  // the work returned
    std::string text;       // what it gave, or the signal or status that ended the child
};

// Runs work in a forked child whose address space may grow by `room` bytes past what this
// process maps now and whose processor time is capped at cpu_seconds, so that a runaway
// decoder fails the test instead of taking the machine or the runner down. With
// wall_seconds, the child is also ended that long after it started: work that waits on
// other processes spends no processor time of its own.
ChildOutcome run_capped(const std::function<std::string()>& work, std::uint64_t room,
                        unsigned cpu_seconds, unsigned wall_seconds = 0);

// A drawing of 100 x 100 whose groups each use the one before twice: the last, drawn once,
// draws `first` 2^levels times.
Bytes svg_fan_out(const std::string& first, int levels);

// The processes this one started that are still there, zombies included, and the
// descriptors it has open.
std::vector<int> child_processes();
std::size_t open_descriptors();

// What is left of the processes work started, once it is done: a process of this one's,
// or a descriptor more than `descriptors_before`; empty when nothing is.
std::string leftovers(std::size_t descriptors_before);

// One frame of a GIF written with giflib's encoder. Pixels are colour indices.
struct GifFrameSpec {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    std::vector<std::uint8_t> indices;  // width x height, row by row
    int disposal = 0;                   // DISPOSAL_UNSPECIFIED
    int delay = 0;                      // hundredths of a second
    int transparent = -1;
    bool interlaced = false;
};

// A GIF with the given logical screen and a global colour map of the colours (padded to a
// power of two with black).
Bytes make_gif(int screen_width, int screen_height, const std::vector<QColor>& colours,
               const std::vector<GifFrameSpec>& frames);

// A frame filled with one index.
GifFrameSpec solid_frame(int left, int top, int width, int height, std::uint8_t index);

template <class C>
Bytes bytes_of(const C& text) {
    return Bytes(std::begin(text), std::end(text));
}

// An OpenEXR output stream into memory, for files the library writes.
class MemoryOStream final : public Imf::OStream {
  public:
    MemoryOStream() : Imf::OStream("memory") {}
    void write(const char c[], int n) override {
        if (pos_ + n > bytes.size()) bytes.resize(pos_ + n);
        std::memcpy(bytes.data() + pos_, c, static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
    }
    std::uint64_t tellp() override { return pos_; }
    void seekp(std::uint64_t pos) override { pos_ = pos; }

    Bytes bytes;

  private:
    std::uint64_t pos_ = 0;
};

}  // namespace orvane::preview_image::testing
