// OpenEXR behind five C entries, built as a module of its own that openexr.cpp opens on the
// first EXR file: the library and Iex, Imath and IlmThread under it are a MiB or so to map
// and relocate, which a start that shows no EXR never pays. The library reports every
// fault by exception; none leaves this file.
//
// The library sizes its buffers and tables from the header alone, so every file is first
// read by the library's C core, which parses a header without allocating for its pixels,
// and is only opened when what the header asks for fits the cap and the file. The two
// read a header alike only when each attribute holds what its size says (the library
// reads most by their type, the core by their size), which is checked before either.
//
// Threads: an opened file is used by one thread at a time.

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <openexr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

class MemoryStream final : public Imf::IStream {
  public:
    explicit MemoryStream(std::span<const std::uint8_t> bytes)
        : Imf::IStream("memory"), bytes_(bytes) {}

    bool read(char c[], int n) override {
        if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - pos_) {
            throw std::runtime_error("unexpected end of file");
        }
        std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        return pos_ < bytes_.size();
    }
    std::uint64_t tellg() override { return pos_; }
    void seekg(std::uint64_t pos) override {
        if (pos > bytes_.size()) throw std::runtime_error("seek past the end of file");
        pos_ = pos;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

struct OpenedFile {
    explicit OpenedFile(std::span<const std::uint8_t> bytes) : stream(bytes), file(stream, 0) {}
    MemoryStream stream;
    Imf::RgbaInputFile file;
};

// Runs work and answers true, or answers false with the fault's text in *error (to be
// freed with free()).
template <class Work>
bool guarded(char** error, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        *error = strdup(e.what());
    } catch (...) {
        *error = strdup("openexr decode failed");
    }
    return false;
}

// What orvane_exr_check finds, as bits.
constexpr int kPastCap = 1;   // a buffer the library would make is larger than the cap
constexpr int kPastFile = 2;  // the file is too short to hold what its header describes

// The most bytes of pixels one stored byte may stand for under each compression: zlib
// packs at most 1032 bytes into one (zip, zips; pxr24 first packs a float's 4 bytes into
// 3), run-length 128 bytes into 2, piz's Huffman runs 512 bytes into 10 bits, b44 a block
// of 32 bytes into 3, and dwa's run-length and zlib stages together less than 2^17.
std::uint64_t most_bytes_per_stored_byte(exr_compression_t compression) {
    switch (compression) {
        case EXR_COMPRESSION_NONE:
            return 1;
        case EXR_COMPRESSION_RLE:
            return 64;
        case EXR_COMPRESSION_ZIPS:
        case EXR_COMPRESSION_ZIP:
            return 1032;
        case EXR_COMPRESSION_PXR24:
            return 1376;
        case EXR_COMPRESSION_PIZ:
            return 512;
        case EXR_COMPRESSION_B44:
        case EXR_COMPRESSION_B44A:
            return 11;
        default:
            return std::uint64_t{1} << 17;
    }
}

// The luminance-chroma filter of the RGBA reader keeps this many rows of samples.
constexpr std::uint64_t kChromaFilterRows = 32;

struct CoreInput {
    std::span<const std::uint8_t> bytes;
    std::string error;  // the core's first message
};

std::int64_t core_read(exr_const_context_t, void* user, void* buffer, std::uint64_t size,
                       std::uint64_t offset, exr_stream_error_func_ptr_t) {
    const auto& bytes = static_cast<CoreInput*>(user)->bytes;
    if (offset >= bytes.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, static_cast<std::size_t>(n));
    return static_cast<std::int64_t>(n);
}

std::int64_t core_size(exr_const_context_t, void* user) {
    return static_cast<std::int64_t>(static_cast<CoreInput*>(user)->bytes.size());
}

void core_error(exr_const_context_t context, exr_result_t, const char* message) {
    void* user = nullptr;
    if (exr_get_user_data(context, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
    std::string& error = static_cast<CoreInput*>(user)->error;
    if (error.empty() && message != nullptr) error = message;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The library reads most attribute types by what they hold, whatever size the file gives
// them: these take a fixed number of bytes.
std::optional<std::uint32_t> fixed_size(std::string_view type) {
    static constexpr std::pair<std::string_view, std::uint32_t> kSizes[] = {
        {"box2f", 16},      {"box2i", 16},    {"chromaticities", 32},
        {"compression", 1}, {"double", 8},    {"deepImageState", 1},
        {"envmap", 1},      {"float", 4},     {"int", 4},
        {"keycode", 28},    {"lineOrder", 1}, {"m33d", 72},
        {"m33f", 36},       {"m44d", 128},    {"m44f", 64},
        {"rational", 8},    {"tiledesc", 9},  {"timecode", 8},
        {"v2d", 16},        {"v2f", 8},       {"v2i", 8},
        {"v3d", 24},        {"v3f", 12},      {"v3i", 12},
    };
    for (const auto& [name, size] : kSizes)
        if (name == type) return size;
    return std::nullopt;
}

// Walks the attributes of the headers as the file frames them: name, type, size, value.
class HeaderWalk {
  public:
    explicit HeaderWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // True when every attribute of every header takes exactly the bytes its size gives
    // as the library reads it, and none reaches past the file. The library and its core
    // then frame the headers alike, and the library allocates for no attribute more than
    // the file holds.
    bool framed_as_sized() {
        if (bytes_.size() < 8) return true;  // the core names the fault
        const bool multipart = (le32(bytes_.data() + 4) & 0x1000) != 0;
        at_ = 8;
        for (;;) {
            bool empty = true;
            for (;;) {
                if (at_ >= bytes_.size()) return false;
                if (bytes_[at_] == 0) {
                    ++at_;
                    break;
                }
                empty = false;
                if (!attribute()) return false;
            }
            if (!multipart || empty) return true;
        }
    }

  private:
    // A name of at most 255 bytes and its terminating zero, from at.
    std::optional<std::string_view> name(std::size_t& at, std::size_t end) const {
        const std::size_t limit = std::min(end, at + 256);
        for (std::size_t i = at; i < limit; ++i) {
            if (bytes_[i] != 0) continue;
            const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + at), i - at);
            at = i + 1;
            return text;
        }
        return std::nullopt;
    }

    bool attribute() {
        const std::size_t end = bytes_.size();
        if (!name(at_, end)) return false;
        const auto type = name(at_, end);
        if (!type || end - at_ < 4) return false;
        const std::uint32_t size = le32(bytes_.data() + at_);
        at_ += 4;
        if (size > end - at_) return false;
        const std::size_t value = at_;
        at_ += size;
        if (const auto fixed = fixed_size(*type)) return size == *fixed;
        if (*type == "chlist") {
            // Channels of a name and 16 bytes each, then an empty name: the last byte.
            std::size_t c = value;
            for (;;) {
                const auto channel = name(c, at_);
                if (!channel) return false;
                if (channel->empty()) return c == at_;
                if (at_ - c < 16) return false;
                c += 16;
            }
        }
        if (*type == "stringvector") {
            for (std::size_t c = value; c < at_;) {
                if (at_ - c < 4) return false;
                const std::uint32_t length = le32(bytes_.data() + c);
                c += 4;
                if (length > at_ - c) return false;
                c += length;
            }
            return true;
        }
        if (*type == "floatvector") return size % 4 == 0;
        if (*type == "idmanifest") return size >= 4;
        if (*type == "preview") {
            if (size < 8) return false;
            const std::uint64_t pixels =
                std::uint64_t{le32(bytes_.data() + value)} * le32(bytes_.data() + value + 4);
            return pixels <= (std::uint64_t{size} - 8) / 4 && pixels * 4 == size - 8u;
        }
        return true;  // read as size bytes: strings, and types the library does not know
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::uint64_t sample_bytes(exr_pixel_type_t type) {
    return type == EXR_PIXEL_HALF ? 2 : 4;
}

// The verdict on the first part, the one the RGBA reader reads.
int judge_first_part(exr_const_context_t context, std::uint64_t file_size, std::uint64_t cap) {
    exr_attr_box2i_t window{};
    const exr_attr_chlist_t* channels = nullptr;
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    std::uint64_t chunk_bytes = 0;
    if (exr_get_storage(context, 0, &storage) != EXR_ERR_SUCCESS) return kPastFile;
    // The RGBA reader refuses deep data before it allocates anything.
    if (storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED) return 0;
    if (exr_get_data_window(context, 0, &window) != EXR_ERR_SUCCESS ||
        exr_get_channels(context, 0, &channels) != EXR_ERR_SUCCESS || channels == nullptr ||
        exr_get_compression(context, 0, &compression) != EXR_ERR_SUCCESS ||
        exr_get_chunk_unpacked_size(context, 0, &chunk_bytes) != EXR_ERR_SUCCESS) {
        return kPastFile;
    }
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0) return 0;  // the library names the fault

    // Bytes a pixel takes in all channels, and in those stored for every pixel.
    std::uint64_t pixel_bytes = 0;
    std::uint64_t full_pixel_bytes = 0;
    bool chroma = false;
    for (int i = 0; i < channels->num_channels; ++i) {
        const exr_attr_chlist_entry_t& c = channels->entries[i];
        pixel_bytes += sample_bytes(c.pixel_type);
        if (c.x_sampling == 1 && c.y_sampling == 1) full_pixel_bytes += sample_bytes(c.pixel_type);
        const std::string_view name(c.name.str, static_cast<std::size_t>(c.name.length));
        chroma = chroma || name == "Y" || name == "RY" || name == "BY";
    }
    // Rows the library holds at once across the whole window: a chunk's scan lines, a row
    // of tiles, or the chroma filter's.
    std::uint64_t rows = 1;
    if (storage == EXR_STORAGE_TILED) {
        std::uint32_t tile_width = 0;
        std::uint32_t tile_height = 0;
        exr_tile_level_mode_t levels{};
        exr_tile_round_mode_t rounding{};
        if (exr_get_tile_descriptor(context, 0, &tile_width, &tile_height, &levels, &rounding) !=
            EXR_ERR_SUCCESS) {
            return kPastFile;
        }
        rows = tile_height;
    } else {
        std::int32_t lines = 1;
        if (exr_get_scanlines_per_chunk(context, 0, &lines) != EXR_ERR_SUCCESS) return kPastFile;
        rows = static_cast<std::uint64_t>(std::max(lines, 1));
    }
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const std::uint64_t band = saturating_mul(saturating_mul(rows, w), pixel_bytes);
    const std::uint64_t chroma_band = chroma ? saturating_mul(kChromaFilterRows * 8, w) : 0;

    int verdict = 0;
    if (chunk_bytes > cap || band > cap || chroma_band > cap) verdict |= kPastCap;
    const std::uint64_t stored = saturating_mul(saturating_mul(w, h), full_pixel_bytes);
    if (full_pixel_bytes == 0 ||
        stored > saturating_mul(file_size, most_bytes_per_stored_byte(compression))) {
        verdict |= kPastFile;
    }
    return verdict;
}

}  // namespace

// Reads the header with the library's core, before the library proper is given the file,
// and answers -1 with a text in *error when it cannot be read cleanly, else the bits of
// kPastCap and kPastFile that apply (0 when the file may be opened) with the first part's
// data window in window (x min, y min, x max, y max).
extern "C" __attribute__((visibility("default"))) int orvane_exr_check(const std::uint8_t* data,
                                                                       std::size_t size,
                                                                       std::uint64_t cap,
                                                                       std::int64_t window[4],
                                                                       char** error) {
    if (!HeaderWalk(std::span<const std::uint8_t>(data, size)).framed_as_sized()) {
        *error = strdup("invalid exr header");
        return -1;
    }
    CoreInput input{std::span<const std::uint8_t>(data, size), {}};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &input;
    init.read_fn = &core_read;
    init.size_fn = &core_size;
    init.error_handler_fn = &core_error;
    exr_context_t context = nullptr;
    const exr_result_t started = exr_start_read(&context, "memory", &init);
    // The core reads on past an attribute it finds faulty (a size larger than the file,
    // say) where the library would allocate by it: any complaint ends the read.
    if (started != EXR_ERR_SUCCESS || !input.error.empty()) {
        if (input.error.empty()) input.error = exr_get_default_error_message(started);
        *error = strdup(input.error.c_str());
        exr_finish(&context);
        return -1;
    }
    int verdict = 0;
    int parts = 0;
    exr_attr_box2i_t box{};
    if (exr_get_count(context, &parts) != EXR_ERR_SUCCESS || parts < 1 ||
        exr_get_data_window(context, 0, &box) != EXR_ERR_SUCCESS) {
        verdict = kPastFile;
    } else {
        window[0] = box.min.x;
        window[1] = box.min.y;
        window[2] = box.max.x;
        window[3] = box.max.y;
        verdict = judge_first_part(context, size, cap);
        // The library reads the offset table of every part, 8 bytes a chunk.
        std::uint64_t chunks = 0;
        for (int part = 0; part < parts; ++part) {
            std::int32_t count = 0;
            if (exr_get_chunk_count(context, part, &count) != EXR_ERR_SUCCESS || count < 0) {
                verdict |= kPastFile;
                break;
            }
            chunks += static_cast<std::uint64_t>(count);
        }
        if (chunks > size / 8) verdict |= kPastFile;
    }
    exr_finish(&context);
    return verdict;
}

// Opens the file over the caller's bytes, which stay alive until orvane_exr_close, and
// gives its data window. Answers null on failure.
extern "C" __attribute__((visibility("default"))) void* orvane_exr_open(const std::uint8_t* data,
                                                                        std::size_t size,
                                                                        std::int64_t window[4],
                                                                        char** error) {
    std::unique_ptr<OpenedFile> opened;
    const bool ok = guarded(error, [&] {
        opened = std::make_unique<OpenedFile>(std::span<const std::uint8_t>(data, size));
        const Imath::Box2i box = opened->file.dataWindow();
        window[0] = box.min.x;
        window[1] = box.min.y;
        window[2] = box.max.x;
        window[3] = box.max.y;
    });
    return ok ? opened.release() : nullptr;
}

// Reads every row into pixels: width x height samples of four halves (r, g, b, a), the
// rows of the data window from its first one.
extern "C" __attribute__((visibility("default"))) bool orvane_exr_read(void* file, void* pixels,
                                                                       char** error) {
    auto& opened = *static_cast<OpenedFile*>(file);
    return guarded(error, [&] {
        const Imath::Box2i window = opened.file.dataWindow();
        const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
        // The frame buffer is addressed by data-window coordinates; the origin may lie
        // outside the array, so it is computed on integers.
        const std::int64_t origin = window.min.x + window.min.y * width;
        const auto base = reinterpret_cast<std::uintptr_t>(pixels) -
                          static_cast<std::uintptr_t>(origin) * sizeof(Imf::Rgba);
        opened.file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1,
                                   static_cast<std::size_t>(width));
        opened.file.readPixels(window.min.y, window.max.y);
    });
}

// count samples of four halves as floats.
extern "C" __attribute__((visibility("default"))) void orvane_exr_to_float(const void* samples,
                                                                           std::size_t count,
                                                                           float* out) {
    const auto* in = static_cast<const Imf::Rgba*>(samples);
    for (std::size_t i = 0; i < count; ++i) {
        out[4 * i] = in[i].r;
        out[4 * i + 1] = in[i].g;
        out[4 * i + 2] = in[i].b;
        out[4 * i + 3] = in[i].a;
    }
}

extern "C" __attribute__((visibility("default"))) void orvane_exr_close(void* file) {
    delete static_cast<OpenedFile*>(file);
}
