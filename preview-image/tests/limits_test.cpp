// The byte and pixel caps: SVG input, SVGZ input and output, gzip bombs, what an SVG's
// internal subset adds and what its text weighs, the bounds of the SVG renderer, the
// allocation cap of the raster decoders, OpenEXR headers judged before the library
// allocates by them, and the 4096 px fit.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.hpp"
#include "gunzip.hpp"
#include "orvane/preview_image/decode.hpp"
#include "svg_protocol.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::decode_image;
using decode::kSvgInputCap;
using decode::kSvgzOutputCap;

// A valid document of exactly `size` bytes, padded inside a comment.
Bytes svg_of_size(std::size_t size) {
    const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'><!--";
    const std::string tail = "--></svg>";
    std::string doc = head;
    doc.append(size - head.size() - tail.size(), ' ');
    doc += tail;
    return bytes_of(doc);
}

// gzip of `zeros` zero bytes, deflated in pieces so the input is never held whole.
Bytes gzip_of_zeros(std::size_t zeros) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const std::vector<std::uint8_t> piece(1 << 20, 0);
    Bytes out;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t left = zeros;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = std::min(left, piece.size());
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(n);
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

TEST(DecodeLimits, SvgInputCap) {
    auto at_cap = decode_image("a.svg", svg_of_size(kSvgInputCap));
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
    EXPECT_EQ(at_cap->natural_size, (PixelSize{3, 2}));

    auto over = decode_image("a.svg", svg_of_size(kSvgInputCap + 1));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "Preview export failed: svg too large");
}

TEST(DecodeLimits, SvgzCaps) {
    auto at_cap = decode_image("a.svgz", gzip(svg_of_size(kSvgzOutputCap)));
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
    EXPECT_EQ(at_cap->svg_source->size(), kSvgzOutputCap);

    auto over = decode_image("a.svgz", gzip(svg_of_size(kSvgzOutputCap + 1)));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "Preview export failed: file too large");

    Bytes big_input(kSvgInputCap + 1, 0x1f);
    auto too_big = decode_image("a.svgz", big_input);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error(), "Preview export failed: svg too large");
}

TEST(DecodeLimits, InflateFaults) {
    const Bytes whole = gzip(svg_of_size(1000));
    const Bytes cut(whole.begin(), whole.begin() + 30);
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"unexpected end of file", cut},
        {"unexpected end of file", {}},
        {"incorrect header check", bytes_of(std::string("<svg/>"))},
        {"unknown compression method", bytes_of(std::string("\x1f\x8bxxxxxxxxxxxxxxxxxx"))},
    };
    for (const auto& [text, bytes] : cases) {
        auto out = decode::gunzip_svg(bytes);
        ASSERT_FALSE(out.has_value()) << text;
        EXPECT_EQ(out.error(), text) << bytes.size() << " bytes";
    }
}

// Room for a decode in a capped child: far above what these small files need when they
// are refused, far below what they cost when they are not.
constexpr std::uint64_t kChildRoom = std::uint64_t{1} << 30;
constexpr unsigned kChildSeconds = 60;

std::string decode_in_child(const std::string& path, const Bytes& bytes) {
    const ChildOutcome outcome = run_capped(
        [&] {
            auto decoded = decode_image(path, bytes);
            if (!decoded) return decoded.error();
            return "decoded " + std::to_string(decoded->raster_size.width) + "x" +
                   std::to_string(decoded->raster_size.height);
        },
        kChildRoom, kChildSeconds);
    return outcome.finished ? outcome.text : "the child died: " + outcome.text;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The document in UTF-16, little-endian with its byte order mark: none of its markup is
// to be found as ASCII bytes.
Bytes utf16(const Bytes& ascii) {
    Bytes out{0xff, 0xfe};
    for (const std::uint8_t c : ascii) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

// A drawing of 40 x 20 with the internal subset and the body given.
Bytes document(const std::string& subset, const std::string& body) {
    return bytes_of("<?xml version='1.0'?><!DOCTYPE svg [" + subset +
                    "]><svg xmlns='http://www.w3.org/2000/svg' "
                    "xmlns:xlink='http://www.w3.org/1999/xlink' width='40' height='20'>" +
                    body + "</svg>");
}

// librsvg expands entities and gives default attributes from a document's internal subset
// without a bound: what they add is refused past the cap before librsvg sees the document,
// while the small uses drawings make of them still decode.
TEST(DecodeLimits, WhatAnInternalSubsetAddsIsBounded) {
    const std::string entity_10k = "<!ENTITY e '" + std::string(10000, 'x') + "'>";
    const std::string entity_100k = "<!ENTITY e '" + std::string(100000, 'x') + "'>";
    struct Case {
        std::string name;
        Bytes bytes;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"one entity of 10,000 bytes used 2,000 times in one text",
         document(entity_10k, "<text y='10'>" + repeated("&e;", 2000) + "</text>"),
         "Preview export failed: svg too large"},
        {"one entity of 100,000 bytes used 50,000 times",
         document(entity_100k, "<text y='10'>" + repeated("&e;", 50000) + "</text>"),
         "Preview export failed: svg too large"},
        {"22,000 uses of 50,000 bytes, then a reference that lacks its semicolon: librsvg "
         "expands them all before it meets the fault",
         document("<!ENTITY e '" + std::string(50000, 'x') + "'>",
                  "<g/>" + repeated("&e;", 22000) + "&e" + repeated("&e;", 8)),
         "Preview export failed: svg too large"},
        {"an entity of 100,000 bytes in 20,000 attributes",
         document(entity_100k, repeated("<g class='&e;'/>", 20000)),
         "Preview export failed: svg too large"},
        {"an entity of 1,000 bytes in 3,000 attributes, as style entities are used",
         document("<!ENTITY e '" + std::string(1000, 'c') + "'>",
                  repeated("<g class='&e;'/>", 3000)),
         "decoded 40x20"},
        {"an entity used 2,000 times by one used in turn 2,000 times",
         document("<!ENTITY e '" + std::string(1000, 'x') + "'><!ENTITY f '" +
                      repeated("&e;", 2000) + "'>",
                  "<text y='10'>" + repeated("&f;", 2000) + "</text>"),
         "Preview export failed: svg too large"},
        {"a default attribute of 100,000 bytes on 20,000 elements",
         document("<!ATTLIST rect class CDATA '" + std::string(100000, 'x') + "'>",
                  repeated("<rect/>", 20000)),
         "Preview export failed: svg too large"},
        {"entities for names and a style, used a few times",
         document("<!ENTITY ns 'http://www.w3.org/2000/svg'><!ENTITY red 'fill:#ff0000'>",
                  "<rect width='40' height='20' style='&red;'/><text y='10'>&ns;</text>"),
         "decoded 40x20"},
        {"the xlink namespace given by default",
         document("<!ATTLIST svg xmlns:xlink CDATA #FIXED 'http://www.w3.org/1999/xlink'>",
                  "<rect id='r' width='4' height='4'/><use xlink:href='#r' x='8'/>"),
         "decoded 40x20"},
        {"one entity of 10,000 bytes used 2,000 times, in UTF-16",
         utf16(document(entity_10k, "<text y='10'>" + repeated("&e;", 2000) + "</text>")),
         "Preview export failed: svg too large"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_in_child("drawing.svg", c.bytes), c.outcome) << c.name;
}

// Drawing a line of text costs the square of its length: a million characters on one line
// asked for gigabytes, and lines of a few thousand take seconds each. Lines longer than
// drawings need, or more long lines than they hold, are refused before librsvg lays them
// out, wherever the characters come from; titles, labels and paragraphs still decode.
TEST(DecodeLimits, LongLinesOfTextAreRefusedBeforeLayout) {
    const auto text = [](const std::string& content, const std::string& attributes = "") {
        return "<text y='10'" + attributes + ">" + content + "</text>";
    };
    const std::string x_2000(2000, 'x');
    const std::string line = "<tspan x='0' dy='12'>" + std::string(80, 'w') + "</tspan>";
    const std::string too_large = "Preview export failed: svg too large";
    struct Case {
        std::string name;
        Bytes bytes;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"a million characters on one line", document("", text(std::string(1000000, 'x'))),
         too_large},
        {"10,000 characters on one line", document("", text(std::string(10000, 'x'))), too_large},
        {"one line of 500 tspans that do not place themselves",
         document("",
                  text(repeated("<tspan fill='red'>" + std::string(20, 'x') + "</tspan>", 500))),
         too_large},
        {"one line of an entity of 1,000 characters used 10 times",
         document("<!ENTITY e '" + std::string(1000, 'x') + "'>", text(repeated("&e;", 10))),
         too_large},
        {"a text of 10,000 characters that an entity holds",
         document("<!ENTITY t \"" + text(std::string(10000, 'x')) + "\">", "<g>&t;</g>"),
         too_large},
        {"one line of ten trefs to a line of 2,000 characters",
         document("", "<defs>" + text(x_2000, " id='t'") + "</defs>" +
                          text(repeated("<tref xlink:href='#t'/>", 10))),
         too_large},
        {"forty lines of 2,000 characters",
         document("", text(repeated("<tspan x='0' dy='1'>" + x_2000 + "</tspan>", 40))), too_large},
        {"the longest line, 8,128 characters", document("", text(std::string(8128, '-'))),
         "decoded 40x20"},
        {"one character more", document("", text(std::string(8129, '-'))), too_large},
        {"white space has no outline and does not count",
         document("", text(std::string(8000, '-') + std::string(30000, ' ') + "end",
                           " xml:space='preserve'")),
         "decoded 40x20"},
        {"a title of 400 characters",
         document("", text(repeated("The quick brown fox jumps over the lazy dog. ", 9))),
         "decoded 40x20"},
        {"a paragraph of 200 lines of 80 characters", document("", text(repeated(line, 200))),
         "decoded 40x20"},
        {"2,000 labels", document("", repeated(text("label 12345", " x='3'"), 2000)),
         "decoded 40x20"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_in_child("drawing.svg", c.bytes), c.outcome) << c.name;
}

// Drawings of a few kilobytes that pass every check made before librsvg sees them and cost
// it minutes where nothing bounds it (the text, 1.2 GB besides), each several times past
// the renderer's processor time. They are drawn at once in a child capped at that
// processor time, which they would end long before they end were they drawn in it; they
// end in an error of the renderer's bounds and leave no process or descriptor behind.
TEST(DecodeLimits, DrawingsThatCostLibrsvgMinutesEndWithinTheRenderersBounds) {
    const auto crossing_zigzag = [](int segments) {
        std::string d = "M";
        for (int i = 0; i < segments / 2; ++i) {
            const double y = i * 100.0 / (segments / 2);
            d += "0," + std::to_string(y) + " 100," + std::to_string(100 - y) + " ";
        }
        return document("", "<path fill='black' d='" + d + "'/>");
    };
    std::string scribble = "M";
    for (int i = 0; i < 1000; ++i)
        scribble += std::to_string(i * 7 % 100) + "," + std::to_string(i * 13 % 100) + " ";
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"8,128 bytes of text on one line at a font size of 60,000",
         document("", "<text y='10' font-size='60000'>" + repeated("@o8S", 2032) + "</text>")},
        {"a 1.3 KB chain of <use> drawing a line of 100 characters 65,536 times",
         svg_fan_out("<text y='50' font-size='4'>" + std::string(100, 'x') + "</text>", 16)},
        {"a chain of <use> drawing a path of 1,000 segments 32,768 times",
         svg_fan_out("<path fill='none' stroke='black' d='" + scribble + "'/>", 15)},
        {"one path of 30,000 segments that all cross", crossing_zigzag(30000)},
    };
    // Killed past its processor time, or refused memory by the system (cairo's text).
    const std::set<std::string> bounded{"Preview export failed: svg raster failed",
                                        "Preview export failed: rendering error: NoMemory"};
    const ChildOutcome child = run_capped(
        [&] {
            const std::size_t descriptors = open_descriptors();
            std::vector<std::future<std::string>> drawn;
            for (const auto& [name, bytes] : cases) {
                drawn.push_back(std::async(std::launch::async, [&bytes = bytes] {
                    auto decoded = decode_image("hostile.svg", bytes);
                    return decoded ? std::string("decoded") : decoded.error();
                }));
            }
            std::string out;
            for (auto& d : drawn)
                out += d.get() + "\n";
            return out + leftovers(descriptors);
        },
        kChildRoom, svg_protocol::kCpuSeconds, svg_protocol::kWallSeconds * 3);
    ASSERT_TRUE(child.finished) << "the child died: " << child.text;
    std::istringstream lines(child.text);
    for (const auto& [name, bytes] : cases) {
        std::string line;
        std::getline(lines, line);
        EXPECT_TRUE(bounded.contains(line)) << name << ": " << line;
    }
    std::string rest;
    std::getline(lines, rest);
    EXPECT_EQ(rest, "");
}

TEST(DecodeLimits, GzipBombNamedSvgStaysBounded) {
    const Bytes bomb = gzip_of_zeros(std::size_t{256} << 20);  // 256 MiB inflated
    ASSERT_LT(bomb.size(), kSvgInputCap);
    auto decoded = decode_image("innocent.svg", bomb);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "Preview export failed: file too large");
}

// Files whose headers claim more pixels than the allocation cap allows.
TEST(DecodeLimits, DimensionsPastTheAllocationCapFailWithAText) {
    // A PNG whose IHDR says 20000 x 20000, followed by a token IDAT.
    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(Qt::red);
    Bytes png = encode_with_qt(one, "png");
    {
        Bytes ihdr{'I', 'H', 'D', 'R'};
        put_be32(ihdr, 20000);
        put_be32(ihdr, 20000);
        ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
        std::copy(ihdr.begin(), ihdr.end(), png.begin() + 12);
        Bytes crc;
        put_be32(crc,
                 static_cast<std::uint32_t>(crc32(0, ihdr.data(), static_cast<uInt>(ihdr.size()))));
        std::copy(crc.begin(), crc.end(), png.begin() + 29);
    }
    Bytes farbfeld = bytes_of(std::string("farbfeld"));
    put_be32(farbfeld, 30000);
    put_be32(farbfeld, 30000);
    Bytes qoi = bytes_of(std::string("qoif"));
    put_be32(qoi, 30000);
    put_be32(qoi, 30000);
    qoi.insert(qoi.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const Bytes pam = bytes_of(std::string(
        "P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"));
    Bytes dds = bytes_of(std::string("DDS "));
    put_le32(dds, 124);
    put_le32(dds, 0x1007);
    put_le32(dds, 30000);
    put_le32(dds, 30000);
    dds.resize(76);
    put_le32(dds, 32);
    put_le32(dds, 0x4);
    dds.insert(dds.end(), {'D', 'X', 'T', '5'});
    dds.resize(128);
    const Bytes hdr =
        bytes_of(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n"));

    const std::vector<std::pair<std::string, Bytes>> cases{
        {"png", png},
        {"farbfeld", farbfeld},
        {"qoi", qoi},
        {"pam", pam},
        {"dds", dds},
        {"hdr", hdr},
        {"exr", openexr_header_only(30000, 30000)},
    };
    for (const auto& [name, bytes] : cases) {
        auto decoded = decode_image("big." + name, bytes);
        ASSERT_FALSE(decoded.has_value()) << name;
        EXPECT_EQ(decoded.error(), "Preview export failed: image too large") << name;
    }
}

// An OpenEXR file made by hand, as a hostile one would be: a header of the given channels
// (name, pixel type, x and y sampling), compression and data window, optionally tiled, an
// offset table of `chunks` entries and the tail.
struct ExrChannel {
    std::string name;
    std::uint32_t type = 1;  // half
    std::uint32_t x_sampling = 1;
    std::uint32_t y_sampling = 1;
};

Bytes hand_made_openexr(const std::vector<ExrChannel>& channels, std::uint8_t compression,
                        std::uint32_t width, std::uint32_t height, std::uint32_t chunks,
                        const Bytes& tail, std::uint32_t tile = 0) {
    Bytes b{0x76, 0x2f, 0x31, 0x01};
    put_le32(b, tile != 0 ? 0x202 : 2);
    const auto attribute = [&](std::string_view name, std::string_view type, const Bytes& value) {
        put_text(b, name);
        b.push_back(0);
        put_text(b, type);
        b.push_back(0);
        put_le32(b, static_cast<std::uint32_t>(value.size()));
        b.insert(b.end(), value.begin(), value.end());
    };
    Bytes list;
    for (const ExrChannel& c : channels) {
        put_text(list, c.name);
        list.push_back(0);
        put_le32(list, c.type);
        put_le32(list, 0);
        put_le32(list, c.x_sampling);
        put_le32(list, c.y_sampling);
    }
    list.push_back(0);
    attribute("channels", "chlist", list);
    attribute("compression", "compression", Bytes{compression});
    Bytes window;
    for (std::uint32_t v : {0u, 0u, width - 1, height - 1})
        put_le32(window, v);
    attribute("dataWindow", "box2i", window);
    if (tile != 0) {
        Bytes tiles;
        put_le32(tiles, tile);
        put_le32(tiles, tile);
        tiles.push_back(0);  // one level
        attribute("tiles", "tiledesc", tiles);
    }
    b.push_back(0);
    const std::uint32_t data_at = static_cast<std::uint32_t>(b.size()) + 8 * chunks;
    for (std::uint32_t i = 0; i < chunks; ++i) {
        put_le32(b, data_at);
        put_le32(b, 0);
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// The library sizes its buffers and tables from an OpenEXR header alone; each of these
// small files asks for hundreds of megabytes or more, and is refused before anything is
// allocated for it.
TEST(DecodeLimits, OpenExrHeadersAreJudgedBeforeTheLibraryAllocates) {
    // A scan line's chunk: its y and its size, then the data.
    const auto chunk = [](std::uint32_t size) {
        Bytes b;
        put_le32(b, 0);
        put_le32(b, size);
        b.resize(b.size() + size, 0);
        return b;
    };
    Bytes huge_attribute = hand_made_openexr({{"R"}}, 0, 1, 1, 0, {});
    huge_attribute.pop_back();  // reopen the header for one more attribute
    put_text(huge_attribute, std::string_view("junk\0zzzz\0", 10));
    put_le32(huge_attribute, 0x7fffffff);
    put_text(huge_attribute, "abc");
    // The channel list one byte longer than its size says: the library reads on to its
    // end, its core stops at the size and takes what follows for the end of the header.
    Bytes misframed = hand_made_openexr({{"B"}, {"G"}, {"R"}}, 0, 318767136, 4097, 1, chunk(8));
    misframed[24] -= 1;
    struct Case {
        std::string name;
        Bytes bytes;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"one scan line 46,661,633 wide whose one channel has a sample a line",
         hand_made_openexr({{"Z", 1, 46661633, 1}}, 0, 46661633, 1, 1, chunk(2)),
         "Preview export failed: truncated exr data"},
        {"a window of 318,767,136 x 4,097 in three halves",
         hand_made_openexr({{"B"}, {"G"}, {"R"}}, 0, 318767136, 4097, 1, chunk(8)),
         "Preview export failed: image too large"},
        {"8,000 x 8,000 in tiles of one pixel, with no offset table",
         hand_made_openexr({{"R"}}, 0, 8000, 8000, 0, chunk(8), 1),
         "Preview export failed: truncated exr data"},
        {"an attribute that claims 2 GiB", huge_attribute,
         "Preview export failed: invalid exr header"},
        {"a channel list that takes more than its size, then a window of 318,767,136 x 4,097",
         misframed, "Preview export failed: invalid exr header"},
        {"a sound file", encode_openexr(quadrants(4, 2)), "decoded 4x2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_in_child("picture.exr", c.bytes), c.outcome) << c.name;
}

// What the file can hold is judged by the most each compression packs into a byte; images
// of one colour, which pack best, still decode in every one.
TEST(DecodeLimits, FlatOpenExrImagesDecodeInEveryCompression) {
    for (int compression = 0; compression <= 9; ++compression) {
        auto decoded = decode_image("flat.exr", openexr_flat(2048, 512, compression));
        ASSERT_TRUE(decoded.has_value())
            << "compression " << compression << ": " << decoded.error();
        EXPECT_EQ(decoded->raster_size, (PixelSize{2048, 512})) << "compression " << compression;
    }
}

// A QOI chunk byte stands for 62 pixels at most (a run), so data too short for the pixels
// the header claims is damaged: it fails before anything is allocated, instead of being
// padded out to the claimed size.
TEST(DecodeLimits, QoiDataTooShortForItsPixelsFails) {
    const auto qoi = [](std::uint32_t width, std::uint32_t height, std::size_t runs) {
        Bytes b = bytes_of(std::string("qoif"));
        put_be32(b, width);
        put_be32(b, height);
        b.insert(b.end(), {4, 0});
        b.insert(b.end(), runs, 0xfd);  // a run of 62 pixels each
        b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 1});
        return b;
    };
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::size_t runs;
        bool decodes;
    };
    const std::vector<Case> cases{
        {5, 15663104, 1, false},  // 78 million pixels, within the allocation cap, from 23 bytes
        {62, 2, 1, false},
        {62, 2, 2, true},
        {1, 1, 0, false},
    };
    for (const Case& c : cases) {
        auto decoded = decode_image("a.qoi", qoi(c.width, c.height, c.runs));
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " from " + std::to_string(c.runs) + " runs";
        if (!c.decodes) {
            ASSERT_FALSE(decoded.has_value()) << name;
            EXPECT_EQ(decoded.error(), "Preview export failed: truncated qoi data") << name;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error();
        EXPECT_EQ(decoded->raster_size, (PixelSize{c.width, c.height})) << name;
    }
}

// Radiance run-length data that ends inside a scanline, or is far too short for the size
// its header claims, fails; a decoder stuck on it would hold a pool thread for good, so
// each decode runs on a thread of its own and is given a few seconds.
TEST(DecodeLimits, RadianceDataCutShortFailsAndNeverHangs) {
    const auto hdr = [](int width, int height, std::vector<std::uint8_t> data) {
        Bytes b = bytes_of("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) +
                           " +X " + std::to_string(width) + "\n");
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    // One scanline of 8 pixels: its marker, then a run of 8 for each of the four channels.
    const std::vector<std::uint8_t> scanline{2, 2, 0, 8, 0x88, 64, 0x88, 32, 0x88, 16, 0x88, 129};
    struct Case {
        std::string name;
        Bytes bytes;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"whole scanline", hdr(8, 1, scanline), true},
        {"cut after the first channel",
         hdr(8, 1, std::vector<std::uint8_t>(scanline.begin(), scanline.begin() + 6)), false},
        {"cut before a run's value",
         hdr(8, 1, std::vector<std::uint8_t>(scanline.begin(), scanline.end() - 1)), false},
        {"second scanline missing", hdr(8, 2, scanline), false},
        {"5790 x 5790 from one scanline", hdr(5790, 5790, scanline), false},
    };
    for (const Case& c : cases) {
        auto done = std::make_shared<std::promise<Result<decode::DecodedImage>>>();
        auto result = done->get_future();
        // Detached: a decoder that never returns must not keep the test from failing.
        std::thread([done, bytes = c.bytes] {
            done->set_value(decode_image("a.hdr", bytes));
        }).detach();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
        auto decoded = result.get();
        if (!c.decodes) {
            ASSERT_FALSE(decoded.has_value()) << c.name;
            EXPECT_EQ(decoded.error(), "Preview export failed: truncated hdr data") << c.name;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->raster_size, (PixelSize{8, 1})) << c.name;
    }
}

TEST(DecodeLimits, RasterFitToTheBoxAndItsRounding) {
    struct Case {
        int width;
        int height;
        PixelSize fitted;
    };
    const std::vector<Case> cases{
        {4096, 4096, {4096, 4096}}, {4097, 1, {4096, 1}},       {5000, 3, {4096, 2}},  // 2.4576
        {3, 5000, {2, 4096}},       {8192, 4095, {4096, 2048}},  // 2047.5 rounds away from zero
        {8192, 1, {4096, 1}},                                    // 0.5 is at least 1
    };
    for (const Case& c : cases) {
        // A binary PGM, cheap to make at these sizes.
        Bytes pgm =
            bytes_of("P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n");
        pgm.resize(pgm.size() + std::size_t(c.width) * std::size_t(c.height), 200);
        auto decoded = decode_image("wide.pgm", pgm);
        ASSERT_TRUE(decoded.has_value()) << c.width << "x" << c.height << ": " << decoded.error();
        EXPECT_EQ(decoded->raster_size, c.fitted)
            << c.width << "x" << c.height << " gave " << decoded->raster_size.width << "x"
            << decoded->raster_size.height;
        EXPECT_EQ(decoded->natural_size, c.fitted);
        EXPECT_EQ(decoded->image.pixels.size(), QSize(int(c.fitted.width), int(c.fitted.height)));
        EXPECT_EQ(to_string(bgra_at(decoded->image.pixels, 0, 0)),
                  to_string(Bgra{200, 200, 200, 255}));
    }
}

}  // namespace
}  // namespace orvane::preview_image::testing
