/*
 * Checks the application state without a window: what it reports of its two panels in snapshots
 * and row queries, how it takes progress and chrome that arrive late, and what a plug-in's coming
 * or going does to tabs, volumes and chrome. Each test builds its own State, sets the panels'
 * fields by hand and reads the result back through AppState. A snapshot is a value, so a change to
 * a panel shows only in one taken afterwards. A preview is opened on the right from the row under
 * the left cursor, so the cursor has to be set first. A side is a bool: false is left, true is
 * right.
 */
#include "orvane/core/app/app_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace orvane::core::app {
namespace {

using testing::bare_state;
using testing::FakeFacet;
using testing::labels;
using testing::panel_at;
using testing::vp;
using vfs::testing::FakeFactory;
using vfs::testing::MemoryFs;

// A state whose panels both show /d of one in-memory mount: "..", the folders Tool.app,
// tool.APP and sub, and ten files a0.txt to a9.txt.
struct State {
    // Members are built in this order and destroyed in reverse: env is in place before bare_state
    // runs, and both env and fs outlive the state whose panels list from them.
    testing::NoProfile env;
    MemoryFs fs;
    std::unique_ptr<AppState> s;

    explicit State(ui_plugins::UiRegistry reg = {},
                   std::optional<std::filesystem::path> host_root = std::nullopt,
                   std::string uri = "mem://test")
        : s(bare_state(std::move(reg))) {
        for (const char* dir : {"/d/Tool.app", "/d/tool.APP", "/d/sub"})
            fs.add_dir(dir);
        for (int i = 0; i < 10; ++i)
            fs.add_file("/d/a" + std::to_string(i) + ".txt", "text");
        mount = fs.mount("mem-1", std::move(uri), std::move(host_root));
        // Done after the tree is filled, because the rows are those found when the panel is built.
        // A test that adds files later has to build its panel again to get rows for them.
        s->left = panel_at(mount, "/d");
        s->right = panel_at(mount, "/d");
    }

    panel::PanelState& left() { return s->left; }
    std::size_t row_of(std::string_view name) const {
        const auto& e = s->left.entries;
        const auto it =
            std::find_if(e.begin(), e.end(), [&](const auto& r) { return r.name == name; });
        // This records a failure but does not stop the test; a missing name then returns
        // entries.size(), one past the last row.
        EXPECT_NE(it, e.end()) << "no row " << name;
        return static_cast<std::size_t>(it - e.begin());
    }

    panel::MountRef mount;
};

// --- Snapshots -----------------------------------------------------------------------------

TEST(app_state_snapshot, AListingIsReportedFromThePanel) {
    State st;
    // One step back and none forward, so that can_go_back and can_go_forward below must differ.
    st.left().nav_back.push_back(panel::NavLocation::make(*st.mount, vp("/"), 0));
    st.left().chrome_top = {ui_model::AnnotatedUiNode{labels("n", 1)[0], "p"}};
    const PanelSnapshot s = st.s->snapshot_cached().left;

    EXPECT_EQ(s.uri, "mem://test");
    EXPECT_EQ(s.location, "mem:/d");
    EXPECT_EQ(s.scheme, "mem");
    EXPECT_EQ(s.path, "/d");
    // The parent row counts here: ".." and 3 folders and 10 files make 14.
    EXPECT_EQ(s.entry_count, 14u);
    EXPECT_EQ(s.rows.size(), 14u);
    EXPECT_EQ(s.rows[0].name, "..");
    EXPECT_EQ(s.chrome_top.size(), 1u);
    EXPECT_EQ(s.status, std::nullopt);
    EXPECT_EQ(s.preview, std::nullopt);
    EXPECT_FALSE(s.is_preview);
    EXPECT_TRUE(s.browsable);
    EXPECT_TRUE(s.writable);
    EXPECT_TRUE(s.modifiable);
    EXPECT_TRUE(s.can_go_up);
    EXPECT_TRUE(s.can_go_back);
    EXPECT_FALSE(s.can_go_forward);
    EXPECT_EQ(s.tabs.size(), 1u);
    EXPECT_FALSE(s.tabs[0].closable) << "the only listing tab";
    EXPECT_EQ(s.tabs[0].title, st.left().title);
}

TEST(app_state_snapshot, TheStatusCountsEntriesWithoutTheParentRowOrStrayIndices) {
    State st;
    st.left().selection.insert(st.row_of("a3.txt"));
    AppSnapshot snap = st.s->snapshot_cached();
    EXPECT_EQ(snap.left.selected_count, 1u);
    // The items leave out the parent row, so 14 rows give 13.
    EXPECT_EQ(snap.left.status, "13 items · 1 selected");

    st.left().selection.clear();
    // Row 0 is ".." and 500 is past the 14 rows. Neither counts as selected, and with nothing
    // counted there is no status text at all, not "0 selected".
    st.left().selection.insert(0);
    st.left().selection.insert(500);
    snap = st.s->snapshot_cached();
    EXPECT_EQ(snap.left.selected_count, 0u);
    EXPECT_EQ(snap.left.status, std::nullopt);

    // Row 2 is a real entry, so the count text would be due again; the panel's own message takes
    // its place.
    st.left().selection.insert(2);
    st.left().status_message = "Read-only";
    EXPECT_EQ(st.s->snapshot_cached().left.status, "Read-only");
}

TEST(app_state_snapshot, AWindowPastTheLastRowHasNoRows) {
    State st;
    // The start is reported as it was set, not pulled back to the last of the 14 rows; only the
    // window comes out empty.
    st.left().visible_start = 100;
    const PanelSnapshot s = st.s->snapshot_cached().left;
    EXPECT_TRUE(s.rows.empty());
    EXPECT_EQ(s.entry_count, 14u);
    EXPECT_EQ(s.visible_start, 100u);
}

TEST(app_state_snapshot, APreviewTabIsReportedFromItsSession) {
    State st;
    st.left().cursor = st.row_of("a2.txt");
    const std::vector<PreviewerSpec> catalog = {ui_model::preview::text_previewer_spec(1000)};
    panel::open_or_update_preview_tab(st.s->right, ui_model::PanelId::Left, st.s->left, catalog);
    // Chrome and a selection are put on the panel after the preview opened, so the empty
    // chrome_top, the zero count and the missing status below show that the snapshot leaves them
    // out, not that there was nothing to report.
    st.s->right.chrome_top = {ui_model::AnnotatedUiNode{labels("n", 1)[0], "p"}};
    st.s->right.selection.insert(3);

    const PanelSnapshot s = st.s->snapshot_cached().right;
    EXPECT_TRUE(s.is_preview);
    EXPECT_FALSE(s.browsable);
    EXPECT_EQ(s.scheme, "preview");
    // Made of the source mount's id, a slash, the file's absolute path and the side it was opened
    // from; the path's own leading slash gives the double one.
    EXPECT_EQ(s.uri, "preview://mem-1//d/a2.txt?from=left");
    EXPECT_EQ(s.location, "a2.txt");
    EXPECT_EQ(s.path, "");
    EXPECT_TRUE(s.rows.empty());
    EXPECT_TRUE(s.chrome_top.empty());
    EXPECT_EQ(s.status, std::nullopt) << "no counts on a preview";
    EXPECT_EQ(s.selected_count, 0u);
    EXPECT_EQ(s.supported_columns,
              std::vector<ui_model::ListColumnId>{ui_model::ListColumnId::Name});
    EXPECT_EQ(s.previewer_id, "text");
    EXPECT_EQ(s.preview_source_side, false);
    EXPECT_EQ(s.preview_host_file_direct, false) << "the file is on no host";
    ASSERT_TRUE(s.preview.has_value());
    EXPECT_TRUE(std::holds_alternative<preview::session::PreviewContent::Ready>(s.preview->value))
        << *s.preview;

    ASSERT_EQ(s.tabs.size(), 2u);
    EXPECT_FALSE(s.tabs[0].closable) << "one listing tab beside a preview";
    EXPECT_TRUE(s.tabs[1].closable);
    EXPECT_TRUE(s.tabs[1].is_preview);
    // A second listing tab goes in front, and the active index moves from 1 to 2 with the preview
    // it points at. With two listing tabs either may be closed, so no tab is held open any more.
    st.s->right.tabs.insert(st.s->right.tabs.begin(),
                            panel::TabSession::for_mount(*st.s->right.tabs[0].listing()));
    ++st.s->right.active_tab;
    const std::vector<TabRow> rows = st.s->snapshot_cached().right.tabs;
    EXPECT_TRUE(rows[0].closable && rows[1].closable && rows[2].closable);
}

TEST(app_state_snapshot, TheCachedSnapshotCallsNoMountAndNeitherSnapshotCallsAFacet) {
    auto facet = std::make_shared<FakeFacet>("p");
    facet->top = labels("t", 2);
    ui_plugins::UiRegistry reg;
    reg.register_facet(facet);
    State st(std::move(reg));
    st.left().chrome_stale = true;
    st.left().visible_count = 5;
    // Building the panels has already called the mount, so the log is emptied and the facet's
    // count noted just before the snapshots.
    st.fs.clear_calls();
    const int before = facet->calls();

    const AppSnapshot cached = st.s->snapshot_cached();
    EXPECT_EQ(st.fs.calls(), std::vector<std::string>{});
    EXPECT_EQ(facet->calls(), before);
    EXPECT_TRUE(cached.left.chrome_top.empty());
    // The window cuts the 14 rows down to visible_count.
    EXPECT_EQ(cached.left.rows.size(), 5u);

    // Stale chrome waits for its ask: a snapshot shows the chrome the panel has.
    const AppSnapshot fresh = st.s->snapshot();
    EXPECT_EQ(facet->calls(), before);
    EXPECT_TRUE(fresh.left.chrome_top.empty());
    EXPECT_TRUE(st.left().chrome_stale);
}

// --- Queries -------------------------------------------------------------------------------

// Counts the manifest reads through which the registry looks up container protocols.
class CountingFactory final : public vfs::VfsPluginFactory {
  public:
    explicit CountingFactory(std::shared_ptr<FakeFactory> inner) : inner_(std::move(inner)) {}
    std::string_view plugin_id() const override { return inner_->plugin_id(); }
    std::string_view manifest_json() const override { return inner_->manifest_json(); }
    vfs::PluginManifest manifest() const override {
        ++reads;
        return inner_->manifest();
    }
    std::shared_ptr<const vfs::VfsProto> get_proto(std::string_view id) const override {
        return inner_->get_proto(id);
    }
    // Mutable because manifest() is const and still has to count.
    mutable std::atomic<int> reads = 0;

  private:
    std::shared_ptr<FakeFactory> inner_;
};

TEST(app_state_queries, RowContextsOfBundlesContainersAndTheParentRow) {
    State st({}, std::nullopt, "file:///");
    st.fs.add_file("/d/pack.zip", "z");
    st.fs.add_dir("/d/.app");
    // The zip and the ".app" folder were added after State listed /d, so the panel is built again
    // to give them rows.
    st.left() = panel_at(st.mount, "/d");
    auto zip = std::make_shared<CountingFactory>(
        FakeFactory::with_protocols("zip", {{"zip", {"zip"}, {"zip"}, false}}));
    // The guard that registry() returns is a temporary and lets go of the registry at the end of
    // this statement. Kept in a variable, it would make a later call that locks the registry on
    // this thread stop the program in a debug build.
    st.s->registry()->register_factory(zip);

    const auto bundle = st.s->list_row_context(false, st.row_of("Tool.app"));
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->is_dir && bundle->is_app_bundle);
    EXPECT_FALSE(bundle->container_openable);
    // The count runs from the factory's construction, so registering it must not read the manifest
    // through manifest() either.
    EXPECT_EQ(zip->reads, 0) << "directories are not looked up";
    // The suffix is compared with case: Tool.app is a bundle, tool.APP a plain folder.
    EXPECT_FALSE(st.s->list_row_context(false, st.row_of("tool.APP"))->is_app_bundle);
    // A folder named just ".app" is entered like any folder, as the file list does.
    EXPECT_FALSE(st.s->list_row_context(false, st.row_of(".app"))->is_app_bundle);

    const auto archive = st.s->list_row_context(false, st.row_of("pack.zip"));
    EXPECT_TRUE(archive->container_openable);
    EXPECT_FALSE(st.s->list_row_context(false, st.row_of("a1.txt"))->container_openable);
    EXPECT_EQ(archive->scheme, "file");
    EXPECT_TRUE(archive->has_host_paths);
    EXPECT_EQ(archive->host_access, HostAccess::Local);

    // The parent row has no host paths of its own even on the local disk, while host_access still
    // describes the mount.
    const auto parent = st.s->list_row_context(false, 0);
    EXPECT_TRUE(parent->is_parent);
    EXPECT_FALSE(parent->has_host_paths);
    EXPECT_EQ(parent->host_access, HostAccess::Local);

    // A row past the end gives no context instead of the nearest row's, so a caller must check the
    // result before using it.
    EXPECT_EQ(st.s->list_row_context(false, 99), std::nullopt);
}

TEST(app_state_queries, HostAccessOfMountsWithAndWithoutHostPaths) {
    State plugin;
    const auto none = plugin.s->list_row_context(false, plugin.row_of("a1.txt"));
    EXPECT_FALSE(none->has_host_paths);
    // Without a host root a drag has nothing to hand out, so the list is empty instead of holding
    // paths that exist only inside the mount.
    EXPECT_EQ(none->host_access, HostAccess::NoHost);
    EXPECT_EQ(plugin.s->drag_host_entries(false, std::vector{vp("/d/a1.txt")}),
              std::vector<DragHostEntry>{});

    State hosted({}, std::filesystem::path("/host"));
    const auto some = hosted.s->list_row_context(false, hosted.row_of("a1.txt"));
    EXPECT_TRUE(some->has_host_paths);
    EXPECT_EQ(some->host_access, HostAccess::SomeHost);
    // The mount's path is put below the root: "/host" and "/d/sub" give "/host/d/sub". A path that
    // does not exist still gets its entry, marked as no directory.
    EXPECT_EQ(hosted.s->drag_host_entries(false, std::vector{vp("/d/sub"), vp("/d/gone")}),
              (std::vector<DragHostEntry>{{"/host/d/sub", true}, {"/host/d/gone", false}}));
}

TEST(app_state_queries, LocalDragsUseThePathAndSkipNothing) {
    State st({}, std::nullopt, "file:///");
    EXPECT_EQ(st.s->drag_host_entries(false, std::vector{vp("/d/a1.txt"), vp("/d/sub")}),
              (std::vector<DragHostEntry>{{"/d/a1.txt", false}, {"/d/sub", true}}));
}

TEST(app_state_queries, PreviewTabsHaveNoRowContextAndListingsNoPreviewDescriptor) {
    State st;
    // A cursor on a file is not a preview: until a tab is opened for it there is no descriptor.
    st.left().cursor = st.row_of("a2.txt");
    EXPECT_EQ(st.s->preview_file_descriptor(false), nullptr);
    const std::vector<PreviewerSpec> catalog = {ui_model::preview::text_previewer_spec(1000)};
    panel::open_or_update_preview_tab(st.s->right, ui_model::PanelId::Left, st.s->left, catalog);
    // Row 0 was the parent row while the right panel showed its listing; with the preview tab
    // active the same index has no context.
    EXPECT_EQ(st.s->list_row_context(true, 0), std::nullopt);
    EXPECT_NE(st.s->preview_file_descriptor(true), nullptr);
}

// --- Hand-offs -----------------------------------------------------------------------------

TEST(app_state_handoffs, ContainerProgressIsClampedAndAStaleReportDropped) {
    State st;
    // A report carries the generation of the listing it was started for, and is taken only while
    // the panel still has that generation.
    const std::uint64_t gen = st.left().listing_generation;
    st.s->set_container_open_progress(false, gen, 1.7f, "Reading");
    EXPECT_EQ(st.left().container_open_progress, 1.0f);
    // Each report replaces both values, so one without a label clears "Reading" instead of keeping
    // it.
    st.s->set_container_open_progress(false, gen, -0.5f, std::nullopt);
    EXPECT_EQ(st.left().container_open_progress, 0.0f);
    EXPECT_EQ(st.left().container_open_label, std::nullopt);

    st.s->set_container_open_progress(false, gen, 0.25f, "Reading");
    // The reload gives the listing a new generation, so the report of 0.75 below, still with the
    // old one, changes neither progress nor label.
    st.left().schedule_listing_reload();
    st.s->set_container_open_progress(false, gen, 0.75f, "Late");
    EXPECT_EQ(st.left().container_open_progress, 0.25f);
    EXPECT_EQ(st.left().container_open_label, "Reading");
    EXPECT_EQ(st.s->snapshot_cached().left.container_open_progress, 0.25f);
}

TEST(app_state_handoffs, DecorationWorkNeedsADecoratingFacetAndAListing) {
    auto plain = std::make_shared<FakeFacet>("plain");
    auto tones = std::make_shared<FakeFacet>("tones");
    tones->decorates = true;
    {
        State none;
        EXPECT_FALSE(none.s->entry_decoration_work(false).has_value());
    }
    ui_plugins::UiRegistry reg;
    reg.register_facet(plain);
    reg.register_facet(tones);
    State st(std::move(reg));
    auto work = st.s->entry_decoration_work(false);
    ASSERT_TRUE(work);
    // Only facets that decorate are handed over; with none of them, as in the empty state above,
    // there is no work at all.
    ASSERT_EQ(work->facets.size(), 1u);
    EXPECT_EQ(work->facets[0].get(), tones.get());
    EXPECT_EQ(work->names.size(), 13u) << "no parent row";
    // Folders come before files, and case is ignored: by plain byte order the "T" of Tool.app
    // would come ahead of "sub".
    EXPECT_EQ(work->names.front(), "sub");
    EXPECT_EQ(work->context.plugin_id, "");
    EXPECT_EQ(work->generation, st.left().listing_generation);

    st.left().cursor = st.row_of("a2.txt");
    const std::vector<PreviewerSpec> catalog = {ui_model::preview::text_previewer_spec(1000)};
    panel::open_or_update_preview_tab(st.s->right, ui_model::PanelId::Left, st.s->left, catalog);
    // The decorating facet is still registered; it is the preview tab, which has no entries to
    // decorate, that leaves no work.
    EXPECT_FALSE(st.s->entry_decoration_work(true).has_value());
}

// --- Application-wide ----------------------------------------------------------------------

TEST(app_state_misc, PanelStatusGoesToThatPanelAndStandardError) {
    State st;
    ::testing::internal::CaptureStderr();
    st.s->set_panel_status(true, "Nothing to copy");
    // Reading the captured text also ends the capture, so later output goes to standard error
    // again.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "orvane [panel status]: Nothing to copy\n");
    EXPECT_EQ(st.s->right.status_message, "Nothing to copy");
    EXPECT_EQ(st.left().status_message, std::nullopt);
    EXPECT_EQ(st.s->local_mount_id(), "file-0");
}

TEST(app_state_misc, TheActionBarHasEightKeys) {
    State st;
    ASSERT_EQ(st.s->action_bar.size(), 8u);
    // Positions count from 0 and keys from 1, so key 5 is at index 4.
    EXPECT_EQ(st.s->action_bar[4], (ActionBarItem{"Copy", 5}));
    EXPECT_EQ(st.s->action_bar[6], (ActionBarItem{"Folder", 7}));
}

#ifndef NDEBUG
TEST(app_state_misc_DeathTest, LockingTheRegistryTwiceOnOneThreadStops) {
    State st;
    // The statement runs in a child process, which has to die with this text on its standard
    // error. The named guard keeps the registry locked to the end of the block, so local_mount_id
    // asks for it a second time on the same thread. The check exists in debug builds only, hence
    // the #ifndef.
    EXPECT_DEATH(
        {
            const RegistryGuard held = st.s->registry();
            (void)st.s->local_mount_id();
        },
        "locked again");
}
#endif

// --- UI plug-in hooks ----------------------------------------------------------------------

TEST(app_state_plugins, ActivationRebuildsVolumesSubscriptionsAndChrome) {
    State st;
    // An index the new list of one volume could not hold; activation has to put it back to 0.
    st.left().active_volume = 3;
    auto facet = std::make_shared<FakeFacet>("zz");
    facet->subscriptions = {false, true, false, false};
    facet->top = labels("z", 1);
    // Factory and facet are both registered before the hook runs, since it rebuilds the volumes
    // from the one and the subscriptions from the other.
    st.s->registry()->register_factory(
        FakeFactory::with_protocols("zz", {{"p", {"zz"}, {}, true}}));
    st.s->ui_registry.register_facet(facet);

    st.s->after_plugin_activated();

    for (const panel::PanelState* p : {&st.s->left, &st.s->right}) {
        ASSERT_EQ(p->volumes.size(), 1u);
        EXPECT_EQ(p->volumes[0].uri, "zz:///tmp/zz") << "no home: the root stands in";
        EXPECT_EQ(p->volumes[0].label, "Connect: zz");
        EXPECT_EQ(p->active_volume, 0u);
        // With a single facet the union is just that facet's own subscriptions.
        EXPECT_EQ(p->chrome_subscriptions, (std::array<bool, 4>{false, true, false, false}));
        EXPECT_TRUE(p->chrome_stale);
    }
    EXPECT_EQ(facet->chrome_calls, 0) << "asked for off the UI thread";
    // Activation only marks the chrome stale; the facet is called when the ask is taken and run,
    // as this helper does for the left side.
    ASSERT_TRUE(testing::answer_chrome(*st.s, false));
    EXPECT_EQ(st.left().chrome_top.size(), 1u);
}

TEST(app_state_plugins, DeactivationSendsTabsOnThePluginHomeWithEmptyHistory) {
    State st;
    MemoryFs plugin_fs;
    plugin_fs.add_dir("/repo");
    panel::PanelState& p = st.left();
    // Tab 0 on the plug-in's mount, tab 1 (active) back on the in-memory disk; both have
    // history.
    p.switch_mount_highlighted(plugin_fs.mount("zz-1", "zz://x"), vp("/repo"), 0, std::nullopt);
    // The new tab becomes the active one, so the next switch moves it alone and leaves tab 0 on
    // the plug-in's mount.
    p.new_tab();
    p.switch_mount_highlighted(st.mount, vp("/d/sub"), 0, std::nullopt);
    ASSERT_EQ(p.active_tab, 1u);
    ASSERT_FALSE(p.tabs[0].listing()->nav_back.empty());
    ASSERT_FALSE(p.nav_back.empty());
    // A copy, to compare with after the hook: a tab that is not on the plug-in's mount must keep
    // its history as it was.
    const auto active_history = p.nav_back;
    st.left().chrome_stale = false;
    // Chrome of the plug-in and of another, and an ask still out, made of the plug-in.
    p.chrome_top = {ui_model::AnnotatedUiNode{labels("z", 1)[0], "zz"},
                    ui_model::AnnotatedUiNode{labels("o", 1)[0], "other"}};
    p.chrome_bottom = {ui_model::AnnotatedUiNode{labels("zb", 1)[0], "zz"}};
    p.chrome_mount_id = "mem-1";
    // The ask is noted under the generation just raised, and the answer below is made with the
    // same key, so that before the deactivation it would have been the one the panel was waiting
    // for.
    p.chrome_asked = ++p.chrome_generation;
    ui_plugins::PanelChromeOutcome out_before{
        ui_plugins::chrome_key(p, false, p.chrome_generation), p.chrome_top, {}};

    st.s->after_plugin_deactivated("zz");

    const panel::TabSession::Listing& moved = *p.tabs[0].listing();
    // The tab goes to the local mount, the one local_mount_id names, and to its root, as these
    // tests have no home directory. Its history is emptied both ways, so no step leads back to the
    // plug-in's mount.
    EXPECT_EQ(moved.mount->id(), "file-0");
    EXPECT_EQ(moved.path, vp("/"));
    EXPECT_TRUE(moved.nav_back.empty() && moved.nav_forward.empty());
    EXPECT_EQ(p.mount->id(), "mem-1");
    EXPECT_EQ(p.path, vp("/d/sub"));
    EXPECT_EQ(p.nav_back, active_history);
    EXPECT_TRUE(p.chrome_stale) << "asked for again";
    ASSERT_EQ(p.chrome_top.size(), 1u) << "the plug-in's nodes go at once";
    EXPECT_EQ(p.chrome_top[0].annotation, "other");
    EXPECT_TRUE(p.chrome_bottom.empty());
    // This answer was made before the plug-in went and still holds its node; applied, it would
    // bring the top strip back from one node to two. Though refused, it has to end the ask,
    // because a side has only one ask out at a time and could not ask again otherwise.
    EXPECT_FALSE(st.s->apply_panel_chrome(false, std::move(out_before)));
    EXPECT_EQ(p.chrome_top.size(), 1u);
    EXPECT_FALSE(p.chrome_asked) << "the answer ended its ask";
}

}  // namespace
}  // namespace orvane::core::app
