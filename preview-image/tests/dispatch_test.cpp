// Which decoder a file reaches: content first, the extension only for SVG, SVGZ, GIF and
// (when no signature matches) TGA.

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"
#include "signature.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::decode_image;

// The markup starts with the root element, whose opening bytes the signature table below expects
// to be Unknown, so the rows that use it reach the SVG decoder by their extension alone.
const std::string kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='6' height='4'>"
    "<rect width='6' height='4' fill='red'/></svg>";

// Opaque and a few pixels large; the same picture is encoded as PNG and as TGA, so rows that share
// it differ only in container and path.
QImage small_image() {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(1, 2, 3, 255));
    return image;
}

// Two frames are the fewest here that give an animation: the one-frame row below is expected to
// come out as Raster.
Bytes two_frame_gif() {
    return make_gif(3, 2, {QColor(255, 0, 0), QColor(0, 255, 0)},
                    {solid_frame(0, 0, 3, 2, 0), solid_frame(0, 0, 3, 2, 1)});
}

// Told apart by what the decoded result carries: Svg has svg_source, AnimatedGif has animation,
// and Raster must have neither.
enum class Outcome { Svg, AnimatedGif, Raster };

// When `error` is set the loop stops at the text, so `outcome` is not checked for such a row.
struct DispatchCase {
    std::string name;
    std::string path;
    Bytes bytes;
    Outcome outcome;
    std::string error;  // whole expected text; empty for success
};

TEST(DecodeDispatch, ContentAndExtensionPickTheDecoder) {
    const Bytes png = encode_with_qt(small_image(), "png");
    const Bytes tga = tga_of(small_image());
    // The failing rows show the choice by whose error comes back. PNG bytes named .svg give the
    // XML parser's text and named .gif the GIF reader's, so those extensions beat a signature. For
    // .tga it is the other way round: PNG bytes named .tga still decode, while real TGA bytes
    // named .img are unsupported.
    const std::vector<DispatchCase> cases{
        {"svg in capitals", "/d/Pic.SVG", bytes_of(kSvg), Outcome::Svg, ""},
        {"svgz", "p.svgz", gzip(bytes_of(kSvg)), Outcome::Svg, ""},
        {"png named svg", "p.svg", png, Outcome::Svg,
         "Preview export failed: XML parse error: Error domain 1 code 4 on line 1 column 1 of "
         "data: Start tag expected, '<' not found"},
        {"gif named png", "p.png", two_frame_gif(), Outcome::AnimatedGif, ""},
        {"gif without extension", "gif", two_frame_gif(), Outcome::AnimatedGif, ""},
        {"one-frame gif has no animation", "p.gif",
         make_gif(3, 2, {QColor(255, 0, 0)}, {solid_frame(0, 0, 3, 2, 0)}), Outcome::Raster, ""},
        {"png named gif", "p.gif", png, Outcome::Raster,
         "Preview export failed: Data is not in GIF format"},
        {"tga by extension", "P.TGA", tga, Outcome::Raster, ""},
        {"tga without its extension", "p.img", tga, Outcome::Raster,
         "Preview export failed: Unsupported image format"},
        {"png named tga", "p.tga", png, Outcome::Raster, ""},
        {"png named jpg", "p.jpg", png, Outcome::Raster, ""},
        {"unknown content", "p.png", bytes_of(std::string("hello, world")), Outcome::Raster,
         "Preview export failed: Unsupported image format"},
        {"empty file",
         "p.png",
         {},
         Outcome::Raster,
         "Preview export failed: Unsupported image format"},
        {"svg folder, no extension", "/a.svg/file", png, Outcome::Raster, ""},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_image(c.path, c.bytes);
        if (!c.error.empty()) {
            ASSERT_FALSE(decoded.has_value()) << c.name << " decoded";
            EXPECT_EQ(decoded.error(), c.error) << c.name;
            continue;
        }
        // An ASSERT leaves the whole test, so rows after a failing one do not run; the EXPECT
        // lines let the loop go on.
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        // Both properties are compared for every row that decodes, so an SVG that also carried an
        // animation would fail.
        EXPECT_EQ(decoded->svg_source.has_value(), c.outcome == Outcome::Svg) << c.name;
        EXPECT_EQ(decoded->animation != nullptr, c.outcome == Outcome::AnimatedGif) << c.name;
    }
}

// Calls the sniffer directly, with no path involved. Near misses sit beside the matches: "P6\n" is
// Ppm, but "P6" without the whitespace after it is Unknown. Prefixes holding a NUL pass their
// length, because a std::string built from a bare literal ends at the first NUL.
TEST(DecodeDispatch, SignatureTable) {
    const std::vector<std::pair<std::string, decode::ImageKind>> cases{
        {"\x89PNG\r\n\x1a\n", decode::ImageKind::Png},
        {"\xff\xd8\xff\xe0", decode::ImageKind::Jpeg},
        {"GIF87a", decode::ImageKind::Gif},
        {"GIF89a", decode::ImageKind::Gif},
        {"GIF90a", decode::ImageKind::Unknown},
        {"BM", decode::ImageKind::Bmp},
        {std::string("\0\0\1\0", 4), decode::ImageKind::Ico},
        {"P1\n", decode::ImageKind::Pbm},
        {"P5 ", decode::ImageKind::Pgm},
        {"P6\n", decode::ImageKind::Ppm},
        {"P7\n", decode::ImageKind::Pam},
        {"P8\n", decode::ImageKind::Unknown},
        {"P6", decode::ImageKind::Unknown},
        {std::string("II*\0", 4), decode::ImageKind::Tiff},
        {std::string("MM\0*", 4), decode::ImageKind::Tiff},
        {"RIFF\0\0\0\0WEBP", decode::ImageKind::Unknown},  // cut at the NUL: too short
        {std::string("RIFF\0\0\0\0WEBP", 12), decode::ImageKind::Webp},
        {std::string("RIFF\0\0\0\0WAVE", 12), decode::ImageKind::Unknown},
        {"qoif", decode::ImageKind::Qoi},
        {"#?RADIANCE\n", decode::ImageKind::RadianceHdr},
        {"#?RGBE\n", decode::ImageKind::RadianceHdr},
        {"farbfeld", decode::ImageKind::Farbfeld},
        {"DDS ", decode::ImageKind::Dds},
        {"\x76\x2f\x31\x01", decode::ImageKind::OpenExr},
        {"<svg", decode::ImageKind::Unknown},
        {"", decode::ImageKind::Unknown},
    };
    for (const auto& [prefix, kind] : cases) {
        EXPECT_EQ(decode::sniff_image_kind(bytes_of(prefix)), kind)
            << "prefix of " << prefix.size() << " bytes: " << prefix;
    }
}

// The optional separates no extension from an empty one: "noext" gives nullopt, "a." gives "". A
// dot that opens the name does not count, so ".svg" has none, while "..svg" has "svg" after its
// second dot. A trailing slash is passed over.
TEST(DecodeDispatch, ExtensionOfTheLastComponent) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"a.png", "png"},
        {"/x/y.TaR.GZ", "gz"},
        {"/x/Photo.JPEG", "jpeg"},
        {".svg", std::nullopt},
        {"/x/.hidden", std::nullopt},
        {"noext", std::nullopt},
        {"/dir.d/file", std::nullopt},
        {"a.", ""},
        {"..svg", "svg"},
        {"/x/pic.svg/", "svg"},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, ext] : cases) {
        EXPECT_EQ(decode::lowercase_extension(path), ext) << "path \"" << path << "\"";
    }
}

}  // namespace
}  // namespace orvane::preview_image::testing
