// The poll loop's ticks on the root view and the job-outcome closures, on manual time.

#include <gtest/gtest.h>

#include "orvane/app/poll.hpp"
#include "shell_fake_state.hpp"

namespace {

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;
using core::transfer::TaskSnapshot;
using core::transfer::TransferPhase;
using core::transfer::TransferSnapshot;
namespace cmd = core::app::cmd;
using namespace std::chrono_literals;

using ShellPollTick = RootFixture;

// The flags are set between ticks, so each change shows up only after the wait already armed has
// run out.
TEST_F(ShellPollTick, TheIntervalFollowsTheStateBeforeEachWait) {
    EXPECT_EQ(root_->poll_loop().current_interval(), PollLoop::kIdleInterval);
    state_->modal = true;
    time_->advance(250ms);
    EXPECT_EQ(state_->polls, 1);
    EXPECT_EQ(root_->poll_loop().current_interval(), PollLoop::kBusyInterval);
    // Two busy ticks of 50 ms on top of the first idle one make 3 polls.
    time_->advance(100ms);
    EXPECT_EQ(state_->polls, 3);

    // A plug-in dialog, or background tasks alone, keep it short as well.
    state_->modal = false;
    // Set before the modal's absence can be noticed by a tick, so the loop goes from one reason
    // for the short interval straight to the next.
    state_->plugin_dialog = true;
    time_->advance(50ms);
    EXPECT_EQ(root_->poll_loop().current_interval(), PollLoop::kBusyInterval);
    state_->plugin_dialog = false;
    state_->background_tasks = true;
    time_->advance(50ms);
    EXPECT_EQ(root_->poll_loop().current_interval(), PollLoop::kBusyInterval);
    state_->background_tasks = false;
    time_->advance(50ms);
    EXPECT_EQ(root_->poll_loop().current_interval(), PollLoop::kIdleInterval);
}

// Two seconds hold 8 idle ticks. Each polls the state and starts listing work, yet as nothing
// visible changes, none may queue a sync pass.
TEST_F(ShellPollTick, IdleTicksMakeNoSyncPass) {
    const std::uint64_t passes = settle();
    time_->advance(2s);
    EXPECT_EQ(state_->polls, 8);
    EXPECT_EQ(jobs_->listing_work, 8);  // pending listing work is still started
    EXPECT_EQ(settle(), passes);
}

TEST_F(ShellPollTick, TheQuickSearchEndsAtTheFirstTickAfterOneAndAHalfSeconds) {
    time_->advance(100ms);  // the search starts between ticks
    QuickSearch& q = root_->quick_search();
    q.query = "do";
    q.active = true;
    q.time = time_->now();
    // The fields were written directly on the view, so the pass count is taken only after anything
    // already queued has run.
    const std::uint64_t passes = settle();

    time_->advance(1499ms);  // ticks at 250 … 1500 ms, the last 1.4 s after the key
    EXPECT_TRUE(q.active);
    EXPECT_EQ(settle(), passes);
    time_->advance(151ms);  // the tick at 1750 ms is past t + 1.5 s
    EXPECT_FALSE(q.active);
    EXPECT_TRUE(q.query.empty());
    // The timeout asks for a single pass, which removes the search from the screen.
    EXPECT_EQ(settle(), passes + 1);
}

// Pins the rhythm of the cyclic event and its restart. The count belongs to an open dialog: it
// returns to zero at a tick that finds no dialog, so a reopened one waits two ticks for its first
// event.
TEST_F(ShellPollTick, APluginDialogGetsACyclicTickEverySecondTick) {
    struct Dialogs final : PluginDialogs {
        // Each entry is the event kind, a space and the id.
        std::vector<std::string> events;
        void send_event(Orvane&, std::uint8_t kind, std::string_view id) override {
            events.push_back(std::to_string(kind) + " " + std::string(id));
        }
    };
    auto dialogs = std::make_shared<Dialogs>();
    // Rebuild with the recording dialog host.
    OrvaneInit init = fresh_init();
    // fresh_init has already pointed state_ at the new fake, while the old view still owns the
    // previous one until root_ is replaced.
    FakeState* fake = state_;
    init.services.plugin_dialogs = dialogs;
    // The fake keeps the dialog in the snapshot and the flag that sets the interval apart, so both
    // have to be changed together. Doing so before the view is built makes its very first wait 50
    // ms.
    fake->snap.plugin_dialog = core::app::PluginDialogState{};
    fake->plugin_dialog = true;
    root_ = std::make_unique<Orvane>(std::move(init));

    time_->advance(200ms);  // four ticks at 50 ms
    // The second and the fourth tick send; the first and the third only count.
    EXPECT_EQ(dialogs->events.size(), 2u);
    EXPECT_EQ(dialogs->events[0], "0 cyclic-tick");

    // Closing and reopening starts the count again: the first tick after sends nothing.
    fake->snap.plugin_dialog.reset();
    fake->plugin_dialog = false;
    time_->advance(250ms);  // one tick at 250 ms; the next wait is 250 ms long
    EXPECT_EQ(root_->plugin_dialog_ticks(), 0u);
    fake->snap.plugin_dialog = core::app::PluginDialogState{};
    fake->plugin_dialog = true;
    time_->advance(50ms);  // the tick at 500 ms
    // This tick brings the count to 1, so nothing is sent; the one 50 ms later makes it 2 and
    // sends the third event.
    EXPECT_EQ(dialogs->events.size(), 2u);
    time_->advance(50ms);
    EXPECT_EQ(dialogs->events.size(), 3u);
}

// The terminal is told the active panel's place at a tick and may answer with a directory of its
// own. That answer has to become a NavigateTo for the active side, reach the state within the same
// tick, and cause one sync pass.
TEST_F(ShellPollTick, ATerminalDirectoryIsFollowedStraightThroughTheState) {
    struct Terminal final : TerminalView {
        // The answer to the next call; it is handed out once, so later ticks wouldn't navigate
        // again.
        std::optional<std::string> next;
        std::vector<std::string> seen;
        QWidget* widget() override { return nullptr; }
        bool refresh_foreground_names() override { return false; }
        void poll_inactive_cwds() override {}
        std::optional<std::string> follow_panel_dir(std::string_view scheme, std::string_view dir,
                                                    bool listing) override {
            seen.push_back(std::string(scheme) + " " + std::string(dir) + " " +
                           (listing ? "listing" : "preview"));
            return std::exchange(next, std::nullopt);
        }
        void set_spawn_cwd(std::optional<std::string>) override {}
        void set_at_bottom_edge(bool) override {}
    };
    auto terminal = std::make_shared<Terminal>();
    OrvaneInit init = fresh_init();
    FakeState* fake = state_;
    init.services.terminal = terminal;
    root_ = std::make_unique<Orvane>(std::move(init));
    // Runs the pass queued by the start-up, so that it isn't mistaken for one caused by the tick.
    QCoreApplication::processEvents();
    fake->applied.clear();

    // The right side is made active so that a command sent to the default side would be noticed.
    fake->snap.active_side = true;
    fake->snap.right.scheme = "preview";
    fake->snap.right.is_preview = true;
    // The byte ff can't occur in UTF-8, and a shell's directory may hold such bytes.
    terminal->next = std::string("/srv/\xff");
    const std::uint64_t passes = root_->sync_passes();
    time_->advance(250ms);
    // The directory is empty in this snapshot, hence the two spaces between scheme and kind.
    EXPECT_EQ(terminal->seen, std::vector<std::string>{"preview  preview"});
    ASSERT_EQ(fake->applied.size(), 1u);
    const auto& nav = std::get<cmd::NavigateTo>(fake->applied[0].value);
    // The invalid byte arrives as U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(nav.path, "/srv/\xef\xbf\xbd");
    EXPECT_TRUE(nav.side);
    QCoreApplication::processEvents();
    EXPECT_EQ(root_->sync_passes(), passes + 1);
}

// ---- The redraw test of step 10

TEST(ShellTickRedraw, EachClause) {
    using core::app::AppSnapshot;
    // Running is the phase that forces a redraw by itself, so both snapshots can hold this same
    // task.
    const auto running_task = [] {
        TaskSnapshot t;
        t.id = 4;
        t.phase = TransferPhase::Running;
        return t;
    };
    // Both snapshots start out equal and default-made; change edits one or both, and the two flags
    // tell what else happened in the tick.
    struct Case {
        const char* name;
        std::function<void(AppSnapshot& before, AppSnapshot& after)> change;
        bool navigated = false;
        bool timed_out = false;
        bool redraw;
    };
    // Differences in the modal, the tasks or the loading flags ask for a redraw, and so do a
    // navigation and a search timeout. Beyond that, a Running modal or task redraws even when both
    // snapshots are equal, while an unchanged scanning modal or waiting task doesn't. The paired
    // cases hold these two rules apart.
    const std::vector<Case> cases = {
        {"nothing", [](AppSnapshot&, AppSnapshot&) {}, false, false, false},
        {"terminal navigated", [](AppSnapshot&, AppSnapshot&) {}, true, false, true},
        {"search timed out", [](AppSnapshot&, AppSnapshot&) {}, false, true, true},
        {"modal appeared", [](AppSnapshot&, AppSnapshot& a) { a.transfer = TransferSnapshot{}; },
         false, false, true},
        {"modal went", [](AppSnapshot& b, AppSnapshot&) { b.transfer = TransferSnapshot{}; },
         false, false, true},
        {"modal unchanged and scanning",
         [](AppSnapshot& b, AppSnapshot& a) {
             b.transfer = TransferSnapshot{};
             a.transfer = TransferSnapshot{};
         },
         false, false, false},
        {"modal counter changed",
         [](AppSnapshot& b, AppSnapshot& a) {
             b.transfer = TransferSnapshot{};
             a.transfer = TransferSnapshot{};
             // One counter is enough to make the modal differ, with the phase left as it was.
             a.transfer->scanned = 12;
         },
         false, false, true},
        {"modal text changed",
         [](AppSnapshot& b, AppSnapshot& a) {
             b.transfer = TransferSnapshot{};
             a.transfer = TransferSnapshot{};
             a.transfer->current = "a.txt";
         },
         false, false, true},
        {"modal state byte changed",
         [](AppSnapshot& b, AppSnapshot& a) {
             b.transfer = TransferSnapshot{};
             a.transfer = TransferSnapshot{};
             a.transfer->phase = TransferPhase::Ready;
         },
         false, false, true},
        {"modal running",
         [](AppSnapshot& b, AppSnapshot& a) {
             b.transfer = TransferSnapshot{};
             b.transfer->phase = TransferPhase::Running;
             // A straight copy, so only the phase can be the reason for the redraw.
             a.transfer = b.transfer;
         },
         false, false, true},
        {"task added", [&](AppSnapshot&, AppSnapshot& a) { a.background_tasks.push_back({}); },
         false, false, true},
        {"task row changed",
         [&](AppSnapshot& b, AppSnapshot& a) {
             b.background_tasks.push_back({});
             a.background_tasks.push_back({});
             a.background_tasks[0].files_done = 1;
         },
         false, false, true},
        {"task waiting unchanged",
         [&](AppSnapshot& b, AppSnapshot& a) {
             b.background_tasks.push_back({});
             a.background_tasks.push_back({});
         },
         false, false, false},
        {"task running",
         [&](AppSnapshot& b, AppSnapshot& a) {
             b.background_tasks.push_back(running_task());
             a.background_tasks.push_back(running_task());
         },
         false, false, true},
        {"left loading", [](AppSnapshot&, AppSnapshot& a) { a.left.listing_loading = true; },
         false, false, true},
        {"right loading", [](AppSnapshot&, AppSnapshot& a) { a.right.listing_loading = true; },
         false, false, true},
    };
    for (const Case& c : cases) {
        AppSnapshot before, after;
        c.change(before, after);
        EXPECT_EQ(tick_needs_redraw(before, after, c.navigated, c.timed_out), c.redraw) << c.name;
    }
}

// ---- Job outcomes

TEST_F(ShellPollTick, ListingOutcomesOfAnotherGenerationLeaveTheMarkers) {
    // The panel's present load is number 5, and the markers below belong to it. An outcome
    // numbered 4 is from a load that has since been replaced.
    state_->generation[1] = 5;
    root_->markers(true).loading_indicator = {5, IndicatorState::Shown};
    root_->markers(true).scroll_after_navigation = 5;

    root_->on_listing_loaded(true, 4, {});
    // The late outcome still goes to the state, which decides by generation whether it applies.
    EXPECT_EQ(state_->listing_outcomes, (std::vector<std::pair<bool, std::uint64_t>>{{true, 4}}));
    EXPECT_EQ(root_->markers(true).loading_indicator, (LoadingIndicator{5, IndicatorState::Shown}));
    EXPECT_EQ(root_->markers(true).scroll_after_navigation, 5u);
    EXPECT_TRUE(jobs_->decorations.empty());  // not applied
    // The stat job is started with the outcome's own generation even though the listing wasn't
    // applied; decorations wait for an applied one.
    EXPECT_EQ(jobs_->stats, (std::vector<std::pair<bool, std::uint64_t>>{{true, 4}}));

    root_->on_listing_loaded(true, 5, {});
    // The matching generation ends the indicator and uses up the pending scroll.
    EXPECT_EQ(root_->markers(true).loading_indicator.state, IndicatorState::None);
    EXPECT_FALSE(root_->markers(true).scroll_after_navigation);
    EXPECT_EQ(jobs_->decorations, (std::vector<std::pair<bool, std::uint64_t>>{{true, 5}}));
    // The left side keeps its defaults, which shows that the outcome touched only its own panel.
    EXPECT_EQ(root_->markers(false), SideMarkers{});
}

// The markers carry the generation they were set for, so the failure of an older open can't clear
// the signs of the one still under way.
TEST_F(ShellPollTick, ContainerOpenOutcomesOfAnotherGenerationLeaveTheMarkers) {
    root_->markers(false).container_open_pending = 7;
    root_->markers(false).loading_indicator = {7, IndicatorState::Armed};
    root_->on_container_opened(false, 6, std::unexpected(std::string("gone")));
    EXPECT_EQ(root_->markers(false).container_open_pending, 7u);
    EXPECT_EQ(root_->markers(false).loading_indicator.state, IndicatorState::Armed);
    // Listing work is started even after the outdated outcome.
    EXPECT_EQ(jobs_->listing_work, 1);

    root_->on_container_opened(false, 7, std::unexpected(std::string("gone")));
    EXPECT_FALSE(root_->markers(false).container_open_pending);
    EXPECT_EQ(root_->markers(false).loading_indicator.state, IndicatorState::None);
    // Both outcomes reached the state; the generation test guards only the view's markers.
    EXPECT_EQ(state_->container_opens.size(), 2u);
}

TEST_F(ShellPollTick, TheRedrawStepShowsTheIndicatorOfTheCurrentLoadOnly) {
    state_->generation[0] = 3;
    // The load is still going on, as it must be for the indicator to make sense at all.
    state_->loading[0] = true;
    root_->markers(false).loading_indicator = {3, IndicatorState::Armed};
    // A delayed step left over from load 2 must not reveal the indicator armed for load 3; only
    // the step numbered 3 turns Armed into Shown.
    root_->on_listing_redraw_step(false, 2);
    EXPECT_EQ(root_->markers(false).loading_indicator.state, IndicatorState::Armed);
    root_->on_listing_redraw_step(false, 3);
    EXPECT_EQ(root_->markers(false).loading_indicator.state, IndicatorState::Shown);
}

}  // namespace
