/*
 * Finds the orientation number in an image's EXIF data and redraws pixels to match such a number.
 * exif_orientation picks a walker by image kind; the JPEG, PNG and WebP walkers step from segment
 * to segment or chunk to chunk until they meet the EXIF payload and pass it to tiff_orientation,
 * while TIFF bytes go there directly. The walkers start at a fixed offset and do not check the
 * file signature, so the kind must already be known. apply_orientation is a separate step that
 * works only on decoded pixels.
 */
#include "exif_orientation.hpp"

#include <cstring>
#include <string_view>

#include "byte_order.hpp"

namespace orvane::preview_image::decode {

namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::uint16_t kOrientationTag = 0x0112;
// The explicit length keeps the two zero bytes, which a view built from the bare literal would
// drop.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};

bool has_prefix(Span bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Some writers put the "Exif\0\0" marker in front of the TIFF data of PNG and WebP too.
Span skip_exif_header(Span data) {
    return has_prefix(data, kExifHeader) ? data.subspan(kExifHeader.size()) : data;
}

std::optional<int> jpeg_orientation(Span bytes) {
    std::size_t pos = 2;  // after SOI
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos] != 0xff) return std::nullopt;
        const std::uint8_t marker = bytes[pos + 1];
        if (marker == 0xff) {  // fill byte
            ++pos;
            continue;
        }
        // These markers stand alone without a length field, so only their own two bytes are
        // stepped over.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            pos += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) return std::nullopt;  // pixels start, or the end
        // The length counts its own two bytes, so a value below 2 would wrap the subtraction for
        // the payload size. With a segment at 2 and length 16, the payload is the 14 bytes from 6
        // and the next marker is at 20.
        const std::size_t length = std::size_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
        if (length < 2 || length > bytes.size() - pos - 2) return std::nullopt;
        const Span data = bytes.subspan(pos + 4, length - 2);
        // APP1 can carry other data such as XMP, so a segment without the EXIF header is passed
        // over and the search goes on.
        if (marker == 0xe1 && has_prefix(data, kExifHeader)) {
            return tiff_orientation(data.subspan(kExifHeader.size()));
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<int> png_orientation(Span bytes) {
    std::size_t pos = 8;  // after the signature
    // A chunk has 12 bytes besides its data: length, type and a trailing CRC, which is not
    // verified here.
    while (pos + 12 <= bytes.size()) {
        const std::size_t length = read_be32(&bytes[pos]);
        // Subtracting from the size, which the loop condition keeps from wrapping, avoids adding
        // an untested length to the position.
        if (length > bytes.size() - pos - 12) return std::nullopt;
        const Span type = bytes.subspan(pos + 4, 4);
        if (has_prefix(type, "eXIf")) {
            return tiff_orientation(skip_exif_header(bytes.subspan(pos + 8, length)));
        }
        if (has_prefix(type, "IEND")) return std::nullopt;
        pos += 12 + length;
    }
    return std::nullopt;
}

std::optional<int> webp_orientation(Span bytes) {
    std::size_t pos = 12;  // after "RIFF", the size and "WEBP"
    while (pos + 8 <= bytes.size()) {
        const std::size_t length = read_le32(&bytes[pos + 4]);
        if (length > bytes.size() - pos - 8) return std::nullopt;
        if (has_prefix(bytes.subspan(pos, 4), "EXIF")) {
            return tiff_orientation(skip_exif_header(bytes.subspan(pos + 8, length)));
        }
        // RIFF pads odd payloads to an even size: a 5-byte payload moves the position by 8 + 5 + 1
        // = 14.
        pos += 8 + length + (length & 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> tiff_orientation(Span tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool little;
    if (has_prefix(tiff, std::string_view("II*\0", 4))) {
        little = true;
    } else if (has_prefix(tiff, std::string_view("MM\0*", 4))) {
        little = false;
    } else {
        return std::nullopt;
    }
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? read_le16(&tiff[at]) : read_be16(&tiff[at]);
    };
    const auto u32 = [&](std::size_t at) {
        return little ? read_le32(&tiff[at]) : read_be32(&tiff[at]);
    };

    const std::size_t ifd = u32(4);
    // An offset below 8 would point into the header, and the upper limit leaves room for the
    // two-byte entry count.
    if (ifd < 8 || ifd > tiff.size() - 2) return std::nullopt;
    const std::size_t count = u16(ifd);
    // This one test covers every entry read in the loop. With the directory at 8 and one entry, at
    // least 8 + 2 + 12 = 22 bytes are needed.
    if (count * 12 > tiff.size() - ifd - 2) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        if (u16(entry) != kOrientationTag) continue;
        const std::uint32_t type = u16(entry + 2);
        if (u32(entry + 4) < 1) return std::nullopt;
        std::uint32_t value;
        // The width matters in big-endian files: a SHORT 6 read as 32 bits could come out as
        // 0x00060000.
        if (type == 3) {  // SHORT, stored at the start of the value field
            value = u16(entry + 8);
        } else if (type == 4) {  // LONG
            value = u32(entry + 8);
        } else {
            return std::nullopt;
        }
        if (value < 1 || value > 8) return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

std::optional<int> exif_orientation(ImageKind kind, Span bytes) {
    switch (kind) {
        case ImageKind::Jpeg:
            return jpeg_orientation(bytes);
        case ImageKind::Png:
            return png_orientation(bytes);
        case ImageKind::Webp:
            return webp_orientation(bytes);
        case ImageKind::Tiff:
            return tiff_orientation(bytes);
        default:
            return std::nullopt;
    }
}

QImage apply_orientation(const QImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width();
    const int h = image.height();
    const bool swap = orientation_swaps_axes(orientation);
    // For orientations 5 to 8 the result has the source's height as its width. A failed allocation
    // reaches the caller as a null image.
    QImage out(swap ? h : w, swap ? w : h, image.format());
    if (out.isNull()) return out;
    for (int y = 0; y < out.height(); ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            int sx = x;
            int sy = y;
            // Works backwards from each output pixel to its source, so no output pixel is left
            // unset. For orientation 6 a 3x2 source gives a 2x3 result, whose pixel (0, 0) comes
            // from (0, 1), the bottom left corner.
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            dst[x] = reinterpret_cast<const QRgb*>(image.constScanLine(sy))[sx];
        }
    }
    return out;
}

}  // namespace orvane::preview_image::decode
