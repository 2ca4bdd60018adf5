#pragma once

// Bounded gzip inflate for compressed drawings. librsvg inflates gzip itself with no
// limit, so it is only ever handed what this gives back.

#include <cstdint>
#include <span>

#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::decode {

// Inflates one gzip member. Details (not finished texts) on failure: "svg too large" for
// input over kSvgInputCap, "file too large" for output over kSvgzOutputCap (output of
// exactly the cap is whole), zlib's text for corrupt data, "unexpected end of file" for a
// cut stream.
Result<Bytes> gunzip_svg(std::span<const std::uint8_t> compressed);

}  // namespace orvane::preview_image::decode
