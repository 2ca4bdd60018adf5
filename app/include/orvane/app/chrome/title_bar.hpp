#pragma once

// The title bar of the main window, in the root view's 40 px top row ahead of the task
// widget: the history buttons "nav-back" and "nav-forward" of the active panel, the name
// "Orvane" centred in the free room, then "terminal-button", the place of the feedback
// button and "settings-button". It keeps no state of its own: every sync pass pushes the
// snapshot in (enablement and tooltips), and every click calls one root-view operation.
//
// UI thread only.

#include <QWidget>
#include <functional>

#include "orvane/app/chrome/icon_button.hpp"
#include "orvane/core/app/snapshot.hpp"

class QHBoxLayout;
class QLabel;

namespace orvane::app {
class Orvane;
}

namespace orvane::app::chrome {

// A history button. A quick double click steps once: Qt turns the double-click press into
// a second click, and a click whose press was that one applies nothing. Keyboard
// activation has no press and goes ahead.
class HistoryButton final : public IconButton {
  public:
    // `step` runs for every click but the second of a double click.
    HistoryButton(QWidget* parent, bool back, std::function<void()> step);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> step_;
    bool double_press_ = false;
};

class TitleBar final : public QWidget {
  public:
    // Takes its place in the top row, before the task widget at the row's right end.
    TitleBar(Orvane& root, QWidget* top_row);

    void sync(const core::app::AppSnapshot& snapshot);

    // The feedback button's place, between the terminal and settings buttons.
    void set_feedback_button(QWidget* button);

  private:
    Orvane& root_;
    QHBoxLayout* row_;
    HistoryButton* back_;
    HistoryButton* forward_;
    QLabel* title_;
    IconButton* terminal_;
    IconButton* settings_;
};

}  // namespace orvane::app::chrome
