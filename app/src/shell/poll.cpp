#include "orvane/app/poll.hpp"

namespace orvane::app {

PollLoop::PollLoop(std::shared_ptr<ui::TimerSource> timers, std::function<bool()> busy,
                   std::function<void()> tick)
    : timers_(std::move(timers)), busy_(std::move(busy)), tick_(std::move(tick)) {}

PollLoop::~PollLoop() {
    if (timer_ != 0) timers_->cancel_timer(timer_);
}

void PollLoop::start() {
    if (timer_ == 0) arm();
}

void PollLoop::arm() {
    interval_ = busy_ && busy_() ? kBusyInterval : kIdleInterval;
    timer_ = timers_->start_timer(interval_, [this] {
        timer_ = 0;
        if (tick_) tick_();
        arm();
    });
}

}  // namespace orvane::app
