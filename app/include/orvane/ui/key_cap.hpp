#pragma once

// A key cap: one keystroke drawn as a small rounded box with this platform's key names
// ("Ctrl+Shift+1"). Empty, it takes no room. UI thread only.

#include <QWidget>
#include <optional>

#include "orvane/ui/keystroke.hpp"

namespace orvane::ui {

class KeyCap final : public QWidget {
  public:
    explicit KeyCap(QWidget* parent = nullptr);
    KeyCap(const Keystroke& keystroke, QWidget* parent = nullptr);

    void set_keystroke(std::optional<Keystroke> keystroke);
    const std::optional<Keystroke>& keystroke() const { return keystroke_; }
    // What the cap shows; empty without a keystroke.
    QString text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    std::optional<Keystroke> keystroke_;
    QString text_;
};

}  // namespace orvane::ui
