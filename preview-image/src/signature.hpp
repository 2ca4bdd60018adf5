#pragma once

// Which decoder a file's bytes go to. Only the content's first bytes count here; the
// extension is looked at by decode_image for SVG, SVGZ, GIF and TGA alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::preview_image::decode {

enum class ImageKind {
    Unknown,
    Gif,
    Png,
    Jpeg,
    Bmp,
    Ico,
    Pbm,
    Pgm,
    Ppm,
    Tiff,
    Webp,
    Qoi,
    RadianceHdr,
    Pam,
    Farbfeld,
    Dds,
    OpenExr,
};

ImageKind sniff_image_kind(std::span<const std::uint8_t> bytes);

// True when the bytes begin with the gzip magic 1f 8b.
bool starts_with_gzip_magic(std::span<const std::uint8_t> bytes);

// The extension of the path's last component, ASCII letters lower-cased; none when the
// component has no dot or its only dot is the first character.
std::optional<std::string> lowercase_extension(std::string_view path);

}  // namespace orvane::preview_image::decode
