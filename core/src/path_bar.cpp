/*
 * Turns a path into clickable breadcrumb segments and shortens the row when it is too wide.
 * build_segments makes the full row, with a target path in each segment. collapse_segments then
 * compares the estimated width with the space given and folds middle segments into an ellipsis
 * that carries them along, so they can still be reached.
 */
#include "orvane/core/path_bar.hpp"

#include "orvane/core/text.hpp"

namespace orvane::core::navigate {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

PathSegment directory(std::string label, vfs::VPath target) {
    return PathSegment{std::move(label), std::move(target), {PathSegmentKind::Directory{}}};
}

// The ellipsis over hidden; it leads to the last hidden segment's directory.
PathSegment ellipsis(std::span<const PathSegment> hidden) {
    vfs::VPath target = hidden.empty() ? vfs::VPath::root() : hidden.back().target;
    return PathSegment{
        std::string(kEllipsis),
        std::move(target),
        {PathSegmentKind::Collapsed{std::vector<PathSegment>(hidden.begin(), hidden.end())}}};
}

// A rough estimate from the character count, not a font measurement: "home" gives 4 * 7 + 4 = 32.
float segment_width(const PathSegment& segment) {
    return static_cast<float>(text::char_count(segment.label)) * 7.0f + 4.0f;
}

}  // namespace

std::vector<PathSegment> build_segments(std::string_view scheme, std::string_view path) {
    auto normalised = vfs::VPath::make(path);
    if (!normalised) return {};

    const bool local = scheme == "file";
    std::vector<PathSegment> segments;
    if (!local) {
        segments.push_back(PathSegment{
            std::string(scheme) + ":", vfs::VPath::root(), {PathSegmentKind::Scheme{}}});
    }
    if (local) segments.push_back(directory("/", vfs::VPath::root()));
    if (normalised->is_root()) return segments;

    std::string accumulated = "/";
    std::string_view rest = normalised->as_str();
    // For "/usr/lib" the pieces are "", "usr" and "lib". The empty one is skipped, and the others
    // get the targets "/usr" and "/usr/lib".
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty()) continue;
        // The root already ends in a slash, so a separator is added from the second component on.
        if (accumulated != "/") accumulated += '/';
        accumulated += component;
        if (auto target = vfs::VPath::make(std::string_view(accumulated))) {
            segments.push_back(directory(std::string(component), std::move(*target)));
        }
    }
    return segments;
}

float estimate_segments_width(std::span<const PathSegment> segments) {
    if (segments.empty()) return 0.0f;
    float width = 0.0f;
    for (const PathSegment& segment : segments)
        width += segment_width(segment);
    // Adds 12 for each gap between neighbours; the empty case returned earlier, so size() - 1
    // cannot wrap.
    return width + static_cast<float>(segments.size() - 1) * 12.0f;
}

std::vector<PathSegment> collapse_segments(std::span<const PathSegment> segments, float width) {
    const std::size_t n = segments.size();
    std::vector<PathSegment> all(segments.begin(), segments.end());
    // Written as a negation so that a NaN width also returns the full row.
    if (n == 0 || !(width > 0.0f)) return all;
    if (n < 3 || width >= estimate_segments_width(segments)) return all;

    if (n >= 4) {
        // With five segments, 1 and 2 are hidden while 0, 3 and 4 stay. If that is still too wide,
        // the form below hides 3 as well.
        std::vector<PathSegment> candidate{segments[0], ellipsis(segments.subspan(1, n - 3)),
                                           segments[n - 2], segments[n - 1]};
        if (width >= estimate_segments_width(candidate)) return candidate;
    }
    // The shortest form: nothing narrower is tried.
    return {segments[0], ellipsis(segments.subspan(1, n - 2)), segments[n - 1]};
}

}  // namespace orvane::core::navigate
