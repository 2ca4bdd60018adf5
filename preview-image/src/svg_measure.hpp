#pragma once

// What an SVG document asks of librsvg past its own bytes (module/svg_measure.cpp), weighed
// in the renderer before librsvg parses it: librsvg expands a document's own entities and
// default attributes without a bound, and lays out what they give as it comes (a 16 KB
// document whose one entity of 10,000 bytes is used 2,000 times grows to gigabytes), and a
// long line of text costs the square of its length to draw (25,000 characters on one line
// took 53 s). Plain C++ over libxml2, for the renderer and the fuzzer.

#include <cstddef>
#include <cstdint>

#include "svg_protocol.hpp"

namespace orvane::preview_image::svg_measure {

// librsvg and pango keep a few hundred bytes for every byte of text they lay out (20 MB of
// text took over 5 GB), so what the internal subset adds to the elements' content is held
// to the largest pixel buffer at 256 bytes for each byte.
inline constexpr std::uint64_t kSubsetContentCap = svg_protocol::kPixelCap / 256;
// What it adds to attributes weighs as the document's own bytes: the document it makes is
// held to the cap of a document.
inline constexpr std::uint64_t kSubsetDocumentCap = svg_protocol::kDocumentCap;
// The weight of the text laid out: what 512 KiB of letters on short lines weigh, some five
// seconds to draw; one line alone of up to 8,128 bytes.
inline constexpr std::uint64_t kTextWeightCap = 512 * 1024;

// Whether what the document asks past its bytes is within the caps above; when not, it is
// refused with "svg too large".
bool within_caps(const std::uint8_t* data, std::size_t size);

}  // namespace orvane::preview_image::svg_measure
