#pragma once

// The one failure text of preview decoding.

#include <string>
#include <string_view>

namespace orvane::preview_image {

// "Preview export failed: <detail>" in the current language.
std::string export_failed(std::string_view detail);

// Details of our own.
inline constexpr std::string_view kFileTooLarge = "file too large";
inline constexpr std::string_view kSvgTooLarge = "svg too large";
inline constexpr std::string_view kSvgRasterFailed = "svg raster failed";
inline constexpr std::string_view kGifDecodeFailed = "gif decode failed";
// QImageReader's own text for content it has no reader for.
inline constexpr std::string_view kUnsupportedFormat = "Unsupported image format";

}  // namespace orvane::preview_image
