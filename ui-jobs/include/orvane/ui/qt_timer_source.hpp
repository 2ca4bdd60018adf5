#pragma once

// Timers of the Qt event loop behind the TimerSource interface. Callbacks run on the
// thread of the source's event loop (the UI thread); timers end with the source.

#include <QObject>
#include <map>

#include "orvane/ui/clock.hpp"

class QTimer;

namespace orvane::ui {

class QtTimerSource final : public TimerSource {
  public:
    QtTimerSource();
    ~QtTimerSource() override;

    TimerId start_timer(Duration delay, std::function<void()> callback,
                        bool repeating = false) override;
    void cancel_timer(TimerId id) override;

  private:
    QObject owner_;
    TimerId next_id_ = 1;
    std::map<TimerId, QTimer*> timers_;
};

}  // namespace orvane::ui
