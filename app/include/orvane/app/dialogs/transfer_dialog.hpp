#pragma once

// The transfer dialog's view: a layer of the window's dialog stack (not a window) that
// follows the modal task's snapshot on every sync pass and sends each choice back as a
// command through the root view. The host declares the key context "TransferStart", or
// "TransferResolve" while a name conflict waits, and listens for the dialog's ten actions
// itself, so Enter and Escape never reach the dialog frame's own handling.
//
// UI thread only. The host keeps no transfer state; its two flags start cleared on every
// opening.

#include <QWidget>
#include <optional>

#include "orvane/app/dialogs/transfer_model.hpp"
#include "orvane/app/dialogs/transfer_texts.hpp"
#include "orvane/ui/clock.hpp"

class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace orvane::app {
class Orvane;
}
namespace orvane::app::keymap {
class KbdHint;
}

namespace orvane::app::dialogs::transfer {

class TransferDialogHost final : public QWidget {
  public:
    // The dialog is 480 px wide; the frame's margins take 16 px on each side.
    static constexpr int kDialogWidth = 480;
    static constexpr int kContentWidth = kDialogWidth - 32;

    TransferDialogHost(Orvane& root, QWidget* parent = nullptr);
    ~TransferDialogHost() override;

    HostFlags& flags() { return flags_; }
    bool apply_to_all() const { return flags_.apply_to_all; }
    void set_apply_to_all(bool on);

    // Pushes the modal transfer into the widgets, texts in the current language; with
    // none, schedules the dialog's close.
    void sync(const std::optional<TransferSnapshot>& snapshot, const util::RateSamplers& samplers,
              ui::Instant now);

  private:
    struct HintedButton {
        QWidget* box = nullptr;
        QPushButton* button = nullptr;
        keymap::KbdHint* hint = nullptr;
    };
    HintedButton make_button(const char* id, ui::ActionId action, std::string_view context);
    void build();
    void listen();
    void sync_texts();
    void sync_metrics(const std::optional<TransferMetrics>& metrics);
    void refresh_hints();
    void rebuild_preserve_menu();
    void resync();

    Orvane& root_;
    HostFlags flags_;
    std::optional<TransferSnapshot> shown_;
    bool delete_permanent_enabled_ = false;

    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* metrics_ = nullptr;
    QLabel* metric_cells_[2][5] = {};
    QWidget* delete_row_ = nullptr;
    QCheckBox* delete_permanent_ = nullptr;
    keymap::KbdHint* delete_permanent_hint_ = nullptr;
    QWidget* preserve_row_ = nullptr;
    QCheckBox* preserve_ = nullptr;
    keymap::KbdHint* preserve_hint_ = nullptr;
    QPushButton* preserve_details_ = nullptr;
    QLabel* preserve_summary_ = nullptr;
    QMenu* preserve_menu_ = nullptr;
    HintedButton cancel_, abort_, skip_, replace_, rename_, proceed_;
    QWidget* background_box_ = nullptr;
    QToolButton* background_ = nullptr;
    keymap::KbdHint* background_hint_ = nullptr;
    QMenu* background_menu_ = nullptr;
    QWidget* apply_row_ = nullptr;
    QCheckBox* apply_to_all_ = nullptr;
    keymap::KbdHint* apply_to_all_hint_ = nullptr;
};

}  // namespace orvane::app::dialogs::transfer
