// DDS: the first surface of an uncompressed 32-bit file (channels by bit masks) or of a
// DXT1, DXT3 or DXT5 block-compressed one.

#include <array>
#include <bit>

#include "byte_order.hpp"
#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

namespace {

constexpr std::size_t kHeaderEnd = 128;  // magic and the 124-byte header
constexpr std::uint32_t kPixelFormatAlpha = 0x1;
constexpr std::uint32_t kPixelFormatFourCc = 0x4;
constexpr std::uint32_t kPixelFormatRgb = 0x40;

using Rgba = std::array<std::uint8_t, 4>;

// One channel of a masked pixel, widened or narrowed to 8 bits.
std::uint8_t masked_channel(std::uint32_t pixel, std::uint32_t mask) {
    // An empty mask has no bits to scale, and going on would divide by a max of 0.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // 64-bit arithmetic keeps a mask of all 32 bits valid: 1 << 32 fits, and so does value * 255.
    const std::uint64_t value = (pixel & mask) >> shift;
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    // Adding max / 2 rounds to the nearest step. With a 5-bit mask max is 31, so 16 becomes (4080
    // + 15) / 31 = 132.
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Red and blue have 5 bits and green has 6, so each is rescaled by its own maximum and full
// intensity reaches 255. Green 32 gives (8160 + 31) / 63 = 130.
Rgba rgb565(std::uint16_t c) {
    const std::uint32_t r = c >> 11 & 31;
    const std::uint32_t g = c >> 5 & 63;
    const std::uint32_t b = c & 31;
    return {static_cast<std::uint8_t>((r * 255 + 15) / 31),
            static_cast<std::uint8_t>((g * 255 + 31) / 63),
            static_cast<std::uint8_t>((b * 255 + 15) / 31), 255};
}

// Weighted average of two colours, rounded to nearest: 255 and 0 with weights 2 and 1 give (510 +
// 1) / 3 = 170.
Rgba mix(const Rgba& a, const Rgba& b, std::uint32_t wa, std::uint32_t wb) {
    Rgba out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<std::uint8_t>((a[i] * wa + b[i] * wb + (wa + wb) / 2) / (wa + wb));
    }
    // Mixed colours are opaque; decode_blocks replaces this alpha for DXT3 and DXT5.
    out[3] = 255;
    return out;
}

// The four colours of a colour block; DXT1 with c0 <= c1 has three and transparent black.
std::array<Rgba, 4> block_palette(const std::uint8_t* block, bool three_colour_allowed) {
    const std::uint16_t c0 = read_le16(block);
    const std::uint16_t c1 = read_le16(block + 2);
    const Rgba p0 = rgb565(c0);
    const Rgba p1 = rgb565(c1);
    // The order of the raw 16-bit endpoints selects the mode, so they are compared before
    // conversion to colours. DXT3 and DXT5 pass false and get four colours in either order, since
    // their alpha is stored separately.
    if (three_colour_allowed && c0 <= c1) return {p0, p1, mix(p0, p1, 1, 1), Rgba{0, 0, 0, 0}};
    return {p0, p1, mix(p0, p1, 2, 1), mix(p0, p1, 1, 2)};
}

// Expands two endpoints to the eight levels that the 3-bit indices select; the order of the
// endpoints chooses between two layouts.
std::array<std::uint8_t, 8> dxt5_alphas(std::uint8_t a0, std::uint8_t a1) {
    std::array<std::uint8_t, 8> out{a0, a1};
    if (a0 > a1) {
        for (std::uint32_t i = 1; i < 7; ++i) {
            // Six steps between the endpoints, rounded: 255 and 0 give (6 * 255 + 3) / 7 = 219 at
            // index 2.
            out[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
        }
    } else {
        // Equal endpoints also come here. Only four steps lie between them, which frees the last
        // two entries for exact 0 and 255: 0 and 255 give (255 + 2) / 5 = 51 at index 2.
        for (std::uint32_t i = 1; i < 5; ++i) {
            out[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
        }
        out[6] = 0;
        out[7] = 255;
    }
    return out;
}

enum class Compression { Dxt1, Dxt3, Dxt5 };

// Needs one whole block in src for every started 4x4 cell, and a non-null image with four bytes
// per pixel in RGBA order. decode_dds establishes both before the call.
void decode_blocks(const std::uint8_t* src, Compression kind, QImage& image) {
    const int width = image.width();
    const int height = image.height();
    // A DXT1 block is 8 bytes of colour; the other kinds put 8 bytes of alpha in front of it.
    const std::size_t block_bytes = kind == Compression::Dxt1 ? 8 : 16;
    // Partial cells count as whole blocks: a width of 5 takes (5 + 3) / 4 = 2 blocks per row.
    for (int by = 0; by < (height + 3) / 4; ++by) {
        for (int bx = 0; bx < (width + 3) / 4; ++bx, src += block_bytes) {
            std::array<std::uint8_t, 16> alpha{};
            alpha.fill(255);
            const std::uint8_t* colour = src;
            if (kind == Compression::Dxt3) {
                for (int i = 0; i < 16; ++i) {
                    // Two pixels share a byte, the low half first. Multiplying by 17 spreads 0..15
                    // evenly over 0..255, as 15 * 17 = 255.
                    alpha[i] = static_cast<std::uint8_t>((src[i / 2] >> (4 * (i % 2)) & 15) * 17);
                }
                colour = src + 8;
            } else if (kind == Compression::Dxt5) {
                const auto levels = dxt5_alphas(src[0], src[1]);
                std::uint64_t bits = 0;
                // The six index bytes are joined first because 3-bit indices cross byte borders:
                // pixel 2 uses bits 6 to 8.
                for (int i = 0; i < 6; ++i)
                    bits |= std::uint64_t{src[2 + i]} << (8 * i);
                for (int i = 0; i < 16; ++i)
                    alpha[i] = levels[bits >> (3 * i) & 7];
                colour = src + 8;
            }
            const auto palette = block_palette(colour, kind == Compression::Dxt1);
            // Two bits per pixel, lowest first, running left to right and then down the cell.
            const std::uint32_t indices = read_le32(colour + 4);
            for (int i = 0; i < 16; ++i) {
                const int x = bx * 4 + i % 4;
                const int y = by * 4 + i / 4;
                // Blocks at the right and bottom edges still carry 16 pixels; those outside the
                // image must be skipped, or the write would leave the row or the image.
                if (x >= width || y >= height) continue;
                Rgba px = palette[indices >> (2 * i) & 3];
                // DXT1 keeps the palette's alpha, which is 0 for its transparent entry.
                if (kind != Compression::Dxt1) px[3] = alpha[i];
                std::uint8_t* out = image.scanLine(y) + std::ptrdiff_t{x} * 4;
                for (int c = 0; c < 4; ++c)
                    out[c] = px[c];
            }
        }
    }
}

}  // namespace

// Checks the header, then the payload length for the chosen layout, and only then allocates and
// fills the image. Surplus bytes after the first surface are ignored.
Result<QImage> decode_dds(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderEnd || read_le32(&bytes[4]) != 124 || read_le32(&bytes[76]) != 32) {
        return std::unexpected(std::string("invalid dds header"));
    }
    const std::uint64_t height = read_le32(&bytes[12]);
    const std::uint64_t width = read_le32(&bytes[16]);
    const std::uint32_t flags = read_le32(&bytes[80]);
    const std::uint32_t four_cc = read_le32(&bytes[84]);
    if (width == 0 || height == 0) return std::unexpected(std::string("invalid dds header"));
    // Two 32-bit sizes times 4 can exceed even 64 bits, so the limit is tested before the products
    // and int casts below.
    if (!fits_allocation(width, height, 4)) return std::unexpected(std::string(kImageTooLarge));
    const std::size_t available = bytes.size() - kHeaderEnd;
    const std::uint8_t* data = bytes.data() + kHeaderEnd;

    if (flags & kPixelFormatFourCc) {
        Compression kind;
        // The tag is read from the literal in the same byte order as the header field, so the
        // comparison holds on any host.
        if (four_cc == read_le32(reinterpret_cast<const std::uint8_t*>("DXT1"))) {
            kind = Compression::Dxt1;
        } else if (four_cc == read_le32(reinterpret_cast<const std::uint8_t*>("DXT3"))) {
            kind = Compression::Dxt3;
        } else if (four_cc == read_le32(reinterpret_cast<const std::uint8_t*>("DXT5"))) {
            kind = Compression::Dxt5;
        } else {
            return std::unexpected(std::string("unsupported dds format"));
        }
        // A 5x5 image needs 2 * 2 = 4 blocks: 32 bytes as DXT1, 64 as DXT3 or DXT5.
        const std::uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
        if (blocks * (kind == Compression::Dxt1 ? 8 : 16) > available) {
            return std::unexpected(std::string("truncated dds data"));
        }
        QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
        // QImage reports a failed allocation as a null image, which has no rows to write to.
        if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
        decode_blocks(data, kind, image);
        return image;
    }

    if (!(flags & kPixelFormatRgb) || read_le32(&bytes[88]) != 32) {
        return std::unexpected(std::string("unsupported dds format"));
    }
    if (width * height * 4 > available) return std::unexpected(std::string("truncated dds data"));
    // The alpha mask counts only when its flag is set; otherwise it becomes 0 and the pixels are
    // made opaque below.
    const std::uint32_t masks[4] = {read_le32(&bytes[92]), read_le32(&bytes[96]),
                                    read_le32(&bytes[100]),
                                    (flags & kPixelFormatAlpha) ? read_le32(&bytes[104]) : 0u};
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, data += 4, out += 4) {
            const std::uint32_t pixel = read_le32(data);
            out[0] = masked_channel(pixel, masks[0]);
            out[1] = masked_channel(pixel, masks[1]);
            out[2] = masked_channel(pixel, masks[2]);
            // masked_channel returns 0 for an empty mask, which would make the whole picture
            // transparent.
            out[3] = masks[3] != 0 ? masked_channel(pixel, masks[3]) : 255;
        }
    }
    return image;
}

}  // namespace orvane::preview_image::decode
