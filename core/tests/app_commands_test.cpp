/*
 * Drives AppState through its commands and checks what they leave in the panels, the file system,
 * the task list and the snapshot. Fixture puts both panels on one in-memory mount and cancels the
 * modal task at its end; PluginFixture adds a fake plug-in and BookmarkFixture a bookmark tree. A
 * command's effect on a panel can be read at once, while transfers run on worker threads and need
 * polling, and plug-in answers arrive only when a test fetches them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/app/typed_path.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace orvane::core::app {
namespace {

using plugin_host::ui::Dialog;
using plugin_host::ui::DialogEvent;
using plugin_host::ui::DialogResponse;
using plugin_host::ui::HostCommand;
using testing::bare_state;
using testing::FakeFacet;
using testing::panel_at;
using testing::vp;
using vfs::testing::FakeFactory;
using vfs::testing::MemoryFs;
using vfs::testing::OpenScript;

constexpr bool kLeft = false;
constexpr bool kRight = true;

// Both panels on one in-memory mount: the left at /d (.., sub, a.txt, b.txt, pack.zip),
// the right at /e (empty). No profile: saves write nothing.
struct Fixture {
    // The order of the members matters: env is in place before the state is built, and the file
    // system is destroyed after the state and the mount made from it.
    testing::NoProfile env;
    MemoryFs fs;
    panel::MountRef mount;
    std::unique_ptr<AppState> s;

    explicit Fixture(ui_plugins::UiRegistry reg = {},
                     vfs_types::FsCapabilities caps = vfs_types::FsCapabilities::all())
        : s(bare_state(std::move(reg))) {
        fs.add_dir("/d/sub");
        fs.add_file("/d/a.txt", "a");
        fs.add_file("/d/b.txt", "b");
        fs.add_file("/d/pack.zip", "z");
        fs.add_dir("/e");
        fs.set_capabilities(caps);
        mount = fs.mount("mem-1", "mem://test");
        s->left = panel_at(mount, "/d");
        s->right = panel_at(mount, "/e");
    }
    // A test may end with a modal task whose worker still waits at its start gate; cancelling lets
    // that worker go before the members are destroyed.
    ~Fixture() { s->tasks.cancel_modal(); }

    void apply(AppCommand c) { s->apply(std::move(c)); }
    panel::PanelState& left() { return s->left; }
    panel::PanelState& right() { return s->right; }
    // Finds a row by name, so tests do not depend on the sorting or the parent row. An unknown
    // name fails the test and yields the entry count, which is no valid row.
    std::size_t row(bool side, std::string_view name) {
        const auto& e = s->panel(side).entries;
        const auto it =
            std::find_if(e.begin(), e.end(), [&](const auto& r) { return r.name == name; });
        EXPECT_NE(it, e.end()) << "no row " << name;
        return static_cast<std::size_t>(it - e.begin());
    }
    void cursor_on(bool side, std::string_view name) { s->panel(side).cursor = row(side, name); }
    // Polls until no task is left (a few seconds at most).
    void drain_tasks() {
        for (int i = 0; i < 5000 && !s->tasks.tasks().empty(); ++i) {
            s->poll_transfer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // ASSERT returns only from this helper; the test that called it goes on after a failure.
        ASSERT_TRUE(s->tasks.tasks().empty()) << "tasks still running";
    }
};

// A factory "memfs" whose volumes are fresh in-memory file systems, and its scheme "mfs".
std::shared_ptr<FakeFactory> memfs_factory() {
    return FakeFactory::with_protocols("memfs", {{"mfs", {"mfs"}, {}, true}});
}

// --- The gate ---------------------------------------------------------------------------------

TEST(app_commands_gate, AModalTaskBlocksPanelCommandsButNotTheEditCommit) {
    Fixture f;
    f.cursor_on(kLeft, "a.txt");
    // The rename is opened before the modal task exists, because BeginRename would be stopped
    // afterwards. Its commit has to pass all the same, or the open edit could not be finished.
    f.apply(cmd::BeginRename{});
    ASSERT_TRUE(f.left().inline_edit);
    // Built and started directly, since BeginCopy would be refused while the rename is open.
    auto request = f.s->prepare_transfer(kLeft, kRight, {vp("/d/b.txt")}, transfer::TransferKind::Copy);
    ASSERT_TRUE(request);
    f.s->tasks.start_modal(std::move(*request));

    const std::size_t cursor = f.left().cursor;
    f.apply(cmd::MoveCursor{1, false});
    EXPECT_EQ(f.left().cursor, cursor);
    f.apply(cmd::CommitInlineEdit{"c.txt"});
    EXPECT_FALSE(f.left().inline_edit);
    EXPECT_TRUE(f.fs.exists("/d/c.txt"));
}

TEST(app_commands_gate, ADialogOrAnEditInEitherPanelBlocksPanelCommands) {
    Fixture f;
    // An open dialog blocks both panels, though this one belongs to the left side and the command
    // addresses the right.
    f.s->plugin_dialog = PluginDialogState{"p", Dialog{"d", "t", {}, {}, true}, {}, kLeft};
    f.apply(cmd::ActivatePanel{kRight});
    EXPECT_FALSE(f.s->active_side);
    f.s->plugin_dialog.reset();

    // ReloadPanel has no gate and brings the new file into the listing, which gives the rename a
    // row to stand on.
    f.fs.add_file("/e/x", "x");
    f.apply(cmd::ReloadPanel{kRight});
    f.cursor_on(kRight, "x");
    // Called on the panel itself: the command BeginRename would open the edit in the active panel,
    // which is the left one.
    f.s->right.begin_rename();
    ASSERT_TRUE(f.right().inline_edit);
    f.apply(cmd::GoUp{});
    EXPECT_EQ(f.left().path.str(), "/d") << "the right panel's edit blocks the left one";
    f.apply(cmd::CancelInlineEdit{});
    EXPECT_TRUE(f.right().inline_edit) << "the edit commands work on the active panel";
    f.apply(cmd::ActivatePanel{kRight});
    EXPECT_FALSE(f.s->active_side) << "still blocked";
    f.s->right.cancel_inline_edit();
    f.apply(cmd::GoUp{});
    EXPECT_EQ(f.left().path.str(), "/");
}

TEST(app_commands_gate, TheInteractionLockBlocksLockedCasesAndTabCasesCancelIt) {
    Fixture f;
    f.right().interaction_lock = 7;
    f.apply(cmd::NavigateTo{"/d", kRight});
    EXPECT_EQ(f.right().path.str(), "/e");
    f.apply(cmd::NavigateTo{"/e", kLeft});
    EXPECT_EQ(f.left().path.str(), "/e") << "only the addressed side's lock counts";
    f.apply(cmd::ActivatePanel{kRight});
    EXPECT_TRUE(f.s->active_side) << "a P case is not stopped by a lock";

    // Remembered before the tab command, because clearing the lock must also raise this number;
    // otherwise a late result of the locked work would still look current.
    const std::uint64_t generation = f.right().listing_generation;
    f.apply(cmd::SelectTab{0, kRight});
    EXPECT_FALSE(f.right().interaction_lock);
    EXPECT_GT(f.right().listing_generation, generation) << "the locked work became stale";
    f.apply(cmd::NavigateTo{"/d", kRight});
    EXPECT_EQ(f.right().path.str(), "/d");
}

TEST(app_commands_gate, PageMovesUseTheReportedRowCountAndSaturate) {
    Fixture f;
    // 60 files and the parent row make 61 rows, numbered 0 to 60. The names start at f100, so they
    // are equally long and their alphabetical order is their numeric one.
    for (int i = 0; i < 60; ++i)
        f.fs.add_file("/e/f" + std::to_string(100 + i), "x");
    f.apply(cmd::ReloadPanel{kRight});
    f.apply(cmd::ActivatePanel{kRight});
    f.right().cursor = 40;

    f.apply(cmd::MovePage{-1, false});
    EXPECT_EQ(f.right().cursor, 39u) << "one row before any report";
    // The report makes a page 25 rows long, so one page up leads from row 39 to row 14.
    f.apply(cmd::SetVisibleRange{0, 25, kRight});
    f.apply(cmd::MovePage{-1, false});
    EXPECT_EQ(f.right().cursor, 14u);
    f.apply(cmd::MovePage{0, false});
    EXPECT_EQ(f.right().cursor, 14u);

    // Three pages of UINT64_MAX rows overflow a plain product. The move has to saturate and stop
    // at the last row, 60, and at row 0 on the way back.
    f.apply(cmd::SetVisibleRange{0, UINT64_MAX, kRight});
    f.apply(cmd::MovePage{3, false});
    EXPECT_EQ(f.right().cursor, f.right().entries.size() - 1);
    f.apply(cmd::MovePage{-2, false});
    EXPECT_EQ(f.right().cursor, 0u);
}

// --- Locations --------------------------------------------------------------------------------

TEST(app_commands_locations, TypedPathsResolveOrGiveTheirTexts) {
    Fixture f;
    f.s->registry()->register_factory(memfs_factory());
    // The first number tells a local entry, 0, from a connect entry, 1. active_volume is the
    // position in the list, not this number.
    f.left().volumes = {{0, "/", "Disk", "/"}, {1, "mfs://v", "Connect", "mfs://v"}};
    f.left().active_volume = 0;
    struct Case {
        std::string text;
        std::optional<std::string> status;  // none: went there
        std::string path;
        std::string scheme;
    };
    // A text that fails leaves the panel at /d on its old mount and only sets the message. Blanks
    // around a text are trimmed: three of them count as an empty path, and " mem:/d/sub " opens
    // /d/sub. A path without a scheme, here "/", goes to the local disk even from the in-memory
    // mount.
    const std::vector<Case> cases = {
        {"   ", "empty path", "/d", "mem"},
        {"docs", "invalid path: docs", "/d", "mem"},
        {"zip:/a", "no volume for scheme zip", "/d", "mem"},
        {"file:/tmp", "no connect volume for scheme file", "/d", "mem"},
        {"mem:/d/a.txt", "not a directory", "/d", "mem"},
        {" mem:/d/sub ", std::nullopt, "/d/sub", "mem"},
        {"mem:/d", std::nullopt, "/d", "mem"},
        {"mfs:/", std::nullopt, "/", "mfs"},
        {"mfs://v", std::nullopt, "/", "mfs"},
        {"  /  ", std::nullopt, "/", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from a fresh panel, or a successful one would leave the next on another
        // path or mount. The volumes belong to the panel, so they are set again with it.
        f.left() = panel_at(f.mount, "/d");
        f.left().volumes = {{0, "/", "Disk", "/"}, {1, "mfs://v", "Connect", "mfs://v"}};
        f.apply(cmd::GoToTypedPath{c.text, kLeft});
        EXPECT_EQ(f.left().status_message, c.status);
        EXPECT_EQ(f.left().path.str(), c.path);
        EXPECT_EQ(f.left().mount->scheme().value_or(""), c.scheme);
    }
    f.left() = panel_at(f.mount, "/d");
    f.left().volumes = {{0, "/", "Disk", "/"}, {1, "mfs://v", "Connect", "mfs://v"}};
    f.apply(cmd::GoToTypedPath{"mfs://v", kLeft});
    EXPECT_EQ(f.left().active_volume, 1u) << "the connect entry of the URI";
    f.apply(cmd::GoToTypedPath{"/", kLeft});
    EXPECT_EQ(f.left().active_volume, 0u) << "the first local entry";
    f.apply(cmd::GoToTypedPath{"/no/such/dir", kLeft});
    ASSERT_TRUE(f.left().status_message);
    EXPECT_NE(*f.left().status_message, "not a directory");
}

TEST(app_commands_locations, OpenSelectedEntersDirectoriesAndContainers) {
    Fixture f;
    f.s->registry()->register_factory(
        FakeFactory::with_protocols("zip", {{"zip", {"zip"}, {"zip"}, false}}));

    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::OpenSelected{});
    EXPECT_EQ(f.left().path.str(), "/d") << "an ordinary file is the root view's";

    f.cursor_on(kLeft, "pack.zip");
    f.apply(cmd::OpenSelected{});
    EXPECT_EQ(f.left().path.str(), "/");
    // The container has a mount of its own, and container_parent keeps the way back: the directory
    // it was opened from and, beside it, the name of the file.
    EXPECT_NE(f.left().mount, f.mount);
    ASSERT_TRUE(f.left().container_parent);
    EXPECT_EQ(f.left().container_parent->cwd.str(), "/d");
    EXPECT_EQ(f.left().container_parent_focus, "pack.zip");

    f.left() = panel_at(f.mount, "/d");
    // background_listing splits the open in two: the command sets a lock and a request, and
    // nothing in this test carries the request out, so the mount must still be the old one.
    f.left().background_listing = true;
    f.cursor_on(kLeft, "pack.zip");
    f.apply(cmd::OpenSelected{});
    EXPECT_TRUE(f.left().interaction_lock);
    EXPECT_TRUE(f.left().container_open_request);
    EXPECT_EQ(f.left().mount, f.mount) << "the open is the background's";
    f.apply(cmd::CancelInteraction{kLeft});
    EXPECT_FALSE(f.left().interaction_lock);

    f.left().background_listing = false;
    f.cursor_on(kLeft, "sub");
    f.apply(cmd::OpenSelected{});
    EXPECT_EQ(f.left().path.str(), "/d/sub");
    f.apply(cmd::OpenSelected{});  // the parent row
    EXPECT_EQ(f.left().path.str(), "/d");
}

TEST(app_commands_locations, MountUriConnectsTargetAPanelAndKeepANewTabOnFailure) {
    Fixture f;
    auto factory = memfs_factory();
    f.s->registry()->register_factory(factory);

    // Requested from the right with panel target 1, so the other panel, the left one, connects and
    // becomes active.
    f.apply(cmd::ConnectMountUri{"mfs://x", "/", kRight, 1, 0});
    EXPECT_FALSE(f.s->active_side);
    EXPECT_EQ(f.left().mount->scheme(), "mfs");
    EXPECT_EQ(f.right().path.str(), "/e");

    f.apply(cmd::ConnectMountUri{"mfs://y", "not a path", kRight, 0, 0});
    EXPECT_TRUE(f.s->active_side);
    EXPECT_EQ(f.right().mount->scheme(), "mfs");
    EXPECT_EQ(f.right().path.str(), "/") << "a broken cwd shows the root";

    // From here on connections fail. Tab target 1 asks for a new tab, and that tab stays open to
    // show the error.
    factory->proto("mfs")->refuse_probes(vfs_types::ErrorCode::Access);
    const std::size_t tabs = f.left().tabs.size();
    f.apply(cmd::ConnectMountUri{"mfs://z", "/", kLeft, 0, 1});
    EXPECT_EQ(f.left().tabs.size(), tabs + 1);
    ASSERT_TRUE(f.left().status_message);
    EXPECT_TRUE(f.left().status_message->starts_with("Connection error: "))
        << *f.left().status_message;
}

TEST(app_commands_locations, VolumesConnectOrOpenTheLocalPath) {
    Fixture f;
    f.s->registry()->register_factory(memfs_factory());
    // Index 2 has a scheme that no factory registered here serves, and index 3 lies past the end
    // of the list.
    f.right().volumes = {{0, "/", "Disk", "/"}, {1, "mfs://v", "Connect", "mfs://v"},
                         {1, "nope://v", "Broken", "nope://v"}};
    f.apply(cmd::ConnectVolume{1, kRight});
    EXPECT_TRUE(f.s->active_side);
    EXPECT_EQ(f.right().mount->scheme(), "mfs");
    EXPECT_EQ(f.right().active_volume, 1u);
    f.apply(cmd::ConnectVolume{0, kRight});
    EXPECT_EQ(f.right().mount->id(), "file-0");
    EXPECT_EQ(f.right().path.str(), "/");
    f.apply(cmd::ConnectVolume{2, kRight});
    ASSERT_TRUE(f.right().status_message);
    EXPECT_TRUE(f.right().status_message->starts_with("Connection error: "));
    f.right().status_message.reset();
    // An index past the end is ignored without a message, unlike the failed connection before it,
    // whose text was cleared so that a new one would show.
    f.apply(cmd::ConnectVolume{3, kRight});
    EXPECT_EQ(f.right().mount->id(), "file-0");
    EXPECT_FALSE(f.right().status_message);
}

TEST(app_commands_locations, TheVisibleRangeIsClampedAndItsWindowGetsMetadata) {
    Fixture f;
    for (int i = 0; i < 80; ++i)
        f.fs.add_file("/e/f" + std::to_string(100 + i), "x");
    f.apply(cmd::ReloadPanel{kRight});
    panel::PanelState& p = f.right();
    const std::size_t n = p.entries.size();
    ASSERT_EQ(n, 81u);

    // With 81 rows, start 500 is beyond the list and count 0 is no window, so they become row 80
    // and one row.
    f.apply(cmd::SetVisibleRange{500, 0, kRight});
    EXPECT_EQ(p.visible_start, n - 1);
    EXPECT_EQ(p.visible_count, 1u);
    // Does by hand what a background job would: takes the pending work, runs it and gives the
    // outcome to the panel. False means that there was no work or that the outcome was not
    // applied.
    const auto run_rows_job = [&] {
        auto work = p.take_row_meta_work();
        return work && p.apply_row_meta_outcome(panel::listing_stat::RowMetaWork::run(std::move(*work)));
    };
    ASSERT_TRUE(run_rows_job());

    // A new cache drops what the first window loaded, so a row found later must come from the next
    // window.
    p.meta_cache = meta::MetaCache();
    // The window of rows 40 to 44 is widened by 32 rows on both sides: 40 - 32 = 8 and 44 + 32 =
    // 76. Rows 7 and 77 are the first outside it. Both exist in the list of 81 rows, so these
    // limits come from the window and not from the ends of the list.
    f.apply(cmd::SetVisibleRange{40, 5, kRight});
    const auto cached = [&](std::size_t row) {
        return p.meta_cache.find(p.mount->id(), p.path.str(), p.entries[row].name) != nullptr;
    };
    // The rows wait for a job.
    EXPECT_FALSE(cached(8));
    ASSERT_TRUE(run_rows_job());
    EXPECT_FALSE(cached(7));
    EXPECT_TRUE(cached(8));
    EXPECT_TRUE(cached(76));
    EXPECT_FALSE(cached(77));
}

TEST(app_commands_locations, NavigateToNeedsAValidPathAndAListing) {
    Fixture f;
    // An invalid path is dropped without a message here, whereas GoToTypedPath reports it.
    f.apply(cmd::NavigateTo{"relative", kLeft});
    EXPECT_EQ(f.left().path.str(), "/d");
    EXPECT_FALSE(f.left().status_message);
    f.apply(cmd::NavigateTo{"/e", kLeft});
    EXPECT_EQ(f.left().path.str(), "/e");
    f.apply(cmd::GoBack{});
    EXPECT_EQ(f.left().path.str(), "/d");
    f.apply(cmd::GoForward{});
    EXPECT_EQ(f.left().path.str(), "/e");
}

TEST(app_commands_locations, HiddenFilesAreSwitchedInBothPanels) {
    Fixture f;
    f.fs.add_file("/d/.hidden", "h");
    f.fs.add_file("/e/.hidden", "h");
    f.apply(cmd::ReloadPanel{kLeft});
    f.apply(cmd::ReloadPanel{kRight});
    const bool before = f.s->show_hidden_files;
    ASSERT_TRUE(before);
    // Only the right panel's rows are checked: the left one is active, so a switch that reached
    // just the active panel would show up here.
    f.apply(cmd::ToggleHiddenFiles{});
    EXPECT_FALSE(f.s->show_hidden_files);
    EXPECT_EQ(f.right().entries.size(), 1u) << "only the parent row";
    f.apply(cmd::ToggleHiddenFiles{});
    EXPECT_EQ(f.right().entries.size(), 2u);
}

// --- Transfers --------------------------------------------------------------------------------

TEST(app_commands_transfers, CopyAndMoveRequestsCarryBothPanels) {
    Fixture f;
    f.left().selection.insert(f.row(kLeft, "a.txt"));
    f.left().selection.insert(f.row(kLeft, "b.txt"));
    f.left().status_message = "old";
    f.apply(cmd::BeginMove{});
    const transfer::TaskEntry* entry = f.s->tasks.modal_entry();
    ASSERT_TRUE(entry);
    const transfer::TransferRequest& r = entry->request;
    EXPECT_EQ(r.kind, transfer::TransferKind::Move);
    EXPECT_EQ(r.sources, (std::vector<vfs::VPath>{vp("/d/a.txt"), vp("/d/b.txt")}));
    EXPECT_EQ(r.destination.str(), "/e");
    EXPECT_EQ(r.source_dir.str(), "/d");
    EXPECT_EQ(r.source_mount_id, "mem-1");
    EXPECT_EQ(r.destination_mount_id, "mem-1");
    EXPECT_EQ(r.destination_label, "mem:/e");
    EXPECT_EQ(r.source_label, "mem:/d");
    // A move leaves the list of names empty but not null, while a delete fills it, so names can be
    // read without a null test.
    EXPECT_TRUE(r.names->empty());
    EXPECT_EQ(r.src_fs, f.mount);
    EXPECT_EQ(r.dst_fs, f.mount);
    EXPECT_TRUE(r.preserve_attributes && r.preserve_permissions && r.preserve_timestamps &&
                r.preserve_owner);
    EXPECT_FALSE(r.delete_permanent);
    EXPECT_FALSE(f.left().status_message);
}

TEST(app_commands_transfers, RefusalsGoToTheSourcePanelsStatus) {
    Fixture f;
    f.cursor_on(kLeft, "..");
    f.apply(cmd::BeginCopy{});
    EXPECT_EQ(f.left().status_message, "Nothing to copy");
    f.apply(cmd::BeginMove{});
    EXPECT_EQ(f.left().status_message, "Nothing to move");
    f.apply(cmd::BeginDelete{});
    EXPECT_EQ(f.left().status_message, "Nothing to delete");

    f.cursor_on(kLeft, "a.txt");
    f.left().status_message.reset();
    f.right().cursor = 0;
    f.apply(cmd::PreviewInOtherPanel{});
    ASSERT_FALSE(f.right().active_tab_is_listing());
    f.apply(cmd::BeginCopy{});
    EXPECT_EQ(f.left().status_message, "Read-only") << "the destination is a preview";
    EXPECT_FALSE(f.s->tasks.modal_id());

    f.apply(cmd::ActivatePanel{kRight});
    f.right().status_message.reset();
    f.apply(cmd::BeginCopy{});
    EXPECT_FALSE(f.right().status_message) << "a preview source refuses without a word";
    EXPECT_FALSE(f.s->tasks.modal_id());
}

TEST(app_commands_transfers, ReadOnlyMountsRefuseCopiesAndDeletes) {
    vfs_types::FsCapabilities caps;
    caps.writable = false;
    Fixture f({}, caps);
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginCopy{});
    EXPECT_EQ(f.left().status_message, "Read-only");
    f.left().status_message.reset();
    f.apply(cmd::BeginDelete{});
    EXPECT_EQ(f.left().status_message, "Read-only");
    // The source is the local disk and only the destination is read-only. The message goes to the
    // destination panel, unlike the refusals above, since host paths come from no panel.
    f.apply(cmd::DropTransfer{cmd::HostPaths{{"/tmp"}}, kLeft, kRight, false});
    EXPECT_EQ(f.right().status_message, "Read-only");
    EXPECT_TRUE(f.s->tasks.tasks().empty());
}

TEST(app_commands_transfers, DeletesGoToTheTrashWhenTheMountHasOne) {
    {
        Fixture f;
        f.cursor_on(kLeft, "a.txt");
        f.apply(cmd::BeginDelete{});
        const transfer::TaskEntry* e = f.s->tasks.modal_entry();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->request.kind, transfer::TransferKind::Delete);
        EXPECT_EQ(e->request.destination_label, "Trash");
        EXPECT_FALSE(e->request.delete_permanent);
        EXPECT_TRUE(e->request.trash_available);
        EXPECT_EQ(*e->request.names, std::vector<std::string>{"a.txt"});
        // A delete writes to no other mount, so there is no destination file system; the
        // destination is the directory deleted from.
        EXPECT_EQ(e->request.dst_fs, nullptr);
        EXPECT_EQ(e->request.destination.str(), "/d");
        f.apply(cmd::SetDeletePermanent{true});
        EXPECT_TRUE(f.s->tasks.modal_entry()->request.delete_permanent);
    }
    vfs_types::FsCapabilities caps = vfs_types::FsCapabilities::all();
    caps.trash = false;
    Fixture f({}, caps);
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginDelete{});
    const transfer::TaskEntry* e = f.s->tasks.modal_entry();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->request.destination_label, "permanently");
    EXPECT_TRUE(e->request.delete_permanent);
    EXPECT_FALSE(e->request.trash_available);
    // The request for false is overruled: with no trash, false || !false stores true. The entry
    // and the worker's state are separate copies, so both are checked.
    f.apply(cmd::SetDeletePermanent{false});
    EXPECT_TRUE(f.s->tasks.modal_entry()->request.delete_permanent);
    ASSERT_TRUE(f.s->tasks.modal_entry()->handle);
    EXPECT_TRUE(f.s->tasks.modal_entry()->handle->snapshot().delete_permanent);
}

TEST(app_commands_transfers, ADeleteSwitchedToPermanentAndQueuedRemovesForGood) {
    Fixture f;
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginDelete{});
    // The switch must come before the queueing: SetDeletePermanent works on the modal task, and a
    // queued task is no longer that.
    f.apply(cmd::SetDeletePermanent{true});
    f.apply(cmd::QueueTransfer{});
    EXPECT_FALSE(f.s->tasks.modal_id());
    f.drain_tasks();
    EXPECT_FALSE(f.fs.exists("/d/a.txt"));
    EXPECT_EQ(f.fs.trashed(), std::vector<std::string>{});
}

TEST(app_commands_transfers, DropsAreQueuedAtOnceAndCloseTheDialog) {
    Fixture f;
    f.apply(cmd::DropTransfer{cmd::PanelPaths{{"/d/a.txt"}}, kLeft, kLeft, false});
    EXPECT_TRUE(f.s->tasks.tasks().empty()) << "onto its own panel";

    // A dialog and a lock would stop an ordinary panel command. A drop has its own gate: it closes
    // the dialog and goes ahead despite the lock.
    f.s->plugin_dialog = PluginDialogState{"p", Dialog{"d", "t", {}, {}, true}, {}, kLeft};
    f.right().interaction_lock = 3;
    // "bad path" is not absolute, so it is left out and the other two files still go. The last
    // flag asks for a move.
    f.apply(cmd::DropTransfer{cmd::PanelPaths{{"/d/a.txt", "bad path", "/d/b.txt"}}, kLeft,
                              kRight, true});
    ASSERT_EQ(f.s->tasks.tasks().size(), 1u);
    EXPECT_FALSE(f.s->tasks.modal_id());
    EXPECT_FALSE(f.s->plugin_dialog);
    // The reference points into the task list, so it is read before drain_tasks empties that list.
    const transfer::TransferRequest& r = f.s->tasks.tasks()[0].request;
    EXPECT_EQ(r.kind, transfer::TransferKind::Move);
    EXPECT_EQ(r.sources, (std::vector<vfs::VPath>{vp("/d/a.txt"), vp("/d/b.txt")}));
    EXPECT_EQ(r.destination.str(), "/e");
    f.drain_tasks();
    EXPECT_TRUE(f.fs.exists("/e/a.txt"));
    EXPECT_FALSE(f.fs.exists("/d/a.txt"));
}

TEST(app_commands_transfers, HostPathDropsComeFromTheLocalDisk) {
    Fixture f;
    // The ".." in the path is refused before a task exists, and the message goes to the
    // destination panel.
    f.apply(cmd::DropTransfer{cmd::HostPaths{{"/tmp/../x"}}, kLeft, kRight, false});
    ASSERT_TRUE(f.right().status_message);
    EXPECT_TRUE(f.right().status_message->starts_with("Error: ")) << *f.right().status_message;
    EXPECT_TRUE(f.s->tasks.tasks().empty());

    f.apply(cmd::DropTransfer{cmd::HostPaths{{}}, kLeft, kRight, false});
    EXPECT_EQ(f.right().status_message, "Nothing to copy");

    f.left().inline_edit = panel::InlineEdit{"a.txt", 1};
    f.apply(cmd::DropTransfer{cmd::HostPaths{{"/tmp"}}, kLeft, kRight, false});
    EXPECT_TRUE(f.s->tasks.tasks().empty()) << "an open edit blocks a drop";
    f.left().inline_edit.reset();

    // Host paths have no panel directory: the request takes the root as source_dir and the first
    // path as its label.
    f.apply(cmd::DropTransfer{cmd::HostPaths{{"/tmp/x", "/tmp/y"}}, kLeft, kRight, false});
    ASSERT_EQ(f.s->tasks.tasks().size(), 1u);
    const transfer::TransferRequest& r = f.s->tasks.tasks()[0].request;
    EXPECT_EQ(r.source_mount_id, "file-0");
    EXPECT_EQ(r.source_dir.str(), "/");
    EXPECT_EQ(r.source_label, "/tmp/x");
    EXPECT_EQ(r.destination_mount_id, "mem-1");
    EXPECT_EQ(r.src_fs->id(), "file-0");
}

TEST(app_commands_transfers, OptionsReachTheEntryAndItsWorker) {
    Fixture f;
    f.apply(cmd::SetPreserveOwner{false});  // no modal task: nothing
    f.apply(cmd::ResolveConflict{std::nullopt, 1});
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginCopy{});
    f.apply(cmd::SetPreserveOwner{false});
    f.apply(cmd::SetPreserveTimestamps{false});
    f.apply(cmd::SetPreservePermissions{false});
    f.apply(cmd::SetPreserveAttributes{false});
    const transfer::TaskEntry* e = f.s->tasks.modal_entry();
    ASSERT_TRUE(e && e->handle);
    EXPECT_FALSE(e->request.preserve_owner || e->request.preserve_timestamps ||
                 e->request.preserve_permissions || e->request.preserve_attributes);
    // The request and the worker's state are separate copies, and each command must change both,
    // or the task entry and its worker would disagree.
    const transfer::TransferSnapshot snap = e->handle->snapshot();
    EXPECT_FALSE(snap.preserve_owner || snap.preserve_timestamps || snap.preserve_permissions ||
                 snap.preserve_attributes);
    // Cancelling removes the entry from the list, so e must not be used after this.
    f.apply(cmd::CancelTransfer{});
    EXPECT_TRUE(f.s->tasks.tasks().empty());
}

TEST(app_commands_transfers, AConflictDecisionReachesTheModalWorker) {
    Fixture f;
    f.fs.add_file("/e/a.txt", "old");
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginCopy{});
    // Opens the start gate; until then the worker holds in Ready and cannot reach the conflict.
    f.apply(cmd::ProceedTransfer{});
    const transfer::TaskEntry* e = f.s->tasks.modal_entry();
    ASSERT_TRUE(e && e->handle);
    // The phase changes on the worker's thread, so the test looks up to 5000 times, 1 ms apart.
    // The assertion after the loop tells a timeout from success.
    for (int i = 0; i < 5000 && e->handle->phase() != transfer::TransferPhase::AwaitingDecision;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(e->handle->phase(), transfer::TransferPhase::AwaitingDecision);
    // Answer 1 overwrites: the file ends with the source's "a", while a skip would have left
    // "old".
    f.apply(cmd::ResolveConflict{std::nullopt, 1});
    f.drain_tasks();
    EXPECT_EQ(f.fs.content("/e/a.txt"), "a");
}

// --- Plug-ins ---------------------------------------------------------------------------------

struct PluginFixture : Fixture {
    std::shared_ptr<FakeFacet> facet;
    static ui_plugins::UiRegistry registry_with(const std::shared_ptr<FakeFacet>& f) {
        ui_plugins::UiRegistry reg;
        reg.register_facet(f);
        return reg;
    }
    explicit PluginFixture(std::string id = "p")
        : PluginFixture(std::make_shared<FakeFacet>(std::move(id))) {}
    // The base is built before the member, so registry_with can still use f; only then does facet
    // move it away.
    explicit PluginFixture(std::shared_ptr<FakeFacet> f)
        : Fixture(registry_with(f)), facet(std::move(f)) {}

    // An action and the facet's answer to it, as the jobs bring it back.
    void action(bool side) {
        apply(cmd::PluginAction{std::string(facet->plugin_id()), {"go", {}}, side});
        // The command only leaves a call waiting; without this step the facet's answer would not
        // reach the state.
        testing::answer_plugin_calls(*s);
    }
};

Dialog dialog(std::string id) {
    return Dialog{std::move(id), "Title", ui_model::UiNode{ui_model::UiNode::Label{"l", "x"}}, {},
                  true};
}

TEST(app_commands_plugins, DialogsAreShownReplacedPatchedAndClosed) {
    PluginFixture f;
    f.facet->action_answer = HostCommand{HostCommand::ShowDialog{dialog("one")}};
    f.action(kRight);
    ASSERT_TRUE(f.s->plugin_dialog);
    EXPECT_EQ(f.s->plugin_dialog->plugin_id, "p");
    EXPECT_EQ(f.s->plugin_dialog->dialog.id, "one");
    EXPECT_TRUE(f.s->plugin_dialog->side);

    // Sends an event from the left side and brings the answer back. The plug-in and dialog ids are
    // parameters, so a test can also address a dialog that is not open.
    auto event = [&](std::string plugin, std::string id) {
        f.apply(cmd::PluginDialogEvent{std::move(plugin), std::move(id),
                                       DialogEvent{DialogEvent::Dismissed{}}, kLeft});
        testing::answer_plugin_calls(*f.s);
    };
    // The patch sets the same key twice; the later value wins, so a single binding with "2"
    // remains.
    f.facet->dialog_answer = DialogResponse{DialogResponse::Patch{
        {{"n", ui_model::BindingValue{ui_model::BindingValue::Text{"1"}}},
         {"n", ui_model::BindingValue{ui_model::BindingValue::Text{"2"}}}}}};
    event("p", "one");
    ASSERT_EQ(f.s->plugin_dialog->bindings.size(), 1u);
    EXPECT_EQ(f.s->plugin_dialog->bindings.at("n"),
              ui_model::BindingValue{ui_model::BindingValue::Text{"2"}});
    // The dialog was opened from the right panel and the event comes from the left, so these two
    // fields show which side each is taken from.
    EXPECT_EQ(f.facet->last_context().cwd, "/e") << "the dialog's panel is described";
    EXPECT_EQ(f.facet->last_context().panel, ui_model::PanelId::Left) << "as the event's side";

    // A replacement begins without bindings: the value patched in above must not carry over into
    // the new dialog.
    f.facet->dialog_answer = DialogResponse{DialogResponse::Replace{dialog("two")}};
    event("p", "one");
    EXPECT_EQ(f.s->plugin_dialog->dialog.id, "two");
    EXPECT_TRUE(f.s->plugin_dialog->bindings.empty());

    const int calls = f.facet->dialog_calls;
    // The first event names the dialog that was replaced, the second a plug-in that does not own
    // the open one; both ids must match for a call.
    event("p", "one");
    event("q", "two");
    EXPECT_EQ(f.facet->dialog_calls, calls) << "events for another dialog are dropped";

    f.facet->dialog_answer = DialogResponse{DialogResponse::Command{
        HostCommand{HostCommand::ActivatePanel{ui_model::PanelId::Right}}}};
    event("p", "two");
    EXPECT_FALSE(f.s->active_side) << "the open dialog blocks the panel command";

    f.facet->dialog_answer = DialogResponse{DialogResponse::Close{}};
    event("p", "two");
    EXPECT_FALSE(f.s->plugin_dialog);
    const int after = f.facet->dialog_calls;
    event("p", "two");
    EXPECT_EQ(f.facet->dialog_calls, after);

    // A dialog can also be closed by the answer to an action, not only by the answer to its own
    // event.
    f.facet->action_answer = HostCommand{HostCommand::ShowDialog{dialog("three")}};
    f.action(kLeft);
    f.facet->action_answer = HostCommand{HostCommand::CloseDialog{}};
    f.action(kLeft);
    EXPECT_FALSE(f.s->plugin_dialog);
}

TEST(app_commands_plugins, HostCommandsGoThroughTheGate) {
    PluginFixture f;
    f.facet->action_answer = HostCommand{HostCommand::GoUp{}};
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginCopy{});
    ASSERT_TRUE(f.s->tasks.modal_id());
    f.action(kLeft);
    EXPECT_EQ(f.left().path.str(), "/d") << "ignored during the modal task";
    f.apply(cmd::CancelTransfer{});
    f.action(kLeft);
    EXPECT_EQ(f.left().path.str(), "/");

    f.facet->action_answer = HostCommand{HostCommand::ReloadPanel{}};
    // Added after the listing was made, so the right panel counts two rows, the parent row and
    // "new", only if the reload really ran.
    f.fs.add_file("/e/new", "n");
    f.action(kRight);
    EXPECT_EQ(f.right().entries.size(), 2u);

    f.facet->action_answer.reset();
    f.apply(cmd::PluginAction{"unknown", {"go", {}}, kLeft});
    EXPECT_TRUE(f.s->take_plugin_calls().empty());
    EXPECT_EQ(f.left().path.str(), "/");
}

TEST(app_commands_plugins, APluginConnectsOnlyItsOwnSchemes) {
    PluginFixture f("memfs");
    auto factory = memfs_factory();
    f.s->registry()->register_factory(factory);
    auto other = FakeFactory::with_protocols("other", {{"oth", {"oth"}, {}, true}});
    f.s->registry()->register_factory(other);
    // The catalogue ties each factory's schemes to a plug-in. The facet has the id "memfs", so of
    // the two schemes only mfs is its own.
    f.s->plugin_catalog.register_plugin(factory->manifest(), true, true, false);
    f.s->plugin_catalog.register_plugin(other->manifest(), true, true, false);

    // The first flag asks for the other panel, so an action on the left connects on the right, and
    // the error shows up there.
    f.facet->action_answer =
        HostCommand{HostCommand::ConnectMountUri{"oth://secret", "/", true, false}};
    f.action(kLeft);
    EXPECT_TRUE(other->proto("oth")->probe_calls().empty()) << "nothing was connected";
    EXPECT_EQ(f.right().mount, f.mount);
    ASSERT_TRUE(f.right().status_message);
    EXPECT_TRUE(f.right().status_message->starts_with("Connection error: "));

    f.facet->action_answer = HostCommand{HostCommand::ConnectMountUri{"mfs://mine", "/", true, false}};
    f.action(kLeft);
    EXPECT_EQ(f.right().mount->scheme(), "mfs");
    EXPECT_TRUE(f.s->active_side);

    // What the user asks for directly is not limited.
    f.apply(cmd::ConnectMountUri{"oth://mine", "/", kLeft, 0, 0});
    EXPECT_EQ(f.left().mount->scheme(), "oth");
}

// --- Bookmarks --------------------------------------------------------------------------------

bookmarks_store::BookmarkNode place(std::string id, std::optional<std::uint8_t> slot,
                                    std::string path, std::optional<std::string> focus) {
    bookmarks_store::BookmarkNode n;
    n.id = std::move(id);
    n.kind = bookmarks_store::BookmarkKind::place;
    n.slot = slot;
    n.target = bookmarks_store::BookmarkTarget{std::nullopt, std::move(path), std::move(focus)};
    return n;
}

// Fixture with slot 1 on a place that opens, slot 2 on an invalid one, slot 3 on a group, and one
// more place without a slot.
struct BookmarkFixture : Fixture {
    BookmarkFixture() {
        bookmarks_store::BookmarkNode group;
        group.id = "g";
        group.kind = bookmarks_store::BookmarkKind::group;
        group.slot = 3;
        group.children = std::vector<bookmarks_store::BookmarkNode>{};
        bookmarks_store::BookmarksState state;
        state.tree = {place("root", 1, "/", "tmp"), place("bad", 2, "x", std::nullopt), group,
                      place("free", std::nullopt, "/tmp", std::nullopt)};
        state.invalid_place_ids = {"bad"};
        s->bookmarks = bookmarks_store::BookmarksModel(std::move(state), std::nullopt);
    }
};

TEST(app_commands_bookmarks, SlotsOpenPlacesNarrowToGroupsAndToastWhenEmpty) {
    BookmarkFixture f;
    // Slot 1 points at the machine's own root and puts the cursor on "tmp", so the test needs a
    // real /tmp.
    f.apply(cmd::JumpBookmarkSlot{1});
    EXPECT_EQ(f.left().mount->id(), "file-0");
    EXPECT_EQ(f.left().path.str(), "/");
    EXPECT_EQ(f.left().entries[f.left().cursor].name, "tmp");

    f.apply(cmd::JumpBookmarkSlot{2});
    EXPECT_FALSE(f.s->pending_toast) << "an invalid place does nothing";
    EXPECT_FALSE(f.left().status_message);

    // A group has no path to go to; its slot makes it the root of the bookmarks view instead.
    f.apply(cmd::JumpBookmarkSlot{3});
    EXPECT_EQ(f.s->bookmarks_view_root, "g");

    // None of the three slots holds a bookmark. The message repeats the number as given, so 11
    // reads "Bookmark slot 11 is empty".
    for (const std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{11}, std::uint8_t{9}}) {
        f.s->pending_toast.reset();
        f.apply(cmd::JumpBookmarkSlot{slot});
        EXPECT_EQ(f.s->pending_toast,
                  "Bookmark slot " + std::to_string(slot) + " is empty");
    }

    f.apply(cmd::ActivatePanel{kRight});
    f.apply(cmd::OpenBookmark{"free"});
    EXPECT_EQ(f.right().path.str(), "/tmp");
    f.apply(cmd::OpenBookmark{"g"});
    EXPECT_EQ(f.right().path.str(), "/tmp");
}

TEST(app_commands_bookmarks, ViewRootSlotsAndGroups) {
    BookmarkFixture f;
    f.apply(cmd::SetBookmarksViewRoot{"g"});
    EXPECT_EQ(f.s->bookmarks_view_root, "g");
    f.apply(cmd::ClearBookmarksViewRoot{});
    EXPECT_FALSE(f.s->bookmarks_view_root);

    // The last flag allows a slot to be taken from its present holder. Slot 1 belongs to "root",
    // so without the flag the command only leaves a toast.
    f.apply(cmd::AssignBookmarkSlot{"free", true, 1, false});
    EXPECT_EQ(f.s->pending_toast, "Bookmark slot 1 is already assigned");
    f.s->pending_toast.reset();
    f.apply(cmd::AssignBookmarkSlot{"free", true, 1, true});
    EXPECT_FALSE(f.s->pending_toast);
    EXPECT_EQ(f.s->bookmark_slot_occupant_id(1), "free");

    f.apply(cmd::ToggleBookmarkGroup{"g"});
    EXPECT_TRUE(f.s->bookmarks.find_node("g")->expanded);
    f.apply(cmd::MutateBookmarks{{bookmarks_ops::BookmarkMutation::Remove{{"free"}}}});
    EXPECT_EQ(f.s->bookmarks.find_node("free"), nullptr);

    // Unavailable bookmarks: every command does nothing, but the view root still clears.
    f.s->bookmarks = bookmarks_store::BookmarksModel(
        std::unexpected(bookmarks_store::BookmarksLoadError::Io{"gone"}), std::nullopt);
    // Set directly, since the command cannot set it while the bookmarks are unavailable.
    f.s->bookmarks_view_root = "g";
    f.apply(cmd::SetBookmarksViewRoot{"x"});
    EXPECT_EQ(f.s->bookmarks_view_root, "g");
    f.apply(cmd::JumpBookmarkSlot{0});
    EXPECT_FALSE(f.s->pending_toast);
    f.apply(cmd::ClearBookmarksViewRoot{});
    EXPECT_FALSE(f.s->bookmarks_view_root);
}

// --- Previews ---------------------------------------------------------------------------------

TEST(app_commands_previews, TheOtherPanelsPreviewOpensClosesAndChoosesItsPreviewer) {
    Fixture f;
    f.s->set_previewer_catalog({ui_model::preview::text_previewer_spec(1000)});
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::PreviewInOtherPanel{});
    ASSERT_FALSE(f.right().active_tab_is_listing());
    auto* session = panel::preview_session(*f.right().tabs[f.right().active_tab].preview());
    // session points into the right panel's tab, so it is read only before the commands that may
    // change or close that tab.
    ASSERT_TRUE(session);
    EXPECT_EQ(session->previewer_id, "text");

    f.apply(cmd::SetPreviewer{"nope", kRight});
    EXPECT_EQ(session->previewer_id, "text");
    f.apply(cmd::SetPreviewer{"text", kLeft});  // a listing: nothing
    f.apply(cmd::CancelPreviewExport{});

    // cursor_on only writes the field. The move by zero rows sends the new position through the
    // command path, after which the preview must still be there.
    f.cursor_on(kLeft, "b.txt");
    f.apply(cmd::MoveCursor{0, false});
    EXPECT_NE(f.right().tabs[f.right().active_tab].preview(), nullptr);

    f.apply(cmd::PreviewInOtherPanel{});
    EXPECT_TRUE(f.right().active_tab_is_listing());

    f.cursor_on(kLeft, "..");
    f.apply(cmd::PreviewInOtherPanel{});
    EXPECT_TRUE(f.right().active_tab_is_listing()) << "the parent row has no preview";
}

// --- Tabs and columns -------------------------------------------------------------------------

TEST(app_commands_tabs, TabCommandsActivateTheirSide) {
    Fixture f;
    f.apply(cmd::NewTab{kRight});
    EXPECT_TRUE(f.s->active_side);
    EXPECT_EQ(f.right().tabs.size(), 2u);
    f.apply(cmd::SelectTab{0, kLeft});
    EXPECT_FALSE(f.s->active_side);
    f.apply(cmd::CloseTab{1, kRight});
    EXPECT_EQ(f.right().tabs.size(), 1u);
    f.apply(cmd::SelectTab{9, kRight});
    EXPECT_EQ(f.right().active_tab, 0u);
}

TEST(app_commands_snapshot, TheSnapshotShowsTheModalTransferAndTheOtherTasks) {
    Fixture f;
    f.fs.add_file("/e/only", "1");
    f.apply(cmd::ReloadPanel{kRight});
    f.right().selection.insert(f.row(kRight, "only"));
    EXPECT_EQ(f.s->snapshot_cached().right.status, "1 item · 1 selected");

    AppSnapshot snap = f.s->snapshot_cached();
    EXPECT_FALSE(snap.transfer);
    EXPECT_TRUE(snap.background_tasks.empty());
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::BeginCopy{});
    snap = f.s->snapshot_cached();
    ASSERT_TRUE(snap.transfer);
    EXPECT_EQ(snap.transfer->kind, transfer::TransferKind::Copy);
    EXPECT_TRUE(snap.background_tasks.empty()) << "the modal task has no row";
    EXPECT_FALSE(f.s->has_background_tasks());

    // Queueing turns the modal task into a background one: it leaves the snapshot's transfer field
    // and gains a row in background_tasks.
    f.apply(cmd::QueueTransfer{});
    snap = f.s->snapshot_cached();
    EXPECT_FALSE(snap.transfer);
    EXPECT_EQ(snap.background_tasks.size(), 1u);
    EXPECT_TRUE(f.s->has_background_tasks());

    f.s->queue_toast("one");
    f.s->queue_toast("two");
    EXPECT_EQ(f.s->pending_toast, "two");
}

TEST(app_commands_tabs, TabCommandsLeaveTheChromeToAskForAndOnlyAListingsIsAsked) {
    PluginFixture f;
    f.facet->top = testing::labels("t", 2);
    // Cleared by hand, so the flag found set below must come from NewTab.
    f.right().chrome_stale = false;
    f.apply(cmd::NewTab{kRight});
    EXPECT_TRUE(f.right().chrome_stale);
    // The command marks the chrome as stale without calling the plug-in; the call comes with
    // answer_chrome.
    EXPECT_EQ(f.facet->chrome_calls, 0);
    ASSERT_TRUE(testing::answer_chrome(*f.s, kRight));
    EXPECT_EQ(f.right().chrome_top.size(), 2u);

    // PreviewInOtherPanel opens in the panel that is not active, so the left one has to be active
    // first.
    f.apply(cmd::ActivatePanel{kLeft});
    f.cursor_on(kLeft, "a.txt");
    f.apply(cmd::PreviewInOtherPanel{});
    ASSERT_FALSE(f.right().active_tab_is_listing());
    // Selecting the preview tab marks the chrome as stale once more, but no work is handed out for
    // it, and the listing's two labels must not appear beside the preview.
    f.apply(cmd::SelectTab{f.right().active_tab, kRight});
    EXPECT_TRUE(f.right().chrome_stale);
    EXPECT_FALSE(f.s->take_panel_chrome_work(kRight)) << "no chrome for a preview tab";
    EXPECT_TRUE(f.s->snapshot_cached().right.chrome_top.empty());
}

}  // namespace
}  // namespace orvane::core::app
