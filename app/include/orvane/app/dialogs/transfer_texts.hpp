#pragma once

// The short texts of a transfer's counters that the transfer dialog and the task popover
// show: rates, clock texts, the remaining time and percentages, and the rate samplers they
// come from. A sampler holds the (instant, bytes done) observations of the last 3 seconds
// of one running transfer; the root view keeps one per transfer in a map keyed by an
// optional task id (none: the modal transfer) and feeds the map on every poll tick.
//
// UI thread only; plain values otherwise, with instants from the injectable clock.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "orvane/core/app/snapshot.hpp"
#include "orvane/core/transfer/task_snapshot.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::app::util {

// ---- Texts

// "{:.1} MB/s" from 1048576 bytes per second on, "{:.1} KB/s" from 1024 on, else
// "{:.0} B/s".
std::string format_rate(double bytes_per_second);
// "HH:MM:SS" of a whole number of seconds; the hours are not capped ("100:00:00").
std::string clock_text(std::uint64_t seconds);
// "ETA HH:MM:SS"; "ETA —" when the time is not known.
std::string format_remaining(bool known, std::uint64_t seconds);

// ---- The rate of one transfer

class TransferRateSampler {
  public:
    static constexpr ui::Duration kWindow = std::chrono::seconds(3);

    struct Sample {
        ui::Instant at;
        std::uint64_t bytes = 0;
    };

    // One observation. Outside the running phase the sampler empties and forgets its
    // start. Entering the running phase, or a byte count that fell back by more than
    // 1024 bytes, restarts it from this instant. Samples older than the window go; the one
    // just added always stays.
    void record(core::transfer::TransferPhase phase, std::uint64_t bytes_done, ui::Instant now);

    // Bytes per second between the oldest and the newest sample; none with fewer than two
    // samples, a span under one whole second, or no growth.
    std::optional<double> rate() const;

    // When the transfer was first seen running, or last restarted.
    std::optional<ui::Instant> start() const { return start_; }
    const std::deque<Sample>& samples() const { return samples_; }

  private:
    static constexpr std::uint8_t kNoPhase = 255;

    std::deque<Sample> samples_;
    std::optional<ui::Instant> start_;
    std::uint8_t last_phase_ = kNoPhase;
};

// The samplers of the root view: none is the modal transfer, an id that task of the list.
using RateSamplers = std::map<std::optional<std::uint64_t>, TransferRateSampler>;

// One poll tick's upkeep: the modal transfer and every task row that runs record their
// bytes done at `now` (a sampler is made when missing); every other sampler is dropped.
void feed_rate_samplers(RateSamplers& samplers, const core::app::AppSnapshot& snapshot,
                        ui::Instant now);

}  // namespace orvane::app::util

namespace orvane::app::dialogs::transfer {

// The texts of the modal transfer's metrics block.
struct TransferMetrics {
    std::string bytes_done;
    std::string files_done;
    std::string rate;
    std::string percent;
    std::string elapsed;
    std::string remaining;
    std::optional<std::string> total_bytes;  // none: the dialog shows "—"
    std::optional<std::string> files_total;
    friend bool operator==(const TransferMetrics&, const TransferMetrics&) = default;
};

// The whole percent shown in the metrics: bytes done of the known, non-zero total, else
// files done of a non-zero files total, rounded down and capped at 100; none otherwise.
std::optional<std::uint64_t> transfer_percent_value(const core::transfer::TransferSnapshot& snap);

// The metrics of a running modal transfer (phase 2), with the sampler under the key
// without a task id; none in every other phase.
std::optional<TransferMetrics> transfer_metrics(const util::RateSamplers& samplers,
                                                const core::transfer::TransferSnapshot& snapshot,
                                                ui::Instant now);

}  // namespace orvane::app::dialogs::transfer

namespace orvane::app::titlebar::tasks {

// The texts of a task row that runs or is paused. A paused row has `paused` and neither a
// rate nor a time left: what it measured before the pause no longer holds.
struct TaskRowMetrics {
    std::string bytes_progress;
    std::string rate;
    std::string remaining;
    std::string paused;
    friend bool operator==(const TaskRowMetrics&, const TaskRowMetrics&) = default;
};

// The metrics of a task row that runs (phase 2), with the sampler of its task id; of a
// paused row, its bytes when it had started copying (phase 2 or 3) and the paused text;
// none in every other case.
std::optional<TaskRowMetrics> task_row_metrics(const util::RateSamplers& samplers,
                                               const core::transfer::TaskSnapshot& row);

}  // namespace orvane::app::titlebar::tasks
