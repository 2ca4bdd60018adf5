#pragma once

// The tab strip of one side: the tabs in snapshot order in a row that scrolls horizontally
// only ("tabs-inner-<side>"), each with its title and close box, and the "+" button
// ("new-tab-<side>") at the right end. The active tab is brought into view once per id.
//
// UI thread only.

#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/app/root_view.hpp"

class QScrollArea;
class QToolButton;
class QHBoxLayout;

namespace orvane::app::panel {

class TabStrip final : public QWidget {
  public:
    TabStrip(Orvane& root, bool side, QWidget* parent);

    void set_tabs(const std::vector<core::app::TabRow>& tabs, std::size_t active);
    // Called for every widget the strip makes, so that presses can be watched.
    std::function<void(QWidget*)> on_widget;

  private:
    class Tab;
    void rebuild();

    Orvane& root_;
    bool side_;
    QScrollArea* scroll_ = nullptr;
    QWidget* inner_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    QToolButton* new_tab_ = nullptr;
    std::vector<core::app::TabRow> tabs_;
    std::size_t active_ = 0;
    std::optional<std::uint64_t> shown_id_;
    bool built_ = false;
};

}  // namespace orvane::app::panel
