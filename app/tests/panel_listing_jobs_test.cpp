/*
 * Drives the panel listing jobs step by step through a real root view, in-memory file systems, a
 * fake executor and a manual clock. A dispatched command queues a blocking job; run_one_blocking
 * or run_one_thread executes one queued piece of work, pump delivers its outcome, and settle
 * carries the waiting work through. A finished read leads to a stat pass on its own thread and,
 * with a decorating facet, to a decoration pass. Outcomes are matched to the panel's current
 * state, so late or cancelled ones must leave no trace. The container tests add scripted mounts
 * whose opening is polled in timed steps.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "orvane/vfs/testing/fake_factory.hpp"
#include "panel_job_support.hpp"

namespace orvane::app::panel::testing {
namespace {

namespace cmd = core::app::cmd;
using core::panel::dir_size::DirSizeRequest;
using vfs::testing::FakeFactory;
using vfs::testing::MemoryFs;
using vfs::testing::OpenScript;

// Tones every listed name "modified" and counts its passes.
class DecoratingFacet final : public plugin_host::ui::UiFacet {
  public:
    std::atomic<int> passes = 0;
    std::string_view plugin_id() const override { return "tones"; }
    std::span<const std::string> watched_schemes() const override { return {}; }
    plugin_host::ui::ChromeSubscriptions chrome_subscriptions() const override { return {}; }
    bool applies_to(const plugin_host::ui::PanelContext&) override { return true; }
    plugin_host::ui::PanelChrome render_panel_chrome(
        const plugin_host::ui::PanelContext&) override {
        return {};
    }
    bool entry_decorations() const override { return true; }
    std::vector<ui_model::EntryDecoration> decorate_listing(
        const plugin_host::ui::PanelContext&, std::span<const std::string_view> names) override {
        ++passes;
        std::vector<ui_model::EntryDecoration> out;
        // One decoration per name, so the size of a panel's entry_decorations equals its entry
        // count: 3 for the root directory and 1 for /sub. The names are views, hence the copy into
        // an owned string.
        for (const std::string_view n : names)
            out.push_back({std::string(n), ui_model::EntryTone::Modified});
        return out;
    }
    std::optional<plugin_host::ui::HostCommand> handle_action(
        const plugin_host::ui::PanelContext&, const plugin_host::ui::UiAction&) override {
        return std::nullopt;
    }
    plugin_host::ui::DialogResponse handle_dialog_event(
        const plugin_host::ui::PanelContext&, std::string_view,
        const plugin_host::ui::DialogEvent&) override {
        return plugin_host::ui::DialogResponse{plugin_host::ui::DialogResponse::Keep{}};
    }
};

// Gives both panels equal file trees and leaves build to the test, so that a test can first
// prepare a registry, a facet or the first-paint setting.
class ListingJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        for (MemoryFs* fs : {&left_fs_, &right_fs_}) {
            // The file lengths come back as expected totals: 5 bytes directly in the root
            // directory, 10 in /sub and 3 in /other. Directories add nothing to a listing's total,
            // so the root shows 5 and not 18.
            fs->add_file("/a.txt", "alpha");
            fs->add_dir("/sub");
            fs->add_file("/sub/b.txt", "0123456789");
            fs->add_dir("/other");
            fs->add_file("/other/c.txt", "xyz");
        }
    }
    void build(vfs::MountRegistry registry = *vfs::MountRegistry::make(),
               core::ui_plugins::UiRegistry ui = {},
               std::shared_ptr<const vfs::Mount> left = nullptr) {
        // A caller passes its own left mount when that mount has to come from the registry;
        // otherwise the plain in-memory one is used.
        if (!left) left = left_fs_.mount("mem-1", "mem://left");
        f_.build(std::move(left), right_fs_.mount("mem-2", "mem://right"), std::move(registry),
                 std::move(ui));
        // The start-up's stat passes.
        f_.executor->settle();
    }
    // A background reload of one side, through dispatch like every view change.
    void reload(bool side) { f_.root->dispatch(cmd::ReloadPanel{side}); }

    // Members are destroyed in reverse order, so f_ takes down the root and its waiting jobs while
    // both file systems still exist. Keep f_ last.
    MemoryFs left_fs_, right_fs_;
    RootFixture f_;
};

TEST_F(ListingJobs, AGenerationSpawnedTwiceLoadsOnce) {
    build();
    // blocking_started is a running total that finished jobs do not lower, unlike the size of the
    // blocking queue. Comparing it with an earlier reading therefore also catches a job that was
    // started and already run.
    const std::size_t before = f_.executor->blocking_started;
    reload(false);
    EXPECT_EQ(f_.executor->blocking_started, before + 1);
    // The next poll tick finds the generation already started.
    f_.root->poll_transfers_tick();
    f_.root->services().listing_jobs->spawn_listing_work(*f_.root);
    EXPECT_EQ(f_.executor->blocking_started, before + 1);
    f_.executor->settle();
    EXPECT_FALSE(f_.panel(false).listing_loading);
    EXPECT_EQ(f_.root->markers(false).loading_indicator.state, IndicatorState::None);
}

TEST_F(ListingJobs, AFastLoadShowsNoProgressAndASlowOneRedrawsOnceMore) {
    build();
    reload(false);
    f_.flush();
    // Read after the flush, so the redraw caused by the reload command itself is not counted
    // against the load.
    std::uint64_t passes = f_.root->sync_passes();
    f_.executor->run_one_blocking();
    f_.executor->pump();
    EXPECT_EQ(f_.root->sync_passes(), passes + 1);  // the outcome's own redraw
    f_.executor->settle();
    passes = f_.root->sync_passes();
    // The load ended without the clock moving. Passing the 100 ms mark afterwards must neither
    // show the indicator nor cost a redraw.
    f_.time->advance(std::chrono::milliseconds(100));
    f_.flush();
    EXPECT_EQ(f_.root->sync_passes(), passes);
    EXPECT_EQ(f_.root->markers(false).loading_indicator.state, IndicatorState::None);

    reload(false);
    f_.flush();
    passes = f_.root->sync_passes();
    // The delay is tested at its edge: at 99 ms the indicator is still Armed, and one more
    // millisecond makes it Shown with exactly one extra redraw.
    f_.time->advance(std::chrono::milliseconds(99));
    f_.flush();
    EXPECT_EQ(f_.root->markers(false).loading_indicator.state, IndicatorState::Armed);
    f_.time->advance(std::chrono::milliseconds(1));
    f_.flush();
    EXPECT_EQ(f_.root->markers(false).loading_indicator.state, IndicatorState::Shown);
    EXPECT_EQ(f_.root->sync_passes(), passes + 1);
    f_.executor->settle();
    EXPECT_EQ(f_.root->markers(false).loading_indicator.state, IndicatorState::None);
}

TEST_F(ListingJobs, StaleOutcomesStartNoDecorations) {
    auto facet = std::make_shared<DecoratingFacet>();
    core::ui_plugins::UiRegistry ui;
    ui.register_facet(facet);
    build(*vfs::MountRegistry::make(), std::move(ui));
    f_.executor->settle();
    // Start-up has already decorated both panels, so the count restarts here and covers just the
    // navigation and the reload.
    facet->passes = 0;

    f_.root->dispatch(cmd::NavigateTo{"/sub", false});
    // A reload while the first load runs: a new generation at once.
    reload(false);
    ASSERT_EQ(f_.executor->blocking.size(), 2u);
    // The first load's outcome arrives late and is dropped.
    f_.executor->run_one_blocking();
    f_.executor->pump();
    EXPECT_TRUE(f_.panel(false).listing_loading);
    EXPECT_EQ(f_.executor->blocking.size(), 1u);
    f_.executor->settle();
    // Two loads ran but one decoration pass followed, the one for the newer generation. The single
    // decoration belongs to b.txt, the sole entry of /sub.
    EXPECT_EQ(facet->passes, 1);
    EXPECT_EQ(f_.panel(false).path.str(), "/sub");
    EXPECT_EQ(f_.panel(false).entry_decorations.size(), 1u);
}

TEST_F(ListingJobs, ASecondStatPassCancelsTheFirstBeforeItsThreadStarts) {
    build();
    reload(false);
    f_.executor->run_one_blocking();
    f_.executor->pump();
    ASSERT_EQ(f_.executor->threads.size(), 1u);
    // Kept apart from the panel so that the first pass's own flag can still be read after the
    // second pass has taken over.
    const auto first = f_.panel(false).stat_cancel;
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->load());

    // Stays empty if no thread is spawned, so the later comparison with true proves both that the
    // hook ran and that the flag was already set by then.
    std::optional<bool> first_cancelled_at_spawn;
    f_.executor->on_spawn = [&](const std::string& name) {
        EXPECT_EQ(name, "listing-stat");
        first_cancelled_at_spawn = first->load();
    };
    reload(false);
    f_.executor->run_one_blocking();
    f_.executor->pump();
    ASSERT_EQ(f_.executor->threads.size(), 2u);
    EXPECT_EQ(first_cancelled_at_spawn, true);

    // The first pass stops at once and its outcome is ignored; the second one lands.
    f_.executor->run_one_thread();
    f_.executor->pump();
    // The pass that just ended was the cancelled one. Had its outcome been accepted, stat_pending
    // would already be false although the second pass has not run.
    EXPECT_TRUE(f_.panel(false).stat_pending);
    f_.executor->run_one_thread();
    f_.executor->pump();
    EXPECT_FALSE(f_.panel(false).stat_pending);
    EXPECT_EQ(f_.panel(false).listing_summary.total_bytes, 5u);
}

// The right panel opened beside the left on its read, as start-up opens both at home; the
// stat pass of that read is yet to start.
void open_beside(RootFixture& f) {
    // The mount is copied out first because the next statement replaces the panel it is read from.
    // The right panel is then built from the new left one, which is what makes both share a
    // stat_source.
    const core::panel::MountRef mount = f.panel(false).mount;
    f.panel(false) = panel_at(mount, "/");
    std::vector<core::panel::TabSession> tabs;
    tabs.push_back(core::panel::TabSession::for_mount_with_history(mount, vp("/"), 0, 30));
    f.panel(true) =
        core::panel::PanelState::from_tabs_like(std::move(tabs), 0, {}, true, f.panel(false));
}

TEST_F(ListingJobs, TwoPanelsOnOneReadShareOneStatPass) {
    build();
    open_beside(f_);
    ASSERT_TRUE(f_.panel(false).stat_source);
    // Sharing depends on this equality; without it the single pass started below would have no
    // reason to serve the right panel.
    ASSERT_EQ(f_.panel(false).stat_source, f_.panel(true).stat_source);
    const std::size_t before = f_.executor->threads_started;
    // Started for the left side alone. One thread is expected, yet the loop below finds the totals
    // and the cached metadata on both sides.
    f_.root->services().listing_jobs->spawn_listing_stat(*f_.root, false, 0);
    EXPECT_EQ(f_.executor->threads_started, before + 1);
    f_.executor->settle();
    for (bool side : {false, true}) {
        EXPECT_FALSE(f_.panel(side).stat_pending) << side;
        EXPECT_EQ(f_.panel(side).listing_summary.total_bytes, 5u) << side;
        EXPECT_TRUE(f_.panel(side).meta_cache.find(f_.panel(side).mount->id(), "/", "a.txt"));
    }
}

TEST_F(ListingJobs, WhenOnePanelLeavesASharedStatPassTheOtherStillGetsItsStats) {
    for (bool leaving : {false, true}) {
        SCOPED_TRACE(leaving);
        // Each round starts from a fresh root. The old root goes before its waiting jobs are
        // dropped, the same order as in the fixture's destructor.
        f_.root.reset();
        f_.executor->drop_waiting();
        build();
        open_beside(f_);
        f_.root->services().listing_jobs->spawn_listing_stat(*f_.root, false, 0);
        ASSERT_EQ(f_.executor->threads.size(), 1u);
        // Leaving cancels the panel's pass before its thread runs.
        f_.root->dispatch(cmd::NavigateTo{"/sub", leaving});
        f_.executor->settle();
        // With leaving false, the left panel moves to /sub and ends with 10 bytes, while the right
        // one stays at the root directory and still gets its 5. The second round swaps the sides.
        EXPECT_FALSE(f_.panel(!leaving).stat_pending);
        EXPECT_EQ(f_.panel(!leaving).listing_summary.total_bytes, 5u);
        EXPECT_EQ(f_.panel(leaving).path.str(), "/sub");
        EXPECT_FALSE(f_.panel(leaving).stat_pending);
        EXPECT_EQ(f_.panel(leaving).listing_summary.total_bytes, 10u);
    }
}

TEST_F(ListingJobs, StatPassesAndDecorationsHeldForTheFirstPaintStartAfterItOrASecond) {
    for (bool painted : {true, false}) {
        SCOPED_TRACE(painted);
        f_.root.reset();
        f_.executor->drop_waiting();
        auto facet = std::make_shared<DecoratingFacet>();
        core::ui_plugins::UiRegistry ui;
        ui.register_facet(facet);
        // Must be set before build, which hands the value to make_listing_jobs.
        f_.wait_for_first_paint = true;
        build(*vfs::MountRegistry::make(), std::move(ui));
        // Settling does not release the held work: no decoration pass has run and both sides still
        // wait for their stats.
        f_.executor->settle();
        const std::size_t threads = f_.executor->threads_started;
        EXPECT_EQ(facet->passes, 0);
        EXPECT_TRUE(f_.panel(false).stat_pending);
        EXPECT_TRUE(f_.panel(true).stat_pending);

        if (painted) {
            // The clock stands still: only the paint can start them.
            f_.root->resize(600, 400);
            f_.root->show();
            // A paint arrives through the event loop, perhaps not in the first round of events.
            // The limit of 50 rounds turns a missing paint into a failed check instead of an
            // endless loop.
            for (int i = 0; i < 50 && f_.executor->threads_started == threads; ++i)
                f_.flush();
        } else {
            // Without a paint the work starts after 1000 ms: nothing at 999, both sides' passes
            // one millisecond later.
            f_.time->advance(std::chrono::milliseconds(999));
            EXPECT_EQ(f_.executor->threads_started, threads);
            f_.time->advance(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(f_.executor->threads_started, threads + 2);  // a pass per side
        f_.executor->settle();
        EXPECT_EQ(facet->passes, 2);
        for (bool side : {false, true}) {
            EXPECT_FALSE(f_.panel(side).stat_pending) << side;
            EXPECT_EQ(f_.panel(side).entry_decorations.size(), 3u) << side;
        }
        // Later work is not held.
        reload(false);
        f_.executor->settle();
        EXPECT_EQ(facet->passes, 3);
        EXPECT_FALSE(f_.panel(false).stat_pending);
    }
}

TEST_F(ListingJobs, RowsScrolledIntoViewWithoutMetadataGetItFromAJob) {
    build();
    core::panel::PanelState& p = f_.panel(false);
    ASSERT_FALSE(p.stat_pending);
    // Metadata gone since the pass, as when the rows came after it.
    p.meta_cache.evict_dir(p.mount->id(), "/");
    const auto cached = [&] { return p.meta_cache.find(p.mount->id(), "/", "a.txt") != nullptr; };
    const std::size_t before = f_.executor->blocking_started;
    // The range reaches far past the three entries of the directory, so it covers all of them and
    // a.txt is among the rows that lack metadata.
    f_.root->dispatch(cmd::SetVisibleRange{0, 30, false});
    EXPECT_FALSE(cached());  // nothing statted while dispatching
    EXPECT_EQ(f_.executor->blocking_started, before + 1);
    // Asked again while the job runs: still that one job.
    f_.root->dispatch(cmd::SetVisibleRange{0, 30, false});
    EXPECT_EQ(f_.executor->blocking_started, before + 1);
    // Taken after both commands, so a higher count later comes from the arriving metadata and not
    // from the dispatches.
    const std::uint64_t passes = f_.root->sync_passes();
    f_.executor->settle();
    EXPECT_TRUE(cached());
    EXPECT_EQ(p.meta_cache.get(p.mount->id(), "/", "a.txt")->size, 5u);
    f_.flush();
    EXPECT_GT(f_.root->sync_passes(), passes);  // drawn again with it
    // Everything in view has its metadata now: no further job.
    f_.root->dispatch(cmd::SetVisibleRange{0, 30, false});
    EXPECT_EQ(f_.executor->blocking_started, before + 1);
}

TEST_F(ListingJobs, AStatThreadThatCannotStartLeavesTheEntriesLoading) {
    build();
    // Set after build, so the start-up passes have run normally. The refusal strikes when the
    // reload's finished read tries to start its stat thread, which happens inside settle.
    f_.executor->refuse_threads = true;
    reload(false);
    ::testing::internal::CaptureStderr();
    f_.executor->settle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "spawn listing-stat\n");
    // The panel keeps waiting for stats and gives up its stat_source, and no elapsed time is
    // published, so the failed pass does not look like a completed one.
    EXPECT_TRUE(f_.panel(false).stat_pending);
    EXPECT_FALSE(f_.panel(false).stat_source);
    EXPECT_FALSE(f_.root->state().snapshot_cached().left.listing_summary.stat_elapsed_ms);
}

TEST_F(ListingJobs, DirectorySizesRunOneAtATimePerSideAndInParallelAcrossSides) {
    build();
    const std::size_t before = f_.executor->blocking_started;
    for (bool side : {false, true}) {
        core::panel::PanelState& p = f_.panel(side);
        for (const char* dir : {"sub", "other"})
            p.dir_size_requests.push_back(
                DirSizeRequest{vp(std::string("/") + dir), dir, p.mount, p.listing_generation});
    }
    // Four requests are queued, two per side, and the tick starts one for each side. The second
    // tick adds nothing because both sides are busy.
    f_.root->poll_transfers_tick();
    EXPECT_EQ(f_.executor->blocking_started, before + 2);
    f_.root->poll_transfers_tick();
    EXPECT_EQ(f_.executor->blocking_started, before + 2);

    // The left one finishes: the left side's next request starts, the right one waits.
    f_.executor->run_one_blocking();
    f_.executor->pump();
    // The next request starts from the delivered outcome itself, with no tick in between. Settling
    // then runs the rest, the right side's second request being the fourth job.
    EXPECT_EQ(f_.executor->blocking_started, before + 3);
    f_.executor->settle();
    EXPECT_EQ(f_.executor->blocking_started, before + 4);
    for (bool side : {false, true}) {
        const auto& sizes = f_.panel(side).dir_sizes;
        const std::string id = f_.panel(side).mount->id();
        EXPECT_EQ(sizes.get(id, "/sub"), 10u);
        EXPECT_EQ(sizes.get(id, "/other"), 3u);
    }
}

// ---- Container opens

class ContainerOpens : public ListingJobs {
  protected:
    // The base class fills the trees without building a root. The archive has to be added before
    // build, since that is when the left panel reads its directory. Tests of this fixture
    // therefore do not call build themselves.
    void SetUp() override {
        ListingJobs::SetUp();
        left_fs_.add_file("/a.zip", "PK");
        auto registry = *vfs::MountRegistry::make();
        archives_ = FakeFactory::with_protocols("archives", {{"zip", {"zip"}, {"zip"}, false}});
        ASSERT_TRUE(registry.register_factory(archives_));
        // The left panel's file system is a live mount of the registry, as containers need.
        auto memfs = FakeFactory::with_protocols("memfs", {{"mem", {"mem"}, {}, true}});
        // The script has to be in place before connect below, which opens this mount.
        memfs->proto("mem")->script_open(OpenScript::ready(left_fs_.root()));
        ASSERT_TRUE(registry.register_factory(memfs));
        auto left = registry.connect("mem://left");
        ASSERT_TRUE(left) << left.error();
        build(std::move(registry), {}, *left);
    }
    // Opens "a.zip" of the left panel as the user does.
    void open_zip() {
        // The entry is looked up by name because its index depends on how the listing is ordered.
        // If the name is absent the cursor stays where it was.
        core::panel::PanelState& p = f_.panel(false);
        for (std::size_t i = 0; i < p.entries.size(); ++i)
            if (p.entries[i].name == "a.zip") p.cursor = i;
        f_.root->dispatch(cmd::OpenSelected{});
    }
    // The fixture shares the factory with the registry, so a test can still script or inspect the
    // protocol after the registry has moved into the application state.
    std::shared_ptr<vfs::testing::FakeProto> zip() { return archives_->proto("zip"); }

    std::shared_ptr<FakeFactory> archives_;
};

TEST_F(ContainerOpens, ACachedMountIsEnteredWithoutASession) {
    open_zip();
    // The marker holds the generation that the open belongs to, which ties the pending state to
    // this listing and not to a later one.
    EXPECT_EQ(f_.root->markers(false).container_open_pending, f_.panel(false).listing_generation);
    f_.executor->settle();
    ASSERT_EQ(f_.panel(false).mount->uri(), "zip://mem-1/a.zip");
    // Kept to show that the second entry brings back this very mount. The unchanged call counts
    // below confirm that nothing was opened or probed again.
    const core::panel::MountRef held = f_.panel(false).mount;
    EXPECT_FALSE(f_.root->markers(false).container_open_pending);
    EXPECT_EQ(zip()->open_calls().size(), 1u);

    f_.root->dispatch(cmd::GoUp{});
    f_.executor->settle();
    ASSERT_EQ(f_.panel(false).mount->uri(), "mem://left");
    open_zip();
    f_.executor->settle();
    EXPECT_EQ(f_.panel(false).mount, held);
    EXPECT_EQ(zip()->open_calls().size(), 1u);
    EXPECT_EQ(zip()->probe_calls().size(), 1u);
}

TEST_F(ContainerOpens, AnEmptyPollWaitsBeforeTheNext) {
    OpenScript script = OpenScript::ready();
    // Puts an empty poll before each scripted step, so reaching the progress report takes two
    // polls with a pause between them. The script must be set before the archive is opened.
    script.pending_before_each = true;
    script.progress = {{0.5f, "index"}};
    zip()->script_open(script);
    open_zip();
    f_.executor->run_one_blocking();  // the open job
    f_.executor->pump();
    f_.executor->run_one_blocking();  // the first poll: nothing new yet
    f_.executor->pump();
    EXPECT_TRUE(f_.executor->blocking.empty());
    // One millisecond short of kPollPause no poll is queued; the last millisecond queues exactly
    // one. Without the pause an idle open would keep polling without rest.
    f_.time->advance(ListingJobRunner::kPollPause - std::chrono::milliseconds(1));
    EXPECT_TRUE(f_.executor->blocking.empty());
    f_.time->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(f_.executor->blocking.size(), 1u);
    f_.executor->run_one_blocking();  // progress
    f_.executor->pump();
    EXPECT_EQ(f_.panel(false).container_open_progress, 0.5f);
    EXPECT_EQ(f_.panel(false).container_open_label, "index");
    // The remaining steps may each need another pause, so the clock moves once per round. Twenty
    // rounds bound the wait, and an open that gets stuck fails at the final URI check.
    for (int i = 0; i < 20 && f_.panel(false).listing_loading; ++i) {
        f_.executor->settle();
        f_.time->advance(ListingJobRunner::kPollPause);
    }
    f_.executor->settle();
    EXPECT_EQ(f_.panel(false).mount->uri(), "zip://mem-1/a.zip");
}

TEST_F(ContainerOpens, AGenerationChangeDropsTheSessionAndShowsNoCancel) {
    OpenScript script = OpenScript::ready();
    script.pending_before_each = true;
    zip()->script_open(script);
    open_zip();
    // Runs the open job and then the first, empty poll, so the cancel below meets a session that
    // is waiting out its pause with no job queued.
    f_.executor->run_one_blocking();
    f_.executor->pump();
    f_.executor->run_one_blocking();
    f_.executor->pump();
    ASSERT_EQ(zip()->streams_dropped(), 0u);

    f_.root->dispatch(cmd::CancelInteraction{false});
    EXPECT_FALSE(f_.root->markers(false).container_open_pending);
    // Lets the pause run out so that the waiting poll comes due. The session's stream must be gone
    // after this, and the result must not move the panel.
    f_.time->advance(ListingJobRunner::kPollPause);
    f_.executor->settle();
    EXPECT_EQ(zip()->streams_dropped(), 1u);
    EXPECT_EQ(f_.panel(false).mount->uri(), "mem://left");
    // The user asked for the cancel, so it ends quietly: no status message, no toast and no
    // loading state left behind.
    EXPECT_FALSE(f_.panel(false).status_message);
    EXPECT_FALSE(f_.state().pending_toast);
    EXPECT_FALSE(f_.panel(false).listing_loading);
}

}  // namespace
}  // namespace orvane::app::panel::testing
