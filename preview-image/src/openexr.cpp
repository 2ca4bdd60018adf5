// OpenEXR through the RGBA interface, read from memory. The library reports every fault
// by exception; none leaves this file.

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>

#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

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

Result<QImage> read_exr(std::span<const std::uint8_t> bytes) {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i window = file.dataWindow();
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0) return std::unexpected(std::string("invalid data window"));
    if (!fits_allocation(width, height, sizeof(Imf::Rgba))) {
        return std::unexpected(std::string(kImageTooLarge));
    }
    Imf::Array2D<Imf::Rgba> pixels(height, width);
    // The frame buffer is addressed by data-window coordinates; the origin may lie outside
    // the array, so it is computed on integers.
    const std::int64_t origin = window.min.x + window.min.y * width;
    const auto base = reinterpret_cast<std::uintptr_t>(&pixels[0][0]) -
                      static_cast<std::uintptr_t>(origin) * sizeof(Imf::Rgba);
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, static_cast<std::size_t>(width));
    file.readPixels(window.min.y, window.max.y);

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* out = image.scanLine(static_cast<int>(y));
        for (std::int64_t x = 0; x < width; ++x) {
            const Imf::Rgba& p = pixels[y][x];
            out[0] = unit_float_to_byte(p.r);
            out[1] = unit_float_to_byte(p.g);
            out[2] = unit_float_to_byte(p.b);
            out[3] = unit_float_to_byte(p.a);
            out += 4;
        }
    }
    return image;
}

}  // namespace

Result<QImage> decode_openexr(std::span<const std::uint8_t> bytes) {
    try {
        return read_exr(bytes);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("openexr decode failed"));
    }
}

}  // namespace orvane::preview_image::decode
