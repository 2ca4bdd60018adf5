/*
 * Builds the OpenEXR files the tests decode, in two ways. The exr_ builders put bytes together by
 * hand, attribute into header into file, and check nothing, so a test can give a header sizes and
 * types that disagree; exr_test_file reads a stored file instead. The write_exr_ functions have
 * the OpenEXR library write files into a MemoryOStream, all but the deep one from the pixels of a
 * QImage. The library fills in a file's offset table when the file object is destroyed, so each
 * writer closes its file in an inner block before it returns the stream's bytes.
 */
#include "exr_files.hpp"

#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepImageStateAttribute.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatVectorAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfPreviewImage.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTileDescriptionAttribute.h>
#include <ImfTiledOutputPart.h>
#include <ImfTiledRgbaFile.h>
#include <ImfVecAttribute.h>

#include <QColor>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::preview_image::testing {

namespace {

// Rows follow each other from the top with no padding, so pixel (x, y) is at y * width + x; the
// strides the writers pass depend on this.
std::vector<Imf::Rgba> rgba_pixels(const QImage& image) {
    std::vector<Imf::Rgba> pixels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            pixels.emplace_back(float(c.redF()), float(c.greenF()), float(c.blueF()),
                                float(c.alphaF()));
        }
    }
    return pixels;
}

}  // namespace

// Name and type each end in a zero byte, then come the value's length in four bytes and the value.
// The length is taken from the value itself, so a value too short or long for its type is still
// framed by its real size. A one-byte "compression" takes 12 + 12 + 4 + 1 = 29 bytes, and the
// value is always the last part.
Bytes exr_attribute_bytes(const ExrAttribute& attribute) {
    Bytes b;
    put_text(b, attribute.name);
    b.push_back(0);
    put_text(b, attribute.type);
    b.push_back(0);
    put_le32(b, static_cast<std::uint32_t>(attribute.value.size()));
    b.insert(b.end(), attribute.value.begin(), attribute.value.end());
    return b;
}

// Both corners are inclusive: a window 8 wide from 0 has an x_max of 7.
Bytes exr_box(std::int32_t x_min, std::int32_t y_min, std::int32_t x_max, std::int32_t y_max) {
    Bytes b;
    for (std::int32_t v : {x_min, y_min, x_max, y_max})
        put_le32(b, static_cast<std::uint32_t>(v));
    return b;
}

// The value is 9 bytes: two sizes and one byte that holds the level mode in its low four bits and
// the rounding in its high four. A size of 0 or one wider than the image goes in as given.
Bytes exr_tiles(std::uint32_t width, std::uint32_t height, std::uint8_t mode) {
    Bytes b;
    put_le32(b, width);
    put_le32(b, height);
    b.push_back(mode);
    return b;
}

// Each channel takes its name, a zero byte and 16 bytes more, so {{"G", 1}} gives 2 + 16 bytes and
// the closing zero, 19 in all. Type 0 is uint, 1 half and 2 float.
Bytes exr_channels(const std::vector<std::pair<std::string, std::int32_t>>& names_and_types) {
    Bytes b;
    for (const auto& [name, type] : names_and_types) {
        put_text(b, name);
        b.push_back(0);
        put_le32(b, static_cast<std::uint32_t>(type));
        put_le32(b, 0);  // linear, and three bytes of padding
        // Sampling of 1 in x and then in y: a sample for every pixel.
        put_le32(b, 1);
        put_le32(b, 1);
    }
    // An empty name ends the list, so a list of no channels is this one byte.
    b.push_back(0);
    return b;
}

// The attributes every header must have, without "type" or "tiles", which callers append when they
// want them.
std::vector<ExrAttribute> exr_image_attributes(
    std::int32_t width, std::int32_t height, std::uint8_t compression,
    const std::vector<std::pair<std::string, std::int32_t>>& channels) {
    Bytes one;
    put_le32(one, 0x3f800000);  // 1.0f
    Bytes origin(8, 0);
    return {
        {"channels", "chlist", exr_channels(channels)},
        {"compression", "compression", Bytes{compression}},
        {"dataWindow", "box2i", exr_box(0, 0, width - 1, height - 1)},
        {"displayWindow", "box2i", exr_box(0, 0, width - 1, height - 1)},
        {"lineOrder", "lineOrder", Bytes{0}},
        {"pixelAspectRatio", "float", one},
        {"screenWindowCenter", "v2f", origin},
        {"screenWindowWidth", "float", one},
    };
}

// The tail goes in as it is, after the headers: offset table and chunks are the caller's to
// supply, and a tail of zeros leaves a file with a header but no usable pixels.
Bytes exr_file(std::uint32_t flags, const std::vector<std::vector<ExrAttribute>>& headers,
               const Bytes& tail) {
    Bytes b{0x76, 0x2f, 0x31, 0x01};
    // The low byte is the format version, 2; the flags lie in the bits above it.
    put_le32(b, 2 | flags);
    for (const auto& header : headers) {
        for (const ExrAttribute& a : header) {
            const Bytes bytes = exr_attribute_bytes(a);
            b.insert(b.end(), bytes.begin(), bytes.end());
        }
        // A zero byte where the next attribute's name would start ends the header.
        b.push_back(0);
    }
    // In a multi-part file the list of headers itself ends with an empty header, one more zero
    // byte.
    if ((flags & kExrMultipart) != 0) b.push_back(0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Uncompressed, so the pixel's bytes stand in the chunk as they are. The extra attributes come
// last in the header, which still leaves the header's end, the offset table and the chunk after
// their values.
Bytes exr_one_pixel(const std::vector<ExrAttribute>& extra) {
    auto header = exr_image_attributes(1, 1, 0);
    header.insert(header.end(), extra.begin(), extra.end());
    Bytes file = exr_file(0, {header});
    // The offset table's one entry, then the chunk: its y, its size and one half.
    put_le32(file, static_cast<std::uint32_t>(file.size() + 8));
    // The high half of the eight-byte offset. The low half is the size before the entry was added,
    // plus 8: after 300 bytes of header it says 308, where the chunk starts.
    put_le32(file, 0);
    put_le32(file, 0);
    put_le32(file, 2);
    // 1.0 as a half, the two bytes the chunk's size announces.
    put_le16(file, 0x3c00);
    return file;
}

Bytes exr_test_file(std::string_view name) {
    const std::string path = std::string(EXR_TEST_FILES) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes write_exr_tiled(const QImage& image, int tile, ExrLevels levels) {
    MemoryOStream stream;
    {
        const int w = image.width();
        const int h = image.height();
        // Any value but one and mipmaps is written as ripmaps.
        const Imf::LevelMode mode = levels == ExrLevels::one       ? Imf::ONE_LEVEL
                                    : levels == ExrLevels::mipmaps ? Imf::MIPMAP_LEVELS
                                                                   : Imf::RIPMAP_LEVELS;
        // Rounding changes both sizes and counts of levels: a height of 48 halves to 3 and then to
        // 1 when rounded down, but to 2 and then 1 when rounded up.
        const Imf::LevelRoundingMode rounding =
            levels == ExrLevels::ripmaps_rounded_up ? Imf::ROUND_UP : Imf::ROUND_DOWN;
        Imf::TiledRgbaOutputFile file(stream, Imf::Header(w, h), Imf::WRITE_RGBA, tile, tile, mode,
                                      rounding);
        std::vector<Imf::Rgba> pixels = rgba_pixels(image);
        // These strides count pixels, not bytes.
        file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
        // Each level from the full image's top-left corner: enough to be read back.
        for (int y = 0; y < file.numYLevels(); ++y) {
            for (int x = 0; x < file.numXLevels(); ++x) {
                // Mipmaps shrink both sides together, so only pairs of equal levels exist: for 64
                // x 48, 7 of the 49 pairs. Ripmaps have every pair.
                if (mode != Imf::RIPMAP_LEVELS && x != y) continue;
                // Tile ranges are inclusive, hence the - 1.
                file.writeTiles(0, file.numXTiles(x) - 1, 0, file.numYTiles(y) - 1, x, y);
            }
        }
    }
    return stream.bytes;
}

Bytes write_exr_every_attribute(const QImage& image) {
    MemoryOStream stream;
    {
        const int w = image.width();
        const int h = image.height();
        Imf::Header header(w, h);
        Imf::addChromaticities(header, Imf::Chromaticities());
        Imf::addKeyCode(header, Imf::KeyCode(1, 2, 3, 4, 5, 4, 64));
        Imf::addTimeCode(header, Imf::TimeCode(1, 2, 3, 4));
        Imf::addEnvmap(header, Imf::ENVMAP_LATLONG);
        Imf::addOwner(header, "someone");
        Imf::addMultiView(header, Imf::StringVector{"left", "right"});
        Imf::addFramesPerSecond(header, Imf::Rational(24, 1));
        Imf::addWorldToCamera(header, Imath::M44f());
        // A name of 45 bytes makes the library set the long-names flag in the file's version
        // field.
        header.insert("aNameLongerThanThirtyOneBytesAsLongNamesAllow", Imf::IntAttribute(3));
        header.insert("m33d", Imf::M33dAttribute(Imath::M33d()));
        header.insert("m33f", Imf::M33fAttribute(Imath::M33f()));
        header.insert("m44d", Imf::M44dAttribute(Imath::M44d()));
        header.insert("floats", Imf::FloatVectorAttribute(std::vector<float>{1, 2, 3}));
        header.insert("v2d", Imf::V2dAttribute(Imath::V2d(1, 2)));
        header.insert("v2i", Imf::V2iAttribute(Imath::V2i(1, 2)));
        header.insert("v3d", Imf::V3dAttribute(Imath::V3d(1, 2, 3)));
        header.insert("v3f", Imf::V3fAttribute(Imath::V3f(1, 2, 3)));
        header.insert("v3i", Imf::V3iAttribute(Imath::V3i(1, 2, 3)));
        header.insert("box2f", Imf::Box2fAttribute(Imath::Box2f()));
        header.insert("double", Imf::DoubleAttribute(2.5));
        header.insert("state", Imf::DeepImageStateAttribute(Imf::DIS_TIDY));
        header.insert("tile", Imf::TileDescriptionAttribute(Imf::TileDescription(8, 8)));
        header.setPreviewImage(Imf::PreviewImage(4, 2));
        // The constructor writes the header out, so every attribute has to be in it by now. The
        // final 0 is the thread count: the work stays on the calling thread.
        Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGBA, 0);
        std::vector<Imf::Rgba> pixels = rgba_pixels(image);
        file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
        file.writePixels(h);
    }
    return stream.bytes;
}

// The library stores luminance for each pixel but chroma for every second one in x and y, so
// colours come back only roughly. Width and height must be even: 64 x 48 keeps 32 x 24 chroma
// samples.
Bytes write_exr_luminance_chroma(const QImage& image) {
    MemoryOStream stream;
    {
        const int w = image.width();
        const int h = image.height();
        Imf::RgbaOutputFile file(stream, Imf::Header(w, h), Imf::WRITE_YCA, 0);
        std::vector<Imf::Rgba> pixels = rgba_pixels(image);
        file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
        file.writePixels(h);
    }
    return stream.bytes;
}

Bytes write_exr_two_parts(const QImage& image) {
    MemoryOStream stream;
    {
        const int w = image.width();
        const int h = image.height();
        // Both start from one header, so their display windows agree, as the library demands of
        // the parts of a file.
        std::vector<Imf::Header> headers(2, Imf::Header(w, h));
        for (const char* channel : {"R", "G", "B", "A"}) {
            headers[0].channels().insert(channel, Imf::Channel(Imf::HALF));
            headers[1].channels().insert(channel, Imf::Channel(Imf::HALF));
        }
        // Each part of a multi-part file needs a type and a name of its own.
        headers[0].setName("picture");
        headers[0].setType(Imf::SCANLINEIMAGE);
        headers[1].setName("thumbnail");
        headers[1].setType(Imf::TILEDIMAGE);
        // The corner is inclusive: 3 x 3 pixels, which tiles of 2 x 2 cover in two rows of two,
        // the right and bottom ones cut short. Decoding this part instead of the first would show
        // in the size.
        headers[1].dataWindow() = Imath::Box2i({0, 0}, {2, 2});
        headers[1].setTileDescription(Imf::TileDescription(2, 2));
        Imf::MultiPartOutputFile file(stream, headers.data(), 2);

        std::vector<Imf::Rgba> pixels = rgba_pixels(image);
        // Unlike the strides of the Rgba files, these count bytes: with 8-byte pixels, a row of 64
        // is 512. The base is pixel (0, 0), which fits since both data windows start there.
        const auto slices = [](Imf::Rgba* base, std::size_t width) {
            Imf::FrameBuffer fb;
            const std::size_t x = sizeof(Imf::Rgba);
            const std::size_t y = x * width;
            fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&base->r), x, y));
            fb.insert("G", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&base->g), x, y));
            fb.insert("B", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&base->b), x, y));
            fb.insert("A", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&base->a), x, y));
            return fb;
        };
        Imf::OutputPart first(file, 0);
        first.setFrameBuffer(slices(pixels.data(), static_cast<std::size_t>(w)));
        first.writePixels(h);
        std::vector<Imf::Rgba> thumbnail(9, Imf::Rgba(0, 0, 0, 1));
        Imf::TiledOutputPart second(file, 1);
        second.setFrameBuffer(slices(thumbnail.data(), 3));
        second.writeTiles(0, second.numXTiles() - 1, 0, second.numYTiles() - 1);
    }
    return stream.bytes;
}

// Every pixel holds two samples in each channel. The library reaches them through one pointer per
// pixel, so each channel has an array of samples and an array of pointers into it.
Bytes write_exr_deep(int width, int height) {
    MemoryOStream stream;
    {
        Imf::Header header(width, height);
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        header.channels().insert("A", Imf::Channel(Imf::HALF));
        header.setType(Imf::DEEPSCANLINE);
        // Deep scan lines do not allow a new header's default, ZIP. ZIPS packs each row as its own
        // chunk, so a height of 4 gives 4 chunks.
        header.compression() = Imf::ZIPS_COMPRESSION;
        Imf::DeepScanLineOutputFile file(stream, header);
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        std::vector<unsigned> counts(pixels, 2);
        std::vector<float> z(pixels * 2, 1.0f);
        std::vector<half> r(pixels * 2, half(0.5f));
        std::vector<half> a(pixels * 2, half(1.0f));
        std::vector<float*> zs(pixels);
        std::vector<half*> rs(pixels);
        std::vector<half*> as(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Pixel i owns samples 2i and 2i + 1. The sample vectors have their full size already;
            // growing one later would leave these pointers dangling.
            zs[i] = &z[2 * i];
            rs[i] = &r[2 * i];
            as[i] = &a[2 * i];
        }
        const std::size_t row = sizeof(void*) * static_cast<std::size_t>(width);
        Imf::DeepFrameBuffer fb;
        fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                             sizeof(unsigned), sizeof(unsigned) * width));
        // The strides run from pointer to pointer, from row to row of pointers, and from sample to
        // sample within a pixel.
        fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(zs.data()),
                                      sizeof(float*), row, sizeof(float)));
        fb.insert("R", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(rs.data()),
                                      sizeof(half*), row, sizeof(half)));
        fb.insert("A", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(as.data()),
                                      sizeof(half*), row, sizeof(half)));
        file.setFrameBuffer(fb);
        // The samples are read here through the pointers, so counts, samples and pointer arrays
        // must all live until this returns.
        file.writePixels(height);
    }
    return stream.bytes;
}

}  // namespace orvane::preview_image::testing
