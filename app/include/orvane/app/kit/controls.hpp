#pragma once

// Small controls of the component kit, shared by the secondary windows: a switch, a
// section that opens and closes under its header, a badge, a line input that reports the
// loss of its focus and a drop-down list. They keep only what Qt needs to draw; callers
// read their values from the model at each refresh. UI thread only.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace orvane::app::kit {

// A sliding on/off switch. `on_toggled` runs with the new state when the user operates it;
// `set_on` never calls it.
class Switch final : public QAbstractButton {
  public:
    explicit Switch(const QString& id, QWidget* parent = nullptr);

    void set_on(bool on);
    bool is_on() const { return isChecked(); }
    std::function<void(bool)> on_toggled;

    QSize sizeHint() const override { return {36, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A header that is always shown and a body shown while open. A left press on the header
// runs `on_header_pressed`; a child of the header that accepts the press keeps it.
class Collapsible final : public QWidget {
  public:
    explicit Collapsible(const QString& id, QWidget* parent = nullptr);

    QWidget* header() const { return header_; }
    QWidget* body() const { return body_; }
    void set_open(bool open);
    bool is_open() const { return open_; }
    std::function<void()> on_header_pressed;

  protected:
    // A press on the frame around the header counts as one on the header.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    class Header;
    QWidget* header_;
    QWidget* body_;
    bool open_ = false;
};

// Swallows left presses, so that a press on what it holds never reaches the widgets
// under it (a switch on a collapsible's header).
class PressStop final : public QWidget {
  public:
    explicit PressStop(QWidget* parent = nullptr) : QWidget(parent) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Takes the widget out of its window at once and deletes it on a later turn, so that a
// button may remove itself (or its row) from its own click.
void discard(QWidget* widget);

// A short text on a rounded background.
class Badge final : public QLabel {
  public:
    Badge(const QString& text, QColor background, QColor foreground, QWidget* parent = nullptr);
};

// A single-line input; `on_blurred` runs whenever it loses the keyboard focus.
class LineInput final : public QLineEdit {
  public:
    explicit LineInput(QWidget* parent = nullptr);
    std::function<void()> on_blurred;

  protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// A drop-down list in the theme's colours: the application's style sheet draws its box
// and its list, and it paints its own chevron, which a style sheet cannot tint.
class DropDown final : public QComboBox {
  public:
    explicit DropDown(const QString& id, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::app::kit
