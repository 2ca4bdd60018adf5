// Exports of files of a mount without host paths into the per-user export folder, which
// each test points at a fresh runtime directory.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/core/preview/materialize.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs_types/io_error.hpp"
#include "preview_test_support.hpp"
#include "temp_dir.hpp"

namespace orvane::core::preview::materialize {
namespace {

namespace fs = std::filesystem;
using namespace preview::testing;
using vfs::testing::MemoryOp;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so a comparison with 0600 also rules those out. A
// path that cannot be read gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class PreviewExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = core::testing::make_temp_dir("orvane-export");
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        p.fs.add_file("/d/a.txt", "alpha");
        p.fs.add_file("/d/empty.txt", "");
        p.fs.add_dir("/d/sub");
        mount = p.mount();
    }
    // The gate opens before the join, so that an export held there can end. Only after the join
    // are the variable and the folder taken away, so no export thread still works in the folder
    // while it is being removed.
    void TearDown() override {
        p.gate->open();
        join_let_go_exports();
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(runtime_, ec);
    }

    // A copy of the job's shared state, which stays readable once the job itself is gone.
    struct Finished {
        ExportShared shared;
        std::string log;  // what the export wrote to standard error
    };
    // Runs one export to its end. Standard error is captured from before the start until after the
    // join, so the log holds what the export's thread wrote, and the state is copied under its
    // mutex.
    Finished run(const std::string& path, const fs::path& destination) {
        ::testing::internal::CaptureStderr();
        ExportJob job = start_export_vfs(mount, path, fs::path(path).filename(), destination);
        job.join();
        Finished out;
        out.log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(job.is_finished()) << path;
        std::lock_guard lock(job.shared->mutex);
        out.shared = job.shared->shared;
        return out;
    }

    fs::path runtime_;
    PluginFs p;
    panel::MountRef mount;
};

TEST_F(PreviewExportTest, CopiesIntoPrivateFolders) {
    // With no umask, the modes checked below come from the export's own requests; a umask of 077
    // would turn a lax 0666 into 0600 and hide it. The old mask returns before the first assertion
    // that can leave the test.
    const mode_t old_mask = ::umask(0);
    const fs::path dest = export_temp_path("mem-1", "a.txt");
    Finished f = run("/d/a.txt", dest);
    ::umask(old_mask);
    ASSERT_TRUE(f.shared.outcome && *f.shared.outcome) << f.log;
    EXPECT_EQ(f.shared.total, 5u);
    EXPECT_EQ(f.shared.copied, 5u);
    EXPECT_EQ(read_file(dest), "alpha");
    EXPECT_EQ(f.log, "");
    // <runtime>/orvane-preview/<run>/<export>/mem-1/a.txt
    EXPECT_EQ(dest.parent_path().parent_path().parent_path().parent_path(),
              runtime_ / "orvane-preview");
    EXPECT_EQ(mode_of(dest), 0600u);
    // Climbs four folders, from mem-1 through the export's and the run's folders to
    // orvane-preview, and stops before the runtime directory, which the export did not make.
    for (fs::path dir = dest.parent_path(); dir != runtime_; dir = dir.parent_path())
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    EXPECT_TRUE(is_in_preview_temp_dir(dest));

    remove_export(dest);
    EXPECT_FALSE(fs::exists(dest.parent_path().parent_path())) << "the export's folders stay";
    EXPECT_TRUE(fs::exists(dest.parent_path().parent_path().parent_path())) << "run folder";
}

TEST_F(PreviewExportTest, EmptyFileExportsAsAnEmptyFile) {
    const fs::path dest = export_temp_path("mem-1", "empty.txt");
    Finished f = run("/d/empty.txt", dest);
    ASSERT_TRUE(f.shared.outcome && *f.shared.outcome) << f.log;
    EXPECT_EQ(f.shared.total, 0u);
    EXPECT_EQ(f.shared.copied, 0u);
    EXPECT_TRUE(fs::is_regular_file(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(PreviewExportTest, EachFailingStepIsLoggedWithItsContext) {
    p.fs.add_file("/d/locked.txt", "x");
    p.fs.add_file("/d/broken.txt", "x");
    // Both files exist, so they pass the stat; the injected errors then stop one at the open and
    // the other at its first read.
    p.fs.fail(MemoryOp::OpenAt, "/d/locked.txt", vfs_types::ErrorCode::Access);
    p.fs.fail(MemoryOp::ReadStream, "/d/broken.txt", vfs_types::ErrorCode::Io);
    struct Case {
        std::string path;
        std::string context;
        std::string error;
    };
    const Case cases[] = {
        {"/d/missing.txt", "stat", "not found"},
        {"/d/sub", "stat", "directory export not supported"},
        {"/d/locked.txt", "open_read", "permission denied"},
        {"/d/broken.txt", "read", "Io"},
    };
    for (const Case& c : cases) {
        const fs::path dest = export_temp_path("mem-1", fs::path(c.path).filename().native());
        Finished f = run(c.path, dest);
        ASSERT_TRUE(f.shared.outcome) << c.path;
        ASSERT_FALSE(*f.shared.outcome) << c.path << " exported";
        EXPECT_EQ(f.shared.outcome->error(), i18n::messages::preview_export_failed(c.error))
            << c.path;
        EXPECT_EQ(f.log, "orvane preview export (" + c.context + "): " + c.error + "\n") << c.path;
        if (c.context == "read") {
            // The source is opened before the destination is created, so a failed open leaves
            // nothing behind, while a failed read comes after the file was made.
            EXPECT_TRUE(f.shared.created) << "the destination was made before the read";
        } else {
            EXPECT_FALSE(fs::exists(dest)) << c.path;
        }
    }
}

TEST_F(PreviewExportTest, FailedWriteIsLoggedWithItsContext) {
    p.fs.add_file("/d/big.txt", std::string(70'000, 'b'));
    // Files may grow to 1,000 bytes; a longer write fails with EFBIG instead of a signal.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The default action of SIGXFSZ ends the process, so it is ignored while the limit holds. Only
    // the soft limit is lowered, which lets it be raised again without privileges. Both are
    // process-wide and are restored before the outcome is asserted.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 1'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const fs::path dest = export_temp_path("mem-1", "big.txt");
    Finished f = run("/d/big.txt", dest);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // Built through the same errno conversion, so the test does not depend on the wording of the
    // message.
    const std::string error = vfs_types::IoError::from_errno(EFBIG).to_string();
    ASSERT_TRUE(f.shared.outcome && !*f.shared.outcome);
    EXPECT_EQ(f.shared.outcome->error(), i18n::messages::preview_export_failed(error));
    EXPECT_EQ(f.log, "orvane preview export (write): " + error + "\n");
    EXPECT_EQ(f.shared.copied, 0u) << "a chunk counts once it is written whole";
}

TEST_F(PreviewExportTest, PlainFileInPlaceOfTheExportFolderFailsAtCreate) {
    std::ofstream(runtime_ / "orvane-preview") << "not a folder";
    const fs::path dest = export_temp_path("mem-1", "a.txt");
    Finished f = run("/d/a.txt", dest);
    ASSERT_TRUE(f.shared.outcome && !*f.shared.outcome);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the system's error text open.
    EXPECT_EQ(f.log.rfind("orvane preview export (create): ", 0), 0u) << f.log;
    EXPECT_FALSE(f.shared.created);
    EXPECT_EQ(read_file(runtime_ / "orvane-preview"), "not a folder");
}

TEST_F(PreviewExportTest, PlantedLinksAreNotFollowed) {
    const fs::path victim = runtime_ / "victim.txt";
    // Where a link is planted, as a part of the destination: the export folder itself,
    // this run's folder, the export's folder, the mount's folder and the file.
    for (int level = 0; level < 5; ++level) {
        std::ofstream(victim) << "keep";
        fs::create_directory(runtime_ / "elsewhere");
        const fs::path dest = export_temp_path("mem-1", "a.txt");
        fs::path link = dest;
        // Level 0 keeps the file itself, 1 gives mem-1, 2 the export's folder, 3 the run's folder
        // and 4 orvane-preview, so the loop works from the innermost part outwards.
        for (int i = 0; i < level; ++i)
            link = link.parent_path();
        // Everything above the link is real, so the link is the only obstacle in the path.
        fs::create_directories(link.parent_path());
        if (level == 0) {
            fs::create_symlink(victim, link);
        } else {
            fs::create_directory_symlink(runtime_ / "elsewhere", link);
        }
        Finished f = run("/d/a.txt", dest);
        ASSERT_TRUE(f.shared.outcome && !*f.shared.outcome) << "link at level " << level;
        EXPECT_EQ(f.log.rfind("orvane preview export (create): ", 0), 0u)
            << "level " << level << ": " << f.log;
        EXPECT_EQ(read_file(victim), "keep") << "level " << level;
        // Still empty, so no folder or file was made through the link.
        EXPECT_TRUE(fs::is_empty(runtime_ / "elsewhere")) << "level " << level;
        EXPECT_TRUE(fs::is_symlink(link)) << "level " << level;
        std::error_code ec;
        // Removes a planted link without touching its target. The next round needs this, as a link
        // left at an outer level would stand in the way of its real folders.
        fs::remove_all(runtime_ / "orvane-preview", ec);
        fs::remove_all(runtime_ / "elsewhere", ec);
    }
}

TEST_F(PreviewExportTest, DestinationsAreUniquePerExport) {
    // Equal arguments still give different paths; the difference lies above the last two parts,
    // which stay the mount's name and the file's name.
    const fs::path a = export_temp_path("mem-1", "a.txt");
    const fs::path b = export_temp_path("mem-1", "a.txt");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.filename(), "a.txt");
    EXPECT_EQ(a.parent_path().filename(), "mem-1");
}

TEST_F(PreviewExportTest, OnlyThisRunsExportsCount) {
    const fs::path dest = export_temp_path("mem-1", "a.txt");
    EXPECT_TRUE(is_in_preview_temp_dir(dest));
    EXPECT_FALSE(is_in_preview_temp_dir("/home/me/orvane-preview/notes.txt"));
    // Being under the export folder is not enough: the run folder must be this process's own.
    EXPECT_FALSE(is_in_preview_temp_dir(runtime_ / "orvane-preview" / "run-1-0" / "1" / "x"));
    // A path outside is never removed.
    std::ofstream(runtime_ / "mine.txt") << "mine";
    // The call must leave the file alone even though it lies in the same runtime directory as the
    // export folder.
    remove_export(runtime_ / "mine.txt");
    EXPECT_TRUE(fs::exists(runtime_ / "mine.txt"));
}

}  // namespace
}  // namespace orvane::core::preview::materialize
