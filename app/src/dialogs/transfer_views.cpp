/*
 * Keeps the transfer dialog, the title bar's task widget and its popover in step with the
 * application snapshot. RateSamplerStore::feed updates the samplers and, when what is shown has
 * changed, asks the root view for a pass; TransferViews::sync then opens or closes the dialog and
 * passes snapshot and rates to the widgets. The root view's overlay slot is the shared record of
 * which dialog is up, so each path that opens or closes this dialog updates the slot along with
 * the layer. Opening is queued until after the pass, and its conditions are checked again when it
 * runs.
 */
#include "orvane/app/dialogs/transfer_views.hpp"

#include <QHBoxLayout>
#include <QLayout>
#include <algorithm>

#include "orvane/app/dialogs/tasks_popover.hpp"
#include "orvane/app/poll.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/window.hpp"

namespace orvane::app::dialogs {

namespace cmd = core::app::cmd;

namespace {

constexpr const char* kDialogId = "transfer-dialog";

bool is_transfer_dialog(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<TransferDialog>(*overlay);
}

}  // namespace

// ---- Samplers

void RateSamplerStore::feed(const core::app::AppSnapshot& snapshot, ui::Instant now) {
    util::feed_rate_samplers(samplers_, snapshot, now);
    // Presence is compared first, so the right-hand dereference happens only when both sides hold
    // a transfer.
    const bool same_transfer_shown =
        last_transfer_.has_value() == snapshot.transfer.has_value() &&
        (!last_transfer_ || same_transfer(*last_transfer_, *snapshot.transfer));
    const auto& rows = snapshot.background_tasks;
    // The size test has to come first: this form of std::equal reads as many elements from
    // last_rows_ as there are rows, whatever last_rows_ holds.
    const bool same_rows =
        last_rows_.size() == rows.size() &&
        std::equal(rows.begin(), rows.end(), last_rows_.begin(), same_task_row);
    // Stored before the callback, so anything it triggers already sees this snapshot as the last
    // one. The samplers take in each feed, but an equal snapshot does not call back.
    last_transfer_ = snapshot.transfer;
    last_rows_ = rows;
    if (!(same_transfer_shown && same_rows) && changed_) changed_();
}

// ---- The views

TransferViews::TransferViews(Orvane& root, std::shared_ptr<ui::Clock> clock)
    : root_(root),
      clock_(std::move(clock)),
      store_(std::dynamic_pointer_cast<RateSamplerStore>(root.services().transfer_progress)) {
    top_row_ = new QWidget(&root);
    top_row_->setObjectName(QStringLiteral("top-row"));
    top_row_->setFixedHeight(kTopRowHeight);
    auto* row = new QHBoxLayout(top_row_);
    row->setContentsMargins(8, 7, 10, 7);
    row->addStretch(1);
    tasks_widget_ = new titlebar::tasks::TasksWidget(root, clock_, top_row_);
    row->addWidget(tasks_widget_);
    popover_ = new titlebar::tasks::TasksPopover(root, tasks_widget_);
    // The cast in the initialiser gives null when the progress service is of another type; then
    // there is nothing to subscribe to and samplers() returns an empty map.
    if (store_) {
        // The store is shared and can outlive the root view, so the callback holds a guarded
        // pointer instead of a reference.
        QPointer<Orvane> held(&root);
        store_->on_change([held] {
            if (held) held->request_sync();
        });
    }
}

TransferViews::~TransferViews() {
    // Both call back into the root view, which is still whole now.
    delete host_.data();
    delete popover_.data();
}

const util::RateSamplers& TransferViews::samplers() const {
    // Behind another progress service (a test's) no rate is known.
    static const util::RateSamplers none;
    return store_ ? store_->samplers() : none;
}

// With overlay_duty false the dialog is neither opened nor closed, but an open one, the task
// widget and the popover are still refreshed.
void TransferViews::sync(const core::app::AppSnapshot& snapshot, bool overlay_duty) {
    std::optional<Overlay>& overlay = root_.overlay();
    if (!overlay_duty) {
    } else if (!overlay && snapshot.transfer) {
        // Opened after the pass; the opener checks again when it runs.
        if (!open_pending_) {
            // One opening is posted at a time, however many passes run before the event loop
            // reaches it.
            open_pending_ = true;
            QPointer<Orvane> root(&root_);
            QMetaObject::invokeMethod(
                &root_,
                [this, root] {
                    if (!root) return;
                    // Cleared before the attempt, so if the opener declines, a later pass can post
                    // again.
                    open_pending_ = false;
                    root->open_transfer_dialog();
                },
                Qt::QueuedConnection);
        }
    } else if (is_transfer_dialog(overlay) && !snapshot.transfer) {
        close_layer();
        overlay.reset();
    }

    // Comes after the closing branch, which empties the overlay, so a dialog closed in this pass
    // is not refreshed.
    if (host_ && is_transfer_dialog(overlay)) host_->sync(snapshot.transfer, samplers(), clock_->now());

    const bool popover_open = root_.tasks_popover_open();
    tasks_widget_->sync(snapshot, popover_open);
    if (popover_) {
        // Filled before it is opened, so it does not appear with old rows.
        popover_->sync(snapshot, samplers());
        if (popover_open && !popover_->isVisible())
            popover_->open();
        else if (!popover_open && popover_->isVisible())
            popover_->hide();
    }
}

// Does nothing without a window, with any overlay up, or once the transfer has gone; each may have
// become so while the call was queued.
void TransferViews::open_transfer_dialog() {
    MainWindow* window = root_.window_host();
    std::optional<Overlay>& overlay = root_.overlay();
    if (!window || overlay || !root_.state().snapshot_cached().transfer) return;

    // A fresh host for every opening: apply-to-all and the focus-taken flag start cleared,
    // so the choice for all of one transfer never answers the next one's conflicts.
    host_ = new transfer::TransferDialogHost(root_);
    host_->flags().reset_on_open();
    QPointer<Orvane> root(&root_);
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kDialogId),
        .content = host_,
        // The host's key table handles Enter and Escape; these serve a layer without one.
        .on_ok =
            [root] {
                if (root) root->on_transfer_proceed();
                return false;
            },
        .on_cancel =
            [root] {
                if (root) root->on_transfer_cancel();
                return false;
            },
    });
    // The frame follows the body's height as the phases change.
    if (QWidget* frame = host_->parentWidget(); frame && frame->layout())
        frame->layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Set only once the layer is open. The pass requested next sees it and fills the new host from
    // the snapshot.
    overlay = TransferDialog{};
    root_.request_sync();
}

// Closes the top dialog only if it carries this dialog's id, leaving any other one alone. The
// overlay slot is not touched; callers reset it themselves.
void TransferViews::close_layer() {
    MainWindow* window = root_.window_host();
    if (!window) return;
    DialogLayer& dialogs = window->dialogs();
    if (dialogs.has_dialog() && dialogs.top_id() == QLatin1String(kDialogId)) dialogs.close_top();
}

// Refuses while the snapshot still holds a transfer, since the next sync would open the dialog
// again.
void TransferViews::close_transfer_dialog() {
    std::optional<Overlay>& overlay = root_.overlay();
    if (!is_transfer_dialog(overlay) || root_.state().snapshot_cached().transfer) return;
    close_layer();
    overlay.reset();
    root_.request_sync();
}

// Sends the cancel command first, then takes the dialog down at once instead of waiting for the
// snapshot to lose the transfer.
void TransferViews::cancel_from_dialog() {
    root_.dispatch(cmd::CancelTransfer{});
    std::optional<Overlay>& overlay = root_.overlay();
    if (is_transfer_dialog(overlay)) {
        close_layer();
        overlay.reset();
    }
    root_.request_sync();
}

bool TransferViews::apply_to_all() const {
    return host_ && host_->apply_to_all();
}

}  // namespace orvane::app::dialogs
