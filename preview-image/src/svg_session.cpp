// The renderer kept for a preview session (decode.hpp), and what drawings take of it.

#include <utility>

#include "orvane/preview_image/decode.hpp"
#include "svg_draw.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::decode {

SvgSession::SvgSession() : SvgSession([] { return SvgRenderer::start(); }) {}

SvgSession::SvgSession(RendererStart start, std::chrono::milliseconds idle)
    : start_(std::move(start)), idle_(idle) {}

// The idle thread ends first (it is the last member), then the kept renderer.
SvgSession::~SvgSession() = default;

pid_t SvgSession::renderer() const {
    const std::lock_guard lock(mutex_);
    return kept_ ? kept_->pid() : -1;
}

void SvgSession::end_when_idle(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        watching_ = true;
        if (!wake_.wait(lock, stop, [this] { return kept_ != nullptr; })) return;
        watching_ = false;
        // Each renderer kept again moves the end; one taken for a drawing stops it.
        const auto until = kept_since_ + idle_;
        if (wake_.wait_until(lock, stop, until,
                             [&] { return !kept_ || kept_since_ + idle_ != until; }))
            continue;
        if (stop.stop_requested()) return;
        std::unique_ptr<SvgRenderer> ending = std::move(kept_);
        lock.unlock();
        ending.reset();
        lock.lock();
    }
}

std::unique_ptr<SvgRenderer> SvgSessionAccess::take(SvgSession& session) {
    std::unique_ptr<SvgRenderer> renderer;
    {
        const std::lock_guard lock(session.mutex_);
        renderer = std::move(session.kept_);
    }
    // One that ended while it waited (killed from outside, say) is not handed a drawing.
    if (renderer && !renderer->waiting()) renderer.reset();
    return renderer;
}

std::expected<std::unique_ptr<SvgRenderer>, std::string> SvgSessionAccess::start(
    SvgSession& session) {
    return session.start_();
}

void SvgSessionAccess::give_back(SvgSession& session, std::unique_ptr<SvgRenderer> renderer) {
    if (!renderer || !renderer->reusable()) return;
    {
        const std::lock_guard lock(session.mutex_);
        if (!session.kept_) {
            session.kept_ = std::move(renderer);
            session.kept_since_ = std::chrono::steady_clock::now();
            if (!session.idle_thread_.joinable())
                session.idle_thread_ =
                    std::jthread([&session](std::stop_token stop) { session.end_when_idle(stop); });
            else if (session.watching_)
                session.wake_.notify_one();
            return;
        }
    }
    // Another drawing's renderer came back first: this one ends here, outside the lock.
}

}  // namespace orvane::preview_image::decode
