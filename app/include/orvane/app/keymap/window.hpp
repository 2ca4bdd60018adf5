#pragma once

// The key-map window's content, `KeymapWindow`: the action filter, the key filter and
// "keymap-reset-all" over the table "keymap", one row per row of the built-in key map with
// the action, its effective chords as key caps ("—" for none) and its key context. A click
// on a row opens the chord capture in the window's dialog layer. A confirmed capture and
// the reset of all rows save keymap.json at once and install the bindings again, so the
// main window obeys them and its key hints show them.
//
// Rows are loaded once (and after each change made here); their index names them
// everywhere ("keymap-row-<i>") and filtering never renumbers them. The window watches its
// keystrokes through the key system: while a capture is open it takes every keystroke
// except plain Enter and Escape (the dialog's ok and cancel), and while the key filter has
// the focus it records them there.
//
// UI thread only; keymap.json is read and written on it.

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/ui/keystroke.hpp"

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app {
class Orvane;
class MainWindow;
namespace kit {
class LineInput;
}
}  // namespace orvane::app

namespace orvane::app::keymap {

class ActionCell;
class CaptureView;
class KeyFilterField;

struct ChordCapture {
    std::vector<std::string> chords;  // at most three
    std::size_t row = 0;
    ui::Modifiers modifiers;  // held while the chord is being built
};

class KeymapWindow final : public QWidget {
  public:
    KeymapWindow(Orvane& root, MainWindow& window);
    ~KeymapWindow() override;

    // The effective key map of keymap.json as rows: one per built-in row, in table order.
    static std::vector<core::KeymapBinding> load_rows();

    // ---- What it shows

    const std::vector<core::KeymapBinding>& rows() const { return rows_; }
    const std::optional<std::string>& key_filter() const { return key_filter_; }
    const ui::Modifiers& key_filter_modifiers() const { return key_filter_modifiers_; }
    const std::optional<ChordCapture>& capture() const { return capture_; }
    // The conflicts of the open capture's chords in its row's context.
    std::vector<core::KeyConflict> conflicts() const;

    // ---- Operations

    // Opens the capture of the row; nothing while one is open.
    void begin_capture(std::size_t row);
    // The window's keystroke observer; true when the keystroke was taken.
    bool on_keystroke(const QKeyEvent& event);
    void remove_chord(std::size_t index);
    void reset_capture_to_defaults();
    void cancel_capture();
    // Saves and installs the chords; false (nothing changes) while there is a conflict or
    // when the save fails ("failed to save keymap: " on standard error).
    bool confirm_capture();
    void clear_key_filter();
    // Saves an empty key map and installs the defaults; a failed save changes nothing
    // ("failed to reset keymap: " on standard error).
    void reset_all();

    // Pushes the state into the widgets.
    void render();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    class Row;
    void build();
    void retranslate();
    void install(const core::KeymapFile& file);
    void set_held_modifiers(const ui::Modifiers& modifiers);
    bool key_filter_has_focus() const;
    void close_capture_dialog();
    void show_row_keys(std::size_t index);

    QPointer<Orvane> root_;
    MainWindow* window_;
    ui::KeySystem* keys_;

    std::vector<core::KeymapBinding> rows_;
    std::optional<std::string> key_filter_;
    ui::Modifiers key_filter_modifiers_;
    std::optional<ChordCapture> capture_;

    kit::LineInput* action_filter_ = nullptr;
    KeyFilterField* key_filter_field_ = nullptr;
    QPushButton* reset_all_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<QLabel*> headers_;
    std::vector<Row*> row_widgets_;
    // The chords each row's keys cell shows, to rebuild only what changed.
    std::vector<std::vector<std::string>> shown_chords_;
    QPointer<CaptureView> capture_view_;
};

// The window's content for the root view's key-map window.
QWidget* make_keymap_window(Orvane& root, MainWindow& window);

}  // namespace orvane::app::keymap
