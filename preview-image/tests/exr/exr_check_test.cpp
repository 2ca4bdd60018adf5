// The OpenEXR check that runs before the library is given a file: it frames every attribute
// as the library does, holds the core's reading of each part against the library's, and
// so refuses a header before the library asks for a buffer past the allocation cap, while
// sound files in scan lines, tiles, mipmaps, luminance-chroma and parts still decode.

#include <ImfAttribute.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "allocation_probe.hpp"
#include "exr_files.hpp"
#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::kAllocationCap;

// Room for a decode in a capped child: the cap and as much again, so that a request past
// the cap is counted by the probe before the system could refuse it.
constexpr std::uint64_t kChildRoom = 2 * kAllocationCap;
constexpr unsigned kChildSeconds = 60;

struct Counted {
    std::string outcome;  // the failure text, or "decoded WxH"
    std::size_t largest_request = 0;
};

std::string outcome_of(const std::string& path, const Bytes& bytes) {
    auto decoded = decode::decode_image(path, bytes);
    if (!decoded) return decoded.error();
    return "decoded " + std::to_string(decoded->raster_size.width) + "x" +
           std::to_string(decoded->raster_size.height);
}

// Decodes in a child whose address space is bounded, counting its allocation requests.
Counted decode_counted(const Bytes& bytes) {
    const ChildOutcome child = run_capped(
        [&] {
            arm_allocation_probe(kAllocationCap);
            const std::string outcome = outcome_of("picture.exr", bytes);
            return std::to_string(largest_allocation_request()) + " " + outcome;
        },
        kChildRoom, kChildSeconds);
    if (!child.finished) return {"the child died: " + child.text, 0};
    std::istringstream in(child.text);
    Counted out;
    in >> out.largest_request;
    in.get();
    std::getline(in, out.outcome);
    return out;
}

std::string text(const char* s) {
    return s;
}

// A scan-line file flagged as such whose "type" says tiled, with tiles one chunk wide: the
// core took it for tiled and sized its band by the tiles, the library reads dwab scan
// lines of 256 rows.
Bytes scan_lines_typed_tiled(std::int32_t width) {
    auto header = exr_image_attributes(width, 7, 9, {{"R", 0}});
    header.push_back({"type", "string", bytes_of(text("tiledimage"))});
    header.push_back({"tiles", "tiledesc", exr_tiles(static_cast<std::uint32_t>(width), 16)});
    return exr_file(0, {header}, Bytes(512, 0));
}

// A sound deep file whose first chunk says its packed data takes 2 GiB.
Bytes deep_with_a_huge_chunk() {
    Bytes b = write_exr_deep(8, 4);
    // After the header, the offset table: its first entry is the first chunk's offset; a
    // deep chunk is its y, the packed sizes of its counts and its data, the unpacked size.
    std::size_t at = 8;
    while (b[at] != 0) {
        at += std::strlen(reinterpret_cast<const char*>(&b[at])) + 1;
        at += std::strlen(reinterpret_cast<const char*>(&b[at])) + 1;
        std::uint32_t size = 0;
        std::memcpy(&size, &b[at], 4);
        at += 4 + size;
    }
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, &b[at + 1], 8);
    const std::uint64_t huge = 0x7fff0000;
    std::memcpy(&b[chunk + 12], &huge, 8);
    return b;
}

// An image of 8 x 4 in one tile of the given width and 4 rows of one half channel.
Bytes one_wide_tile(std::uint32_t tile_width, std::uint8_t compression) {
    auto header = exr_image_attributes(8, 4, compression);
    header.push_back({"tiles", "tiledesc", exr_tiles(tile_width, 4)});
    return exr_file(kExrTiled, {header}, Bytes(64, 0));
}

// Files whose headers the check once passed and the library then read otherwise, or sized
// a compressor's buffers past what the check reckoned, asking for one buffer past the cap
// before it failed on the file's end; and small sound versions of the same disagreements,
// refused as well.
TEST(OpenExrCheck, HeadersTheLibraryWouldAllocatePastTheCapForAreRefused) {
    const std::string invalid = "Preview export failed: invalid exr header";
    auto scan_lines_with_tiles = exr_image_attributes(4, 2, 0);
    scan_lines_with_tiles.push_back({"tiles", "tiledesc", exr_tiles(4, 2)});
    struct Case {
        std::string name;
        Bytes bytes;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"an idmanifest framed by its size, after which the library reads an attribute of "
         "0x78000000 bytes",
         exr_test_file("idmanifest-read-past-its-size.exr"), invalid},
        {"a scan-line file with a tiles attribute of height 0, whose dwab line buffer is 1 GB",
         exr_test_file("tiles-on-scan-lines.exr"), invalid},
        {"a scan-line file whose type says tiled, 1,000,001 wide in dwab",
         scan_lines_typed_tiled(1000001), invalid},
        {"a tile of exactly the cap in zip, whose compressor keeps a hundredth more",
         one_wide_tile(kAllocationCap / 8, 3), "Preview export failed: image too large"},
        {"a tile of 400 MB in run-length, whose compressor keeps half as much again",
         one_wide_tile(50000000, 1), "Preview export failed: image too large"},
        {"a deep file whose chunk claims 2 GiB", deep_with_a_huge_chunk(),
         "Preview export failed: deep exr images are not supported"},
        {"a small scan-line file with a tiles attribute",
         exr_file(0, {scan_lines_with_tiles}, Bytes(64, 0)), invalid},
        {"a small scan-line file whose type says tiled", scan_lines_typed_tiled(8), invalid},
        {"a small sound deep file", write_exr_deep(8, 4),
         "Preview export failed: deep exr images are not supported"},
    };
    for (const Case& c : cases) {
        const Counted decoded = decode_counted(c.bytes);
        EXPECT_EQ(decoded.outcome, c.outcome) << c.name;
        EXPECT_LE(decoded.largest_request, kAllocationCap) << c.name;
    }
}

TEST(OpenExrCheck, SoundFilesInEveryStorageDecode) {
    // Large enough that the middle of each quadrant lies outside the chroma filter's reach
    // of the edges.
    const QImage image = quadrants(64, 48);
    struct Case {
        std::string name;
        Bytes bytes;
    };
    const std::vector<Case> cases{
        {"scan lines", encode_openexr(image)},
        {"tiles of 4", write_exr_tiled(image, 4, ExrLevels::one)},
        {"tiles of 16 in mipmaps", write_exr_tiled(image, 16, ExrLevels::mipmaps)},
        {"tiles of 16 in ripmaps rounded up",
         write_exr_tiled(image, 16, ExrLevels::ripmaps_rounded_up)},
        {"a header of every attribute type", write_exr_every_attribute(image)},
        {"luminance and chroma", write_exr_luminance_chroma(image)},
        {"two parts, scan lines first", write_exr_two_parts(image)},
    };
    for (const Case& c : cases) {
        const Counted counted = decode_counted(c.bytes);
        EXPECT_EQ(counted.outcome, "decoded 64x48") << c.name;
        EXPECT_LE(counted.largest_request, kAllocationCap) << c.name;

        auto decoded = decode::decode_image("picture.exr", c.bytes);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        // Luminance-chroma keeps the colours only near enough.
        const auto near = [](const Bgra& a, const Bgra& b) {
            for (int i = 0; i < 4; ++i)
                if (std::abs(int(a[i]) - int(b[i])) > 24) return false;
            return true;
        };
        const std::vector<std::pair<QPoint, Bgra>> expected{
            {{16, 12}, {0, 0, 255, 255}},
            {{48, 12}, {0, 255, 0, 255}},
            {{16, 36}, {255, 0, 0, 255}},
            {{48, 36}, {255, 255, 255, 255}},
        };
        for (const auto& [at, colour] : expected) {
            const Bgra got = bgra_at(decoded->image.pixels, at.x(), at.y());
            EXPECT_TRUE(near(got, colour))
                << c.name << " at " << at.x() << "," << at.y() << ": " << to_string(got);
        }
    }
}

class ValueStream final : public Imf::IStream {
  public:
    explicit ValueStream(std::span<const std::uint8_t> bytes)
        : Imf::IStream("value"), bytes_(bytes) {}
    bool read(char c[], int n) override {
        if (n < 0 || static_cast<std::size_t>(n) > bytes_.size() - pos_)
            throw std::runtime_error("past the end");
        std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return pos_ < bytes_.size();
    }
    std::uint64_t tellg() override { return pos_; }
    void seekg(std::uint64_t pos) override { pos_ = pos; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The bytes the library itself reads for a value of the type and size whose bytes start
// the span; nothing when it refuses the value.
std::optional<std::size_t> library_reads(const std::string& type, std::uint32_t size,
                                         std::span<const std::uint8_t> from_value) {
    Imf::staticInitialize();  // registers the types it knows
    if (!Imf::Attribute::knownType(type.c_str())) return size;  // kept opaque, by its size
    const std::unique_ptr<Imf::Attribute> attribute(Imf::Attribute::newAttribute(type.c_str()));
    ValueStream stream(from_value);
    try {
        attribute->readValueFrom(stream, static_cast<int>(size), 2);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return stream.tellg();
}

struct Value {
    std::string type;
    Bytes bytes;
};

// Values of every type the library knows and of some it does not, each taking what the
// library reads, a little less, or a little more.
std::vector<Value> values_of_every_type() {
    std::vector<Value> out;
    const auto sizes_around = [&](const std::string& type, Bytes sound) {
        const std::size_t n = sound.size();
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, n - 1, n, n + 1, n + 4}) {
            Bytes b = sound;
            b.resize(size, 0);
            out.push_back({type, b});
        }
    };
    const std::pair<const char*, std::size_t> fixed[] = {
        {"box2f", 16},         {"box2i", 16},          {"chromaticities", 32}, {"compression", 1},
        {"double", 8},         {"deepImageState", 1},  {"envmap", 1},          {"float", 4},
        {"int", 4},            {"lineOrder", 1},       {"m33d", 72},           {"m33f", 36},
        {"m44d", 128},         {"m44f", 64},           {"rational", 8},        {"tiledesc", 9},
        {"timecode", 8},       {"v2d", 16},            {"v2f", 8},             {"v2i", 8},
        {"v3d", 24},           {"v3f", 12},            {"v3i", 12},
    };
    for (const auto& [type, size] : fixed) {
        Bytes zeros(size, 0);
        if (std::string_view(type) == "tiledesc") zeros = exr_tiles(8, 8);
        sizes_around(type, zeros);
    }
    Bytes keycode;
    for (std::uint32_t v : {1u, 1u, 1u, 1u, 1u, 4u, 64u})
        put_le32(keycode, v);
    sizes_around("keycode", keycode);

    const auto with = [](Bytes b, std::initializer_list<std::uint8_t> more) {
        b.insert(b.end(), more);
        return b;
    };
    const Bytes channel = exr_channels({{"G", 1}});
    const Bytes unended(channel.begin(), channel.end() - 1);
    for (const Bytes& b : {channel, unended, with(channel, {0}), Bytes{0}, Bytes{}})
        out.push_back({"chlist", b});

    Bytes abc;
    put_le32(abc, 3);
    put_text(abc, "abc");
    Bytes lying_length;
    put_le32(lying_length, 5);
    put_text(lying_length, "abc");
    for (const Bytes& b : {abc, with(abc, {1, 0}), lying_length, Bytes{}, Bytes{3, 0}})
        out.push_back({"stringvector", b});

    for (std::size_t size : {0, 4, 6, 8})
        out.push_back({"floatvector", Bytes(size, 0)});

    Bytes one_by_one;
    put_le32(one_by_one, 1);
    put_le32(one_by_one, 1);
    Bytes two_by_one;
    put_le32(two_by_one, 2);
    put_le32(two_by_one, 1);
    for (const Bytes& b : {with(one_by_one, {1, 2, 3, 4}), with(two_by_one, {1, 2, 3, 4}),
                           with(one_by_one, {1, 2, 3, 4, 5, 6, 7, 8}), one_by_one, Bytes{}})
        out.push_back({"preview", b});

    // As the library writes one: the uncompressed size in 8 bytes, then the data.
    for (std::size_t size : {0, 3, 4, 12, 13})
        out.push_back({"idmanifest", Bytes(size, 0)});

    for (const char* type : {"string", "bytes", "someothertype"}) {
        out.push_back({type, {}});
        out.push_back({type, bytes_of(text("hello"))});
    }
    return out;
}

// For each value, a one-pixel file that carries it in one more attribute: where the library
// reads the value as its size says, the file decodes; where it reads more or less, the
// check refuses the header, whatever the core made of it; where it refuses the value, the
// decode fails with a text.
TEST(OpenExrCheck, EveryAttributeIsFramedAsTheLibraryFramesIt) {
    const ChildOutcome child = run_capped(
        [] {
            arm_allocation_probe(kAllocationCap);
            std::string faults;
            for (const Value& v : values_of_every_type()) {
                const Bytes file = exr_one_pixel({{"extra", v.type, v.bytes}});
                const Bytes value_bytes = exr_attribute_bytes({"extra", v.type, v.bytes});
                // The value is followed by the rest of the file, which the library may read.
                const auto value_at = std::search(file.begin(), file.end(), value_bytes.begin(),
                                                  value_bytes.end()) -
                                      file.begin() + value_bytes.size() - v.bytes.size();
                const auto read = library_reads(
                    v.type, static_cast<std::uint32_t>(v.bytes.size()),
                    std::span<const std::uint8_t>(file).subspan(value_at));
                const std::string outcome = outcome_of("picture.exr", file);
                std::string expected;
                if (!read) {
                    if (outcome.starts_with("decoded")) expected = "a failure";
                } else if (*read == v.bytes.size()) {
                    expected = "decoded 1x1";
                } else {
                    expected = "Preview export failed: invalid exr header";
                }
                if (!expected.empty() && outcome != expected) {
                    faults += "'" + v.type + "' of " + std::to_string(v.bytes.size()) +
                              " bytes, which the library reads as " +
                              (read ? std::to_string(*read) : std::string("faulty")) + ": " +
                              outcome + ", not " + expected + "\n";
                }
            }
            if (largest_allocation_request() > kAllocationCap)
                faults += "a request of " + std::to_string(largest_allocation_request()) + "\n";
            return faults;
        },
        kChildRoom, kChildSeconds);
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text, "");
}

}  // namespace
}  // namespace orvane::preview_image::testing
