// Radiance HDR through stb_image, compiled here with its HDR loader alone.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_STATIC
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <memory>

#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

namespace {

constexpr std::string_view kTruncatedHdr = "truncated hdr data";

// stb's run-length decoder loops for good on a run count of 0, which is what it reads past
// the end of the data. Its reads therefore come through here, and past the end they get
// bytes that make every run advance or fail (0xff: a run of 127), enough to finish any
// scanline; the next one then reads as flat pixels, which end on their own. An image that
// needed them is cut short and fails.
constexpr std::size_t kPastEndBytes = 4096;

struct HdrSource {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    std::size_t past_end = 0;
};

int read_hdr(void* user, char* data, int size) {
    auto* src = static_cast<HdrSource*>(user);
    const std::size_t wanted = static_cast<std::size_t>(std::max(size, 0));
    const std::size_t n = std::min(wanted, src->bytes.size() - src->pos);
    if (n > 0) {
        // A short read: stb asks again only when it needs the next byte.
        std::memcpy(data, src->bytes.data() + src->pos, n);
        src->pos += n;
        return static_cast<int>(n);
    }
    const std::size_t fill = std::min(wanted, kPastEndBytes - src->past_end);
    std::memset(data, 0xff, fill);
    src->past_end += fill;
    return static_cast<int>(fill);
}

void skip_hdr(void* user, int n) {
    auto* src = static_cast<HdrSource*>(user);
    if (n < 0) return;
    src->pos += std::min(static_cast<std::size_t>(n), src->bytes.size() - src->pos);
}

int hdr_at_end(void* user) {
    const auto* src = static_cast<const HdrSource*>(user);
    return src->pos >= src->bytes.size() ? 1 : 0;
}

// The fewest bytes that can hold the pixels: runs of 127 values of one channel in two
// bytes and four bytes before each scanline where stb reads runs (widths 8 to 32767),
// four bytes a pixel elsewhere.
std::uint64_t least_pixel_bytes(std::uint64_t width, std::uint64_t height) {
    if (width < 8 || width >= 32768) return width * height * 4;
    return height * (4 + 4 * 2 * ((width + 126) / 127));
}

}  // namespace

Result<QImage> decode_radiance_hdr(std::span<const std::uint8_t> bytes) {
    const int size = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) {
        return std::unexpected(std::string(stbi_failure_reason()));
    }
    // stb gives 4 floats per pixel.
    if (!fits_allocation(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                         4 * sizeof(float))) {
        return std::unexpected(std::string(kImageTooLarge));
    }
    // Otherwise a few damaged bytes would cost the whole allocation and seconds of decoding.
    if (least_pixel_bytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)) >
        bytes.size()) {
        return std::unexpected(std::string(kTruncatedHdr));
    }
    HdrSource source{bytes};
    const stbi_io_callbacks io{&read_hdr, &skip_hdr, &hdr_at_end};
    std::unique_ptr<float, decltype(&stbi_image_free)> pixels(
        stbi_loadf_from_callbacks(&io, &source, &width, &height, &channels, 4), &stbi_image_free);
    if (source.past_end > 0) return std::unexpected(std::string(kTruncatedHdr));
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    const float* src = pixels.get();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = image.scanLine(y);
        for (int i = 0; i < width * 4; ++i)
            out[i] = unit_float_to_byte(*src++);
    }
    return image;
}

}  // namespace orvane::preview_image::decode
