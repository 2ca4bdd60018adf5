#pragma once

// The frame log: while ORVANE_FRAME_DEBUG is set (to any value, the empty one included),
// every sync pass of the main window counts as a render and at most one line a second goes
// to standard error with the renders since the last line and a few state flags. Besides,
// the first paint of each panel's rows of a read listing writes a line at once, so that the
// start of the program as a user starts it can be timed from outside.
//
// Threads: any thread may record a render. The counter is atomic; the time of the last line
// sits behind a mutex that a throwing holder poisons ("frame debug log").

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/ui/clock.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::app {

// What one line reports besides the render count.
struct FrameLogValues {
    bool listing_in_progress_left = false;
    bool listing_in_progress_right = false;
    bool bytes_loading_left = false;
    bool bytes_loading_right = false;
    std::uint64_t background_tasks = 0;
    bool modal = false;
    bool update_loading = false;
    bool fps_hud = false;
};

// "[frame-debug] ~N Orvane renders/s | listing_in_progress L=… R=… | …"
std::string frame_log_line(std::uint64_t renders, const FrameLogValues& values);

class FrameLog {
  public:
    explicit FrameLog(std::shared_ptr<ui::Clock> clock);

    // Whether ORVANE_FRAME_DEBUG is set; read afresh on every call.
    static bool enabled();

    // Counts one render; when no line was written in the last whole second, returns the
    // line to write (asking `values` only then) and starts a new count.
    std::optional<std::string> on_render(const std::function<FrameLogValues()>& values);

    // `on_render` when enabled, writing the line to standard error.
    void record(const std::function<FrameLogValues()>& values);

    // The line of the first paint of a panel's rows of a read listing, "[frame-debug] first
    // rows painted L=N" (R= for the right panel, N the rows drawn); none after the first
    // for that side.
    std::optional<std::string> on_first_rows(bool side, std::size_t rows);

    // `on_first_rows` when enabled, writing the line to standard error.
    void record_first_rows(bool side, std::size_t rows);

  private:
    std::shared_ptr<ui::Clock> clock_;
    std::atomic<std::uint64_t> renders_{0};
    vfs_types::PoisonableMutex<std::optional<ui::Instant>> last_line_{"frame debug log"};
    std::atomic<bool> rows_told_[2] = {false, false};
};

// The process's log on the steady clock.
FrameLog& frame_log();

}  // namespace orvane::app
