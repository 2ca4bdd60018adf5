// The preview session with host files of the local disk and with exports of files of a
// mount without host paths, which go to a fresh runtime directory per test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/core/preview/session.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "preview_test_support.hpp"
#include "temp_dir.hpp"

namespace orvane::core::preview::session {
namespace {

namespace fs = std::filesystem;
using namespace preview::testing;
using ui_model::preview::builtin_previewer_specs;

constexpr std::uint64_t kTextMax = 1'000'000;
// The size of the pieces in which the tests expect an export to copy: held in its second read, it
// has written exactly 65,536 bytes. Three pieces make the 196608 in the expected Exporting texts.
constexpr std::size_t kChunk = 65'536;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also proves that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own folder with two parts: runtime, which receives the exports, and home,
// which holds the files of the local mount. The gate can stop reads of the other mount, so a test
// can look at an export while it is half done.
class PreviewSessionLocalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = core::testing::make_temp_dir("orvane-session");
        fs::create_directories(tmp_ / "runtime");
        ::setenv("XDG_RUNTIME_DIR", (tmp_ / "runtime").c_str(), 1);
        fs::create_directories(tmp_ / "home");
        local_ = *vfs::mount_local_file("file-0");

        // Longer than one chunk, so that an export held in its second read leaves a partial file.
        // The two files named a.txt differ in content, so exports that get mixed up show.
        big_ = std::string(3 * kChunk, 'x');
        p.fs.add_file("/x/a.txt", big_);
        p.fs.add_file("/y/a.txt", "the other a");
        p.fs.add_file("/x/b.txt", "bravo");
        mount_ = p.mount();
    }
    void TearDown() override {
        // A test that ended early may leave an export held in a read. The gate has to open before
        // the join below, or the join could wait for a thread that cannot go on.
        p.gate->open();
        // The exports of dropped sessions end before their folders go.
        materialize::join_let_go_exports();
        ::unsetenv("XDG_RUNTIME_DIR");
        // With an error code, a file that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    fs::path write(const std::string& rel, const std::string& content) {
        fs::path path = tmp_ / "home" / rel;
        fs::create_directories(path.parent_path());
        // The unnamed stream closes at the end of the statement, so the bytes are in the file
        // before the path is given out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    panel::PanelState local_panel(const std::string& rel_dir, std::string_view name) {
        return panel_at(local_, (tmp_ / "home" / rel_dir).lexically_normal().native(), name);
    }
    PreviewSession session() {
        return PreviewSession(builtin_previewer_specs(kTextMax), PanelId::Left);
    }
    // What the previewer menu does: another previewer, then the host-file check.
    static void choose(PreviewSession& s, std::string_view id) {
        // The id has to be set first, because the check acts on it: with quicklook it starts an
        // export for a file without a host path, and with text it drops one that is running.
        s.previewer_id = id;
        s.ensure_host_file();
    }
    // Waits for the export thread only. The session keeps the finished job until its next poll, so
    // callers can look at the state in between. A failed ASSERT leaves just this helper, and the
    // calling test runs on.
    static void wait_finished(PreviewSession& s) {
        ASSERT_TRUE(s.export_job);
        ASSERT_TRUE(wait_until([&] { return s.export_job->is_finished(); })) << "export hangs";
    }
    static std::uint64_t copied(const PreviewSession& s) {
        // The export thread may be changing the count at this moment, hence the lock. The caller
        // must make sure that there is a job.
        std::lock_guard lock(s.export_job->shared->mutex);
        return s.export_job->shared->shared.copied;
    }
    // Binds to the panel's entry (a.txt, read as text) and starts a quick-look export that
    // is held in its second read; gives the destination.
    fs::path start_held_export(PreviewSession& s, const panel::PanelState& panel) {
        // EXPECT and not ASSERT, since the fatal macros return without a value and this helper
        // returns a path.
        EXPECT_TRUE(s.bind_source(panel));
        EXPECT_EQ(s.content().to_string(), "Ready(a.txt, descriptor 1, text)");
        // Lets one read through and holds the next. It is closed before the export starts, else a
        // fast export could be over before anyone looks.
        p.gate->close(1);
        choose(s, "quicklook");
        // The empty path does not stop the test, which is why callers assert on export_job again
        // before they go on.
        if (!s.export_job) {
            ADD_FAILURE() << "no export: " << s.content();
            return {};
        }
        // From here on the export thread sits in its read, and the state stays put until the gate
        // opens or the job is cancelled.
        EXPECT_TRUE(wait_until([&] { return p.gate->reached(); }));
        return s.export_job->destination;
    }

    fs::path tmp_;
    panel::MountRef local_;
    PluginFs p;
    panel::MountRef mount_;
    std::string big_;
};

TEST_F(PreviewSessionLocalTest, LocalTextFileBindsAsHostFile) {
    const fs::path notes = write("notes.txt", "hello");
    panel::PanelState panel = local_panel("", "notes.txt");
    PreviewSession s = session();
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_EQ(s.content().to_string(), "Ready(notes.txt, host " + notes.native() + ", text)");
    EXPECT_EQ(s.status_file_size(), 5u);
    EXPECT_FALSE(s.size) << "only files of other mounts keep a size";
    EXPECT_EQ(s.generation, 0u);
    // The host length is read anew.
    std::ofstream(notes, std::ios::app) << " world";
    // The file grew from 5 to 11 bytes without a new bind, so the number comes from the disk and
    // not from the time of binding.
    EXPECT_EQ(s.status_file_size(), 11u);
    // Quick look takes the file as it is: no export.
    choose(s, "quicklook");
    EXPECT_FALSE(s.export_job);
    EXPECT_EQ(s.content().to_string(),
              "Ready(notes.txt, host " + notes.native() + ", quicklook, default)");
}

TEST_F(PreviewSessionLocalTest, LocalDirectoryGivesQuickLookOnItsPath) {
    fs::create_directories(tmp_ / "home" / "folder");
    panel::PanelState panel = local_panel("", "folder");
    PreviewSession s = session();
    // The text previewer is set on purpose: a folder gets quicklook whatever was chosen before.
    s.previewer_id = "text";
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_EQ(s.content().to_string(), "Ready(folder, host " + (tmp_ / "home" / "folder").native() +
                                           ", quicklook, default)");
    EXPECT_FALSE(s.export_job);
}

TEST_F(PreviewSessionLocalTest, QuickLookExportsThenShowsTheExportedFile) {
    panel::PanelState panel = panel_at(mount_, "/x", "a.txt");
    PreviewSession s = session();
    const fs::path dest = start_held_export(s, panel);
    ASSERT_TRUE(s.export_job);
    // A poll in the middle of an export must leave the job in place.
    s.poll();
    const std::string exporting = s.content().to_string();
    // Only the text up to the count is compared, as the first chunk may not be counted yet when
    // the gate is reached.
    EXPECT_EQ(exporting.rfind("Exporting(" + dest.native() + ", total 196608, copied ", 0), 0u)
        << exporting;
    EXPECT_EQ(s.status_file_size(), big_.size()) << "the mount's size";

    p.gate->open();
    wait_finished(s);
    EXPECT_EQ(s.content().to_string(),
              "Exporting(" + dest.native() + ", total 196608, copied 196608)")
        << "nothing changes before the poll";
    // The poll takes the result over: the job goes, and the exported file becomes the host file.
    s.poll();
    EXPECT_FALSE(s.export_job);
    EXPECT_EQ(s.content().to_string(),
              "Ready(a.txt, host " + dest.native() + ", quicklook, default)");
    EXPECT_EQ(read_file(dest), big_);
    EXPECT_EQ(s.status_file_size(), big_.size());

    // Binding away keeps the file until the next poll.
    put_cursor(panel, "b.txt");
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_TRUE(fs::exists(dest)) << "deleted while a previewer may still show it";
    EXPECT_EQ(s.content().to_string(), "Ready(b.txt, descriptor 2, text)");
    s.poll();
    EXPECT_FALSE(fs::exists(dest));
    // The export lies in a folder of its own below this one. With the upper folder gone, the lower
    // one is gone too.
    EXPECT_FALSE(fs::exists(dest.parent_path().parent_path())) << "its folders stay";
}

TEST_F(PreviewSessionLocalTest, SwitchingBackCancelsAndDeletesThePartialFile) {
    panel::PanelState panel = panel_at(mount_, "/x", "a.txt");
    PreviewSession s = session();
    const fs::path dest = start_held_export(s, panel);
    ASSERT_TRUE(s.export_job);
    // Reaching the gate does not prove that the first chunk has been counted, so the test waits
    // for it before it measures the file.
    ASSERT_TRUE(wait_until([&] { return copied(s) == kChunk; }));
    EXPECT_EQ(fs::file_size(dest), kChunk) << "a partial file";

    // The export thread is held inside its second read; the cancel is seen after it.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p.gate->open();
    });
    choose(s, "text");
    opener.join();
    EXPECT_FALSE(s.export_job);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(s.content().to_string(), "Ready(a.txt, descriptor 1, text)");
}

TEST_F(PreviewSessionLocalTest, CancelledExportShowsTheMessageAfterPoll) {
    panel::PanelState panel = panel_at(mount_, "/x", "a.txt");
    PreviewSession s = session();
    const fs::path dest = start_held_export(s, panel);
    ASSERT_TRUE(s.export_job);
    // Cancelled behind the session's back, with quicklook still chosen. The session learns of it
    // at the poll and shows the message, whereas a switch to text goes straight back to the text
    // view.
    s.export_job->cancel->store(true);
    p.gate->open();
    wait_finished(s);
    EXPECT_EQ(s.content().to_string().rfind("Exporting(", 0), 0u) << s.content();
    s.poll();
    EXPECT_EQ(s.content().to_string(), "Error(" + i18n::messages::preview_cancelled() + ")");
    EXPECT_FALSE(fs::exists(dest));
}

// The name of a folder must not be enough to make a file an export that may be deleted. The test
// goes through the steps that do delete an export: binding away, polling and clearing.
TEST_F(PreviewSessionLocalTest, UsersFileInAFolderNamedOrvanePreviewSurvives) {
    const fs::path mine = write("orvane-preview/notes.txt", "mine");
    write("orvane-preview/other.txt", "other");
    panel::PanelState panel = local_panel("orvane-preview", "notes.txt");
    PreviewSession s = session();
    ASSERT_TRUE(s.bind_source(panel));
    put_cursor(panel, "other.txt");
    ASSERT_TRUE(s.bind_source(panel));
    s.poll();
    s.poll();
    s.clear();
    s.poll();
    EXPECT_EQ(read_file(mine), "mine");
}

// Both files are called a.txt, so a destination built from the name alone would make the second
// export overwrite the first.
TEST_F(PreviewSessionLocalTest, TwoSessionsExportSameNamedFilesToTwoFiles) {
    panel::PanelState left = panel_at(mount_, "/x", "a.txt");
    panel::PanelState right = panel_at(mount_, "/y", "a.txt");
    PreviewSession one = session();
    PreviewSession two = session();
    for (auto [s, panel] : {std::pair{&one, &left}, std::pair{&two, &right}}) {
        ASSERT_TRUE(s->bind_source(*panel));
        choose(*s, "quicklook");
        wait_finished(*s);
        s->poll();
        ASSERT_TRUE(s->host_file) << s->content();
    }
    EXPECT_NE(one.host_file->path, two.host_file->path);
    EXPECT_EQ(read_file(one.host_file->path), big_);
    EXPECT_EQ(read_file(two.host_file->path), "the other a");

    // One session letting its export go leaves the other's alone.
    const fs::path kept = two.host_file->path;
    // Clearing and polling deletes the first session's export; the second session's file has to
    // outlive both steps.
    one.clear();
    one.poll();
    EXPECT_EQ(read_file(kept), "the other a");
}

TEST_F(PreviewSessionLocalTest, StatusSizeOrder) {
    panel::PanelState panel = panel_at(mount_, "/x", "b.txt");
    PreviewSession s = session();
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_EQ(s.status_file_size(), 5u) << "the mount's size";
    // Without the mount's size, and with no host file yet, the running export is the one source
    // left for the 5.
    s.size.reset();
    // Holds the very first read, because a file of five bytes has no second chunk to stop at.
    p.gate->close(0);
    choose(s, "quicklook");
    ASSERT_TRUE(wait_until([&] { return p.gate->reached(); }));
    EXPECT_EQ(s.status_file_size(), 5u) << "the export's total";
    p.gate->open();
    wait_finished(s);
    s.poll();
    ASSERT_TRUE(s.host_file);
    // Makes the sources differ: the host file now has 5 + 2 = 7 bytes while size is set to 1, so
    // the result tells which one was used.
    std::ofstream(s.host_file->path, std::ios::app) << "++";
    s.size = 1;
    EXPECT_EQ(s.status_file_size(), 7u) << "the host file first";
}

TEST_F(PreviewSessionLocalTest, DroppingASessionDeletesItsExport) {
    panel::PanelState panel = panel_at(mount_, "/x", "b.txt");
    fs::path dest;
    {
        PreviewSession s = session();
        ASSERT_TRUE(s.bind_source(panel));
        choose(s, "quicklook");
        wait_finished(s);
        s.poll();
        ASSERT_TRUE(s.host_file);
        dest = s.host_file->path;
        // No poll follows inside the block, so the file that clear set aside must be removed when
        // the session is destroyed.
        s.clear();
        EXPECT_TRUE(fs::exists(dest)) << "waits for the next poll";
    }
    EXPECT_FALSE(fs::exists(dest));

    // An export that finished but was never collected goes with its session too.
    {
        PreviewSession s = session();
        ASSERT_TRUE(s.bind_source(panel));
        choose(s, "quicklook");
        wait_finished(s);
        // Taken from the job, since host_file is filled only by the poll that this case leaves
        // out.
        dest = s.export_job->destination;
        ASSERT_TRUE(fs::exists(dest));
    }
    EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace orvane::core::preview::session
