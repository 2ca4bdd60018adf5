#pragma once

// The transfer views of the root view: the window's 40 px top row with the task widget at
// its right, the task popover, the transfer dialog while a modal transfer exists, and the
// rate samplers they read. The root view owns one and hands it every sync pass; its own
// transfer operations (open and close the dialog, answer a conflict, ...) run here.
//
// UI thread only, like the root view.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/app/dialogs/tasks_popover.hpp"
#include "orvane/app/dialogs/transfer_dialog.hpp"
#include "orvane/app/dialogs/transfer_texts.hpp"
#include "orvane/app/services.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::app {
class Orvane;
}
namespace orvane::app::dialogs {

// The transfer progress service of the poll tick: the rate samplers of the running
// transfers, fed once per tick. It also tells when the transfers look different from the
// last tick: the state's snapshots read the workers live, so a change a worker made between
// two ticks (a conflict that came up, a task that ended) shows in both of the tick's own
// snapshots and would otherwise draw nothing.
class RateSamplerStore final : public TransferProgress {
  public:
    void feed(const core::app::AppSnapshot& snapshot, ui::Instant now) override;
    const util::RateSamplers& samplers() const { return samplers_; }
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

  private:
    util::RateSamplers samplers_;
    std::optional<core::transfer::TransferSnapshot> last_transfer_;
    std::vector<core::transfer::TaskSnapshot> last_rows_;
    std::function<void()> changed_;
};

class TransferViews {
  public:
    static constexpr int kTopRowHeight = 40;

    TransferViews(Orvane& root, std::shared_ptr<ui::Clock> clock);
    ~TransferViews();

    // "top-row", for the root view's column.
    QWidget* top_row() const { return top_row_; }
    titlebar::tasks::TasksWidget* tasks_widget() const { return tasks_widget_; }
    titlebar::tasks::TasksPopover* tasks_popover() const { return popover_.data(); }
    // The dialog's view while it is open.
    transfer::TransferDialogHost* dialog_host() const { return host_.data(); }

    // One sync pass: the transfer dialog's overlay duty unless the agreement gate or the
    // update dialog claims the pass (opened, deferred, when no overlay is open and a modal
    // transfer exists; closed when the overlay is the transfer dialog and the modal
    // transfer is gone), then the dialog, the widget and the popover.
    void sync(const core::app::AppSnapshot& snapshot, bool overlay_duty = true);

    // ---- The root view's transfer operations

    void open_transfer_dialog();
    void close_transfer_dialog();
    // Escape or the Cancel action: cancels, and removes the dialog at once.
    void cancel_from_dialog();
    bool apply_to_all() const;

  private:
    const util::RateSamplers& samplers() const;
    void close_layer();

    Orvane& root_;
    std::shared_ptr<ui::Clock> clock_;
    std::shared_ptr<RateSamplerStore> store_;
    QWidget* top_row_;
    titlebar::tasks::TasksWidget* tasks_widget_;
    QPointer<titlebar::tasks::TasksPopover> popover_;
    QPointer<transfer::TransferDialogHost> host_;
    bool open_pending_ = false;
};

}  // namespace orvane::app::dialogs
