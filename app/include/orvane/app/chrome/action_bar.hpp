#pragma once

// The F-key action bar along the window's bottom edge: one cell per function key ("f1" to
// "f8") with its label and the key cap of the keystroke that now triggers it. The cells are
// equally wide while every label fits so; a longer label (Russian ones) widens its cell as
// far as the others leave room, so that no word is cut while the bar can hold them all.
// A click on an enabled cell does what the key does; a disabled cell is dimmed and takes
// no clicks. The labels come from the snapshot (the state fills them once, at start), the
// caps from keymap.json as last saved, the enablement from the navigation.
//
// UI thread only.

#include <QFrame>
#include <QLabel>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/app/snapshot.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::app::kit {
class KeyCap;
}
namespace orvane::app {
class Orvane;
}

namespace orvane::app::chrome {

// ---- Key caps

// The key-map row whose keystroke a cell shows: key 1 is `orvane::ActionF1` in "Orvane",
// keys 2 to 8 `orvane::ActionF<n>` in "FileList"; none outside 1 to 8.
struct KeyHintSource {
    std::string_view context;
    std::string action;
};
std::optional<KeyHintSource> key_hint_source(std::uint8_t key);

// The first keystroke of a (context, action) row, none when the row has none.
using KeystrokeLookup =
    std::function<std::optional<std::string>(std::string_view context, std::string_view action)>;

// The keystroke a cell shows: the looked-up one when it parses; otherwise (no row, no
// keystroke, a text that does not parse, a key outside 1 to 8) "f" and the key number.
// None only when even that does not parse.
std::optional<ui::Keystroke> action_bar_keystroke(std::uint8_t key, const KeystrokeLookup& lookup);

// ---- Cell widths

// The widths of cells that share `available` pixels, each wanting at least `needed[i]`:
// equal shares while every cell's need fits one; else the cells that need more get what
// they need and the rest share what is left equally; when even the needs do not fit, the
// space is shared in proportion to them. The widths add up to `available` (none below 0).
std::vector<int> fit_cell_widths(int available, const std::vector<int>& needed);

// ---- The views

// A label that shows as much of its text as fits, ending in "…".
class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent);
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();
    QString full_;
};

class ActionBarCell final : public QFrame {
  public:
    ActionBarCell(std::uint8_t key, bool first, bool last, std::function<void(std::uint8_t)> click,
                  QWidget* parent);

    void show_item(const QString& label, std::optional<ui::Keystroke> keystroke, bool enabled);
    // The width at which the whole label and the key cap show.
    int needed_width() const;

    std::uint8_t key() const { return key_; }
    ElidedLabel* label() const { return label_; }
    kit::KeyCap* cap() const { return cap_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::uint8_t key_;
    std::function<void(std::uint8_t)> click_;
    ElidedLabel* label_;
    kit::KeyCap* cap_;
    bool pressed_ = false;
};

class ActionBar final : public QWidget {
  public:
    ActionBar(Orvane& root, QWidget* parent);

    void sync(const core::app::AppSnapshot& snapshot);

    const std::vector<ActionBarCell*>& cells() const { return cells_; }

    // As high as a cell and its bottom margin; any width, the cells fit themselves to it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild(const std::vector<core::app::ActionBarItem>& items);
    void place_cells();

    Orvane& root_;
    std::vector<ActionBarCell*> cells_;
    std::vector<core::app::ActionBarItem> items_;
};

}  // namespace orvane::app::chrome
