#pragma once

// The 32 px row under the title bar with "bookmarks", "connect" and "hidden-files", in the
// theme's tab-bar colour. "hidden-files" is drawn selected while hidden entries show, and
// "bookmarks" while the bookmarks popover is open. Rebuilt from every sync pass; each click
// calls one root-view operation.
//
// UI thread only.

#include <QWidget>

#include "orvane/app/chrome/icon_button.hpp"
#include "orvane/core/app/snapshot.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::chrome {

// Whether the bookmarks popover counts as open for its button: it is the overlay, or it
// is remembered under a confirmation.
bool bookmarks_open(Orvane& root);

// The button's click: closes the popover when it counts as open, otherwise opens it.
void toggle_bookmarks(Orvane& root);

class PanelButtons final : public QWidget {
  public:
    static constexpr int kHeight = 32;

    PanelButtons(Orvane& root, QWidget* parent);

    void sync(const core::app::AppSnapshot& snapshot, bool bookmarks_open);

  private:
    Orvane& root_;
    IconButton* bookmarks_;
    IconButton* connect_;
    IconButton* hidden_files_;
};

}  // namespace orvane::app::chrome
