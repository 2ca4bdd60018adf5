/*
 * Writes frame diagnostics to stderr when an environment variable is set: a render count at most
 * once a second, and one line per side for its first painted rows. The record functions check the
 * switch and print, while the on_ functions decide whether a line is due and build it.
 */
#include "orvane/app/frame_log.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::app {

std::string frame_log_line(std::uint64_t renders, const FrameLogValues& v) {
    return fmt::format(
        "[frame-debug] ~{} Orvane renders/s | listing_in_progress L={} R={} | bytes_loading L={} "
        "R={} | bg_tasks={} modal={} update_loading={} fps_hud={}\n",
        renders, v.listing_in_progress_left, v.listing_in_progress_right, v.bytes_loading_left,
        v.bytes_loading_right, v.background_tasks, v.modal, v.update_loading, v.fps_hud);
}

FrameLog::FrameLog(std::shared_ptr<ui::Clock> clock) : clock_(std::move(clock)) {}

bool FrameLog::enabled() {
    // Only presence counts: an empty value also enables the log.
    return std::getenv("ORVANE_FRAME_DEBUG") != nullptr;
}

std::optional<std::string> FrameLog::on_render(const std::function<FrameLogValues()>& values) {
    renders_.fetch_add(1, std::memory_order_relaxed);
    auto last = last_line_.lock();
    const ui::Instant now = clock_->now();
    // The first render reports at once. With renders at 0, 0.4, 0.8 and 1.2 s, the first line says
    // 1 and the next says 3; after a longer pause the count covers the whole gap.
    if (*last && now - **last < std::chrono::seconds(1)) return std::nullopt;
    const std::uint64_t renders = renders_.exchange(0, std::memory_order_relaxed);
    *last = now;
    // values runs only when a line is due, so skipped renders do not pay for it.
    return frame_log_line(renders, values());
}

void FrameLog::record(const std::function<FrameLogValues()>& values) {
    if (!enabled()) return;
    if (auto line = on_render(values)) {
        std::fputs(line->c_str(), stderr);
        std::fflush(stderr);
    }
}

std::optional<std::string> FrameLog::on_first_rows(bool side, std::size_t rows) {
    // exchange returns the old flag, so one caller per side gets the line, even with zero rows.
    if (rows_told_[side].exchange(true, std::memory_order_relaxed)) return std::nullopt;
    return fmt::format("[frame-debug] first rows painted {}={}\n", side ? 'R' : 'L', rows);
}

void FrameLog::record_first_rows(bool side, std::size_t rows) {
    // Asked at every paint of a list: the flag is read before the environment.
    if (rows_told_[side].load(std::memory_order_relaxed) || !enabled()) return;
    if (auto line = on_first_rows(side, rows)) {
        std::fputs(line->c_str(), stderr);
        std::fflush(stderr);
    }
}

FrameLog& frame_log() {
    static FrameLog log(ui::steady_clock());
    return log;
}

}  // namespace orvane::app
