// Dispatch: the command goes to the state, then the view's fix-ups, the listing work and
// one redraw, whether or not the state did anything with it.

#include <gtest/gtest.h>

#include "shell_fake_state.hpp"

namespace {

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;
namespace cmd = core::app::cmd;
using namespace std::chrono_literals;

// The command is a factory because each case needs it twice: once to dispatch and once to compare
// with what the state received. In the scroll texts the first number is the side, 0 for left and 1
// for right, and "row" adds the row to show.
struct FixupCase {
    const char* name;
    std::function<AppCommand()> command;
    bool ends_search;
    std::vector<std::string> scrolls;  // with the right side active, cursor row 4
    bool history_move;
};

class ShellDispatch : public RootFixture {
  protected:
    // Fills every field that ending a search clears, plus a mode, which must survive it.
    void start_search() {
        QuickSearch& q = root_->quick_search();
        q.query = "rep";
        q.active = true;
        q.time = time_->now();
        q.mode = 2;
    }
};

TEST_F(ShellDispatch, FixupsOfEachCase) {
    const std::vector<FixupCase> cases = {
        {"ActivatePanel", [] { return AppCommand(cmd::ActivatePanel{true}); }, true, {}, false},
        {"OpenSelected", [] { return AppCommand(cmd::OpenSelected{}); }, true, {"top 1"}, false},
        {"GoUp", [] { return AppCommand(cmd::GoUp{}); }, true, {"row 1 4"}, true},
        {"GoBack", [] { return AppCommand(cmd::GoBack{}); }, true, {"row 1 4"}, true},
        {"GoForward", [] { return AppCommand(cmd::GoForward{}); }, true, {"row 1 4"}, true},
        {"ConnectVolume", [] { return AppCommand(cmd::ConnectVolume{2, false}); }, true,
         {"top 0"}, false},
        {"MoveCursor", [] { return AppCommand(cmd::MoveCursor{1, false}); }, false, {}, false},
        {"NavigateTo", [] { return AppCommand(cmd::NavigateTo{"/tmp", true}); }, false, {},
         false},
        {"ToggleHiddenFiles", [] { return AppCommand(cmd::ToggleHiddenFiles{}); }, false, {},
         false},
    };
    // Every case builds a fresh root, so the counts of applied commands and listing work start
    // from zero each time.
    for (const FixupCase& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        state_->snap.active_side = true;
        state_->snap.right.cursor = 4;
        // The two sides get different generations, so the marker's value shows which side it was
        // taken from: 8 is the right one.
        state_->generation = {3, 8};
        start_search();
        const std::uint64_t passes = settle();

        // The state ignores the command (as under a modal transfer): the fix-ups still run.
        root_->dispatch(c.command());

        ASSERT_EQ(state_->applied.size(), 1u);
        // Compares the kind of command only, not its fields.
        EXPECT_EQ(state_->applied[0].value.index(), c.command().value.index());
        const QuickSearch& q = root_->quick_search();
        EXPECT_EQ(!q.active && q.query.empty() && !q.time, c.ends_search);
        EXPECT_EQ(q.mode, 2);  // ending the search keeps the mode
        // ConnectVolume names its own side, so it scrolls the left list to the top even though the
        // right one is active.
        EXPECT_EQ(lists_->take(), c.scrolls);
        // Moves through the history leave the active side's generation as a marker; the other side
        // must stay without one.
        EXPECT_EQ(root_->markers(true).scroll_after_navigation,
                  c.history_move ? std::optional<std::uint64_t>(8) : std::nullopt);
        EXPECT_FALSE(root_->markers(false).scroll_after_navigation);
        EXPECT_EQ(jobs_->listing_work, 1);
        // One more pass than before the dispatch: the fix-ups together cause a single redraw.
        EXPECT_EQ(settle(), passes + 1);
    }
}

TEST_F(ShellDispatch, CancelInteractionClearsTheMarkersOfItsSideOnly) {
    // Both sides get the same markers, so any difference afterwards comes from the cancel.
    for (bool side : {false, true}) {
        root_->markers(side).container_open_pending = 5;
        root_->markers(side).loading_indicator = {5, IndicatorState::Shown};
        root_->markers(side).scroll_after_navigation = 5;
    }
    root_->dispatch(cmd::CancelInteraction{false});

    EXPECT_FALSE(root_->markers(false).container_open_pending);
    EXPECT_EQ(root_->markers(false).loading_indicator.state, IndicatorState::None);
    EXPECT_EQ(root_->markers(false).scroll_after_navigation, 5u);  // not a job marker
    EXPECT_EQ(root_->markers(true).container_open_pending, 5u);
    EXPECT_EQ(root_->markers(true).loading_indicator, (LoadingIndicator{5, IndicatorState::Shown}));
}

TEST_F(ShellDispatch, OpenSelectedScrollsTheActiveListToTheTopEvenForAFile) {
    state_->snap.active_side = true;  // the state opens nothing: the cursor is on a file
    // The scroll follows from the command itself, not from what the state did with it.
    root_->dispatch(cmd::OpenSelected{});
    EXPECT_EQ(lists_->take(), std::vector<std::string>{"top 1"});
}

TEST_F(ShellDispatch, TheSelectionScrollRunsOnceMoreOnALaterTurn) {
    state_->snap.left.cursor = 2;
    root_->dispatch(cmd::GoUp{});
    EXPECT_EQ(lists_->take(), std::vector<std::string>{"row 0 2"});
    state_->snap.left.cursor = 3;  // the new listing's rows arrived meanwhile
    // Advancing by nothing runs the work that is already due. The cursor is read again at that
    // point, so the second scroll goes to row 3 and not to the remembered row 2.
    time_->advance(0ms);
    EXPECT_EQ(lists_->take(), std::vector<std::string>{"row 0 3"});
}

TEST_F(ShellDispatch, ANavigationIntoALoadingDirectoryScrollsWhenItsListingArrives) {
    // GoUp starts a background load under a new generation.
    state_->on_apply = [this](const AppCommand& c) {
        if (!std::holds_alternative<cmd::GoUp>(c.value)) return;
        state_->generation[0] = 2;
        state_->loading[0] = true;
    };
    state_->snap.left.cursor = 6;
    root_->dispatch(cmd::GoUp{});
    // With the listing still loading there is no row to scroll to, so the marker keeps generation
    // 2 until that load reports.
    EXPECT_TRUE(lists_->take().empty());
    EXPECT_EQ(root_->markers(false).scroll_after_navigation, 2u);

    // An outcome of an older load does not scroll.
    root_->on_listing_loaded(false, 1, {});
    EXPECT_TRUE(lists_->take().empty());
    EXPECT_EQ(root_->markers(false).scroll_after_navigation, 2u);

    // Loading has to end before the result is reported, as the finished listing is what allows the
    // scroll.
    state_->loading[0] = false;
    root_->on_listing_loaded(false, 2, {});
    EXPECT_EQ(lists_->take(), std::vector<std::string>{"row 0 6"});
    // The marker is used up by the scroll, so a later report cannot move the list again.
    EXPECT_FALSE(root_->markers(false).scroll_after_navigation);
}

TEST_F(ShellDispatch, ApplyCommandHasNoFixups) {
    start_search();
    const std::uint64_t passes = settle();
    root_->apply_command(cmd::SetVisibleRange{0, 40, false});
    // Through dispatch this same command would end the search, scroll and leave a marker; here it
    // just reaches the state.
    root_->apply_command(cmd::GoUp{});
    EXPECT_EQ(state_->applied.size(), 2u);
    EXPECT_TRUE(root_->quick_search().active);
    EXPECT_TRUE(lists_->take().empty());
    EXPECT_FALSE(root_->markers(false).scroll_after_navigation);
    EXPECT_EQ(jobs_->listing_work, 0);
    // No redraw is requested either, so the count of passes stays where it was.
    EXPECT_EQ(settle(), passes);
}

}  // namespace
