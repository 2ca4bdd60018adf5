/*
 * Queues clipboard stores and pty writes under the queue's lock; other kinds are dropped before
 * locking.
 */
#include "orvane/terminal/events.hpp"

namespace orvane::terminal {

void EventProxy::send_event(TerminalCoreEvent event) const {
    using Kind = TerminalCoreEvent::Kind;
    if (event.kind != Kind::ClipboardStore && event.kind != Kind::PtyWrite) return;
    auto events = queue_->lock();
    events->push_back(std::move(event));
}

}  // namespace orvane::terminal
