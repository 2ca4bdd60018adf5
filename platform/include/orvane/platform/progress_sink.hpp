#pragma once

// Where the application's transfer progress is shown outside its window contents: the
// desktop's launcher entry and the window icon. The tile logic decides what to show and
// hands each sink one frame per draw.
//
// UI thread only: sinks are called from the poll tick.

namespace orvane::platform {

struct ProgressFrame {
    enum class Kind { None, Determinate, Indeterminate };
    Kind kind = Kind::None;
    // Determinate: the fraction done (0 to below 1). Indeterminate: the spinner's sweep.
    float fraction = 0.0f;
    // The wedge's angle offset from twelve o'clock (radians) and whether the sweep ends at
    // the offset instead of starting there; only the spinner turns and anchors at the end.
    float offset = 0.0f;
    bool anchored_at_end = false;
    // The ring's opacity: 1 for a measured fraction, 0.5 while the spinner runs.
    float alpha = 1.0f;
};

class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    virtual void draw(const ProgressFrame& frame) = 0;
};

}  // namespace orvane::platform
