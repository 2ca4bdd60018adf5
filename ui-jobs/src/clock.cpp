#include "orvane/ui/clock.hpp"

#include <algorithm>

namespace orvane::ui {

namespace {

class SteadyClock final : public Clock {
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

TimerId ManualTime::start_timer(Duration delay, std::function<void()> callback, bool repeating) {
    // A repeating timer of no period would fire forever within one advance.
    const Duration period = std::max(delay, repeating ? Duration(1) : Duration(0));
    const TimerId id = next_id_++;
    timers_.emplace(id, Timer{now_ + period, period, repeating, std::move(callback)});
    return id;
}

void ManualTime::cancel_timer(TimerId id) {
    timers_.erase(id);
}

void ManualTime::advance(Duration by) {
    const Instant end = now_ + by;
    for (;;) {
        // The earliest due timer; ids break ties, so the one started first runs first.
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= end &&
                (next == timers_.end() || it->second.due < next->second.due))
                next = it;
        if (next == timers_.end()) break;
        now_ = next->second.due;
        std::function<void()> callback = next->second.callback;
        if (next->second.repeating)
            next->second.due += next->second.period;
        else
            timers_.erase(next);
        callback();
    }
    now_ = end;
}

}  // namespace orvane::ui
