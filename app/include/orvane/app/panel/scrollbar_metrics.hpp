#pragma once

// The geometry of a panel's overlay scrollbar, derived from the list's viewport and
// content heights and its scroll distance on every use; nothing is stored.
//
// Offsets here are distances from the top (0 at the top, positive when scrolled down).

#include <optional>

namespace orvane::app::panel::scrollbar {

inline constexpr int kWidth = 10;
inline constexpr float kMinThumb = 28;

struct ThumbMetrics {
    float track = 0;       // the viewport height
    float thumb = 0;       // the thumb's length
    float offset = 0;      // the thumb's top within the track
    float max_scroll = 0;  // content height less the viewport
    // The track left to the thumb, never below 1.
    float free_track() const { return track - thumb < 1 ? 1 : track - thumb; }
};

// None unless the content has been measured, the viewport is taller than 0 and the
// content is more than 1 px taller than the viewport.
std::optional<ThumbMetrics> scrollbar_thumb_metrics(std::optional<float> content_height,
                                                    float viewport_height, float scrolled);

// The scroll distance for a pointer `y` px below the track's top when the pointer holds
// the thumb `anchor` px below the thumb's top: clamped to the track's ends.
float drag_scroll_distance(const ThumbMetrics& m, float y, float anchor);

// A press on the track at `y`: the distance to scroll to (the thumb's top under the
// pointer), and the anchor of the drag that follows (the thumb's middle).
struct TrackJump {
    float distance = 0;
    float anchor = 0;
};
TrackJump jump_to_track_position(const ThumbMetrics& m, float y);

// A press on the thumb at `y`: the anchor of the drag.
float thumb_drag_anchor(const ThumbMetrics& m, float y);

}  // namespace orvane::app::panel::scrollbar
