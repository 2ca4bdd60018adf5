/*
 * Calls a tick over and over at a pace that depends on how busy the view is, and judges whether a
 * tick changed anything worth drawing. start() arms a timer, whose expiry runs the tick and arms
 * the next one; the destructor cancels what is still armed. tick_needs_redraw() compares the
 * snapshots taken around a tick and adds what they don't show, such as a quick search that ran
 * out.
 */
#include "orvane/app/poll.hpp"

namespace orvane::app {

PollLoop::PollLoop(std::shared_ptr<ui::TimerSource> timers, std::function<bool()> busy,
                   std::function<void()> tick)
    : timers_(std::move(timers)), busy_(std::move(busy)), tick_(std::move(tick)) {}

PollLoop::~PollLoop() {
    // The timer's callback holds a bare `this`, so it must not outlive the loop. A non-zero id
    // also means timers_ is set, as arm() returns early without it.
    if (timer_ != 0) timers_->cancel_timer(timer_);
}

void PollLoop::start() {
    if (timer_ == 0) arm();
}

void PollLoop::arm() {
    if (!timers_) return;  // a view built without timers never polls
    // Asked again at every arming, so a change of pace takes effect after the current interval. A
    // missing busy_ counts as idle.
    interval_ = busy_ && busy_() ? kBusyInterval : kIdleInterval;
    timer_ = timers_->start_timer(interval_, [this] {
        // The spent id goes first, so the destructor won't cancel it. The next interval begins
        // once the tick has returned.
        timer_ = 0;
        if (tick_) tick_();
        arm();
    });
}

}  // namespace orvane::app

namespace orvane::app {

bool same_transfer(const core::transfer::TransferSnapshot& a,
                   const core::transfer::TransferSnapshot& b) {
    // A null list equals an empty one.
    const auto names = [](const core::transfer::NamesPtr& p) {
        return p ? *p : std::vector<std::string>{};
    };
    // The names come last, and a shared pointer settles them without copying either list.
    return a.total_bytes == b.total_bytes && a.destination_label == b.destination_label &&
           a.current == b.current && a.pending_conflict == b.pending_conflict &&
           a.bytes_done == b.bytes_done && a.files_done == b.files_done &&
           a.files_total == b.files_total && a.scanned == b.scanned &&
           a.multi_item == b.multi_item && a.trash_available == b.trash_available &&
           a.delete_permanent == b.delete_permanent &&
           a.preserve_attributes == b.preserve_attributes &&
           a.preserve_permissions == b.preserve_permissions &&
           a.preserve_timestamps == b.preserve_timestamps &&
           a.preserve_owner == b.preserve_owner && a.dest_can_chmod == b.dest_can_chmod &&
           a.dest_can_set_times == b.dest_can_set_times &&
           a.dest_can_chown == b.dest_can_chown && a.kind == b.kind && a.phase == b.phase &&
           (a.names == b.names || names(a.names) == names(b.names));
}

bool same_task_row(const core::transfer::TaskSnapshot& a, const core::transfer::TaskSnapshot& b) {
    return a.total_bytes == b.total_bytes && a.destination_label == b.destination_label &&
           a.source_label == b.source_label && a.current == b.current &&
           a.pending_conflict == b.pending_conflict && a.id == b.id &&
           a.bytes_done == b.bytes_done && a.files_done == b.files_done &&
           a.files_total == b.files_total && a.scanned == b.scanned && a.queued == b.queued &&
           a.multi_item == b.multi_item && a.kind == b.kind && a.phase == b.phase &&
           a.status == b.status;
}

bool tick_needs_redraw(const core::app::AppSnapshot& before, const core::app::AppSnapshot& after,
                       bool terminal_navigated, bool quick_search_timed_out) {
    using core::transfer::TransferPhase;
    if (terminal_navigated || quick_search_timed_out) return true;
    if (before.transfer.has_value() != after.transfer.has_value()) return true;
    // The check above makes both sides present here.
    if (before.transfer && !same_transfer(*before.transfer, *after.transfer)) return true;
    if (before.background_tasks.size() != after.background_tasks.size()) return true;
    for (std::size_t i = 0; i < after.background_tasks.size(); ++i)
        if (!same_task_row(before.background_tasks[i], after.background_tasks[i])) return true;
    // Running work redraws even when two snapshots are equal.
    if (after.transfer && after.transfer->phase == TransferPhase::Running) return true;
    for (const auto& row : after.background_tasks)
        if (row.phase == TransferPhase::Running) return true;
    return after.left.listing_loading || after.right.listing_loading;
}

}  // namespace orvane::app
