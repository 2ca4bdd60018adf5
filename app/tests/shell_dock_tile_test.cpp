// The tile's decision over snapshots and settings, its change detection, the spinner's
// phase on a manual clock and the wedge geometry, without a window.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "orvane/app/dock_tile.hpp"

namespace {

using namespace orvane;
using app::dock_tile::Anchor;
using app::dock_tile::DockProgress;
using app::dock_tile::MaskShape;
using core::DockProgressMode;
using core::DockProgressSettings;
using core::transfer::TaskSnapshot;
using core::transfer::TaskStatus;
using core::transfer::TransferKind;
using core::transfer::TransferPhase;
using core::transfer::TransferSnapshot;
using Phase = TransferPhase;
using Kind = TransferKind;

constexpr float kPi = std::numbers::pi_v<float>;

// An absent total and a total of zero are separate inputs, and the table below expects the spinner
// for both while the phase is Running, since neither yields a fraction. With total 100 and done 20
// the expected fraction is 0.2.
TransferSnapshot modal(Kind kind, Phase phase, std::optional<std::uint64_t> total = {},
                       std::uint64_t done = 0) {
    TransferSnapshot t;
    t.kind = kind;
    t.phase = phase;
    t.total_bytes = total;
    t.bytes_done = done;
    return t;
}

// Phase and status are set apart because a row's share depends on both: the finished rows below
// keep Phase::Running and are told from running ones by TaskStatus::Completed. The last two
// arguments matter to scanning rows, which are measured in files and not in bytes.
TaskSnapshot row(Kind kind, Phase phase, TaskStatus status,
                 std::optional<std::uint64_t> total = {}, std::uint64_t done = 0,
                 std::uint64_t files_total = 0, std::uint64_t scanned = 0) {
    TaskSnapshot r;
    r.kind = kind;
    r.phase = phase;
    r.status = status;
    r.total_bytes = total;
    r.bytes_done = done;
    r.files_total = files_total;
    r.scanned = scanned;
    return r;
}

// DockProgressSettings is filled by position with the mode last, while this helper takes the mode
// first so that a case spells out switches only when it turns one off. Swapping two of the
// struct's bool fields would still compile and would silently exchange their switches.
DockProgressSettings settings(DockProgressMode mode, bool scan = true, bool copy = true,
                              bool move = true, bool del = true) {
    return DockProgressSettings{scan, copy, move, del, mode};
}

// The name also becomes the name of the generated test, so it must be unique within the table and
// hold only letters, digits and underscores.
struct DecisionCase {
    std::string name;
    DockProgressSettings settings;
    std::optional<TransferSnapshot> transfer;
    std::vector<TaskSnapshot> rows;
    DockProgress expected;
};

class ProgressForSnapshot : public ::testing::TestWithParam<DecisionCase> {};

// Snapshot fields other than these two keep their defaults, so a result depends on the modal
// transfer, the task rows and the settings alone, with no clock involved.
TEST_P(ProgressForSnapshot, Decides) {
    const DecisionCase& c = GetParam();
    core::app::AppSnapshot snapshot;
    snapshot.transfer = c.transfer;
    snapshot.background_tasks = c.rows;
    EXPECT_EQ(app::dock_tile::progress_for_snapshot(snapshot, c.settings), c.expected) << c.name;
}

// Running is the task status here; the phase of the same name is written Phase::Running, and a row
// takes both.
const auto Always = DockProgressMode::Always;
const auto Never = DockProgressMode::Never;
const auto Queued = DockProgressMode::QueuedOnly;
const auto Running = TaskStatus::Running;

// Rows count only when the modal is passed over, through QueuedOnly, a Ready phase or a
// switched-off kind. They give the mean of their own fractions, with Ready rows left out. A
// completed row is 1 and a running one without a total is 0, so the two together give 0.5. A
// scanning or cancelled row is worth half its share of files: 4 of 10 gives 0.2, 40 of 10 is
// capped at 0.5, and no file total gives 0.25. A result of 1 shows nothing, for the modal and for
// the rows alike.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressForSnapshot,
    ::testing::Values(
        DecisionCase{"never_hides_a_running_copy", settings(Never),
                     modal(Kind::Copy, Phase::Running, 100, 20),
                     {row(Kind::Copy, Phase::Running, Running, 100, 50)}, DockProgress::none()},
        DecisionCase{"nothing_at_all", settings(Always), {}, {}, DockProgress::none()},
        DecisionCase{"modal_copy_a_fifth", settings(Always),
                     modal(Kind::Copy, Phase::Running, 100, 20), {},
                     DockProgress::determinate(0.2f)},
        DecisionCase{"modal_awaiting_decision_counts_bytes", settings(Always),
                     modal(Kind::Move, Phase::AwaitingDecision, 4, 1), {},
                     DockProgress::determinate(0.25f)},
        DecisionCase{"modal_scanning_spins", settings(Always), modal(Kind::Copy, Phase::Scanning),
                     {}, DockProgress::indeterminate()},
        DecisionCase{"modal_cancelled_spins", settings(Always),
                     modal(Kind::Delete, Phase::Cancelled), {}, DockProgress::indeterminate()},
        DecisionCase{"modal_running_without_total_spins", settings(Always),
                     modal(Kind::Copy, Phase::Running), {}, DockProgress::indeterminate()},
        DecisionCase{"modal_running_zero_total_spins", settings(Always),
                     modal(Kind::Copy, Phase::Running, 0, 0), {}, DockProgress::indeterminate()},
        DecisionCase{"modal_at_full_shows_nothing", settings(Always),
                     modal(Kind::Copy, Phase::Running, 10, 10), {}, DockProgress::none()},
        DecisionCase{"modal_over_full_is_capped_and_shows_nothing", settings(Always),
                     modal(Kind::Copy, Phase::Running, 10, 30), {}, DockProgress::none()},
        DecisionCase{"queued_only_ignores_the_modal", settings(Queued),
                     modal(Kind::Copy, Phase::Running, 100, 20),
                     {row(Kind::Copy, Phase::Running, Running, 100, 60)},
                     DockProgress::determinate(0.6f)},
        DecisionCase{"modal_ready_falls_back_to_rows", settings(Always),
                     modal(Kind::Copy, Phase::Ready, 100, 20),
                     {row(Kind::Copy, Phase::Running, Running, 10, 5)},
                     DockProgress::determinate(0.5f)},
        DecisionCase{"copy_switch_off_falls_back_to_rows", settings(Always, true, false),
                     modal(Kind::Copy, Phase::Running, 100, 20),
                     {row(Kind::Move, Phase::Running, Running, 10, 3)},
                     DockProgress::determinate(0.3f)},
        DecisionCase{"scan_switch_off_hides_a_scanning_modal", settings(Always, false),
                     modal(Kind::Copy, Phase::Scanning), {}, DockProgress::none()},
        DecisionCase{"delete_switch_off_drops_its_rows", settings(Queued, true, true, true, false),
                     {}, {row(Kind::Delete, Phase::Running, Running, 10, 3)},
                     DockProgress::none()},
        DecisionCase{"rows_in_ready_never_count", settings(Queued), {},
                     {row(Kind::Copy, Phase::Ready, TaskStatus::Waiting, 10, 3),
                      row(Kind::Copy, Phase::Running, Running, 10, 4)},
                     DockProgress::determinate(0.4f)},
        DecisionCase{"one_finished_one_queued_is_a_half", settings(Queued), {},
                     {row(Kind::Copy, Phase::Running, TaskStatus::Completed, 10, 10),
                      row(Kind::Copy, Phase::Running, TaskStatus::Queued, 10, 0)},
                     DockProgress::determinate(0.5f)},
        DecisionCase{"scanning_row_without_file_total_is_a_quarter", settings(Queued), {},
                     {row(Kind::Copy, Phase::Scanning, Running)}, DockProgress::determinate(0.25f)},
        DecisionCase{"scanning_row_counts_half_of_files_found", settings(Queued), {},
                     {row(Kind::Copy, Phase::Scanning, Running, {}, 0, 10, 4)},
                     DockProgress::determinate(0.2f)},
        DecisionCase{"scanning_row_is_capped_at_a_half", settings(Queued), {},
                     {row(Kind::Copy, Phase::Cancelled, Running, {}, 0, 10, 40)},
                     DockProgress::determinate(0.5f)},
        DecisionCase{"running_row_without_total_is_zero", settings(Queued), {},
                     {row(Kind::Copy, Phase::Running, Running),
                      row(Kind::Copy, Phase::Running, TaskStatus::Completed)},
                     DockProgress::determinate(0.5f)},
        DecisionCase{"all_finished_show_nothing", settings(Queued), {},
                     {row(Kind::Copy, Phase::Running, TaskStatus::Completed),
                      row(Kind::Move, Phase::Running, TaskStatus::Completed)},
                     DockProgress::none()}),
    [](const auto& info) { return info.param.name; });

// ---- Change detection

struct ChangeCase {
    // Used as a test name as well, under the same rule as in the decision table.
    std::string name;
    std::vector<DockProgress> sequence;
    // Draws expected over the whole sequence, including the one that clears the tile when progress
    // ends.
    int draws;
};

class ChangeDetection : public ::testing::TestWithParam<ChangeCase> {};

// Each element plays one tick. The clock moves 50 ms after every call, so a spinner has a new
// shape by the next call, while a repeated fraction looks the same and needs no new draw.
TEST_P(ChangeDetection, CountsDraws) {
    const ChangeCase& c = GetParam();
    auto time = std::make_shared<ui::ManualTime>();
    app::dock_tile::DockTileDriver driver(time, {});
    for (const DockProgress& p : c.sequence) {
        driver.set_progress(p);
        time->advance(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(driver.draws(), std::uint64_t(c.draws)) << c.name;
}

const DockProgress kNone = DockProgress::none();
const DockProgress kSpin = DockProgress::indeterminate();
DockProgress at(float f) {
    return DockProgress::determinate(f);
}

// A driver starts out as if it showed nothing, hence no draw for a run of none. In the last case
// two spinner frames, one draw for the repeated 0.1 and one for the return to none add up to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeDetection,
    ::testing::Values(ChangeCase{"none_stays_quiet", {kNone, kNone, kNone}, 0},
                      ChangeCase{"same_fraction_draws_once", {at(0.2f), at(0.2f), at(0.2f)}, 1},
                      ChangeCase{"new_fractions_draw", {at(0.2f), at(0.3f), at(0.3f), at(0.4f)}, 3},
                      ChangeCase{"spinner_draws_every_tick", {kSpin, kSpin, kSpin, kSpin}, 4},
                      ChangeCase{"end_of_progress_draws_once", {at(0.5f), kNone, kNone}, 2},
                      ChangeCase{"spin_then_fraction_then_none",
                                 {kSpin, kSpin, at(0.1f), at(0.1f), kNone}, 4}),
    [](const auto& info) { return info.param.name; });

// Works on TileState directly, because the draw counter of the driver can't tell which point of
// the spinner's cycle a frame shows.
TEST(ChangeDetection, TheSpinnerRestartsAfterEveryOtherStateButNotBetweenFractions) {
    auto time = std::make_shared<ui::ManualTime>();
    app::dock_tile::TileState state(time);
    // The first indeterminate update fixes the start of the cycle; later frames are measured from
    // this moment.
    ASSERT_TRUE(state.update(kSpin));
    time->advance(std::chrono::milliseconds(250));
    const auto later = state.update(kSpin);
    ASSERT_TRUE(later);
    // Exact equality is possible because 250 ms is exactly 0.25 s in binary and both sides come
    // from the same shape function.
    EXPECT_EQ(later->fraction, app::dock_tile::spinner_shape(0.25f).fraction);
    ASSERT_TRUE(state.update(at(0.3f)));
    // A determinate update has to forget the spinner's start time, otherwise the next spinner
    // would resume in mid-cycle.
    EXPECT_FALSE(state.spinner_running());
    // Had the old start been kept, the next frame would lie at 0.5 s, where the wedge has fraction
    // 0.5; a fresh start gives 0.
    time->advance(std::chrono::milliseconds(250));
    const auto again = state.update(kSpin);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fraction, 0.0f) << "a new spinner period starts at the beginning of a cycle";
    EXPECT_EQ(again->alpha, 0.5f);
}

// ---- Spinner and wedge

struct SpinnerCase {
    // Seconds since the first indeterminate update, not a phase, so values above 1 reach into the
    // next cycle.
    float t;
    MaskShape expected;
};

// The expected shape has no alpha, since the test wants the same 0.5 for all points of the cycle.
class SpinnerPhase : public ::testing::TestWithParam<SpinnerCase> {};

// On an injected clock: the spinner starts at the first indeterminate draw and the frame
// drawn t seconds later carries that point of the cycle.
TEST_P(SpinnerPhase, FollowsTheCycle) {
    const SpinnerCase& c = GetParam();
    auto time = std::make_shared<ui::ManualTime>();
    app::dock_tile::TileState state(time);
    ASSERT_TRUE(state.update(kSpin));
    // The table's seconds are floats and the cast can drop part of a clock tick, so a point such
    // as 1/6 s isn't hit exactly. The tolerance of 1e-4 below absorbs that.
    time->advance(std::chrono::duration_cast<ui::Duration>(std::chrono::duration<double>(c.t)));
    const auto frame = state.update(kSpin);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->fraction, c.expected.fraction, 1e-4f) << "t=" << c.t;
    EXPECT_NEAR(frame->offset, c.expected.offset, 1e-4f) << "t=" << c.t;
    // The frame carries the anchor as a bool, so it is compared with whether the table says End.
    EXPECT_EQ(frame->anchored_at_end, c.expected.anchor == Anchor::End) << "t=" << c.t;
    EXPECT_EQ(frame->alpha, 0.5f);
}

// Radians per second of the steady turn, equal to 0.8 pi. The turn goes on across cycles, under
// the growing and shrinking of the wedge.
constexpr float kTurn = 2.5132742f;

// A cycle takes one second. The fraction grows at 1.5 per second to 0.5, rests there, then shrinks
// to 0 at the same rate with the wedge held at its end: at 0.75 s it is 1.5 * 0.25 = 0.375. At
// 1.25 s the fraction and anchor are again those of 0.25 s, but the steady turn counts the full
// 1.25 s, while the extra offset of pi / 2 or 2 pi seen later in a cycle has dropped back to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SpinnerPhase,
    ::testing::Values(SpinnerCase{0.0f, {0.0f, 0.0f, Anchor::Start}},
                      SpinnerCase{1.0f / 6.0f, {0.25f, kTurn / 6.0f, Anchor::Start}},
                      SpinnerCase{0.5f, {0.5f, kTurn * 0.5f + kPi / 2.0f, Anchor::Start}},
                      SpinnerCase{0.75f, {0.375f, kTurn * 0.75f + 2.0f * kPi, Anchor::End}},
                      SpinnerCase{0.99f, {0.015f, kTurn * 0.99f + 2.0f * kPi, Anchor::End}},
                      SpinnerCase{1.25f, {0.375f, kTurn * 1.25f, Anchor::Start}}));

// Start and end are radians on a circle where 0 points to three o'clock and twelve o'clock is -pi
// / 2.
struct WedgeCase {
    MaskShape shape;
    float start;
    float end;
};

class WedgeAngles : public ::testing::TestWithParam<WedgeCase> {};

TEST_P(WedgeAngles, RunFromTwelveOClock) {
    const WedgeCase& c = GetParam();
    const auto got = app::dock_tile::wedge_angles(c.shape);
    EXPECT_NEAR(got.start, c.start, 1e-5f);
    EXPECT_NEAR(got.end, c.end, 1e-5f);
}

// A quarter from twelve runs from -pi / 2 to -pi / 2 + 0.25 * 2 pi = 0. Fractions above 1 are cut
// to a full turn, so 2.0 gives the angles of 1.0. With Anchor::End the offset places the end and
// the start lies behind it: the end is 1 - pi / 2, and half a turn back is 1 - 1.5 pi.
INSTANTIATE_TEST_SUITE_P(
    Table, WedgeAngles,
    ::testing::Values(WedgeCase{{0.25f, 0.0f, Anchor::Start}, -kPi / 2.0f, 0.0f},
                      WedgeCase{{1.0f, 0.0f, Anchor::Start}, -kPi / 2.0f, 1.5f * kPi},
                      WedgeCase{{2.0f, 0.0f, Anchor::Start}, -kPi / 2.0f, 1.5f * kPi},
                      WedgeCase{{0.5f, 1.0f, Anchor::End}, 1.0f - 1.5f * kPi, 1.0f - kPi / 2.0f}));

// Which quadrants of a 100 by 100 box the wedge covers, probed near each quadrant's middle.
std::string quadrants(const MaskShape& shape) {
    // Probing points instead of comparing path elements leaves the way the outline is built free
    // to change, and catches a mirrored direction, which the angles alone would not show.
    const QPainterPath path = app::dock_tile::wedge_path(QSizeF(100, 100), shape);
    std::string out;
    // The probes go clockwise from the top right, so the string reads in the order in which the
    // wedge uncovers the box.
    out += path.contains(QPointF(75, 25)) ? "TR " : "";
    out += path.contains(QPointF(75, 75)) ? "BR " : "";
    out += path.contains(QPointF(25, 75)) ? "BL " : "";
    out += path.contains(QPointF(25, 25)) ? "TL " : "";
    return out;
}

TEST(WedgePath, RevealsClockwiseFromTwelveAsSeenOnScreen) {
    // A fifth of a turn is 72 degrees, and the top right probe sits at 45 degrees from twelve,
    // well inside the wedge.
    EXPECT_EQ(quadrants({0.2f, 0.0f, Anchor::Start}), "TR ");
    EXPECT_EQ(quadrants({0.5f, 0.0f, Anchor::Start}), "TR BR ");
    // Anchored at its end, the same fifth covers the 72 degrees before twelve, which puts it in
    // the top left.
    EXPECT_EQ(quadrants({0.2f, 0.0f, Anchor::End}), "TL ");
    EXPECT_EQ(quadrants({1.0f, 0.0f, Anchor::Start}), "TR BR BL TL ");
    // An offset of pi / 2 moves the quarter on to the stretch from three to six o'clock.
    EXPECT_EQ(quadrants({0.25f, kPi / 2.0f, Anchor::Start}), "BR ");
    EXPECT_TRUE(app::dock_tile::wedge_path(QSizeF(100, 100), {0.0f, 0.0f, Anchor::Start}).isEmpty());
    // A negative fraction counts as zero and gives an empty path, not a wedge running backwards.
    EXPECT_TRUE(app::dock_tile::wedge_path(QSizeF(100, 100), {-1.0f, 0.0f, Anchor::Start}).isEmpty());
}

}  // namespace

namespace {

TEST(DockTileDeathTest, ADrawFromAnotherThreadStopsTheProgram) {
    // The threadsafe style runs the test binary afresh for the child process instead of going on
    // from a bare fork, which matters in a test that deals with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Building the driver here makes the test's own thread the one allowed to draw.
    orvane::app::dock_tile::DockTileDriver driver(std::make_shared<orvane::ui::ManualTime>(), {});
    // The draw must stop the whole process from within the second thread. If it merely returned,
    // join would let the statement finish and the death test would fail. The text is matched as a
    // pattern against what the dying process writes to stderr.
    EXPECT_DEATH(
        {
            std::thread other([&] { driver.set_progress(DockProgress::determinate(0.5f)); });
            other.join();
        },
        "the dock tile is drawn from the thread that created it");
}

}  // namespace
