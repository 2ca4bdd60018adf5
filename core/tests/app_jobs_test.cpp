// The background work of the application state on real threads: each job takes its work
// record, runs away from the state, and hands its outcome back for the generation it was
// started for; outcomes of work that a reload or a cancelled lock made stale are dropped.
// Then the transfer poll with a real task manager.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <thread>

#include "app_test_support.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace orvane::core::app {
namespace {

using testing::bare_state;
using testing::FakeFacet;
using testing::panel_at;
using vfs::testing::FakeFactory;
using vfs::testing::MemoryFs;

// A panel side is a plain bool throughout, so commands, state calls and loops over both panels
// share these two values.
constexpr bool kLeft = false;
constexpr bool kRight = true;

// Runs the job on a thread of its own and waits for it.
template <typename Job>
auto on_thread(Job job, const char* name = nullptr) {
    // The result type must be default-constructible, because this object exists before the job
    // runs and is assigned from the worker. An exception escaping the job would end the process,
    // as nothing on the worker catches it.
    std::invoke_result_t<Job&> result{};
    std::thread worker([&] {
        if (name) pthread_setname_np(pthread_self(), name);
        result = job();
    });
    // The worker holds references to job, name and result, so it must end before this frame does.
    // The join also makes its write to result visible to the caller.
    worker.join();
    return result;
}

// Both panels start on /d of one in-memory file system with background listing on. Members are
// destroyed in reverse order, so the state goes first, while the mount, the file system and the
// profile environment it works with still exist. Keep s last.
struct Jobs {
    testing::NoProfile env;
    MemoryFs fs;
    panel::MountRef mount;
    std::shared_ptr<FakeFacet> facet = std::make_shared<FakeFacet>("deco");
    std::unique_ptr<AppState> s;

    Jobs() {
        // Exactly one entry is decorated, which is why an accepted outcome gives one decoration.
        facet->decorates = true;
        facet->decorations = {{"a.txt", ui_model::EntryTone::Modified}};
        ui_plugins::UiRegistry reg;
        reg.register_facet(facet);
        s = bare_state(std::move(reg));
        s->registry()->register_factory(
            FakeFactory::with_protocols("zip", {{"zip", {"zip"}, {"zip"}, false}}));
        fs.add_file("/d/a.txt", "aaaa");
        // These six bytes are the total the directory scan of /d/sub must report.
        fs.add_file("/d/sub/x", "123456");
        fs.add_file("/d/pack.zip", "z");
        mount = fs.mount("mem-1", "mem://test");
        for (bool side : {kLeft, kRight}) {
            s->panel(side) = panel_at(mount, "/d");
            // With this set, a reload leaves the panel loading until an outcome is handed back
            // through load().
            s->panel(side).background_listing = true;
        }
    }
    panel::PanelState& p(bool side) { return s->panel(side); }
    // Leaves the cursor where it was when no entry has that name.
    void cursor_on(bool side, std::string_view name) {
        auto& e = p(side).entries;
        for (std::size_t i = 0; i < e.size(); ++i)
            if (e[i].name == name) p(side).cursor = i;
    }
    // One background load: take the record, read it on a thread, hand the outcome back.
    bool load(bool side) {
        // Generation and record are both taken on the calling thread before the worker starts, so
        // the worker uses only the record and never the state. The returned bool tells whether the
        // state accepted the outcome.
        const std::uint64_t generation = p(side).listing_generation;
        panel::listing_load::ListingLoadContext ctx = s->listing_load_context(side);
        auto outcome = on_thread([&] { return panel::listing_load::ListingLoadContext::run(std::move(ctx)); });
        return s->apply_listing_outcome(side, generation, std::move(outcome));
    }
};

TEST(app_jobs, LoadsAndStatPassesComeBackForTheirGeneration) {
    Jobs j;
    j.fs.add_file("/d/new.txt", "n");
    j.s->apply(cmd::ReloadPanel{kRight});
    EXPECT_TRUE(j.p(kRight).listing_loading);
    ASSERT_TRUE(j.load(kRight));
    EXPECT_FALSE(j.p(kRight).listing_loading);
    // Four names were added under /d (a.txt, sub, pack.zip, new.txt); the fifth row is not one of
    // them.
    EXPECT_EQ(j.p(kRight).entries.size(), 5u);

    // A load overtaken by another reload is dropped.
    j.s->apply(cmd::ReloadPanel{kRight});
    const std::uint64_t old_generation = j.p(kRight).listing_generation;
    panel::listing_load::ListingLoadContext stale = j.s->listing_load_context(kRight);
    // The second reload comes after the record and generation were taken but before the read, so
    // the read itself completes and only its generation is out of date.
    j.s->apply(cmd::ReloadPanel{kRight});
    auto outcome = on_thread([&] { return panel::listing_load::ListingLoadContext::run(std::move(stale)); });
    EXPECT_FALSE(j.s->apply_listing_outcome(kRight, old_generation, std::move(outcome)));
    // Dropping the stale outcome must not use up the newer reload, which can still be completed.
    ASSERT_TRUE(j.load(kRight));

    // The stat pass runs on its own named thread.
    ASSERT_TRUE(j.p(kRight).stat_source);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The state and the pass are given the same flag, so a cancellation set on one side is seen by
    // the other.
    j.s->arm_listing_stat_cancel(kRight, flag);
    const std::uint64_t stat_generation = j.p(kRight).stat_generation;
    // The exchange leaves null in the panel, so one source feeds one pass. The next pass needs
    // another load to supply a source.
    panel::listing_stat::ListingStatContext ctx(std::exchange(j.p(kRight).stat_source, nullptr), flag);
    std::string thread_name;
    auto stats = on_thread(
        [&] {
            // Linux limits a thread name to 15 characters and the terminator. The name is read
            // inside the job because pthread_self() must be the worker.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            thread_name = name;
            return panel::listing_stat::ListingStatContext::run(std::move(ctx));
        },
        "listing-stat");
    EXPECT_EQ(thread_name, "listing-stat");
    EXPECT_TRUE(j.s->apply_listing_stat_outcome(kRight, stat_generation, std::move(stats)));

    // A pass that a reload overtook is dropped.
    j.s->apply(cmd::ReloadPanel{kRight});
    ASSERT_TRUE(j.load(kRight));
    auto flag2 = std::make_shared<std::atomic<bool>>(false);
    j.s->arm_listing_stat_cancel(kRight, flag2);
    const std::uint64_t overtaken = j.p(kRight).stat_generation;
    panel::listing_stat::ListingStatContext ctx2(std::exchange(j.p(kRight).stat_source, nullptr),
                                                 flag2);
    // No load follows this reload: starting it is already enough to make the running pass stale.
    j.s->apply(cmd::ReloadPanel{kRight});
    auto late = on_thread([&] { return panel::listing_stat::ListingStatContext::run(std::move(ctx2)); });
    EXPECT_FALSE(j.s->apply_listing_stat_outcome(kRight, overtaken, std::move(late)));
}

TEST(app_jobs, DecorationsAndDirectorySizesComeBackForTheirListing) {
    Jobs j;
    std::optional<ui_plugins::EntryDecorationWork> work = j.s->entry_decoration_work(kLeft);
    ASSERT_TRUE(work);
    auto outcome = on_thread([&] { return ui_plugins::EntryDecorationWork::run(std::move(*work)); });
    // The command carries no separate generation, so the outcome itself has to tell which listing
    // it was made for.
    j.s->apply(cmd::ApplyEntryDecorations{std::move(outcome), kLeft});
    EXPECT_EQ(j.p(kLeft).entry_decorations.size(), 1u);

    work = j.s->entry_decoration_work(kLeft);
    ASSERT_TRUE(work);
    // The work was taken from the listing before this reload. The empty result below therefore
    // shows two things: the reload cleared the earlier decoration, and the late outcome did not
    // bring it back.
    j.s->apply(cmd::ReloadPanel{kLeft});
    ASSERT_TRUE(j.load(kLeft));
    auto stale = on_thread([&] { return ui_plugins::EntryDecorationWork::run(std::move(*work)); });
    j.s->apply(cmd::ApplyEntryDecorations{std::move(stale), kLeft});
    EXPECT_TRUE(j.p(kLeft).entry_decorations.empty()) << "made for the listing before the reload";

    j.cursor_on(kLeft, "sub");
    j.s->apply(cmd::ScanDirectorySize{kLeft});
    std::optional<panel::dir_size::DirSizeJob> job = j.s->take_pending_dir_size(kLeft);
    ASSERT_TRUE(job);
    auto total = on_thread([&] {
        // The job is read by reference from the worker, which is fine because on_thread joins
        // before job leaves scope.
        return panel::dir_size::scan_directory_bytes(*job->mount, job->path, *job->cancel);
    });
    ASSERT_TRUE(total);
    EXPECT_TRUE(j.s->apply_dir_size_outcome(kLeft, job->generation, job->name, total));
    // Sizes are looked up by mount id and full path, not by the entry name alone.
    EXPECT_EQ(j.p(kLeft).dir_sizes.get("mem-1", "/d/sub"), 6u);
}

TEST(app_jobs, ContainerOpensTakeTheRegistryOnTheirThreadAndDieWithTheLock) {
    Jobs j;
    j.cursor_on(kLeft, "pack.zip");
    j.s->apply(cmd::OpenSelected{});
    ASSERT_TRUE(j.p(kLeft).interaction_lock);
    // Needs a pending open on the left panel. The generation goes out through the parameter
    // because the return value is the outcome to hand to finish_container_open.
    const auto open = [&](std::uint64_t& generation) {
        std::optional<panel::ContainerOpenWork> work = j.s->take_container_open_work(kLeft);
        EXPECT_TRUE(work);
        generation = j.p(kLeft).listing_generation;
        RegistryHandle handle = j.s->mount_registry;
        return on_thread([handle, work = std::move(*work)]() mutable {
            // The registry lock is taken on the worker and held for the whole open, so the test
            // thread does not hold it while waiting.
            const RegistryGuard guard = lock_registry(*handle);
            auto opened = guard->open_container(*work.mount, work.container_path, work.proto);
            return opened ? std::expected<panel::MountRef, std::string>(std::move(*opened))
                          : std::unexpected(opened.error().to_string());
        });
    };
    std::uint64_t generation = 0;
    auto result = open(generation);
    // Progress is reported before the open is finished, while its generation is still current. The
    // out-of-range 7.0 is stored as 1.0.
    j.s->set_container_open_progress(kLeft, generation, 7.0f, "half");
    EXPECT_EQ(j.p(kLeft).container_open_progress, 1.0f);
    j.s->finish_container_open(kLeft, generation, std::move(result));
    EXPECT_EQ(j.p(kLeft).mount->scheme(), "zip");

    // The first open left this panel inside the zip mount, so it is rebuilt on /d, and background
    // listing has to be switched on again.
    j.p(kLeft) = panel_at(j.mount, "/d");
    j.p(kLeft).background_listing = true;
    j.cursor_on(kLeft, "pack.zip");
    j.s->apply(cmd::OpenSelected{});
    auto cancelled = open(generation);
    // The open has already run to its end here; cancelling before the hand-over is what makes its
    // result unwanted.
    j.s->apply(cmd::CancelInteraction{kLeft});
    j.s->finish_container_open(kLeft, generation, std::move(cancelled));
    EXPECT_EQ(j.p(kLeft).mount, j.mount) << "the lock was cancelled before the open came back";
}

// --- The transfer poll ---------------------------------------------------------------------

TEST(app_jobs, AFinishedCopyReloadsEveryPanelShowingItsDestination) {
    Jobs j;
    j.fs.add_dir("/e");
    // Both read at once, so the reload after the copy is read at once too.
    j.p(kRight) = panel_at(j.mount, "/e");
    j.p(kLeft).background_listing = false;
    j.cursor_on(kLeft, "a.txt");
    j.s->apply(cmd::BeginCopy{});
    j.s->apply(cmd::ProceedTransfer{});
    // The source panel moves to the destination while the copy runs.
    j.p(kLeft) = panel_at(j.mount, "/e");
    // Finished tasks leave the list through poll_transfer, so the loop has to keep polling. It
    // gives up after 5000 rounds of at least 1 ms, about five seconds, and the assertion after it
    // reports the timeout.
    for (int i = 0; i < 5000 && !j.s->tasks.tasks().empty(); ++i) {
        j.s->poll_transfer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(j.s->tasks.tasks().empty());
    for (bool side : {kLeft, kRight}) {
        SCOPED_TRACE(side);
        const auto& e = j.p(side).entries;
        EXPECT_TRUE(std::any_of(e.begin(), e.end(), [](const auto& r) { return r.name == "a.txt"; }));
    }
}

TEST(app_jobs, EachFailedTaskLeavesItsErrorInTheActivePanel) {
    Jobs j;
    j.fs.add_dir("/e");
    j.p(kRight) = panel_at(j.mount, "/e");
    // Active before the first task can fail: a failure lands in the panel active when it is seen.
    j.s->apply(cmd::ActivatePanel{kRight});
    // This path was never added to the file system, so the task fails for a different reason than
    // the next one.
    j.s->apply(cmd::DropTransfer{cmd::PanelPaths{{"/d/missing-one"}}, kLeft, kRight, false});
    // The second fails otherwise, so its text is the one that stays.
    for (auto op : {vfs::testing::MemoryOp::Stat, vfs::testing::MemoryOp::StatAt,
                    vfs::testing::MemoryOp::OpenAt})
        j.fs.fail(op, "/d/a.txt", vfs_types::ErrorCode::Access);
    // Stat, StatAt and OpenAt are all made to fail for this file, so access is refused whichever
    // of them the transfer reaches first.
    j.s->apply(cmd::DropTransfer{cmd::PanelPaths{{"/d/a.txt"}}, kLeft, kRight, false});
    // Nothing has been polled yet, so a task that has already failed still counts.
    ASSERT_EQ(j.s->tasks.tasks().size(), 2u);
    for (int i = 0; i < 5000 && !j.s->tasks.tasks().empty(); ++i) {
        j.s->poll_transfer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(j.s->tasks.tasks().empty());
    ASSERT_TRUE(j.p(kRight).status_message);
    EXPECT_TRUE(j.p(kRight).status_message->starts_with("Error: ")) << *j.p(kRight).status_message;
    // Only the second task fails with this text, so finding it shows that the later error replaced
    // the earlier one.
    EXPECT_NE(j.p(kRight).status_message->find("permission denied"), std::string::npos)
        << *j.p(kRight).status_message;
    // The left panel is the source of both transfers, yet the errors go to the active panel alone.
    EXPECT_FALSE(j.p(kLeft).status_message);
}

}  // namespace
}  // namespace orvane::core::app
