// OpenEXR headers for the image preview, built from the input: an input that starts with
// the format's magic number is decoded as it is; any other is a recipe for a file of one
// to three parts, scan lines, tiles or deep, multi-part or not, whose headers carry the
// required attributes and values of every type the library knows (and some it does not),
// sound or lying about their sizes, "tiles" and "type" attributes where they do not
// belong, offset tables and chunks. Every file ends in an image or the finished failure
// text within its time bound, and no single allocation asks for more than the decoders'
// cap: libFuzzer's malloc limit watches that while fuzzing, a sanitizer hook in the replay
// of the corpus.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exr_header_walk.hpp"
#include "image_checks.hpp"

using namespace std::literals;
using orvane::fuzz::check;
namespace decode = orvane::preview_image::decode;

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

void on_malloc(const volatile void*, std::size_t size) {
    if (size <= decode::kAllocationCap) return;
    std::fprintf(stderr, "an allocation of %zu bytes, past the cap\n", size);
    std::abort();
}

void on_free(const volatile void*) {}

// The input read as a recipe: each call takes the next bytes, and zeros once it runs out.
class Recipe {
  public:
    Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{byte()} << (8 * i);
        return v;
    }
    bool one_in(unsigned n) { return byte() % n == 0; }
    template <class T, std::size_t N>
    const T& pick(const T (&choices)[N]) {
        return choices[byte() % N];
    }
    // Mostly small, now and then at the edges of the 32-bit range.
    std::int32_t dimension() {
        switch (byte() % 8) {
            case 0:
                return static_cast<std::int32_t>(u32());
            case 1:
                return static_cast<std::int32_t>(u32() & 0x00ffffff);
            default:
                return 1 + byte() % 48;
        }
    }
    Bytes bytes(std::size_t n) {
        Bytes out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(byte());
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// One attribute; the size the file gives is now and then off by a little or a lot.
void attribute(Bytes& out, Recipe& r, std::string_view name, std::string_view type,
               const Bytes& value) {
    put_text(out, name);
    out.push_back(0);
    put_text(out, type);
    out.push_back(0);
    std::uint32_t size = static_cast<std::uint32_t>(value.size());
    if (r.one_in(40)) {
        static constexpr std::int32_t kLies[] = {-4, -1, 1, 4, 8, 0x7fffffff};
        size += static_cast<std::uint32_t>(r.pick(kLies));
    }
    put32(out, size);
    out.insert(out.end(), value.begin(), value.end());
}

// A value for each type, as the library writes it, or made of the recipe's bytes.
Bytes value_of_type(Recipe& r, std::string_view type) {
    if (type == "chlist") {
        Bytes b;
        for (int n = r.byte() % 3; n >= 0; --n) {
            static constexpr std::string_view kNames[] = {"R", "G", "B", "A", "Y", "Z"};
            put_text(b, r.pick(kNames));
            b.push_back(0);
            put32(b, r.byte() % 3);
            put32(b, 0);
            put32(b, 1 + r.byte() % 2);
            put32(b, 1 + r.byte() % 2);
        }
        b.push_back(0);
        return b;
    }
    if (type == "stringvector") {
        Bytes b;
        for (int n = r.byte() % 3; n > 0; --n) {
            const std::uint32_t length = r.byte() % 8;
            put32(b, r.one_in(8) ? length + r.byte() : length);
            const Bytes s = r.bytes(length);
            b.insert(b.end(), s.begin(), s.end());
        }
        return b;
    }
    if (type == "preview") {
        const std::uint32_t width = r.byte() % 4;
        const std::uint32_t height = r.byte() % 4;
        Bytes b;
        put32(b, width);
        put32(b, height);
        const Bytes pixels = r.bytes(width * height * 4 + (r.one_in(4) ? r.byte() % 8 : 0));
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
    if (type == "idmanifest") {
        Bytes b;
        put32(b, r.u32());
        put32(b, 0);
        const Bytes data = r.bytes(r.byte() % 16);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    if (const auto size = orvane::preview_image::exr::fixed_value_size(type)) return r.bytes(*size);
    return r.bytes(r.byte() % 24);  // strings, floatvector, and types the library does not know
}

constexpr std::string_view kTypes[] = {
    "box2f",    "box2i",      "chlist",       "chromaticities", "compression",
    "double",   "deepImageState", "envmap",   "float",          "floatvector",
    "int",      "keycode",    "lineOrder",    "m33d",           "m33f",
    "m44d",     "m44f",       "preview",      "rational",       "string",
    "stringvector", "tiledesc", "timecode",   "v2d",            "v2f",
    "v2i",      "v3d",        "v3f",          "v3i",            "idmanifest",
    "bytes",    "",           "someothertype",
};

constexpr std::string_view kPartTypes[] = {"scanlineimage", "tiledimage", "deepscanline",
                                           "deeptile",      "scanlineimage\0"sv, "image"};

// Scan lines a chunk holds under each compression, as the library keeps them.
constexpr std::uint32_t kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};

struct PartPlan {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint8_t compression = 0;
    std::uint32_t tile = 0;        // 0: no tiles attribute
    std::uint32_t tile_height = 0;
    bool tiled = false;            // the chunks are tiles, as the library will take them
    std::uint32_t samples = 0;     // bytes of one pixel of every channel
    std::uint32_t chunks = 0;
};

Bytes header_of(Recipe& r, PartPlan& plan, std::uint32_t flags, int part) {
    Bytes h;
    plan.x = r.one_in(8) ? static_cast<std::int32_t>(r.u32()) : 0;
    plan.y = r.one_in(8) ? static_cast<std::int32_t>(r.u32()) : 0;
    plan.width = r.dimension();
    plan.height = r.dimension();
    plan.compression = r.one_in(4) ? r.byte() % 12 : 0;
    const bool tiled = (flags & 0x200) != 0 || r.one_in(4);
    plan.tile = tiled ? (r.one_in(8) ? r.u32() : 1 + r.byte() % 32) : 0;

    Bytes channels;
    plan.samples = 0;
    // Channels of distinct names, one to eight; a name given twice now and then.
    static constexpr std::string_view kNames[] = {"A", "B", "G", "R", "Y", "RY", "BY", "Z"};
    std::uint8_t names = r.byte();
    if (names == 0) names = 1;
    for (int n = 0; n < 8; ++n) {
        if ((names & (1u << n)) == 0) continue;
        put_text(channels, r.one_in(32) ? kNames[0] : kNames[n]);
        channels.push_back(0);
        const std::uint32_t type = r.one_in(16) ? r.byte() : r.byte() % 3;
        put32(channels, type);
        put32(channels, 0);
        const std::uint32_t x_sampling = r.one_in(8) ? 2 : 1;
        const std::uint32_t y_sampling = r.one_in(8) ? 2 : 1;
        put32(channels, x_sampling);
        put32(channels, y_sampling);
        plan.samples += type == 1 ? 2 : 4;
    }
    channels.push_back(0);

    const auto box = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        Bytes b;
        put32(b, static_cast<std::uint32_t>(x));
        put32(b, static_cast<std::uint32_t>(y));
        // Wrapping, as a hostile file's corners may.
        put32(b, static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(w) - 1);
        put32(b, static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(h) - 1);
        return b;
    };
    Bytes one;
    put32(one, 0x3f800000);
    const auto maybe = [&](std::string_view name, std::string_view type, const Bytes& value) {
        if (!r.one_in(32)) attribute(h, r, name, type, value);
    };
    maybe("channels", "chlist", channels);
    maybe("compression", "compression", Bytes{plan.compression});
    maybe("dataWindow", "box2i", box(plan.x, plan.y, plan.width, plan.height));
    // Parts share their display window, as the library wants.
    maybe("displayWindow", "box2i", box(0, 0, 16, 16));
    maybe("lineOrder", "lineOrder", Bytes{static_cast<std::uint8_t>(r.one_in(8) ? 1 : 0)});
    maybe("pixelAspectRatio", "float", one);
    maybe("screenWindowCenter", "v2f", Bytes(8, 0));
    maybe("screenWindowWidth", "float", one);
    if (plan.tile != 0) {
        Bytes tiles;
        plan.tile_height = r.one_in(8) ? r.u32() : plan.tile;
        put32(tiles, plan.tile);
        put32(tiles, plan.tile_height);
        tiles.push_back(r.one_in(4) ? r.byte() : 0);
        attribute(h, r, "tiles", "tiledesc", tiles);
    }
    const bool typed = (flags & 0x1800) != 0;
    plan.tiled = !typed && (flags & 0x200) != 0;
    if (typed || r.one_in(8)) {
        std::string_view type = (flags & 0x200) != 0 || (typed && plan.tile != 0)
                                    ? kPartTypes[1]
                                    : kPartTypes[0];
        if (r.one_in(4)) type = r.pick(kPartTypes);
        attribute(h, r, "type", "string", text(type));
        if (typed) plan.tiled = type == kPartTypes[1];
        if (type.starts_with("deep")) {
            Bytes version;
            put32(version, 1);
            attribute(h, r, "version", "int", version);
        }
    }
    if ((flags & 0x1000) != 0) attribute(h, r, "name", "string", text("part" + std::to_string(part)));

    const std::uint32_t lines = plan.compression < 10 ? kLinesPerChunk[plan.compression] : 1;
    const std::uint64_t rows = plan.height > 0 ? static_cast<std::uint64_t>(plan.height) : 1;
    const std::uint64_t columns = plan.width > 0 ? static_cast<std::uint64_t>(plan.width) : 1;
    plan.chunks = static_cast<std::uint32_t>(std::min<std::uint64_t>((rows + lines - 1) / lines, 64));
    if (plan.tiled && plan.tile != 0 && plan.tile_height != 0) {
        const std::uint64_t tiles = ((columns + plan.tile - 1) / plan.tile) *
                                    ((rows + plan.tile_height - 1) / plan.tile_height);
        plan.chunks = static_cast<std::uint32_t>(std::min<std::uint64_t>(tiles, 64));
    }
    if (r.one_in(8)) plan.chunks = r.byte();
    if (typed) {
        Bytes count;
        put32(count, plan.chunks);
        attribute(h, r, "chunkCount", "int", count);
    }
    for (int n = r.byte() % 4; n > 0; --n) {
        const std::string_view type = r.pick(kTypes);
        attribute(h, r, "extra" + std::to_string(n), type, value_of_type(r, type));
    }
    h.push_back(0);
    return h;
}

Bytes file_of(Recipe& r) {
    static constexpr std::uint32_t kFlags[] = {0, 0, 0x200, 0x1000, 0x1000, 0x800, 0x400, 0x1200};
    std::uint32_t flags = r.pick(kFlags);
    if (r.one_in(32)) flags = r.u32() & 0xffffff00;
    Bytes out{0x76, 0x2f, 0x31, 0x01};
    put32(out, 2 | flags);
    const int parts = (flags & 0x1000) != 0 ? 1 + r.byte() % 3 : 1;
    std::vector<PartPlan> plans(static_cast<std::size_t>(parts));
    for (int p = 0; p < parts; ++p) {
        const Bytes h = header_of(r, plans[static_cast<std::size_t>(p)], flags, p);
        out.insert(out.end(), h.begin(), h.end());
    }
    if ((flags & 0x1000) != 0) out.push_back(0);

    // The offset tables, then the chunks they point at: uncompressed scan lines of the
    // window's width where they are small, the recipe's bytes otherwise.
    std::uint64_t table_end = out.size();
    for (const PartPlan& plan : plans)
        table_end += 8 * std::uint64_t{plan.chunks};
    Bytes chunks;
    Bytes tables;
    for (int p = 0; p < parts; ++p) {
        const PartPlan& plan = plans[static_cast<std::size_t>(p)];
        const std::uint32_t lines = plan.compression < 10 ? kLinesPerChunk[plan.compression] : 1;
        for (std::uint32_t c = 0; c < plan.chunks; ++c) {
            const std::uint64_t at = table_end + chunks.size();
            put32(tables, static_cast<std::uint32_t>(at));
            put32(tables, static_cast<std::uint32_t>(at >> 32));
            if ((flags & 0x1000) != 0) put32(chunks, static_cast<std::uint32_t>(p));
            const std::uint64_t width =
                plan.width > 0 ? static_cast<std::uint64_t>(plan.width) : 0;
            const std::uint64_t height =
                plan.height > 0 ? static_cast<std::uint64_t>(plan.height) : 0;
            std::uint64_t size = 0;
            if (plan.tiled && plan.tile != 0 && plan.tile_height != 0) {
                // A tile: its column and row of level 0, then data for the part of it
                // inside the window.
                const std::uint64_t across = (width + plan.tile - 1) / plan.tile;
                const std::uint64_t tx = across != 0 ? c % across : 0;
                const std::uint64_t ty = across != 0 ? c / across : 0;
                put32(chunks, static_cast<std::uint32_t>(tx));
                put32(chunks, static_cast<std::uint32_t>(ty));
                put32(chunks, 0);
                put32(chunks, 0);
                const std::uint64_t w = std::min<std::uint64_t>(plan.tile, width - std::min(width, tx * plan.tile));
                const std::uint64_t h = std::min<std::uint64_t>(
                    plan.tile_height, height - std::min(height, ty * plan.tile_height));
                size = w * h * plan.samples;
            } else {
                put32(chunks, static_cast<std::uint32_t>(plan.y) + c * lines);
                const std::uint64_t first = std::uint64_t{c} * lines;
                size = width * plan.samples *
                       std::min<std::uint64_t>(lines, height - std::min(height, first));
            }
            Bytes data;
            if (size <= 2048 && !r.one_in(8)) {
                data.assign(size, r.byte());
            } else {
                data = r.bytes(r.byte());
                size = r.one_in(4) ? r.u32() : data.size();
            }
            put32(chunks, static_cast<std::uint32_t>(size));
            chunks.insert(chunks.end(), data.begin(), data.end());
        }
    }
    out.insert(out.end(), tables.begin(), tables.end());
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                               __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
    (void)hooked;
    const bool whole_file = size >= 4 && data[0] == 0x76 && data[1] == 0x2f && data[2] == 0x31 &&
                            data[3] == 0x01;
    Bytes built;
    if (!whole_file) {
        Recipe recipe(data, size);
        built = file_of(recipe);
    }
    const std::span<const std::uint8_t> bytes =
        whole_file ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>(built);
    auto decoded =
        orvane::fuzz::within_time([&] { return decode::decode_image("picture.exr", bytes); });
    if (!decoded) {
        orvane::fuzz::check_failure_text(decoded.error());
        return 0;
    }
    orvane::fuzz::check_fitted(*decoded);
    check(!decoded->svg_source.has_value() && !decoded->animation, "a still raster");
    check(decoded->natural_size == decoded->raster_size, "a raster shows at its own size");
    return 0;
}
