// One small fixture per format, each decoded to its size, with a half-transparent pixel
// checked as straight-alpha BGRA bytes wherever the format keeps alpha.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::decode_image;

constexpr int kW = 4;
constexpr int kH = 3;
// The test colours appear twice, as Qt's 0xAARRGGBB values and as the stored bytes; change both
// together. An alpha of 128 makes premultiplied output differ from straight.
const QRgb kHalf = qRgba(200, 100, 50, 128);
const QRgb kOpaque = qRgba(10, 20, 30, 255);
const Bgra kHalfBgra{50, 100, 200, 128};
const Bgra kOpaqueBgra{30, 20, 10, 255};

// 4 x 3, opaque except the half-transparent pixel at (1, 1).
QImage sample() {
    QImage image(kW, kH, QImage::Format_ARGB32);
    image.fill(kOpaque);
    image.setPixel(1, 1, kHalf);
    return image;
}

// Writes each pixel as tag 0xff with full RGBA, the one QOI chunk that depends on no earlier
// pixel. The sample takes 14 header bytes, 12 x 5 pixel bytes and the 8-byte end marker, 82 in
// all.
Bytes qoi_of(const QImage& image) {
    Bytes b;
    put_text(b, "qoif");
    put_be32(b, image.width());
    put_be32(b, image.height());
    b.push_back(4);
    b.push_back(0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            b.insert(b.end(), {0xff, std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)),
                               std::uint8_t(qBlue(p)), std::uint8_t(qAlpha(p))});
        }
    }
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return b;
}

Bytes pam_of(const QImage& image) {
    Bytes b;
    // The samples start right after the newline of ENDHDR, so nothing may be appended between.
    put_text(b, "P7\n# a comment\nWIDTH " + std::to_string(image.width()) + "\nHEIGHT " +
                    std::to_string(image.height()) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            b.insert(b.end(), {std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)),
                               std::uint8_t(qBlue(p)), std::uint8_t(qAlpha(p))});
        }
    }
    return b;
}

Bytes farbfeld_of(const QImage& image) {
    Bytes b;
    put_text(b, "farbfeld");
    put_be32(b, image.width());
    put_be32(b, image.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // farbfeld holds 16-bit samples; repeating the byte multiplies by 257, so 200 becomes
            // 0xc8c8, or 51400, and 255 becomes 65535.
            for (int v : {qRed(p), qGreen(p), qBlue(p), qAlpha(p)}) {
                b.push_back(v);  // v * 257, big-endian
                b.push_back(v);
            }
        }
    }
    return b;
}

// A DDS header; four_cc empty for an uncompressed 32-bit RGBA file (A8R8G8B8 masks).
Bytes dds_header(int width, int height, std::string_view four_cc) {
    // The header is 128 bytes: the 4-byte magic, then the 124 that the size field states. A
    // four_cc that is not empty must have exactly four characters, or everything after it shifts.
    Bytes b;
    put_text(b, "DDS ");
    put_le32(b, 124);
    put_le32(b, 0x1007);  // caps, height, width, pixel format
    put_le32(b, height);
    put_le32(b, width);
    put_le32(b, 0);
    put_le32(b, 0);
    put_le32(b, 1);
    for (int i = 0; i < 11; ++i)
        put_le32(b, 0);
    put_le32(b, 32);
    if (four_cc.empty()) {
        put_le32(b, 0x41);  // RGB and alpha pixels
        put_le32(b, 0);
        put_le32(b, 32);
        put_le32(b, 0x00ff0000);
        put_le32(b, 0x0000ff00);
        put_le32(b, 0x000000ff);
        put_le32(b, 0xff000000);
    } else {
        put_le32(b, 0x4);
        put_text(b, four_cc);
        for (int i = 0; i < 5; ++i)
            put_le32(b, 0);
    }
    for (int i = 0; i < 5; ++i)
        put_le32(b, 0);
    return b;
}

Bytes dds_uncompressed_of(const QImage& image) {
    Bytes b = dds_header(image.width(), image.height(), "");
    // QRgb is 0xAARRGGBB, which matches the masks in the header, so a little-endian write stores
    // kHalf, 0x80c86432, as 32 64 c8 80.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            put_le32(b, image.pixel(x, y));
    }
    return b;
}

// One 4 x 4 block: pure red (565 0xf800) and black endpoints; index 0 everywhere except
// pixel (1, 1), which takes index `special`.
Bytes dxt_colour_block(std::uint16_t c0, std::uint16_t c1, std::uint32_t special) {
    Bytes b;
    put_le16(b, c0);
    put_le16(b, c1);
    // Indices take 2 bits each, row by row from the lowest bit; pixel (1, 1) is number 1 * 4 + 1 =
    // 5, at bit 10. special must be 0 to 3, since a larger value would spill into pixel 6.
    put_le32(b, special << (2 * 5));
    return b;
}

Bytes dds_dxt1() {
    Bytes b = dds_header(4, 4, "DXT1");
    // Index 0 is the first endpoint, black, so the opaque pixels are expected black rather than
    // red. With the endpoints swapped, index 3 would be an opaque blend of the two.
    const Bytes block = dxt_colour_block(0x0000, 0xf800, 3);  // c0 <= c1: index 3 transparent
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

Bytes dds_dxt3() {
    Bytes b = dds_header(4, 4, "DXT3");
    // 4-bit alpha: 15 everywhere except pixel 5, which gets 8 (8 * 17 = 136).
    Bytes alpha(8, 0xff);
    // Two pixels share a byte, the earlier in the low nibble: byte 2 holds pixels 4 and 5, so 0x8f
    // leaves pixel 4 at 15.
    alpha[2] = 0x8f;
    b.insert(b.end(), alpha.begin(), alpha.end());
    const Bytes block = dxt_colour_block(0xf800, 0x0000, 0);
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

Bytes dds_dxt5() {
    Bytes b = dds_header(4, 4, "DXT5");
    // Alpha endpoints 255 and 128; pixel 5 takes index 1 (128), the rest index 0.
    b.insert(b.end(), {255, 128});
    // Indices take 3 bits each, so pixel 5 starts at bit 15. The loop writes the 48 bits lowest
    // byte first: 00 80 00 00 00 00.
    std::uint64_t bits = std::uint64_t{1} << (3 * 5);
    for (int i = 0; i < 6; ++i)
        b.push_back(bits >> (8 * i) & 0xff);
    const Bytes block = dxt_colour_block(0xf800, 0x0000, 0);
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

// 2 x 1 Radiance pixels: 0.5 grey, then (2.0, 1.0, 0.0) which clamps.
Bytes radiance_hdr() {
    Bytes b;
    put_text(b, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n");
    // Each pixel is three mantissas and an exponent e, worth mantissa * 2^(e - 136): 128 * 2^-8 is
    // 0.5, and 128, 64, 0 with 130 give 2.0, 1.0 and 0. The 128 expected for 0.5 is 127.5 rounded,
    // with no gamma curve.
    b.insert(b.end(), {128, 128, 128, 128, 128, 64, 0, 130});
    return b;
}

Bytes gif_sample() {
    GifFrameSpec frame = solid_frame(0, 0, kW, kH, 0);
    // Puts index 1 at (1, 1). The frame names no transparent index, so this pixel is expected with
    // alpha 255.
    frame.indices[1 * kW + 1] = 1;
    return make_gif(kW, kH, {QColor(10, 20, 30), QColor(200, 100, 50)}, {frame});
}

struct PixelCheck {
    int x;
    int y;
    Bgra expected;
    int tolerance;
};

// make builds the file when a test calls it; path is passed to decode_image beside the bytes, and
// no file of that name is written. width and height are the expected pixel size.
struct FormatCase {
    std::string name;
    std::string path;
    std::function<Bytes()> make;
    int width;
    int height;
    std::vector<PixelCheck> pixels;
};

// An empty check list, as for pbm and pgm, leaves the size, the format and the absence of SVG
// source and animation to test. The jpeg case checks (3, 2), two columns from the half-transparent
// pixel, with a tolerance of 12 for lossy coding.
std::vector<FormatCase> format_cases() {
    const std::vector<PixelCheck> with_alpha{{1, 1, kHalfBgra, 0}, {0, 0, kOpaqueBgra, 0}};
    // TIFF and ICO keep premultiplied pixels: one step of rounding is lost on the way.
    const std::vector<PixelCheck> premultiplied{{1, 1, kHalfBgra, 1}, {0, 0, kOpaqueBgra, 0}};
    const std::vector<PixelCheck> opaque{{0, 0, kOpaqueBgra, 0}};
    const Bgra red{0, 0, 255, 255};
    return {
        {"png", "a.png", [] { return encode_with_qt(sample(), "png"); }, kW, kH, with_alpha},
        {"jpeg",
         "a.jpg",
         [] { return encode_with_qt(sample().convertToFormat(QImage::Format_RGB32), "jpeg", 100); },
         kW,
         kH,
         {{3, 2, kOpaqueBgra, 12}}},
        {"bmp", "a.bmp", [] { return encode_with_qt(sample(), "bmp"); }, kW, kH, opaque},
        {"ico", "a.ico", [] { return encode_with_qt(sample(), "ico"); }, kW, kH, premultiplied},
        {"pbm",
         "a.pbm",
         [] { return encode_with_qt(QImage(kW, kH, QImage::Format_Mono), "pbm"); },
         kW,
         kH,
         {}},
        {"pgm",
         "a.pgm",
         [] { return encode_with_qt(sample().convertToFormat(QImage::Format_Grayscale8), "pgm"); },
         kW,
         kH,
         {}},
        {"ppm", "a.ppm", [] { return encode_with_qt(sample(), "ppm"); }, kW, kH, opaque},
        {"tiff", "a.tif", [] { return encode_with_qt(sample(), "tiff"); }, kW, kH, premultiplied},
        {"webp", "a.webp", [] { return encode_with_qt(sample(), "webp", 100); }, kW, kH,
         with_alpha},
        {"tga", "a.tga", [] { return tga_of(sample()); }, kW, kH, with_alpha},
        {"qoi", "a.qoi", [] { return qoi_of(sample()); }, kW, kH, with_alpha},
        {"pam", "a.pam", [] { return pam_of(sample()); }, kW, kH, with_alpha},
        {"farbfeld", "a.ff", [] { return farbfeld_of(sample()); }, kW, kH, with_alpha},
        {"dds-rgba", "a.dds", [] { return dds_uncompressed_of(sample()); }, kW, kH, with_alpha},
        {"dds-dxt1", "a.dds", dds_dxt1, 4, 4, {{0, 0, {0, 0, 0, 255}, 0}, {1, 1, {0, 0, 0, 0}, 0}}},
        {"dds-dxt3", "a.dds", dds_dxt3, 4, 4, {{0, 0, red, 0}, {1, 1, {0, 0, 255, 136}, 0}}},
        {"dds-dxt5", "a.dds", dds_dxt5, 4, 4, {{0, 0, red, 0}, {1, 1, {0, 0, 255, 128}, 0}}},
        {"openexr", "a.exr", [] { return encode_openexr(sample()); }, kW, kH, with_alpha},
        {"radiance-hdr",
         "a.hdr",
         radiance_hdr,
         2,
         1,
         {{0, 0, {128, 128, 128, 255}, 0}, {1, 0, {0, 255, 255, 255}, 0}}},
        {"gif",
         "a.gif",
         gif_sample,
         kW,
         kH,
         {{1, 1, {50, 100, 200, 255}, 0}, {0, 0, kOpaqueBgra, 0}}},
    };
}

TEST(DecodeFormats, EachFormatDecodesToItsSizeAndStraightAlphaBgra) {
    for (const FormatCase& c : format_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        auto decoded = decode_image(c.path, bytes);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        const QImage& pixels = decoded->image.pixels;
        EXPECT_EQ(pixels.format(), QImage::Format_ARGB32) << c.name;
        EXPECT_EQ(decoded->raster_size,
                  (PixelSize{std::uint32_t(c.width), std::uint32_t(c.height)}))
            << c.name << ": " << decoded->raster_size.width << "x" << decoded->raster_size.height;
        EXPECT_EQ(decoded->natural_size, decoded->raster_size) << c.name;
        // These stop the test on a wrong size, because bgra_at reads without a bounds check.
        ASSERT_EQ(pixels.width(), c.width) << c.name;
        ASSERT_EQ(pixels.height(), c.height) << c.name;
        EXPECT_FALSE(decoded->svg_source.has_value());
        EXPECT_EQ(decoded->animation, nullptr);
        for (const PixelCheck& check : c.pixels) {
            const Bgra got = bgra_at(pixels, check.x, check.y);
            bool close = true;
            // A tolerance of 1 covers the premultiplied formats: red 200 at alpha 128 is kept as
            // 100, and 100 * 255 / 128 comes back as 199.
            for (int i = 0; i < 4; ++i) {
                close = close && std::abs(int(got[i]) - int(check.expected[i])) <= check.tolerance;
            }
            EXPECT_TRUE(close) << c.name << " pixel (" << check.x << "," << check.y << "): got "
                               << to_string(got) << ", want " << to_string(check.expected);
        }
    }
}

// Every cut of every fixture, each in a buffer of exactly its size so that ASan sees a read
// past it: a cut file decodes or fails with a finished text.
TEST(DecodeFormats, CutFilesFailWithATextAndNeverReadPastTheirEnd) {
    const std::string prefix = "Preview export failed: ";
    for (const FormatCase& c : format_cases()) {
        const Bytes full = c.make();
        // Starts at 0, the empty file, and stops one byte short of the whole one.
        for (std::size_t n = 0; n < full.size(); ++n) {
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            auto decoded = decode_image(c.path, cut);
            // A cut file may still decode, which is accepted; only failures have their text
            // checked.
            if (decoded) continue;
            // The text must be longer than the prefix, so a failure with no reason after it does
            // not pass.
            EXPECT_TRUE(decoded.error().starts_with(prefix) &&
                        decoded.error().size() > prefix.size())
                << c.name << " cut at " << n << ": " << decoded.error();
        }
    }
}

// Decodes the same path and bytes twice: the ids must differ even so, which rules out an id made
// from the content alone.
TEST(DecodeFormats, RenderImagesGetFreshIds) {
    const Bytes png = encode_with_qt(sample(), "png");
    auto a = decode_image("a.png", png);
    auto b = decode_image("a.png", png);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->image.id, 0u);
    EXPECT_NE(a->image.id, b->image.id);
}

}  // namespace
}  // namespace orvane::preview_image::testing
