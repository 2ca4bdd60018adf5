#pragma once

// The window's record of native preview views, one slot per side: the view placed in the
// side's host widget ("native-preview-<side>") and the host's rectangle in window
// coordinates while it shows one. Views are child widgets of the host, so dialogs and menus
// of the window already lie above them; `above` only keeps the root view's flag.
//
// UI thread only.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <optional>

namespace orvane::app {

class NativePreviewHosts {
  public:
    // Reparents the view into the host, shows it filling the host, and stores the host's
    // window geometry as the side's bounds. A view placed for the side before is taken
    // out first.
    void place(bool side, QWidget* view, QWidget* host);
    // Hides the side's view and takes it out of its host, clears the bounds; focus inside
    // it returns to `focus_target`.
    void clear_side(bool side, QWidget* focus_target);
    void set_above(bool above) { above_ = above; }

    QWidget* view(bool side) const { return views_[side]; }
    std::optional<QRect> bounds(bool side) const { return bounds_[side]; }
    bool above() const { return above_; }

  private:
    std::array<QPointer<QWidget>, 2> views_;
    std::array<std::optional<QRect>, 2> bounds_;
    bool above_ = true;
};

}  // namespace orvane::app
