#pragma once

// The path bar of one panel side: the location as a row of segments, root first, with "›"
// between them ("path-bar-left" or "path-bar-right"). A click on a segment goes there; a
// click on the last one ("path-seg-last-<side>") opens the go-to-directory input, which
// the bar then shows in place of the segments, inside the key context "PathEdit". When
// the segments do not fit the side's share of the window, the middle ones fold into
// "path-ellipsis-<side>", whose menu lists them.
//
// While a listing reload holds the panel's interaction lock, no segment reacts and the
// menu opens empty. A press on the bar never reaches the panel (it neither activates the
// side nor moves the keyboard).
//
// The bar keeps no state: every sync pass rebuilds the segments when they changed.
// UI thread only.

#include <QWidget>
#include <vector>

#include "orvane/core/panel/panel_snapshot.hpp"
#include "orvane/core/path_bar.hpp"

class QHBoxLayout;
class QMenu;

namespace orvane::app {
class Orvane;
}

namespace orvane::app::chrome {

// The width budget of a side's segments: its share of the window (the splitter kept
// within 0.2 to 0.8) less 120 px, at least 80 px.
float path_bar_budget(bool side, float panel_splitter, float window_width);

class PathBar final : public QWidget {
  public:
    PathBar(Orvane& root, bool side, QWidget* parent);

    void sync(const core::panel::PanelSnapshot& panel);

    // The ellipsis's menu, filled when it opens; null while nothing is folded.
    QMenu* hidden_menu() const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void show_segments(std::vector<core::navigate::PathSegment> segments);
    void show_input();
    void add_segment(const core::navigate::PathSegment& segment, bool last);
    bool locked() const;
    void fill_hidden_menu(QMenu* menu, const std::vector<core::navigate::PathSegment>& hidden);

    Orvane& root_;
    bool side_;
    QWidget* row_;
    QHBoxLayout* row_layout_;
    QWidget* edit_;
    QWidget* anchor_;
    std::vector<core::navigate::PathSegment> shown_;
    bool has_segments_ = false;
};

}  // namespace orvane::app::chrome
