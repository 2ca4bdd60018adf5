// OpenEXR through the RGBA interface, read from memory by a module of its own, opened on
// the first EXR file (see module/exr_read.cpp). The header is judged before the library
// opens the file, as the library allocates by it: a header the library would read
// otherwise than the check, a deep image, buffers past the cap, or more pixels than the
// file's bytes can hold, are refused first.

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "orvane/platform/run_time_module.hpp"
#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

namespace {

// One sample as the file keeps it: four halves.
constexpr std::size_t kSampleBytes = 8;

// Samples turned into floats at a time.
constexpr std::size_t kFloatRun = 1024;

// The bits of orvane_exr_check's verdict.
constexpr int kPastCap = 1;
constexpr int kPastFile = 2;

constexpr std::string_view kTruncated = "truncated exr data";

struct Reader {
    int (*check)(const std::uint8_t*, std::size_t, std::uint64_t, std::int64_t*, char**) = nullptr;
    void* (*open)(const std::uint8_t*, std::size_t, std::int64_t*, char**) = nullptr;
    bool (*read)(void*, void*, char**) = nullptr;
    void (*to_float)(const void*, std::size_t, float*) = nullptr;
    void (*close)(void*) = nullptr;
    std::string failure;  // why the module could not be opened
};

const Reader& reader() {
    static const Reader loaded = [] {
        Reader r;
        void* module = platform::open_run_time_module(ORVANE_EXR_MODULE_NAME, r.failure);
        if (!module) return r;
        r.check = reinterpret_cast<decltype(r.check)>(dlsym(module, "orvane_exr_check"));
        r.open = reinterpret_cast<decltype(r.open)>(dlsym(module, "orvane_exr_open"));
        r.read = reinterpret_cast<decltype(r.read)>(dlsym(module, "orvane_exr_read"));
        r.to_float = reinterpret_cast<decltype(r.to_float)>(dlsym(module, "orvane_exr_to_float"));
        r.close = reinterpret_cast<decltype(r.close)>(dlsym(module, "orvane_exr_close"));
        if (!r.check || !r.open || !r.read || !r.to_float || !r.close) {
            r = Reader{};
            r.failure = std::string("no entries in ") + ORVANE_EXR_MODULE_NAME;
        }
        return r;
    }();
    return loaded;
}

std::string take_text(char* text) {
    std::string out = text != nullptr ? std::string(text) : std::string("openexr decode failed");
    std::free(text);
    return out;
}

struct Closer {
    void operator()(void* file) const { reader().close(file); }
};

}  // namespace

Result<QImage> decode_openexr(std::span<const std::uint8_t> bytes) {
    const Reader& exr = reader();
    if (!exr.open) return std::unexpected(exr.failure);
    std::int64_t window[4] = {};
    char* error = nullptr;
    const int verdict = exr.check(bytes.data(), bytes.size(), kAllocationCap, window, &error);
    if (verdict < 0) return std::unexpected(take_text(error));
    const std::int64_t width = window[2] - window[0] + 1;
    const std::int64_t height = window[3] - window[1] + 1;
    if (width <= 0 || height <= 0) return std::unexpected(std::string("invalid data window"));
    if ((verdict & kPastCap) != 0 || !fits_allocation(width, height, kSampleBytes)) {
        return std::unexpected(std::string(kImageTooLarge));
    }
    if ((verdict & kPastFile) != 0) return std::unexpected(std::string(kTruncated));

    // The buffer is sized by the checked window: the file the reader opens must agree.
    std::int64_t opened[4] = {};
    const std::unique_ptr<void, Closer> file(exr.open(bytes.data(), bytes.size(), opened, &error));
    if (!file) return std::unexpected(take_text(error));
    if (!std::equal(std::begin(opened), std::end(opened), std::begin(window)))
        return std::unexpected(std::string("invalid exr header"));
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::unique_ptr<std::uint64_t[]> pixels(new (std::nothrow) std::uint64_t[count]);
    if (!pixels) return std::unexpected(std::string(kImageTooLarge));
    if (!exr.read(file.get(), pixels.get(), &error)) return std::unexpected(take_text(error));

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    // A row may be millions of samples wide: it is turned into floats a run at a time.
    std::array<float, kFloatRun * 4> floats;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint64_t* row = pixels.get() + y * width;
        std::uint8_t* out = image.scanLine(static_cast<int>(y));
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); x += kFloatRun) {
            const std::size_t n = std::min(kFloatRun, static_cast<std::size_t>(width) - x);
            exr.to_float(row + x, n, floats.data());
            for (std::size_t i = 0; i < n * 4; ++i)
                out[x * 4 + i] = unit_float_to_byte(floats[i]);
        }
    }
    return image;
}

}  // namespace orvane::preview_image::decode
