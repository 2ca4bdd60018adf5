/*
 * Keeps QTimer objects under numeric ids; a one-shot timer that fires leaves the map by the same
 * path as a cancelled one.
 */
#include "orvane/ui/qt_timer_source.hpp"

#include <QTimer>

namespace orvane::ui {

QtTimerSource::QtTimerSource() = default;
QtTimerSource::~QtTimerSource() = default;  // the timers are children of owner_

TimerId QtTimerSource::start_timer(Duration delay, std::function<void()> callback, bool repeating) {
    const TimerId id = next_id_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounding up keeps a timer from firing early: 1.2 ms becomes 2 ms. A negative delay is raised
    // to 0 below.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    timer->setInterval(std::max<std::chrono::milliseconds>(ms, std::chrono::milliseconds(0)));
    QObject::connect(timer, &QTimer::timeout, &owner_,
                     [this, id, repeating, callback = std::move(callback)] {
                         // A one-shot timer is gone before its callback runs, so the callback may
                         // start another.
                         if (!repeating) cancel_timer(id);
                         callback();
                     });
    timers_.emplace(id, timer);
    timer->start();
    return id;
}

void QtTimerSource::cancel_timer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // Deletion is deferred because a one-shot timer cancels itself from within its own timeout
    // signal, where deleting it at once would destroy the sender mid-emission.
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace orvane::ui
