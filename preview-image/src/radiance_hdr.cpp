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

#include <memory>

#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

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
    std::unique_ptr<float, decltype(&stbi_image_free)> pixels(
        stbi_loadf_from_memory(bytes.data(), size, &width, &height, &channels, 4),
        &stbi_image_free);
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
