// Rates, clock and ETA texts, percentages, the metrics of the dialog and of a task card,
// and the rate samplers on manual instants.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvane/app/dialogs/transfer_texts.hpp"
#include "orvane/i18n/locale.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane::app;
using orvane::core::transfer::TaskSnapshot;
using orvane::core::transfer::TaskStatus;
using orvane::core::transfer::TransferPhase;
using orvane::core::transfer::TransferSnapshot;
using orvane::ui::Instant;
using util::TransferRateSampler;

constexpr std::uint64_t kMiB = 1048576;

// Samplers and metrics take the time as an argument, so the tests place samples by adding to t0_
// and need no sleep. t0_ differs from a default Instant, so a start left unset could not pass for
// it.
class TransferTexts : public ::testing::Test {
  protected:
    void SetUp() override { orvane::i18n::set_locale(orvane::i18n::Locale::En); }
    Instant t0_ = Instant{} + 1000s;
};

TEST_F(TransferTexts, RateUnitsAndRounding) {
    // The unit follows the unrounded rate, so 1048575 stays in KB and prints as 1024.0. 5.25 lies
    // exactly halfway and is expected as 5.2, a tie rounded to even and not up.
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0, "0 B/s"},
        {1023.4, "1023 B/s"},
        {1023.6, "1024 B/s"},  // still B/s: the unit is picked before rounding
        {1024.0, "1.0 KB/s"},
        {1536.0, "1.5 KB/s"},
        {1048575.0, "1024.0 KB/s"},
        {1048576.0, "1.0 MB/s"},
        {5.25 * 1048576.0, "5.2 MB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::format_rate(c.rate), c.text) << c.rate;
}

TEST_F(TransferTexts, ClockAndRemainingTexts) {
    EXPECT_EQ(util::clock_text(0), "00:00:00");
    // 3661 s are 1 h, 1 min and 1 s. Hours don't roll over into days: 360000 s are 100 h, and the
    // field grows to three digits.
    EXPECT_EQ(util::clock_text(3661), "01:01:01");
    EXPECT_EQ(util::clock_text(359999), "99:59:59");
    EXPECT_EQ(util::clock_text(360000), "100:00:00");
    EXPECT_EQ(util::format_remaining(true, 65), "ETA 00:01:05");
    EXPECT_EQ(util::format_remaining(false, 65), "ETA —");
}

TEST_F(TransferTexts, SamplerKeepsThreeSecondsAndMeasuresOverWholeSeconds) {
    TransferRateSampler s;
    s.record(TransferPhase::Running, 0, t0_);
    s.record(TransferPhase::Running, 900, t0_ + 900ms);
    EXPECT_EQ(s.rate(), std::nullopt) << "a span under one second";
    s.record(TransferPhase::Running, 2048, t0_ + 2s);
    ASSERT_TRUE(s.rate());
    // The rate is the growth from the oldest kept sample to the newest over their span, 2048 bytes
    // in 2 s; the sample at 900 ms between them has no influence.
    EXPECT_DOUBLE_EQ(*s.rate(), 1024.0);

    s.record(TransferPhase::Running, 3072, t0_ + 3s);
    EXPECT_EQ(s.samples().size(), 4u) << "a sample exactly 3 s old stays";
    s.record(TransferPhase::Running, 4096, t0_ + 3500ms);
    // The window now begins at 0.5 s: the sample at 0 drops out as the new one comes in, so the
    // count stays at four and the oldest is the one at 0.9 s.
    ASSERT_EQ(s.samples().size(), 4u);
    EXPECT_EQ(s.samples().front().at, t0_ + 900ms);
    // 3196 bytes over 2.6 s: the fraction of the span counts.
    EXPECT_NEAR(*s.rate(), (4096.0 - 900.0) / 2.6, 1e-6);

    // A lone sample after a long pause is kept, and alone gives no rate.
    s.record(TransferPhase::Running, 5000, t0_ + 60s);
    EXPECT_EQ(s.samples().size(), 1u);
    EXPECT_EQ(s.rate(), std::nullopt);
    // start() marks the beginning of the run, not the oldest kept sample. Elapsed time is counted
    // from it, so dropping old samples must not move it.
    EXPECT_EQ(s.start(), t0_);
}

TEST_F(TransferTexts, SamplerGivesNoRateWithoutGrowth) {
    TransferRateSampler s;
    s.record(TransferPhase::Running, 5000, t0_);
    s.record(TransferPhase::Running, 5000, t0_ + 2s);
    EXPECT_EQ(s.rate(), std::nullopt);
    // The newest count is now below the oldest. A growth of zero or less must give no rate, and an
    // unsigned difference would wrap to a huge one.
    s.record(TransferPhase::Running, 4000, t0_ + 2500ms);  // back by 1000: not a restart
    EXPECT_EQ(s.rate(), std::nullopt);
}

TEST_F(TransferTexts, SamplerRestartsOnAFallBackOfMoreThan1024BytesAndAfterLeavingTheRun) {
    TransferRateSampler s;
    s.record(TransferPhase::Running, 10000, t0_);
    // A fall of 10000 - 8976 = 1024 is still tolerated; the next one, 8976 - 7951 = 1025, starts
    // over with a new start time and that sample alone.
    s.record(TransferPhase::Running, 8976, t0_ + 1s);  // exactly 1024 back
    EXPECT_EQ(s.start(), t0_);
    EXPECT_EQ(s.samples().size(), 2u);
    s.record(TransferPhase::Running, 7951, t0_ + 2s);  // 1025 back
    EXPECT_EQ(s.start(), t0_ + 2s);
    EXPECT_EQ(s.samples().size(), 1u);

    // Leaving Running drops the start as well as the samples, so the wait for an answer counts
    // neither in the rate nor in the elapsed time. The same 7951 bytes then begin a new run at 4
    // s.
    s.record(TransferPhase::AwaitingDecision, 7951, t0_ + 3s);
    EXPECT_TRUE(s.samples().empty());
    EXPECT_EQ(s.start(), std::nullopt);
    s.record(TransferPhase::Running, 7951, t0_ + 4s);
    EXPECT_EQ(s.start(), t0_ + 4s);
}

// Samplers are keyed by task id, with the empty key for the modal transfer. Feeding adds a sample
// for a running transfer and erases the entries of the others, so the map doesn't grow with
// finished tasks.
TEST_F(TransferTexts, FeedingKeepsSamplersOfRunningTransfersOnly) {
    orvane::core::app::AppSnapshot snap;
    TransferSnapshot modal;
    modal.phase = TransferPhase::Running;
    modal.bytes_done = 100;
    snap.transfer = modal;
    TaskSnapshot running;
    running.id = 7;
    running.phase = TransferPhase::Running;
    running.status = TaskStatus::Running;
    running.bytes_done = 50;
    TaskSnapshot paused = running;
    paused.id = 8;
    paused.status = TaskStatus::Paused;
    paused.phase = TransferPhase::Scanning;
    // Paused while it copies: its phase stays Running, but a pause is no part of its rate.
    TaskSnapshot paused_copying = running;
    paused_copying.id = 10;
    paused_copying.status = TaskStatus::Paused;
    snap.background_tasks = {running, paused, paused_copying};

    util::RateSamplers samplers;
    samplers[9].record(TransferPhase::Running, 1, t0_);  // a task that is gone
    util::feed_rate_samplers(samplers, snap, t0_);
    // The modal transfer and task 7 remain. Id 9 is not in the snapshot, 8 is paused while
    // scanning, and 10 is paused in the Running phase, so the status has to be checked besides the
    // phase.
    ASSERT_EQ(samplers.size(), 2u);
    EXPECT_EQ(samplers.at(std::nullopt).samples().back().bytes, 100u);
    EXPECT_EQ(samplers.at(7).samples().back().bytes, 50u);

    snap.background_tasks[0].bytes_done = 2098;
    util::feed_rate_samplers(samplers, snap, t0_ + 2s);
    EXPECT_EQ(samplers.at(7).samples().size(), 2u);
    EXPECT_DOUBLE_EQ(*samplers.at(7).rate(), 1024.0);

    snap.transfer->phase = TransferPhase::AwaitingDecision;
    snap.background_tasks.resize(1);
    // Task 7 keeps the status Running, so here the phase alone must remove its sampler.
    snap.background_tasks[0].phase = TransferPhase::AwaitingDecision;
    util::feed_rate_samplers(samplers, snap, t0_ + 3s);
    EXPECT_TRUE(samplers.empty());
}

TransferSnapshot running_snapshot() {
    TransferSnapshot s;
    s.phase = TransferPhase::Running;
    s.total_bytes = 10 * kMiB;
    s.bytes_done = 5 * kMiB;
    s.files_total = 10;
    s.files_done = 3;
    return s;
}

TEST_F(TransferTexts, MetricsOfARunningModalTransfer) {
    util::RateSamplers samplers;
    auto& sampler = samplers[std::nullopt];
    sampler.record(TransferPhase::Running, 3 * kMiB, t0_);
    sampler.record(TransferPhase::Running, 5 * kMiB, t0_ + 2s);
    // The rate is (5 - 3) MiB / 2 s = 1 MiB/s, so the 5 MiB left take 5 s. Elapsed is 3725 s from
    // the sampler's start, or 1 h 2 min 5 s. The percentage comes from the bytes, 5 of 10; the
    // files would give 30. The rate still shows although the newest sample is an hour old, since
    // old samples are dropped when recording and not when reading.
    const auto metrics =
        dialogs::transfer::transfer_metrics(samplers, running_snapshot(), t0_ + 3725s);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(*metrics, (dialogs::transfer::TransferMetrics{
                            .bytes_done = "5.0 MB",
                            .files_done = "3",
                            .rate = "1.0 MB/s",
                            .percent = "50%",
                            .elapsed = "01:02:05",
                            .remaining = "ETA 00:00:05",
                            .total_bytes = "10.0 MB",
                            .files_total = "10",
                        }));

    TransferSnapshot ready = running_snapshot();
    ready.phase = TransferPhase::Ready;
    EXPECT_EQ(dialogs::transfer::transfer_metrics(samplers, ready, t0_), std::nullopt);
}

TEST_F(TransferTexts, MetricsWithUnknownsAndWithoutSampler) {
    TransferSnapshot s = running_snapshot();
    s.total_bytes.reset();
    s.files_total = 0;
    // Without a sampler there is neither a rate nor a start, so elapsed is zero. A files_total of
    // 0 counts as unknown: the 3 files done are hidden too, and no percentage can be formed.
    const auto metrics = dialogs::transfer::transfer_metrics({}, s, t0_);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->total_bytes, std::nullopt);
    EXPECT_EQ(metrics->files_done, "—");
    EXPECT_EQ(metrics->files_total, std::nullopt);
    EXPECT_EQ(metrics->rate, "—");
    EXPECT_EQ(metrics->percent, "—");
    EXPECT_EQ(metrics->elapsed, "00:00:00");
    EXPECT_EQ(metrics->remaining, "ETA —");
}

TEST_F(TransferTexts, PercentFallsBackToFilesAndIsCapped) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Bytes decide when their total is known and not 0, otherwise the files do, and with neither
    // there is no value. kMax / 2 is exactly half of kMax - 1, hence 50, but kMax / 2 * 100 does
    // not fit in 64 bits: a product capped at kMax would give 1.
    const struct {
        std::optional<std::uint64_t> total;
        std::uint64_t done, files_total, files_done;
        std::optional<std::uint64_t> percent;
    } cases[] = {
        {1000, 999, 0, 0, 99},    // rounded down
        {1000, 1500, 0, 0, 100},  // above the total
        {0, 0, 4, 1, 25},         // total 0: the files decide
        {std::nullopt, 0, 3, 2, 66},
        {std::nullopt, 0, 2, 5, 100},
        {std::nullopt, 0, 0, 0, std::nullopt},
        // Near the u64 limit the product neither wraps nor saturates.
        {kMax - 1, kMax / 2, 0, 0, 50},
        {kMax, kMax, 0, 0, 100},
    };
    for (const auto& c : cases) {
        TransferSnapshot s;
        s.total_bytes = c.total;
        s.bytes_done = c.done;
        s.files_total = c.files_total;
        s.files_done = c.files_done;
        EXPECT_EQ(dialogs::transfer::transfer_percent_value(s), c.percent)
            << "done " << c.done << " files " << c.files_done << "/" << c.files_total;
    }
}

TEST_F(TransferTexts, RemainingNeedsRateTotalAndWorkLeft) {
    util::RateSamplers samplers;
    samplers[std::nullopt].record(TransferPhase::Running, 0, t0_);
    samplers[std::nullopt].record(TransferPhase::Running, 3000, t0_ + 3s);  // 1000 B/s
    TransferSnapshot s = running_snapshot();
    s.total_bytes = 4001;
    s.bytes_done = 3000;
    EXPECT_EQ(dialogs::transfer::transfer_metrics(samplers, s, t0_ + 3s)->remaining,
              "ETA 00:00:02");  // 1.001 s rounds up
    // With nothing left there is no time to show, so the dash appears and not a zero.
    s.bytes_done = 4001;
    EXPECT_EQ(dialogs::transfer::transfer_metrics(samplers, s, t0_ + 3s)->remaining, "ETA —");
}

TEST_F(TransferTexts, TaskRowMetrics) {
    util::RateSamplers samplers;
    samplers[4].record(TransferPhase::Running, 0, t0_);
    samplers[4].record(TransferPhase::Running, 2048, t0_ + 2s);
    TaskSnapshot row;
    row.id = 4;
    row.phase = TransferPhase::Running;
    row.bytes_done = 2048;
    row.total_bytes = 4096;
    // The row finds its sampler by its id. The 2048 bytes left at 2048 / 2 = 1024 B/s take 2 s.
    EXPECT_EQ(titlebar::tasks::task_row_metrics(samplers, row),
              (titlebar::tasks::TaskRowMetrics{"2.0 KB / 4.0 KB", "1.0 KB/s", "ETA 00:00:02", ""}));

    row.total_bytes.reset();
    row.id = 5;  // no sampler
    EXPECT_EQ(titlebar::tasks::task_row_metrics(samplers, row),
              (titlebar::tasks::TaskRowMetrics{"2.0 KB", "—", "ETA —", ""}));

    // A row waiting for an answer has no metrics at all, unless it is paused: then its bytes and
    // the word Paused remain.
    row.phase = TransferPhase::AwaitingDecision;
    EXPECT_EQ(titlebar::tasks::task_row_metrics(samplers, row), std::nullopt);
}

// A paused row says so and has no rate or time left, even with the sampler of its run; it
// keeps its bytes once it has started copying.
TEST_F(TransferTexts, PausedTaskRowMetrics) {
    util::RateSamplers samplers;
    samplers[4].record(TransferPhase::Running, 0, t0_);
    samplers[4].record(TransferPhase::Running, 2048, t0_ + 2s);
    const struct {
        TransferPhase phase;
        const char* bytes;
    } cases[] = {{TransferPhase::Running, "2.0 KB / 4.0 KB"},
                 {TransferPhase::AwaitingDecision, "2.0 KB / 4.0 KB"},
                 {TransferPhase::Scanning, ""},
                 {TransferPhase::Ready, ""}};
    // The sampler of id 4 could give 1.0 KB/s and the counts are the same in each case, so the
    // blank rate and time come from the status and the blank bytes from the phase.
    for (const auto& c : cases) {
        TaskSnapshot row;
        row.id = 4;
        row.status = TaskStatus::Paused;
        row.phase = c.phase;
        row.bytes_done = 2048;
        row.total_bytes = 4096;
        EXPECT_EQ(titlebar::tasks::task_row_metrics(samplers, row),
                  (titlebar::tasks::TaskRowMetrics{c.bytes, "", "", "Paused"}))
            << "phase " << c.phase;
    }
}

}  // namespace
