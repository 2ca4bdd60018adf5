// SVG documents: sizes, the straight-alpha step, parse errors and re-rasterising.

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::decode_image;

// Wraps a body in an SVG root element. Attributes and body go in verbatim, so the caller quotes
// and escapes them. The length of this wrapper is part of the column that
// MalformedDocumentGivesTheParserText expects, so changing the text here moves that number.
std::string svg(const std::string& attributes, const std::string& body = "") {
    return "<svg xmlns='http://www.w3.org/2000/svg' " + attributes + ">" + body + "</svg>";
}

TEST(DecodeSvg, NaturalAndFirstRasterSizes) {
    struct Case {
        std::string name;
        std::string document;
        PixelSize natural;
        PixelSize raster;
    };
    // The natural size is rounded to whole pixels and is at least 1x1; the first raster is that
    // size shrunk, in proportion, until neither side passes 4096. So 10000x5000 scales by 0.4096
    // to 4096x2048, and 300x9000 by about 0.4551, its width of 136.5 giving 137. A side of exactly
    // 4096 is left alone. Percentages are taken of the viewBox: 50% of 30 is 15.
    const std::vector<Case> cases{
        {"zero size", svg("width='0' height='0'"), {1, 1}, {1, 1}},
        {"large", svg("width='10000' height='5000'"), {10000, 5000}, {4096, 2048}},
        {"tall", svg("width='300' height='9000'"), {300, 9000}, {137, 4096}},
        {"halves round away from zero", svg("width='10.5' height='2.49'"), {11, 2}, {11, 2}},
        {"at the box", svg("width='4096' height='10'"), {4096, 10}, {4096, 10}},
        {"viewBox only", svg("viewBox='0 0 30 20'"), {30, 20}, {30, 20}},
        {"percentages of the viewBox",
         svg("width='50%' height='100%' viewBox='0 0 30 20'"),
         {15, 20},
         {15, 20}},
        {"no size at all", svg(""), {100, 100}, {100, 100}},
    };
    for (const Case& c : cases) {
        auto decoded = decode_image("d.svg", bytes_of(c.document));
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->natural_size, c.natural)
            << c.name << ": natural " << decoded->natural_size.width << "x"
            << decoded->natural_size.height;
        EXPECT_EQ(decoded->raster_size, c.raster)
            << c.name << ": raster " << decoded->raster_size.width << "x"
            << decoded->raster_size.height;
        EXPECT_EQ(decoded->image.pixels.width(), int(c.raster.width)) << c.name;
        EXPECT_EQ(decoded->image.pixels.height(), int(c.raster.height)) << c.name;
        ASSERT_TRUE(decoded->svg_source.has_value()) << c.name;
        // The source bytes come back unchanged, so a caller can hand them to svg_raster_job to
        // draw another size.
        EXPECT_EQ(*decoded->svg_source, bytes_of(c.document)) << c.name;
    }
}

// Small drawings' pixels come through the renderer's socket, large ones through memory
// shared with it; both come out the same.
TEST(DecodeSvg, PixelsComeOutStraightAlphaBgra) {
    // The viewBox stays 4x2, so one unit covers `scale` pixels: the images are 4x2, 32 bytes of
    // pixels, and 512x256, 512 KiB.
    for (const int scale : {1, 128}) {
        const std::string s = std::to_string(scale);
        const std::string document = svg(
            "width='" + std::to_string(4 * scale) + "' height='" + std::to_string(2 * scale) +
                "' viewBox='0 0 4 2'",
            "<rect width='2' height='2' fill='#c86432' fill-opacity='0.5'/>"
            "<rect x='2' width='1' height='2' fill='#0000ff'/>");
        auto decoded = decode_image("d.svg", bytes_of(document));
        ASSERT_TRUE(decoded.has_value()) << "scale " << s << ": " << decoded.error();
        const QImage& px = decoded->image.pixels;
        ASSERT_EQ(px.format(), QImage::Format_ARGB32);
        ASSERT_EQ(px.size(), QSize(4 * scale, 2 * scale));
        // Inside the half-transparent rectangle at both scales: pixel (0, 0) or (64, 64). Its red
        // of 200 at alpha 128 is held premultiplied as 100, and 100 * 255 / 128 comes back as 199,
        // hence the tolerance of one below.
        const Bgra half = bgra_at(px, scale / 2, scale / 2);
        // cairo keeps premultiplied bytes; undoing it may lose one step.
        const Bgra want{0x32, 0x64, 0xc8, 128};
        for (int i = 0; i < 4; ++i) {
            EXPECT_LE(std::abs(int(half[i]) - int(want[i])), 1)
                << "scale " << s << ": got " << to_string(half) << " want " << to_string(want);
        }
        // Opaque colour loses nothing to premultiplying, so this one is compared exactly.
        EXPECT_EQ(to_string(bgra_at(px, 2 * scale + scale / 2, scale)),
                  to_string(Bgra{255, 0, 0, 255}))
            << "scale " << s;
        // No rectangle covers the fourth column, so it must stay fully transparent with its colour
        // bytes zero.
        EXPECT_EQ(to_string(bgra_at(px, 3 * scale + scale / 2, 0)), to_string(Bgra{0, 0, 0, 0}))
            << "scale " << s;
    }
}

TEST(DecodeSvg, MalformedDocumentGivesTheParserText) {
    // The document is 50 characters long, and column 51 is just past its end. The closing svg tag
    // is used up against the open g, which leaves svg as the element reported unclosed.
    auto decoded = decode_image("d.svg", bytes_of(svg("", "<g>")));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(),
              "Preview export failed: XML parse error: Error domain 1 code 77 on line 1 column "
              "51 of data: Premature end of data in tag svg line 1");
}

TEST(DecodeSvg, RasterJobRedrawsAtAnotherSize) {
    // Left half red, right half blue.
    const Bytes document = bytes_of(svg("width='10' height='10'",
                                        "<rect width='5' height='10' fill='red'/>"
                                        "<rect x='5' width='5' height='10' fill='blue'/>"));
    auto raster = decode::svg_raster_job(document, 40, 20);
    ASSERT_TRUE(raster.has_value()) << raster.error();
    EXPECT_EQ(raster->width, 40u);
    EXPECT_EQ(raster->height, 20u);
    ASSERT_EQ(raster->image.pixels.size(), QSize(40, 20));
    // The square drawing is stretched to fill 40x20, with the colours meeting at x = 20. Were its
    // proportions kept and the drawing centred, it would cover only x from 10 to 30, and both
    // sampled pixels would be empty.
    EXPECT_EQ(to_string(bgra_at(raster->image.pixels, 5, 10)), to_string(Bgra{0, 0, 255, 255}));
    EXPECT_EQ(to_string(bgra_at(raster->image.pixels, 35, 10)), to_string(Bgra{255, 0, 0, 255}));
}

TEST(DecodeSvg, RasterSizesOfZeroBecomeOneAndHugeOnesFail) {
    auto tree = decode::parse_svg(bytes_of(svg("width='8' height='8'")));
    ASSERT_TRUE(tree.has_value()) << tree.error();
    auto one = decode::rasterize_svg(*tree, 0, 0);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(one->width, 1u);
    EXPECT_EQ(one->height, 1u);
    // Oversized requests fail instead of being shrunk as a first raster is. 40000x1 has few
    // pixels, so it shows that a long side alone is enough to fail; 100000x100000 would need 40 GB
    // at four bytes a pixel, and 0xffffffff is the largest value the parameters hold.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{100000, 100000},
                        {40000, 1},
                        {0xffffffff, 0xffffffff}}) {
        auto huge = decode::rasterize_svg(*tree, w, h);
        ASSERT_FALSE(huge.has_value()) << w << "x" << h;
        EXPECT_EQ(huge.error(), "Preview export failed: svg raster failed") << w << "x" << h;
    }
}

// Gzipped twice, so removing one layer leaves gzip data again; that is refused with a message of
// its own, not unpacked further or passed on as malformed XML.
TEST(DecodeSvg, StillCompressedDocumentIsRefused) {
    const Bytes document = bytes_of(svg("width='2' height='2'"));
    auto decoded = decode_image("d.svgz", gzip(gzip(document)));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "Preview export failed: nested gzip data");
}

}  // namespace
}  // namespace orvane::preview_image::testing
