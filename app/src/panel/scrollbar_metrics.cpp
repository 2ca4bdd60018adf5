/*
 * Converts between scroll distance and thumb position: the metrics come from content and viewport
 * heights, and the drag and track functions turn a pointer position back into a distance.
 */
#include "orvane/app/panel/scrollbar_metrics.hpp"

#include <algorithm>

namespace orvane::app::panel::scrollbar {

std::optional<ThumbMetrics> scrollbar_thumb_metrics(std::optional<float> content_height,
                                                    float viewport_height, float scrolled) {
    if (!content_height) return std::nullopt;
    const float v = viewport_height, c = *content_height;
    // The negated tests also reject NaN. Content must exceed the viewport by more than 1, which
    // keeps the division by max_scroll away from zero.
    if (!(v > 0) || !(c > v + 1)) return std::nullopt;
    ThumbMetrics m;
    m.track = v;
    m.thumb = std::min(std::max(v * v / c, kMinThumb), v);
    m.max_scroll = c - v;
    m.offset = std::clamp(scrolled / m.max_scroll, 0.0f, 1.0f) * m.free_track();
    return m;
}

float drag_scroll_distance(const ThumbMetrics& m, float y, float anchor) {
    const float f = m.free_track();
    // Dividing by at least 1 avoids 0/0 when the thumb fills the track.
    const float p = std::clamp(std::clamp(y - anchor, 0.0f, f) / std::max(f, 1.0f), 0.0f, 1.0f);
    return m.max_scroll * p;
}

TrackJump jump_to_track_position(const ThumbMetrics& m, float y) {
    const float f = m.free_track();
    const float p = std::min(std::clamp(y, 0.0f, f) / std::max(f, 1.0f), 1.0f);
    return {m.max_scroll * p, m.thumb / 2};
}

float thumb_drag_anchor(const ThumbMetrics& m, float y) {
    // Passed back as the anchor of a drag, this keeps the grabbed point of the thumb under the
    // pointer.
    return y - m.offset;
}

}  // namespace orvane::app::panel::scrollbar
