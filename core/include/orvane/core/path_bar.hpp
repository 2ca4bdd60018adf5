#pragma once

// The path bar's segments: a location as one clickable segment per directory level, and
// the row folded to fit a width, with the middle levels behind one ellipsis segment.
// Pure functions over values, called by the path bar view on every render.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/vfs/path.hpp"

namespace orvane::core::navigate {

struct PathSegment;

struct PathSegmentKind {
    // The leading segment of a location on another mount than the local disk.
    struct Scheme {
        friend bool operator==(Scheme, Scheme) = default;
    };
    // One directory level; on the local disk also the root "/".
    struct Directory {
        friend bool operator==(Directory, Directory) = default;
    };
    // The ellipsis segment, owning the segments it hides, in their order.
    struct Collapsed {
        std::vector<PathSegment> hidden;
        friend bool operator==(const Collapsed&, const Collapsed&) = default;
    };

    std::variant<Scheme, Directory, Collapsed> value;
    friend bool operator==(const PathSegmentKind&, const PathSegmentKind&) = default;
};

struct PathSegment {
    std::string label;  // what the bar shows
    vfs::VPath target;  // the directory a click opens
    PathSegmentKind kind;

    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// The segments of path on a mount with the given URI scheme, root first: for "file" the
// root "/" and one segment per level; for any other scheme "<scheme>:" (target "/") and
// one segment per level. A path that VPath refuses gives no segments.
std::vector<PathSegment> build_segments(std::string_view scheme, std::string_view path);

// The estimated width of a row: 7 per label character plus 4 per segment, plus 12 per gap.
// Characters, not bytes; 32-bit arithmetic.
float estimate_segments_width(std::span<const PathSegment> segments);

// The segments when they fit width; otherwise the first segment, an ellipsis segment and
// the last two, or else the last one; the shortest form is returned when nothing fits.
// Fewer than three segments, or a width not above 0, are returned unchanged.
std::vector<PathSegment> collapse_segments(std::span<const PathSegment> segments, float width);

}  // namespace orvane::core::navigate
