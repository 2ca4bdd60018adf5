#pragma once

// A key cap: one keystroke, or modifiers held alone, drawn as a small rounded box with this
// platform's key names ("Ctrl+Shift+1", "Shift"). Empty, it takes no room. UI thread only.

#include <QWidget>
#include <optional>
#include <string_view>

#include "orvane/ui/keystroke.hpp"

namespace orvane::app::kit {

class KeyCap final : public QWidget {
  public:
    explicit KeyCap(QWidget* parent = nullptr);
    KeyCap(const ui::Keystroke& keystroke, QWidget* parent = nullptr);

    void set_keystroke(std::optional<ui::Keystroke> keystroke);
    // A keystroke text ("cmd-shift-p"); one that does not parse shows nothing.
    void set_keystroke_text(std::string_view text);
    // The modifiers alone ("Ctrl+Shift"); none held shows nothing.
    void set_modifiers(const ui::Modifiers& modifiers);
    // The keystroke shown; none for modifiers alone.
    const std::optional<ui::Keystroke>& keystroke() const { return keystroke_; }
    // What the cap shows; empty without a keystroke.
    QString text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void show_text(QString text);

    std::optional<ui::Keystroke> keystroke_;
    QString text_;
};

}  // namespace orvane::app::kit
