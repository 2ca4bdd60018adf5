/*
 * Turns transfer and task snapshots into the figures shown for them: rate, elapsed and remaining
 * time, percentage and byte counts. feed_rate_samplers records byte counts per transfer in a map
 * keyed by task id, with an empty key for the dialog's own transfer. transfer_metrics and
 * task_row_metrics later look up the sampler in that map, take its rate and derive the remaining
 * time from it. The map has to be fed before the metrics are read; without enough samples the rate
 * and the remaining time come out as the "unknown" text.
 */
#include "orvane/app/dialogs/transfer_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/app/panel/cells.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::util {

namespace messages = i18n::messages;
using core::transfer::TransferPhase;

// The unit is chosen before rounding: 1536 gives "1.5 KB/s", while 1048575 is still below the MB
// limit and gives "1024.0 KB/s".
std::string format_rate(double bytes_per_second) {
    if (bytes_per_second >= 1048576.0) return fmt::format("{:.1f} MB/s", bytes_per_second / 1048576.0);
    if (bytes_per_second >= 1024.0) return fmt::format("{:.1f} KB/s", bytes_per_second / 1024.0);
    return fmt::format("{:.0f} B/s", bytes_per_second);
}

// Hours are not wrapped into days and may take more than two digits: 3725 gives 01:02:05 and
// 360000 gives 100:00:00.
std::string clock_text(std::uint64_t seconds) {
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string format_remaining(bool known, std::uint64_t seconds) {
    return messages::transfer_remaining_eta(known ? clock_text(seconds)
                                                  : messages::transfer_metric_unknown());
}

// Keeps a sliding window of byte counts for one run. Any phase other than Running wipes the
// samples and the start time, so the next Running call begins a new measure. Calls need
// non-decreasing times, since the trimming below assumes that the front sample is the oldest.
void TransferRateSampler::record(TransferPhase phase, std::uint64_t bytes_done, ui::Instant now) {
    constexpr auto running = static_cast<std::uint8_t>(TransferPhase::Running);
    if (phase != TransferPhase::Running) {
        samples_.clear();
        start_.reset();
        last_phase_ = kNoPhase;
        return;
    }
    if (last_phase_ == running) {
        // A count that went back (a restarted file) restarts the measure; small steps back
        // are noise.
        if (!samples_.empty() && bytes_done + 1024 < samples_.back().bytes) {
            // The start time moves too, so the elapsed time restarts with the rate. After a count
            // of 5000, a count of 4000 is kept as noise (5024 is not below 5000), but 3900 lands
            // here (4924 is).
            samples_.clear();
            start_ = now;
        }
    } else {
        samples_.clear();
        start_ = now;
    }
    last_phase_ = running;
    // Added before trimming, and the trim stops at one sample, so the newest count survives even
    // after a gap longer than the window.
    samples_.push_back({now, bytes_done});
    while (samples_.size() > 1 && now - samples_.front().at > kWindow) samples_.pop_front();
}

// Average over the window, from its oldest to its newest sample: 1000 bytes at 0 s and 5000 at 2 s
// give 2000 bytes per second. A returned rate is above zero, which remaining_seconds relies on
// when it divides by it.
std::optional<double> TransferRateSampler::rate() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& oldest = samples_.front();
    const Sample& newest = samples_.back();
    const ui::Duration span = newest.at - oldest.at;
    // The cast truncates, so a span of 999 ms counts as zero and yields no rate; a very short span
    // would make the figure jump.
    if (std::chrono::duration_cast<std::chrono::seconds>(span).count() == 0) return std::nullopt;
    // The counts are unsigned: without this test a small step back would wrap to a huge difference
    // below.
    if (newest.bytes <= oldest.bytes) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(newest.bytes - oldest.bytes) / seconds;
}

// Builds a new map holding just the transfers that are running now, moving their existing samplers
// across so that their history survives. Whatever is not moved is dropped when the map is replaced
// at the end, which is how finished and vanished tasks are forgotten.
void feed_rate_samplers(RateSamplers& samplers, const core::app::AppSnapshot& snapshot,
                        ui::Instant now) {
    RateSamplers kept;
    auto keep = [&](std::optional<std::uint64_t> key, std::uint64_t bytes_done) {
        // Taking the node out lets the sampler be moved rather than copied; a key seen for the
        // first time starts with an empty sampler.
        auto node = samplers.extract(key);
        TransferRateSampler sampler = node.empty() ? TransferRateSampler{} : std::move(node.mapped());
        sampler.record(TransferPhase::Running, bytes_done, now);
        kept.emplace(key, std::move(sampler));
    };
    if (snapshot.transfer && snapshot.transfer->phase == TransferPhase::Running)
        keep(std::nullopt, snapshot.transfer->bytes_done);
    // A paused task's sampler goes, so that its rate is measured afresh once it runs again
    // rather than over the pause.
    using core::transfer::TaskStatus;
    for (const auto& row : snapshot.background_tasks)
        if (row.phase == TransferPhase::Running && row.status != TaskStatus::Completed &&
            row.status != TaskStatus::Paused)
            keep(row.id, row.bytes_done);
    samplers = std::move(kept);
}

namespace {

// The whole seconds (rounded up) the rest takes at this rate; none when it is not known.
std::optional<std::uint64_t> remaining_seconds(std::optional<double> rate,
                                               std::optional<std::uint64_t> total,
                                               std::uint64_t done) {
    // A finished or overshot count must leave here, since the unsigned subtraction below would
    // wrap. With 10000 bytes left at 3000 per second, 3.33 is rounded up to 4 seconds.
    if (!rate || !total || done >= *total) return std::nullopt;
    const double seconds = std::ceil(static_cast<double>(*total - done) / *rate);
    if (!(seconds > 0)) return 0;
    // The bound is two to the power of 64. Converting a double that large to a 64-bit integer is
    // undefined, so the value is clamped before the cast.
    if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

}  // namespace

}  // namespace orvane::app::util

namespace orvane::app::dialogs::transfer {

namespace messages = i18n::messages;
using core::transfer::TransferPhase;

namespace {

// a × 100 ÷ b rounded down, capped at 100. The product is taken in 128 bits: a product
// saturated at the u64 limit would show done-of-total as 1 % for totals near that limit.
std::uint64_t capped_percent(std::uint64_t a, std::uint64_t b) {
    // The divisor must not be zero; transfer_percent_value checks that before each call. 2 of 3
    // gives 66, and 5 of 4 is capped to 100.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(a) * 100 / b;
    return scaled > 100 ? 100 : static_cast<std::uint64_t>(scaled);
}

// The pointer goes into the map and is good only until the next feed_rate_samplers call, which
// rebuilds it.
const util::TransferRateSampler* sampler_for(const util::RateSamplers& samplers,
                                             std::optional<std::uint64_t> key) {
    const auto found = samplers.find(key);
    return found == samplers.end() ? nullptr : &found->second;
}

}  // namespace

// Bytes come first; a missing or zero byte total falls back to files, so 3 of 4 files gives 75.
// With neither total there is no percentage.
std::optional<std::uint64_t> transfer_percent_value(const core::transfer::TransferSnapshot& snap) {
    if (snap.total_bytes && *snap.total_bytes != 0)
        return capped_percent(snap.bytes_done, *snap.total_bytes);
    if (snap.files_total != 0) return capped_percent(snap.files_done, snap.files_total);
    return std::nullopt;
}

// Figures for the dialog's transfer, given only while it is running. The sampler may be missing,
// in which case the rate and remaining time read as unknown and the elapsed time as 00:00:00. Byte
// and file totals that are not known are left unset.
std::optional<TransferMetrics> transfer_metrics(const util::RateSamplers& samplers,
                                                const core::transfer::TransferSnapshot& snapshot,
                                                ui::Instant now) {
    if (snapshot.phase != TransferPhase::Running) return std::nullopt;
    const util::TransferRateSampler* sampler = sampler_for(samplers, std::nullopt);
    std::optional<double> rate;
    if (sampler) rate = sampler->rate();

    TransferMetrics metrics;
    metrics.bytes_done = util::format_bytes(snapshot.bytes_done);
    if (snapshot.total_bytes) metrics.total_bytes = util::format_bytes(*snapshot.total_bytes);
    if (snapshot.files_total != 0) {
        metrics.files_done = std::to_string(snapshot.files_done);
        metrics.files_total = std::to_string(snapshot.files_total);
    } else {
        metrics.files_done = messages::transfer_metric_unknown();
    }
    metrics.rate = rate ? util::format_rate(*rate) : messages::transfer_metric_unknown();
    std::uint64_t elapsed = 0;
    // Guards the unsigned cast: a start later than now would give a negative duration and an
    // enormous elapsed time.
    if (sampler && sampler->start() && now > *sampler->start())
        elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - *sampler->start()).count());
    metrics.elapsed = util::clock_text(elapsed);
    const auto percent = transfer_percent_value(snapshot);
    metrics.percent = percent ? messages::transfer_percent(*percent) : messages::transfer_metric_unknown();
    const auto remaining = util::remaining_seconds(rate, snapshot.total_bytes, snapshot.bytes_done);
    metrics.remaining = util::format_remaining(remaining.has_value(), remaining.value_or(0));
    return metrics;
}

}  // namespace orvane::app::dialogs::transfer

namespace orvane::app::titlebar::tasks {

namespace messages = i18n::messages;

namespace {

std::string bytes_progress(const core::transfer::TaskSnapshot& row) {
    return row.total_bytes ? messages::transfer_bytes_progress(util::format_bytes(row.bytes_done),
                                                               util::format_bytes(*row.total_bytes))
                           : util::format_bytes(row.bytes_done);
}

}  // namespace

// Figures for one background task. Paused is tested before the phase, because a paused row can
// still carry the Running phase; it gets the paused text and no rate or remaining time, its
// sampler having been dropped by the feed. Other rows yield figures only while running.
std::optional<TaskRowMetrics> task_row_metrics(const util::RateSamplers& samplers,
                                               const core::transfer::TaskSnapshot& row) {
    using core::transfer::TaskStatus;
    using core::transfer::TransferPhase;
    if (row.status == TaskStatus::Paused) {
        TaskRowMetrics metrics;
        if (row.phase == TransferPhase::Running || row.phase == TransferPhase::AwaitingDecision)
            metrics.bytes_progress = bytes_progress(row);
        metrics.paused = messages::tasks_paused();
        return metrics;
    }
    if (row.phase != TransferPhase::Running) return std::nullopt;
    std::optional<double> rate;
    if (const auto found = samplers.find(row.id); found != samplers.end())
        rate = found->second.rate();
    TaskRowMetrics metrics;
    metrics.bytes_progress = bytes_progress(row);
    metrics.rate = rate ? util::format_rate(*rate) : messages::transfer_metric_unknown();
    const auto remaining = util::remaining_seconds(rate, row.total_bytes, row.bytes_done);
    metrics.remaining = util::format_remaining(remaining.has_value(), remaining.value_or(0));
    return metrics;
}

}  // namespace orvane::app::titlebar::tasks
