/*
 * Checks how a panel moves between directories, mounts and containers, and what each move does to
 * its history. The fixture connects a scripted in-memory mount through a real MountRegistry, so
 * places can be found again by URI. A move puts the place left on nav_back, and going back takes
 * it off and puts the current place on nav_forward. Opening a container takes three steps:
 * begin_container_open stores the request, take_container_open_request hands it to whoever does
 * the work, and finish_container_open applies the result only if the generation still matches.
 */
#include <gtest/gtest.h>

#include "orvane/core/panel/mount_for_uri.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using vfs::testing::FakeFactory;
using vfs::testing::OpenScript;

// A registry with a plug-in file system "mem://disk" (mount "mem-1") over an in-memory disk
// and an archive plug-in for .zip files whose mounts show another in-memory tree.
class PanelNavigationTest : public ::testing::Test {
  protected:
    // The order matters: the trees are filled and the open scripts set before the factories are
    // registered, and connect comes last because it needs all of them. A failed ASSERT here makes
    // the framework skip the test body.
    void SetUp() override {
        auto made = vfs::MountRegistry::make();
        ASSERT_TRUE(made);
        registry.emplace(std::move(*made));
        disk.add_dir("/a/b/c");
        disk.add_file("/a/file.txt", "x");
        disk.add_dir("/x");
        disk.add_file("/a/pack.zip", "PK");
        // More directories than the history holds, so one test can push its oldest entry out.
        for (int i = 0; i < 60; ++i)
            disk.add_dir("/many/d" + std::to_string(i));
        inside.add_file("/inner.txt", "i");
        memfs = FakeFactory::with_protocols("memfs", {{"mem", {"mem"}, {}, true}});
        memfs->proto("mem")->script_open(OpenScript::ready(disk.root()));
        ASSERT_TRUE(registry->register_factory(memfs));
        archives = FakeFactory::with_protocols("archives", {{"zip", {"zip"}, {"zip"}, false}});
        archives->proto("zip")->script_open(OpenScript::ready(inside.root()));
        ASSERT_TRUE(registry->register_factory(archives));
        auto m = registry->connect("mem://disk");
        ASSERT_TRUE(m);
        mount = *m;
    }
    // Leaves background_listing off, so a move lists the new directory at once. Tests that switch
    // it on must run the load themselves before they look at rows.
    PanelState panel(std::string_view dir) { return PanelState::open(mount, vp(dir), {}, 0); }
    std::string cursor_name(const PanelState& p) {
        // The cursor can be 0 with no rows at all, so it is checked before it is used as an index.
        return p.cursor < p.entries.size() ? p.entries[p.cursor].name : "(none)";
    }

    std::optional<vfs::MountRegistry> registry;
    vfs::testing::MemoryFs disk;
    vfs::testing::MemoryFs inside;
    std::shared_ptr<FakeFactory> memfs;
    std::shared_ptr<FakeFactory> archives;
    // Declared last and so destroyed first: this reference is gone before the factories, the trees
    // and the registry.
    MountRef mount;
};

TEST_F(PanelNavigationTest, GoUpLandsOnTheDirectoryJustLeft) {
    PanelState p = panel("/a/b");
    p.go_up(*registry);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(cursor_name(p), "b");
    p.go_up(*registry);
    EXPECT_EQ(p.path.str(), "/");
    EXPECT_EQ(cursor_name(p), "a");
    // At the root there is nowhere to go up to, so the call below must neither move nor add an
    // entry.
    const std::size_t back = p.nav_back.size();
    p.go_up(*registry);
    EXPECT_EQ(p.path.str(), "/");
    EXPECT_EQ(p.nav_back.size(), back);
}

TEST_F(PanelNavigationTest, GoUpActsAsGoBackWhenTheLastEntryIsTheParent) {
    PanelState p = panel("/");
    p.navigate_to(vp("/x"));
    ASSERT_EQ(p.nav_back.size(), 1u);
    // The last entry, "/", is also the parent of /x, so going up takes it off instead of adding /x
    // on top. Otherwise repeated steps down and up would make the history grow.
    p.go_up(*registry);
    EXPECT_EQ(p.path.str(), "/");
    EXPECT_TRUE(p.nav_back.empty());
    ASSERT_EQ(p.nav_forward.size(), 1u);
    EXPECT_EQ(p.nav_forward[0].cwd.str(), "/x");
    EXPECT_EQ(cursor_name(p), "x");
}

TEST_F(PanelNavigationTest, HistoryKeepsFiftyEntries) {
    PanelState p = panel("/many");
    for (int i = 0; i < 51; ++i)
        p.navigate_to(vp("/many/d" + std::to_string(i)));
    // The 51 moves leave /many and then d0 to d49, which is 51 places. The limit of 50 drops the
    // oldest, and d50 is the one on show.
    ASSERT_EQ(p.nav_back.size(), 50u);
    EXPECT_EQ(p.nav_back.front().cwd.str(), "/many/d0");  // "/many" itself is gone
    EXPECT_EQ(p.nav_back.back().cwd.str(), "/many/d49");
}

TEST_F(PanelNavigationTest, NavigatingToTheShownDirectoryAddsNothing) {
    PanelState p = panel("/a");
    const std::uint64_t gen = p.listing_generation;
    p.background_listing = true;
    p.navigate_to(vp("/a"));
    EXPECT_TRUE(p.nav_back.empty());
    // No new generation means no reload was started either.
    EXPECT_EQ(p.listing_generation, gen);
}

TEST_F(PanelNavigationTest, BackAndForwardFocus) {
    PanelState p = panel("/a");
    p.place_cursor_on_name("file.txt");
    p.navigate_to(vp("/a/b"));
    p.place_cursor_on_name("c");
    p.go_back(*registry, std::nullopt);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(cursor_name(p), "file.txt");  // the recorded name
    ASSERT_EQ(p.nav_forward.size(), 1u);
    // Going back also records where the cursor stood, so that going forward can return to it.
    EXPECT_EQ(p.nav_forward[0].focused_entry, "c");
    p.go_forward(*registry);
    EXPECT_EQ(p.path.str(), "/a/b");
    EXPECT_EQ(cursor_name(p), "c");
    // Without a recorded name: the name of the directory just left.
    p.nav_back.back().focused_entry.reset();
    p.navigate_to(vp("/a/b/c"));
    p.go_back(*registry, std::nullopt);
    EXPECT_EQ(cursor_name(p), "c");
    // Reaches the /a entry whose name was cleared above, so the cursor goes to b, the directory
    // just left, and not to file.txt.
    p.go_back(*registry, std::nullopt);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(cursor_name(p), "b");
}

TEST_F(PanelNavigationTest, AnEntryWhoseMountNoLongerOpensShowsTheConnectError) {
    PanelState p = panel("/a");
    NavLocation gone;
    // No registered factory serves this scheme, so going back has to fail when it connects.
    gone.mount_uri = "gone://nowhere";
    gone.cwd = vp("/");
    p.nav_back.push_back(gone);
    ::testing::internal::CaptureStderr();
    p.go_back(*registry, std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.path.str(), "/a");
    ASSERT_TRUE(p.status_message);
    EXPECT_TRUE(p.status_message->starts_with("Connection error: ")) << *p.status_message;
    EXPECT_EQ(err, "orvane [panel status]: " + *p.status_message + "\n");
    // The entry is used up even though the panel did not move, so a second go_back does not run
    // into the same failure. The current place goes on nav_forward as usual.
    EXPECT_TRUE(p.nav_back.empty());
    ASSERT_EQ(p.nav_forward.size(), 1u);
    EXPECT_EQ(p.nav_forward[0].cwd.str(), "/a");
}

TEST_F(PanelNavigationTest, SwitchMountToTheSamePlaceChangesNothing) {
    PanelState p = panel("/a");
    p.switch_mount(mount, vp("/a"), 0, std::nullopt, std::nullopt);
    EXPECT_TRUE(p.nav_back.empty());
    // The third argument is part of the place: with the same mount and path, 1 instead of 0 counts
    // as a move.
    p.switch_mount(mount, vp("/a"), 1, std::nullopt, std::nullopt);
    EXPECT_EQ(p.nav_back.size(), 1u);
    p.switch_mount_highlighted(mount, vp("/a"), 1, std::nullopt);
    EXPECT_EQ(p.nav_back.size(), 1u);
    // A name to highlight makes the switch count as a move even when the place is the same. The
    // call before it, without a name, added nothing.
    p.switch_mount_highlighted(mount, vp("/a"), 1, "b");
    EXPECT_EQ(p.nav_back.size(), 2u);
    EXPECT_EQ(cursor_name(p), "b");
}

TEST_F(PanelNavigationTest, EnteringAContainerAndLeavingIt) {
    PanelState p = panel("/a");
    p.background_listing = true;
    p.place_cursor_on_name("pack.zip");
    auto proto = registry->resolve_proto_for_container("pack.zip");
    ASSERT_TRUE(proto);
    p.begin_container_open(
        {vp("/a/pack.zip"), *proto, NavLocation::make(*mount, p.path, 0), "pack.zip", mount});
    ASSERT_TRUE(p.interaction_lock);
    EXPECT_TRUE(p.listing_loading);
    // Read after begin_container_open, because finish_container_open compares it with the
    // generation then in force.
    const std::uint64_t gen = p.listing_generation;
    auto work = p.take_container_open_request();
    ASSERT_TRUE(work);
    // Taking the request empties it, so the same open cannot be started twice.
    EXPECT_FALSE(p.container_open_request);
    auto opened = registry->open_container(*work->mount, work->container_path, work->proto);
    ASSERT_TRUE(opened) << opened.error();
    p.finish_container_open(gen, MountRef(*opened));
    // Finishing the open only schedules the listing of the new mount in this mode. The rows
    // checked below exist once this has run.
    ASSERT_TRUE(run_background_load(p));
    EXPECT_EQ(p.mount->uri(), (*opened)->uri());
    EXPECT_EQ(p.path.str(), "/");
    EXPECT_EQ(row_names(p.entries), ".. inner.txt");
    ASSERT_TRUE(p.container_parent);
    EXPECT_EQ(p.container_parent_focus, "pack.zip");
    EXPECT_EQ(p.container_parent_mount, mount);
    // "/" inside the archive has no parent directory, so going up uses the saved container parent:
    // its mount, its path and the name to put the cursor on.
    p.go_up(*registry);
    ASSERT_TRUE(run_background_load(p));
    EXPECT_EQ(p.mount, mount);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(cursor_name(p), "pack.zip");
    EXPECT_FALSE(p.container_parent);
}

TEST_F(PanelNavigationTest, ContainerOpensAndTheLock) {
    auto proto = *registry->resolve_proto_for_container("pack.zip");
    PanelState p = panel("/a");
    p.background_listing = true;
    const auto request = [&] {
        return ContainerOpenRequest{vp("/a/pack.zip"), proto, NavLocation::make(*mount, p.path, 0),
                                    "pack.zip", mount};
    };
    // During an edit the request is stored, without a lock.
    p.inline_edit = InlineEdit{"x", 1, InlineEditKind::Rename};
    p.begin_container_open(request());
    EXPECT_TRUE(p.container_open_request);
    EXPECT_FALSE(p.interaction_lock);
    p.inline_edit.reset();

    // A late result after the lock was cancelled is dropped.
    p.begin_container_open(request());
    const std::uint64_t gen = p.listing_generation;
    ASSERT_TRUE(p.take_container_open_request());
    // Cancelling raises the generation, which is what makes the late result stale. There is no
    // need to stop the work itself.
    EXPECT_EQ(p.cancel_interaction_lock(), gen + 1);
    EXPECT_FALSE(p.interaction_lock);
    EXPECT_FALSE(p.listing_loading);
    // Offers a successful result on purpose: it is dropped for its old generation, not for an
    // error.
    p.finish_container_open(gen, mount);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_FALSE(p.container_open_target);

    // A failed open leaves the panel where it was, unlocked, with the connect error.
    p.begin_container_open(request());
    ASSERT_TRUE(p.take_container_open_request());
    ::testing::internal::CaptureStderr();
    // This time the generation is the current one, so the error is accepted: it releases the lock
    // and sets the status.
    p.finish_container_open(p.listing_generation, std::unexpected(std::string("bad archive")));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.status_message, "Connection error: bad archive");
    EXPECT_FALSE(p.interaction_lock);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(p.mount, mount);
}

TEST_F(PanelNavigationTest, LockedPanelsDoNotMove) {
    PanelState p = panel("/a");
    p.background_listing = true;
    // The outcome is never delivered, so the lock holds through all three calls below.
    p.schedule_listing_reload();
    p.navigate_to(vp("/x"));
    p.go_up(*registry);
    p.enter_selected(*registry);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_TRUE(p.nav_back.empty());
}

TEST_F(PanelNavigationTest, EnterSelected) {
    PanelState p = panel("/a");
    p.place_cursor_on_name("file.txt");
    // Entering a file does not move the panel.
    p.enter_selected(*registry);
    EXPECT_EQ(p.path.str(), "/a");
    p.place_cursor_on_name("b");
    p.enter_selected(*registry);
    EXPECT_EQ(p.path.str(), "/a/b");
    // Row 0 is the parent row, so entering it goes up and lands on the directory just left.
    p.cursor = 0;
    p.enter_selected(*registry);
    EXPECT_EQ(p.path.str(), "/a");
    EXPECT_EQ(cursor_name(p), "b");
}

TEST_F(PanelNavigationTest, MountForUri) {
    const MountRef& local = registry->local_mount();
    for (const char* uri : {"", "file:///", "file:///Users", "file://host/x"}) {
        auto m = mount_for_uri(*registry, uri);
        ASSERT_TRUE(m) << uri;
        EXPECT_EQ(*m, local) << uri;
    }
    auto upper = mount_for_uri(*registry, "File:///x");
    ASSERT_FALSE(upper);
    EXPECT_EQ(upper.error(), "not found");
    auto unknown = mount_for_uri(*registry, "nope://x");
    ASSERT_FALSE(unknown);
    // Compared with the registry's own text, so the error must come through unchanged.
    EXPECT_EQ(unknown.error(), registry->connect("nope://x").error().to_string());
    // Without "://" this is not taken as a local URI and goes to connect like any other.
    auto bare = mount_for_uri(*registry, "file");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), registry->connect("file").error().to_string());
    auto again = mount_for_uri(*registry, "mem://disk");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, mount);  // the same live mount
    auto nested = mount_for_uri(*registry, "zip://mem-1/a/pack.zip");
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ((*nested)->uri(), "zip://mem-1/a/pack.zip");
    auto orphan = mount_for_uri(*registry, "zip://mem-9/a/pack.zip");  // no such parent mount
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(),
              registry->reopen_container_from_uri("zip://mem-9/a/pack.zip").error().to_string());
}

}  // namespace
}  // namespace orvane::core::panel
