#pragma once

// The headers of an OpenEXR file as the installed library (OpenEXR 3.1) reads them. The
// library reads most attribute values by their type, whatever size the file gives them,
// while its C core reads every value by its size: the two see the same headers only where
// each value takes exactly the bytes its size says. The walk gives what the library sizes
// its buffers by, part by part, for the check to hold against what the core read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::preview_image::exr {

// How a part keeps its pixels, as the library decides it: a single-part file by its
// version flags, a multi-part or deep one by the part's "type" attribute.
enum class Storage { scan_lines, tiles, deep_scan_lines, deep_tiles };

struct Channel {
    std::string name;
    std::int32_t pixel_type = 0;
    std::int32_t x_sampling = 0;
    std::int32_t y_sampling = 0;
    bool operator==(const Channel&) const = default;
};

struct TileShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t level_mode = 0;
    std::uint8_t rounding_mode = 0;
    bool operator==(const TileShape&) const = default;
};

// What the library sizes a part's buffers and tables by. An attribute the header lacks,
// or gives another type, is left empty.
struct PartHeader {
    Storage storage = Storage::scan_lines;
    std::optional<std::array<std::int32_t, 4>> data_window;  // x min, y min, x max, y max
    std::optional<std::uint8_t> compression;
    std::vector<Channel> channels;  // in name order, one per name, as the library keeps them
    std::optional<TileShape> tiles;
};

// The parts of the file as the library reads them (none for a file of fewer than 8 bytes,
// whose fault the core names). Nothing when the library would read an attribute otherwise
// than by its size or past the file's end, when a header gives one name twice (the library
// keeps the last, the core the first or neither), when a part's storage is one the library
// cannot name, or for an "idmanifest" attribute, which this library reads 4 bytes past its
// size whatever it holds.
std::optional<std::vector<PartHeader>> read_headers_as_library(std::span<const std::uint8_t> bytes);

// The bytes of a value of the type, for the types whose values the library reads as a fixed
// number of bytes whatever size the file gives them.
std::optional<std::uint32_t> fixed_value_size(std::string_view type);

// Scan lines the library keeps in one chunk under a compression (0 for one it does not know).
int lines_per_chunk(std::uint8_t compression);

}  // namespace orvane::preview_image::exr
