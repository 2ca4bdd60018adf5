#pragma once

// Chord capture: what a captured keystroke is as a chord, how the list of up to three
// chords changes, what the conflict lines say and what a confirmation stores; and the
// capture dialog's content. The functions are plain values; the view is UI thread only.

#include <QWidget>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/ui/keystroke.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

namespace orvane::app::keymap {

// A capture holds at most this many chords.
inline constexpr std::size_t kMaxChords = 3;

// ---- Chords

// The observed modifiers (fn, ctrl, alt, cmd, shift, in this order) and the key name with
// its ASCII letters lower-cased, joined by "-"; empty when the key name is empty or names a
// modifier key ("shift", "cmd", "option", …).
std::string keystroke_text(const ui::Modifiers& modifiers, std::string_view key);
// `keystroke_text` spelt as the key table and keymap.json spell it (modifiers in the
// order fn, ctrl, cmd, shift, alt), so that one chord has one text everywhere; a text the
// notation cannot parse stays as it is.
std::string chord_text(const ui::Modifiers& modifiers, std::string_view key);

// A chord already in the list goes (the others keep their order); another one is
// appended, or replaces the last one when the list is full. An empty text changes nothing.
void toggle_chord(std::vector<std::string>& chords, const std::string& text);

// ---- Conflicts and confirmation

struct ConflictLine {
    std::string chord;
    std::string message;  // "already used for Copy, Move"
    friend bool operator==(const ConflictLine&, const ConflictLine&) = default;
};
// One line per conflict: the actions' labels in the row's context, joined with ", ".
std::vector<ConflictLine> conflict_text(std::span<const core::KeyConflict> conflicts,
                                        const core::KeymapBinding& row);

struct ConfirmedKeymap {
    std::vector<core::KeymapBinding> rows;  // the rows with the captured row's new chords
    core::KeymapFile delta;                 // what keymap.json stores for them
};
// Replaces the row's chords (the first three) and computes the delta of every row against
// the built-in key map, so that other rows' earlier edits stay stored.
ConfirmedKeymap confirmed_keymap(std::span<const core::KeymapBinding> rows, std::size_t row,
                                 std::span<const std::string> chords);

// The recording mark's opacity at cycle fraction t: 0.5 at 0, 1.0 at one half.
double rec_pulse_opacity(double t);
// One cycle of the recording mark.
inline constexpr int kRecPulseMs = 1400;

// ---- The dialog's content

// A box drawn with the theme's border and corner radius.
class BorderedBox : public QWidget {
  public:
    explicit BorderedBox(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// "keymap-capture": the capture field with the chords (each with "keymap-chord-remove-<k>")
// or the hint, the held modifiers, the pulsing "keymap-rec-pulse" mark, one line per
// conflict, and the buttons "keymap-reset", "keymap-cancel" and "keymap-confirm". It shows
// what `show` hands it and reports the buttons; the key-map window owns the capture.
class CaptureView final : public QWidget {
  public:
    explicit CaptureView(QWidget* parent = nullptr);
    ~CaptureView() override;

    struct Shown {
        QString title;
        std::vector<std::string> chords;
        ui::Modifiers modifiers;
        std::vector<ConflictLine> conflicts;
    };
    void show_capture(const Shown& shown);

    std::function<void(std::size_t)> on_remove;
    std::function<void()> on_reset;
    std::function<void()> on_cancel;
    std::function<void()> on_confirm;

    QWidget* field() const { return field_; }
    QVariantAnimation* pulse() const { return pulse_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();

    QLabel* title_;
    QWidget* field_;
    QVBoxLayout* chord_column_;
    QLabel* hint_;
    QWidget* conflicts_box_;
    QVBoxLayout* conflict_column_;
    QLabel* rec_text_;
    QVariantAnimation* pulse_;
    QPushButton* reset_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace orvane::app::keymap
