// EXIF orientation in the four containers, both byte orders, and the faults that must
// come out as no orientation.

#include <gtest/gtest.h>
#include <zlib.h>

#include "exif_orientation.hpp"
#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::ImageKind;

// Writes TIFF-ordered integers.
struct TiffBytes {
    // Also picks the II or MM mark in header(), so the mark and the integers that follow agree.
    bool little;
    Bytes b;

    // Keeps only the low 16 bits of v. 0x0112 comes out as 12 01 little-endian and 01 12
    // big-endian.
    void u16(std::uint32_t v) {
        if (little) {
            b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        } else {
            b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        }
    }
    // The halves swap places as well as the bytes inside them: 0x00010203 becomes 03 02 01 00
    // little-endian and 00 01 02 03 big-endian.
    void u32(std::uint32_t v) {
        if (little) {
            u16(v & 0xffff);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xffff);
        }
    }
    // Must be the first write into b, because TIFF offsets count from the byte-order mark. It
    // takes 8 bytes, so 8 is the smallest offset at which anything else can start.
    void header(std::uint32_t ifd_offset) {
        b.insert(b.end(), little ? std::initializer_list<std::uint8_t>{'I', 'I'}
                                 : std::initializer_list<std::uint8_t>{'M', 'M'});
        u16(42);
        u32(ifd_offset);
    }
    // One IFD entry whose value fits the 4-byte field.
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        // A single SHORT sits in the first two bytes of the value field, whatever the byte order.
        // Written big-endian through u32, 6 would be 00 00 00 06 and a reader of those two bytes
        // would get 0. The other branch carries a LONG or an offset to values stored elsewhere.
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    }
};

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// The TIFF structure of an EXIF block holding only the orientation.
Bytes exif_block(bool little, std::uint32_t orientation, std::uint16_t type = kShort,
                 std::uint32_t count = 1) {
    // Bytes 0-7 are the header, 8-9 the entry count, 10-21 the entry and 22-25 a next-IFD offset
    // of 0 that ends the chain, 26 bytes in all. The faulty-structure cases patch by these
    // positions, so a change of layout here must be carried over there.
    TiffBytes t{little, {}};
    t.header(8);
    t.u16(1);
    t.entry(0x0112, type, count, orientation);
    t.u32(0);
    return t.b;
}

Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& exif) {
    // The APP1 segment goes directly behind the two-byte SOI marker, ahead of the segments the
    // encoder wrote.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // A JPEG segment length counts its own two bytes but not the marker: for the 26-byte block it
    // is 34, written 00 22. Only 16 bits are written, so the EXIF data must stay small enough to
    // fit.
    const std::size_t length = 2 + 6 + exif.size();
    out.insert(out.end(), {0xff, 0xe1, std::uint8_t(length >> 8), std::uint8_t(length)});
    // The explicit 6 keeps the two NUL bytes that belong to the identifier; without it the view
    // would stop after "Exif".
    const std::string_view header("Exif\0\0", 6);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes png_with_exif(const Bytes& png, const Bytes& exif) {
    // The 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13, CRC 4. IHDR has
    // to stay the first chunk, so eXIf is inserted right behind it.
    const std::size_t after_ihdr = 8 + 25;
    Bytes out(png.begin(), png.begin() + after_ihdr);
    // Type and data are gathered apart from the length because the PNG CRC covers those two only.
    Bytes chunk{'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    put_be32(out, static_cast<std::uint32_t>(exif.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    put_be32(out,
             static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
    out.insert(out.end(), png.begin() + after_ihdr, png.end());
    return out;
}

// A simple WebP turned into the extended form: VP8X, the image chunk, then EXIF.
Bytes webp_with_exif(const Bytes& webp, const Bytes& exif, int width, int height) {
    Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    // The VP8X payload is 10 bytes: four for flags and reserved bits, then two 24-bit
    // little-endian canvas sizes, each stored minus one. A width of 32 is written 1f 00 00.
    put_le32(body, 10);
    body.insert(body.end(), {0x08, 0, 0, 0});  // EXIF present
    for (int v : {width - 1, height - 1}) {
        body.insert(body.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
    }
    // Drops the 12-byte RIFF header and WEBP tag of the simple file and keeps its chunks; a new
    // RIFF header goes in front at the end.
    body.insert(body.end(), webp.begin() + 12, webp.end());
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    put_le32(body, static_cast<std::uint32_t>(exif.size()));
    body.insert(body.end(), exif.begin(), exif.end());
    // RIFF chunks are padded to an even length. The pad byte is left out of the chunk's own size
    // but counted in the RIFF size below.
    if (exif.size() % 2) body.push_back(0);
    Bytes out{'R', 'I', 'F', 'F'};
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An uncompressed 8-bit RGB TIFF file with an orientation tag.
Bytes tiff_file(bool little, const QImage& image, std::uint32_t orientation) {
    const std::uint32_t w = image.width();
    const std::uint32_t h = image.height();
    // Layout: header, pixels from byte 8, three bit depths, then the IFD at an even offset. For
    // 32x16 the pixels take 1536 bytes, the depths start at 1544 and the IFD at 1550. With one
    // pixel the depths end at 17 and the IFD moves to 18.
    const std::uint32_t data_size = w * h * 3;
    const std::uint32_t bits_offset = 8 + data_size;
    const std::uint32_t ifd_offset = bits_offset + 6 + ((bits_offset + 6) % 2);
    TiffBytes t{little, {}};
    t.header(ifd_offset);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const QRgb p = image.pixel(int(x), int(y));
            t.b.insert(t.b.end(),
                       {std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)), std::uint8_t(qBlue(p))});
        }
    }
    t.u16(8);
    t.u16(8);
    t.u16(8);
    while (t.b.size() < ifd_offset)
        t.b.push_back(0);
    // Must equal the number of entry() calls below, which stay in ascending tag order as TIFF
    // requires.
    t.u16(10);
    t.entry(256, kLong, 1, w);
    t.entry(257, kLong, 1, h);
    // Three SHORTs need six bytes and don't fit the value field, so the entry holds their offset.
    t.entry(258, kShort, 3, bits_offset);
    t.entry(259, kShort, 1, 1);
    t.entry(262, kShort, 1, 2);
    // One strip holds the whole image: it starts right after the header, spans h rows and is
    // data_size bytes long.
    t.entry(273, kLong, 1, 8);
    t.entry(274, kShort, 1, orientation);
    t.entry(277, kShort, 1, 3);
    t.entry(278, kLong, 1, h);
    t.entry(279, kLong, 1, data_size);
    t.u32(0);
    return t.b;
}

enum class Container { Jpeg, Png, Webp, Tiff };

const char* container_name(Container c) {
    switch (c) {
        case Container::Jpeg:
            return "jpeg";
        case Container::Png:
            return "png";
        case Container::Webp:
            return "webp";
        case Container::Tiff:
            return "tiff";
    }
    return "?";
}

Bytes oriented_file(Container c, bool little, const QImage& image, std::uint32_t orientation) {
    const Bytes exif = exif_block(little, orientation);
    switch (c) {
        case Container::Jpeg:
            // JPEG is lossy even at quality 100, so callers compare its colours with a tolerance.
            return jpeg_with_exif(
                encode_with_qt(image.convertToFormat(QImage::Format_RGB32), "jpeg", 100), exif);
        case Container::Png:
            return png_with_exif(encode_with_qt(image, "png"), exif);
        case Container::Webp:
            return webp_with_exif(encode_with_qt(image, "webp", 100), exif, image.width(),
                                  image.height());
        case Container::Tiff:
            return tiff_file(little, image, orientation);
    }
    return {};
}

// The quadrant colours of `quadrants()` after each orientation, rows top to bottom.
// R red, G green, B blue, W white.
const char* const kExpectedGrid[9] = {"",     "RGBW", "GRWB", "WBGR", "BWRG",
                                      "RBGW", "BRWG", "WGBR", "GWRB"};

// Channels are in blue, green, red, alpha order, which is why red has its 255 in third place. Any
// letter other than R, G or B counts as white.
Bgra colour_of(char letter) {
    switch (letter) {
        case 'R':
            return {0, 0, 255, 255};
        case 'G':
            return {0, 255, 0, 255};
        case 'B':
            return {255, 0, 0, 255};
        default:
            return {255, 255, 255, 255};
    }
}

// Compares the centres of the four quadrants with the expected letters.
std::string grid_difference(const QImage& image, const char* expected, int tolerance) {
    const int w = image.width();
    const int h = image.height();
    // Quarter points keep the samples far from the edges between colours, where lossy coding
    // blurs. A 32x16 image is sampled at x 8 and 24, y 4 and 12.
    const int xs[2] = {w / 4, 3 * w / 4};
    const int ys[2] = {h / 4, 3 * h / 4};
    std::string diff;
    for (int cell = 0; cell < 4; ++cell) {
        // Cells run row by row, matching the letter order, so expected needs at least four
        // letters.
        const Bgra got = bgra_at(image, xs[cell % 2], ys[cell / 2]);
        const Bgra want = colour_of(expected[cell]);
        for (int i = 0; i < 4; ++i) {
            if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
                diff += " cell " + std::to_string(cell) + " got " + to_string(got) + " want " +
                        expected[cell];
                // One report per cell is enough, even if several channels differ.
                break;
            }
        }
    }
    return diff;
}

TEST(DecodeOrientation, AllEightValuesInEveryContainerAndByteOrder) {
    // The sides differ so that a missing width and height swap shows up in the size checks.
    const QImage image = quadrants(32, 16);
    for (Container c : {Container::Jpeg, Container::Png, Container::Webp, Container::Tiff}) {
        for (bool little : {true, false}) {
            for (std::uint32_t o = 1; o <= 8; ++o) {
                const std::string label = std::string(container_name(c)) +
                                          (little ? " II" : " MM") + " orientation " +
                                          std::to_string(o);
                const Bytes bytes = oriented_file(c, little, image, o);
                // The extension names no image format, so the name gives no hint of the container.
                auto decoded = decode::decode_image("photo.bin", bytes);
                ASSERT_TRUE(decoded.has_value()) << label << ": " << decoded.error();
                const QImage& px = decoded->image.pixels;
                // Orientations 5 to 8 involve a quarter turn or transpose. With 6, stored RG over
                // BW turns clockwise into BR over WG, the "BRWG" entry.
                const bool swapped = o >= 5;
                EXPECT_EQ(px.width(), swapped ? 16 : 32) << label;
                EXPECT_EQ(px.height(), swapped ? 32 : 16) << label;
                const int tolerance = c == Container::Jpeg ? 48 : 0;
                EXPECT_EQ(grid_difference(px, kExpectedGrid[o], tolerance), "") << label;
            }
        }
    }
}

TEST(DecodeOrientation, LargePhotoIsTurnedBeforeTheFit) {
    const Bytes jpeg = jpeg_with_exif(
        encode_with_qt(quadrants(8000, 6000).convertToFormat(QImage::Format_RGB32), "jpeg", 90),
        exif_block(false, 6));
    auto decoded = decode::decode_image("big.jpg", jpeg);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Turned, 8000x6000 becomes 6000x8000; bringing the long side to 4096 scales by 0.512 and
    // gives 3072x4096. An unturned result would be 4096x3072.
    EXPECT_EQ(decoded->raster_size, (PixelSize{3072, 4096}));
    EXPECT_EQ(decoded->natural_size, (PixelSize{3072, 4096}));
    EXPECT_EQ(grid_difference(decoded->image.pixels, kExpectedGrid[6], 48), "");
}

TEST(DecodeOrientation, FaultyTiffStructuresGiveNone) {
    // Takes the block by value, so the valid blocks stay intact for later cases. It overwrites and
    // never grows, so the patch must lie inside the block.
    const auto with = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> patch) {
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const Bytes valid_ii = exif_block(true, 6);
    const Bytes valid_mm = exif_block(false, 3);
    // An IFD0 without orientation whose next-IFD offset points back at itself.
    TiffBytes looping{true, {}};
    looping.header(8);
    looping.u16(1);
    looping.entry(0x0100, kLong, 1, 4);
    // The header fills 8 bytes, so offset 8 is this IFD's own start; a reader following the chain
    // without a limit would not finish.
    looping.u32(8);

    // Patches hit the magic at 2, the IFD offset at 4 and the entry count at 8. Offset 0xffffffff
    // plus the two count bytes wraps to 1 in 32-bit arithmetic, so a bounds check on that sum
    // would pass. The count-0 case has the same value bytes as the valid block, leaving the count
    // as the only difference.
    const std::vector<std::tuple<std::string, Bytes, std::optional<int>>> cases{
        {"little-endian 6", valid_ii, 6},
        {"big-endian 3", valid_mm, 3},
        {"long value", exif_block(true, 8, kLong), 8},
        {"value 0", exif_block(true, 0), std::nullopt},
        {"value 9", exif_block(false, 9), std::nullopt},
        {"value 0xffff", exif_block(true, 0xffff), std::nullopt},
        {"ascii type", exif_block(true, 6, 2), std::nullopt},
        {"count 0", exif_block(true, 6, kShort, 0), std::nullopt},
        {"ifd offset 0", with(valid_ii, 4, {0, 0, 0, 0}), std::nullopt},
        {"ifd offset past the end", with(valid_ii, 4, {0xff, 0, 0, 0}), std::nullopt},
        {"ifd offset wraps", with(valid_ii, 4, {0xff, 0xff, 0xff, 0xff}), std::nullopt},
        {"entry count past the end", with(valid_ii, 8, {0xff, 0xff}), std::nullopt},
        {"bad magic", with(valid_ii, 2, {43, 0}), std::nullopt},
        {"looping ifd chain", looping.b, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& [name, bytes, expected] : cases) {
        EXPECT_EQ(decode::tiff_orientation(bytes), expected) << name;
    }
}

// Every cut of a file carrying EXIF, each in a buffer of exactly its size so that ASan
// sees any read past it. A cut file has no orientation unless the cut leaves the tag.
TEST(DecodeOrientation, TruncatedContainersNeverReadPastTheEnd) {
    const QImage image = quadrants(8, 4);
    for (Container c : {Container::Jpeg, Container::Png, Container::Webp, Container::Tiff}) {
        const Bytes full = oriented_file(c, c == Container::Tiff, image, 7);
        // Taken from the whole file, since a short cut may no longer be recognisable.
        const ImageKind kind = decode::sniff_image_kind(full);
        // Without this check the loop would also pass for a reader that finds no orientation at
        // all.
        ASSERT_EQ(decode::exif_orientation(kind, full), 7) << container_name(c);
        for (std::size_t n = 0; n < full.size(); ++n) {
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            const auto got = decode::exif_orientation(kind, cut);
            EXPECT_TRUE(!got || *got == 7) << container_name(c) << " cut at " << n;
        }
    }
}

TEST(DecodeOrientation, ContainerLengthsPastTheEndGiveNone) {
    const QImage image = quadrants(8, 4);
    const Bytes exif = exif_block(true, 6);
    Bytes jpeg =
        jpeg_with_exif(encode_with_qt(image.convertToFormat(QImage::Format_RGB32), "jpeg"), exif);
    // Bytes 0-1 are SOI and 2-3 the APP1 marker, so the length becomes 65535.
    jpeg[4] = 0xff;  // APP1 length
    jpeg[5] = 0xff;
    Bytes png = png_with_exif(encode_with_qt(image, "png"), exif);
    // The chunk starts at 8 + 25 = 33 with the most significant length byte, turning 26 into
    // 0x7f00001a.
    png[33] = 0x7f;  // eXIf length
    Bytes webp = webp_with_exif(encode_with_qt(image, "webp", 100), exif, 8, 4);
    // Counts back over the data and the 8-byte chunk header. This holds because the 26-byte block
    // is even and gets no pad byte.
    const std::size_t exif_chunk = webp.size() - exif.size() - 8;
    // Chunk sizes are little-endian, so the most significant byte is the last of the four.
    webp[exif_chunk + 7] = 0x7f;  // EXIF chunk length
    EXPECT_EQ(decode::exif_orientation(ImageKind::Jpeg, jpeg), std::nullopt);
    EXPECT_EQ(decode::exif_orientation(ImageKind::Png, png), std::nullopt);
    EXPECT_EQ(decode::exif_orientation(ImageKind::Webp, webp), std::nullopt);
}

TEST(DecodeOrientation, OutOfRangeValueLeavesTheImageAsStored) {
    const QImage image = quadrants(32, 16);
    const Bytes png = png_with_exif(encode_with_qt(image, "png"), exif_block(false, 9));
    auto decoded = decode::decode_image("a.png", png);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // An invalid orientation must not fail the decode: size and colours match orientation 1, the
    // stored layout.
    EXPECT_EQ(decoded->raster_size, (PixelSize{32, 16}));
    EXPECT_EQ(grid_difference(decoded->image.pixels, kExpectedGrid[1], 0), "");
}

}  // namespace
}  // namespace orvane::preview_image::testing
