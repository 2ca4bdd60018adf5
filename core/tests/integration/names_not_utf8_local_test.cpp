// Names that are not UTF-8 on the local disk. The panel shows them as text with U+FFFD,
// so "x\xFF" and the real "x\uFFFD" look alike; every operation still reaches each one by
// its own bytes, and a folder holding them is copied, moved, deleted and sized whole.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "integration/transfer_local_fixture.hpp"
#include "orvane/core/app/tabs_restore.hpp"
#include "orvane/core/panel/dir_size.hpp"
#include "orvane/core/panel/panel_snapshot.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/preview/session.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/ui_model/preview.hpp"
#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::core::transfer::testing {
namespace {

// Each name holds its own text, so a file that reached the wrong name shows.
const std::map<std::string, std::string>& sample_files() {
    // The byte FF cannot occur in UTF-8, and EF BF BD is the encoding of U+FFFD, so the first two
    // names differ on disk but look the same once shown as text. In the third, E9 would need
    // continuation bytes but is followed by a dot.
    static const std::map<std::string, std::string> files = {
        {"x\xFF", "raw ff"},
        {"x\xEF\xBF\xBD", "replacement character"},
        {"caf\xE9.txt", "latin-1"},
        {"plain.txt", "plain"},
    };
    return files;
}

// For these four files the sum is 6 + 21 + 7 + 5 = 39 bytes.
std::uint64_t sample_bytes() {
    std::uint64_t total = 0;
    for (const auto& [name, content] : sample_files())
        total += content.size();
    return total;
}

// Exact name -> content of every file in a host folder.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    // Keys are the native bytes of each name, so two names that look alike stay separate entries.
    // Subfolders are not entered.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().native()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Escapes the names so that a failed comparison prints readable text with the odd bytes visible.
// The map is sorted, so equal contents give equal strings.
std::string quoted(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [name, content] : files)
        out += vfs_types::quote_debug(name) + "=" + content + " ";
    return out;
}

// Prepares a src folder with the sample files and an empty dst folder, and runs real transfers
// between them.
class NamesNotUtf8 : public LocalTransferTest {
  protected:
    // The base set-up must come first, as the mount and the host folder used here belong to it.
    // Both sides share one mount unless a test replaces dst_fs_.
    void SetUp() override {
        LocalTransferTest::SetUp();
        dst_fs_ = mount_;
        for (const auto& [name, content] : sample_files())
            write_file("src/" + name, content);
        fs::create_directories(host("dst"));
    }

    // What the panel hands on for the row of an exact name.
    std::vector<vfs::VPath> row_paths(const std::string& name) const {
        // Goes through the panel's cursor instead of building the path by hand, so a transfer test
        // also covers how a row is turned into a path.
        panel::PanelState p = open_src();
        p.place_cursor_on_name(name);
        return p.transfer_paths();
    }

    panel::PanelState open_src() const { return panel::PanelState::open(mount_, at("src"), {}, 0); }

    // Runs one transfer on a worker to its end and returns its error, or nothing if it succeeded.
    std::optional<std::string> run(TransferKind kind, std::vector<vfs::VPath> sources,
                                   bool permanent = true) {
        TransferRequest r;
        r.kind = kind;
        r.sources = std::move(sources);
        r.destination = at("dst");
        r.src_fs = mount_;
        // A delete has no destination file system, so the pointer is null for that kind.
        r.dst_fs = kind == TransferKind::Delete ? nullptr : dst_fs_;
        r.delete_permanent = permanent;
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, true).detach();
        // The wait is bounded at 60 seconds, so a stuck run is reported as a failure by the check
        // below. The steady clock is not affected by changes of the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!h.is_finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(h.is_finished()) << "the run did not end";
        // The error is fetched before join(), which is called on the moved handle and ends its
        // use.
        std::optional<std::string> error = h.take_error();
        std::move(h).join();
        return error;
    }

    // The mount a copy or move writes to. Replacing it before run() makes the transfer cross
    // mounts.
    std::shared_ptr<const vfs::Mount> dst_fs_;
};

TEST_F(NamesNotUtf8, RowsShowTextAndHandOnTheExactNames) {
    panel::PanelState p = open_src();
    // A multiset is needed because two different files give the same shown text. A plain set would
    // merge them and hide a missing row.
    std::multiset<std::string> shown;
    for (const panel::ListingRow& row : p.visible_rows())
        if (!row.is_parent) shown.insert(row.name);
    EXPECT_EQ(shown, (std::multiset<std::string>{"caf\xEF\xBF\xBD.txt", "plain.txt",
                                                 "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"}));

    std::set<std::string> handed;
    // Visits each row by index, since the shown text cannot tell the two x rows apart. The parent
    // row is skipped because it is not one of the files.
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        if (p.entries[i].is_parent) continue;
        p.cursor = i;
        const std::vector<vfs::VPath> paths = p.transfer_paths();
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].parent(), at("src"));
        handed.insert(std::string(*paths[0].file_name()));
        // Dragging row i and transferring with the cursor on it must name the same file, and the
        // info panel must give that same exact path.
        ASSERT_EQ(p.drag_paths(i), paths);
        auto info = p.entry_info(i);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->host.host_path, paths[0].str());
    }
    std::set<std::string> expected;
    for (const auto& [name, content] : sample_files())
        expected.insert(name);
    // Exact names are all different, so here a set is enough. Four distinct names prove that no
    // two rows led to the same file.
    EXPECT_EQ(handed, expected);
}

TEST_F(NamesNotUtf8, CopyOfTheFolderBringsEveryFileUnderItsOwnName) {
    EXPECT_EQ(run(TransferKind::Copy, {at("src")}), std::nullopt);
    // Compares names and contents together. A file written under the shown text of its name would
    // collide with its lookalike and lose one of the two contents.
    EXPECT_EQ(quoted(files_in(host("dst/src"))), quoted(sample_files()));
    // A copy must leave the source folder as it was.
    EXPECT_EQ(quoted(files_in(host("src"))), quoted(sample_files()));
}

TEST_F(NamesNotUtf8, CopyOfOneNameBringsOnlyThatFile) {
    EXPECT_EQ(run(TransferKind::Copy, row_paths("x\xFF")), std::nullopt);
    // The lookalike holds "replacement character", so picking the wrong file would show both in
    // the name and in the content.
    EXPECT_EQ(quoted(files_in(host("dst"))), quoted({{"x\xFF", "raw ff"}}));
}

TEST_F(NamesNotUtf8, MoveAcrossMountsBringsEveryFileAndRemovesTheSource) {
    // Another mount id over the same disk, so the move copies and deletes.
    dst_fs_ = *vfs::mount_local_file("file-1");
    // A lost or misnamed file would be gone for good here, since the source is removed after the
    // copy. Both sides are checked for that reason.
    EXPECT_EQ(run(TransferKind::Move, {at("src")}), std::nullopt);
    EXPECT_EQ(quoted(files_in(host("dst/src"))), quoted(sample_files()));
    EXPECT_FALSE(fs::exists(host("src")));
}

TEST_F(NamesNotUtf8, PermanentDeleteReachesTheRightFileAndTheWholeFolder) {
    EXPECT_EQ(run(TransferKind::Delete, row_paths("x\xFF")), std::nullopt);
    // The expected rest is the full sample without the one exact name, so deleting the lookalike
    // instead would fail.
    std::map<std::string, std::string> rest = sample_files();
    rest.erase("x\xFF");
    EXPECT_EQ(quoted(files_in(host("src"))), quoted(rest));

    // The second delete takes the whole folder with the three files left, two of which still have
    // names that need care.
    EXPECT_EQ(run(TransferKind::Delete, {at("src")}), std::nullopt);
    EXPECT_FALSE(fs::exists(host("src")));
}

TEST_F(NamesNotUtf8, TheFolderIsSizedWhole) {
    // The scan takes a cancel flag. It stays false here, so the full total is expected.
    const std::atomic<bool> cancel = false;
    auto size = panel::dir_size::scan_directory_bytes(*mount_, at("src"), cancel);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, sample_bytes());
}

TEST_F(NamesNotUtf8, RenameReachesTheRightFile) {
    panel::PanelState p = open_src();
    p.place_cursor_on_name("x\xFF");
    p.begin_rename();
    ASSERT_TRUE(p.inline_edit);
    // The edit field can only hold text, so it shows the replacement character in place of the raw
    // byte. That text is also the real name of the other file.
    EXPECT_EQ(p.snapshot({}, {}).inline_edit->text, "x\xEF\xBF\xBD") << "the field shows text";
    // Left as shown: nothing is renamed, though the text names the other file.
    EXPECT_TRUE(p.commit_inline_edit("x\xEF\xBF\xBD"));
    // Committing the unchanged text must count as no edit. Taken literally, it would rename the
    // raw name to one that already exists.
    EXPECT_EQ(quoted(files_in(host("src"))), quoted(sample_files()));

    // The first edit has been committed, so the cursor is placed and a new edit is begun for the
    // real rename.
    p.place_cursor_on_name("x\xFF");
    p.begin_rename();
    ASSERT_TRUE(p.commit_inline_edit("renamed")) << p.status_message.value_or("");
    std::map<std::string, std::string> expected = sample_files();
    expected.erase("x\xFF");
    // The content "raw ff" under the new name proves that the right one of the two lookalikes was
    // renamed.
    expected["renamed"] = "raw ff";
    EXPECT_EQ(quoted(files_in(host("src"))), quoted(expected));
}

TEST_F(NamesNotUtf8, PreviewReadsTheRightFile) {
    panel::PanelState p = open_src();
    p.place_cursor_on_name("x\xFF");
    preview::session::PreviewSession s(ui_model::preview::builtin_previewer_specs(1'000'000),
                                       ui_model::PanelId::Left);
    ASSERT_TRUE(s.bind_source(p));
    // The two lookalikes hold 6 and 21 bytes, so the size alone tells which one the preview has
    // opened.
    EXPECT_EQ(s.status_file_size(), sample_files().at("x\xFF").size());
    // The path in the preview content must carry the raw byte, not its replacement.
    EXPECT_NE(s.content().to_string().find(host("src/x\xFF").native()), std::string::npos)
        << s.content().to_string();
}

// history.json keeps text: a folder named by bytes that are not UTF-8 is kept as its
// nearest ancestor that is text, never as a lossy name of another folder.
TEST(NamesNotUtf8History, AFolderThatIsNotTextIsStoredAsItsNearestTextAncestor) {
    struct Case {
        const char* cwd;
        std::optional<std::string> focused;
        const char* stored_cwd;
        std::optional<std::string> stored_focus;
    };
    // The stored folder is cut back to just before the first part that is not text, so
    // /a/x\xFF/deep/er becomes /a. The focused entry is dropped with it, as f was a name inside
    // the lost folder and not in /a. If only the focused name is not text, the folder is kept and
    // just the focus is dropped.
    const Case cases[] = {
        {"/a/b", "x\xFF", "/a/b", std::nullopt},
        {"/a/b", "caf\xC3\xA9", "/a/b", "caf\xC3\xA9"},
        {"/a/x\xFF", "f", "/a", std::nullopt},
        {"/a/x\xFF/deep/er", std::nullopt, "/a", std::nullopt},
        {"/\xE9", std::nullopt, "/", std::nullopt},
    };
    for (const Case& c : cases) {
        tabs_store::NavLocation location;
        location.cwd = *vfs::VPath::make(c.cwd);
        location.focused_entry = c.focused;
        const NavLocationFile file = tabs_store::nav_location_file(location);
        // The input is printed escaped, since it may hold bytes that a terminal or log cannot
        // show.
        EXPECT_EQ(file.cwd, c.stored_cwd) << vfs_types::quote_debug(c.cwd);
        EXPECT_EQ(file.focused_entry, c.stored_focus) << vfs_types::quote_debug(c.cwd);
    }
}

TEST(NamesNotUtf8History, TabsAndLocationsOnAMountWhoseUriIsNotTextAreLeftOut) {
    const auto local = *vfs::mount_local_file("file-0");
    // A container inside a folder named by bytes that are not UTF-8.
    const std::string odd_uri = "zip://file-0/a/x\xFF.zip";
    // Borrows the root and file system details of the local mount. Only the id and the URI differ,
    // and the URI is what this test is about.
    const auto odd =
        std::make_shared<const vfs::Mount>("zip-1", odd_uri, local->root(), local->fs_info());
    panel::PanelState p = panel::PanelState::open(local, vfs::VPath::root(), {}, 0);
    // Puts a tab on the odd mount behind the local one and makes it active below, so the active
    // tab is the one that cannot be stored.
    p.tabs.push_back(panel::TabSession::for_mount_with_history(odd, vfs::VPath::root(), 0, 30));
    panel::TabSession::Listing& first = *p.tabs.front().listing();
    // The local tab's back history mixes one location on the odd mount with one that can be
    // stored.
    first.nav_back = {tabs_store::NavLocation{odd_uri, vfs::VPath::root(), std::nullopt, 0},
                      tabs_store::NavLocation{"file:///", *vfs::VPath::make("/a"), "b", 0}};
    p.active_tab = 1;

    const PanelTabsFile file = tabs_store::panel_tabs_file(p);
    // Of two tabs only the local one is written, and of its two back locations only /a. One bad
    // location does not cost the tab its other history.
    ASSERT_EQ(file.tabs.size(), 1u);
    EXPECT_EQ(file.tabs[0].mount_uri, "file:///");
    ASSERT_EQ(file.tabs[0].nav_back.size(), 1u);
    EXPECT_EQ(file.tabs[0].nav_back[0].cwd, "/a");
    // Index 1 pointed at the tab left out, so the stored index must move to 0 to stay inside the
    // shorter list.
    EXPECT_EQ(file.active_tab, 0u);
}

}  // namespace
}  // namespace orvane::core::transfer::testing
