// OpenEXR behind five C entries, built as a module of its own that openexr.cpp opens on the
// first EXR file: the library and Iex, Imath and IlmThread under it are a MiB or so to map
// and relocate, which a start that shows no EXR never pays. The library reports every
// fault by exception; none leaves this file.
//
// The library sizes its buffers and tables from the header alone, so every file is first
// read by the library's C core, which parses a header without allocating for its pixels,
// and is only opened when what the header asks for fits the cap and the file. The core's
// reading counts only where it is the library's: each attribute is first framed as the
// library frames it (exr_header_walk.hpp), and every part must have, in the core, the
// storage, window, compression, channels and chunks the library will size it by.
//
// Threads: an opened file is used by one thread at a time.

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <openexr.h>

#include <algorithm>
#include <array>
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
#include <vector>

#include "exr_header_walk.hpp"

namespace {

namespace exr = orvane::preview_image::exr;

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

// Why orvane_exr_check refuses a header.
constexpr const char* kInvalidHeader = "invalid exr header";
constexpr const char* kDeepData = "deep exr images are not supported";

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

// The most one of the library's compressors asks for at once for a chunk of that many
// bytes: run-length keeps half as much again, zlib's bound is a hundredth and 100 bytes
// more (zip, zips, pxr24), piz 72 KiB more, and none of the others more than that.
std::uint64_t compressor_bytes(exr_compression_t compression, std::uint64_t chunk) {
    if (chunk > UINT64_MAX / 2) return UINT64_MAX;
    if (compression == EXR_COMPRESSION_RLE) return chunk + chunk / 2;
    return chunk + chunk / 100 + 1 + 73728;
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

struct CoreContext {
    ~CoreContext() { exr_finish(&context); }
    exr_context_t context = nullptr;
};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::uint64_t sample_bytes(std::int32_t pixel_type) {
    return pixel_type == EXR_PIXEL_HALF ? 2 : 4;
}

std::optional<exr::Storage> storage_of(exr_storage_t storage) {
    switch (storage) {
        case EXR_STORAGE_SCANLINE:
            return exr::Storage::scan_lines;
        case EXR_STORAGE_TILED:
            return exr::Storage::tiles;
        case EXR_STORAGE_DEEP_SCANLINE:
            return exr::Storage::deep_scan_lines;
        case EXR_STORAGE_DEEP_TILED:
            return exr::Storage::deep_tiles;
        default:
            return std::nullopt;
    }
}

bool tiled(exr::Storage storage) {
    return storage == exr::Storage::tiles || storage == exr::Storage::deep_tiles;
}

// True when the core read the part as the library will: the same storage, window,
// compression, channels and chunks. The core takes a part with a "tiles" attribute for
// tiled, or its "type" over the flags, where the library does not, and then sizes its
// chunks by what the library never reads.
bool core_reads_as_library(exr_const_context_t context, int part, const exr::PartHeader& library) {
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    exr_attr_box2i_t window{};
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    const exr_attr_chlist_t* channels = nullptr;
    if (exr_get_storage(context, part, &storage) != EXR_ERR_SUCCESS ||
        storage_of(storage) != library.storage ||
        exr_get_data_window(context, part, &window) != EXR_ERR_SUCCESS ||
        !library.data_window ||
        *library.data_window != std::array{window.min.x, window.min.y, window.max.x, window.max.y} ||
        exr_get_compression(context, part, &compression) != EXR_ERR_SUCCESS ||
        library.compression != static_cast<std::uint8_t>(compression) ||
        exr_get_channels(context, part, &channels) != EXR_ERR_SUCCESS || channels == nullptr ||
        channels->num_channels < 0) {
        return false;
    }
    std::vector<exr::Channel> core_channels;
    for (int i = 0; i < channels->num_channels; ++i) {
        const exr_attr_chlist_entry_t& c = channels->entries[i];
        core_channels.push_back({std::string(c.name.str, static_cast<std::size_t>(c.name.length)),
                                 static_cast<std::int32_t>(c.pixel_type), c.x_sampling,
                                 c.y_sampling});
    }
    std::sort(core_channels.begin(), core_channels.end(),
              [](const exr::Channel& a, const exr::Channel& b) { return a.name < b.name; });
    if (core_channels != library.channels) return false;

    exr::TileShape tiles{};
    exr_tile_level_mode_t levels{};
    exr_tile_round_mode_t rounding{};
    const bool core_tiles = exr_get_tile_descriptor(context, part, &tiles.width, &tiles.height,
                                                    &levels, &rounding) == EXR_ERR_SUCCESS;
    if (tiled(library.storage)) {
        tiles.level_mode = static_cast<std::uint8_t>(levels);
        tiles.rounding_mode = static_cast<std::uint8_t>(rounding);
        return core_tiles && library.tiles == tiles;
    }
    std::int32_t lines = 0;
    return !core_tiles && exr_get_scanlines_per_chunk(context, part, &lines) == EXR_ERR_SUCCESS &&
           lines == exr::lines_per_chunk(*library.compression);
}

// The verdict on the first part, the one the RGBA reader reads, as the library sees it.
int judge_first_part(exr_const_context_t context, const exr::PartHeader& part,
                     std::uint64_t file_size, std::uint64_t cap) {
    std::uint64_t chunk_bytes = 0;
    if (exr_get_chunk_unpacked_size(context, 0, &chunk_bytes) != EXR_ERR_SUCCESS) return kPastFile;
    const auto& window = *part.data_window;
    const std::int64_t width = std::int64_t{window[2]} - window[0] + 1;
    const std::int64_t height = std::int64_t{window[3]} - window[1] + 1;
    if (width <= 0 || height <= 0) return 0;  // the library names the fault

    // Bytes a pixel takes in all channels, and in those stored for every pixel.
    std::uint64_t pixel_bytes = 0;
    std::uint64_t full_pixel_bytes = 0;
    bool chroma = false;
    for (const exr::Channel& c : part.channels) {
        pixel_bytes += sample_bytes(c.pixel_type);
        if (c.x_sampling == 1 && c.y_sampling == 1) full_pixel_bytes += sample_bytes(c.pixel_type);
        chroma = chroma || c.name == "Y" || c.name == "RY" || c.name == "BY";
    }
    // Rows the library holds at once across the whole window: a chunk's scan lines, a row
    // of tiles, or the chroma filter's.
    const std::uint64_t rows = part.storage == exr::Storage::tiles
                                   ? part.tiles->height
                                   : static_cast<std::uint64_t>(
                                         exr::lines_per_chunk(*part.compression));
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const std::uint64_t band = saturating_mul(saturating_mul(rows, w), pixel_bytes);
    const std::uint64_t chroma_band = chroma ? saturating_mul(kChromaFilterRows * 8, w) : 0;

    const auto compression = static_cast<exr_compression_t>(*part.compression);
    int verdict = 0;
    if (compressor_bytes(compression, chunk_bytes) > cap || band > cap || chroma_band > cap)
        verdict |= kPastCap;
    const std::uint64_t stored = saturating_mul(saturating_mul(w, h), full_pixel_bytes);
    if (full_pixel_bytes == 0 ||
        stored > saturating_mul(file_size, most_bytes_per_stored_byte(compression))) {
        verdict |= kPastFile;
    }
    return verdict;
}

int refuse(char** error, const char* text) {
    *error = strdup(text);
    return -1;
}

}  // namespace

// Reads the header as the library frames it and with the library's core, before the
// library proper is given the file, and answers -1 with a text in *error when it cannot be
// read cleanly or the two read it otherwise, else the bits of kPastCap and kPastFile that
// apply (0 when the file may be opened) with the first part's data window in window (x
// min, y min, x max, y max).
extern "C" __attribute__((visibility("default"))) int orvane_exr_check(const std::uint8_t* data,
                                                                       std::size_t size,
                                                                       std::uint64_t cap,
                                                                       std::int64_t window[4],
                                                                       char** error) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto parts = exr::read_headers_as_library(bytes);
    if (!parts) return refuse(error, kInvalidHeader);
    CoreInput input{bytes, {}};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &input;
    init.read_fn = &core_read;
    init.size_fn = &core_size;
    init.error_handler_fn = &core_error;
    CoreContext core;
    const exr_result_t started = exr_start_read(&core.context, "memory", &init);
    // The core reads on past an attribute it finds faulty (a size larger than the file,
    // say) where the library would allocate by it: any complaint ends the read.
    if (started != EXR_ERR_SUCCESS || !input.error.empty()) {
        if (input.error.empty()) input.error = exr_get_default_error_message(started);
        return refuse(error, input.error.c_str());
    }
    const exr_const_context_t context = core.context;
    int count = 0;
    if (exr_get_count(context, &count) != EXR_ERR_SUCCESS || count < 1 ||
        static_cast<std::size_t>(count) != parts->size()) {
        return refuse(error, kInvalidHeader);
    }
    for (int part = 0; part < count; ++part) {
        if (!core_reads_as_library(context, part, (*parts)[static_cast<std::size_t>(part)]))
            return refuse(error, kInvalidHeader);
    }
    // The RGBA reader composites deep data, and sizes its buffers for that by the counts of
    // each chunk, which no header bounds.
    const exr::PartHeader& first = parts->front();
    if (first.storage == exr::Storage::deep_scan_lines || first.storage == exr::Storage::deep_tiles)
        return refuse(error, kDeepData);

    const auto& box = *first.data_window;
    std::copy(box.begin(), box.end(), window);
    int verdict = judge_first_part(context, first, size, cap);
    // The library reads the offset table of every part, 8 bytes a chunk.
    std::uint64_t chunks = 0;
    for (int part = 0; part < count; ++part) {
        std::int32_t n = 0;
        if (exr_get_chunk_count(context, part, &n) != EXR_ERR_SUCCESS || n < 0) {
            verdict |= kPastFile;
            break;
        }
        chunks += static_cast<std::uint64_t>(n);
    }
    if (chunks > size / 8) verdict |= kPastFile;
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
