#pragma once

// The icon buttons of the window chrome: a QToolButton whose objectName is its element id,
// drawing an embedded SVG tinted by the theme (muted while disabled), with a tooltip that
// names its action in a key context. UI thread only.

#include <QToolButton>
#include <string_view>

namespace orvane::app::chrome {

// Where a button's tooltip comes from: the label of an action in a key context.
struct TooltipSource {
    std::string_view context;
    std::string_view action;
};

class IconButton : public QToolButton {
  public:
    static constexpr int kSize = 26;
    static constexpr int kIconSize = 16;

    IconButton(QWidget* parent, std::string_view id, std::string_view icon, TooltipSource tooltip);

    // The tooltip in the current language; set on every sync pass, so that a language
    // switch shows on the next one.
    void refresh_tooltip();
    TooltipSource tooltip_source() const { return tooltip_; }

  private:
    TooltipSource tooltip_;
};

}  // namespace orvane::app::chrome
