#pragma once

// EXIF orientation (tag 0x0112) as found in JPEG APP1, PNG eXIf, the WebP "EXIF" chunk
// and the first IFD of a TIFF file. Every read is bounds-checked; any fault, or a value
// outside 1-8, means no orientation.

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

#include "signature.hpp"

namespace orvane::preview_image::decode {

// The orientation stored in a TIFF structure ("II*\0" or "MM\0*" header), from IFD0 only.
std::optional<int> tiff_orientation(std::span<const std::uint8_t> tiff);

// The orientation of an image of the given kind; none for kinds without EXIF.
std::optional<int> exif_orientation(ImageKind kind, std::span<const std::uint8_t> bytes);

// True for the orientations that swap width and height (5 to 8).
inline bool orientation_swaps_axes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// The image turned and mirrored as the orientation says; `image` is Format_ARGB32.
QImage apply_orientation(const QImage& image, int orientation);

}  // namespace orvane::preview_image::decode
