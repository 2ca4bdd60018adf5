#pragma once

// OpenEXR files for the check's tests: made by hand, attribute by attribute, as a hostile
// file would be, or written by the library as a sound one is.

#include <QImage>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"

namespace orvane::preview_image::testing {

// Version flags.
inline constexpr std::uint32_t kExrTiled = 0x200;
inline constexpr std::uint32_t kExrNonImage = 0x800;
inline constexpr std::uint32_t kExrMultipart = 0x1000;

struct ExrAttribute {
    std::string name;
    std::string type;
    Bytes value;
};

// The bytes of one attribute: name, type, size, value.
Bytes exr_attribute_bytes(const ExrAttribute& attribute);

// Value encodings.
Bytes exr_box(std::int32_t x_min, std::int32_t y_min, std::int32_t x_max, std::int32_t y_max);
Bytes exr_tiles(std::uint32_t width, std::uint32_t height, std::uint8_t mode = 0);
Bytes exr_channels(const std::vector<std::pair<std::string, std::int32_t>>& names_and_types);

// The attributes every image header has, for a width x height window from (0, 0) of
// channels of the given pixel types (0 uint, 1 half, 2 float), under a compression.
std::vector<ExrAttribute> exr_image_attributes(
    std::int32_t width, std::int32_t height, std::uint8_t compression,
    const std::vector<std::pair<std::string, std::int32_t>>& channels = {{"R", 1}});

// The magic number, the version with the flags, the headers (ended as a multi-part file
// ends them when the flags say so) and the tail.
Bytes exr_file(std::uint32_t flags, const std::vector<std::vector<ExrAttribute>>& headers,
               const Bytes& tail = {});

// A single-part scan-line file of one uncompressed pixel of one half channel R (1.0),
// whole: header with the extra attributes, offset table and chunk.
Bytes exr_one_pixel(const std::vector<ExrAttribute>& extra = {});

// A file the library reads from the folder of test files.
Bytes exr_test_file(std::string_view name);

// Files written by the library from the image's straight RGBA.
enum class ExrLevels { one, mipmaps, ripmaps_rounded_up };
Bytes write_exr_tiled(const QImage& image, int tile, ExrLevels levels);
// Scan lines under a header that carries an attribute of every type the library writes,
// a preview image and a name longer than 31 bytes among them.
Bytes write_exr_every_attribute(const QImage& image);
Bytes write_exr_luminance_chroma(const QImage& image);
// Two parts: the image in scan lines, then a tiled part of 3 x 3 pixels.
Bytes write_exr_two_parts(const QImage& image);
// A deep scan-line file of width x height pixels, two samples each, of Z, R and A.
Bytes write_exr_deep(int width, int height);

}  // namespace orvane::preview_image::testing
