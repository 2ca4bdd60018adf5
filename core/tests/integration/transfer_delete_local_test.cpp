#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/transfer_local_fixture.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "settings_test_env.hpp"

namespace orvane::core::transfer::testing {
namespace {

// GLib reads HOME and XDG_DATA_HOME once per process, so the Trash tests share one data
// folder made on first use, on the same file system as their items. The variables are put
// back after each test for the tests that read them themselves.
const fs::path& trash_home() {
    static const fs::path dir = core::testing::make_temp_dir("orvane-trash-home");
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup;
    return dir;
}

class transfer_delete_local : public LocalTransferTest {
  protected:
    void SetUp() override {
        LocalTransferTest::SetUp();
        saved_.emplace(kVariables);
    }
    void TearDown() override {
        saved_.reset();
        std::error_code ec;
        fs::remove_all(trash_home() / "data" / "Trash", ec);
        fs::remove_all(trash_home() / "items", ec);
        LocalTransferTest::TearDown();
    }

    // The Trash of this process: <trash home>/data/Trash.
    fs::path trash() {
        fs::create_directories(trash_home() / "data");
        ::setenv("HOME", trash_home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (trash_home() / "data").c_str(), 1);
        return trash_home() / "data" / "Trash";
    }

    // Items for the Trash live beside it, so GLib picks the home Trash.
    fs::path item(const std::string& rel) const { return trash_home() / "items" / rel; }

    TransferRequest request(std::vector<vfs::VPath> sources, bool permanent) const {
        TransferRequest r;
        r.kind = TransferKind::Delete;
        r.sources = std::move(sources);
        r.src_fs = mount_;
        r.delete_permanent = permanent;
        return r;
    }

    // Runs a delete to its end past the gate and returns its error.
    std::optional<std::string> run(const TransferRequest& r) {
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, true).detach();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!h.is_finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(h.is_finished());
        std::optional<std::string> error = h.take_error();
        last_ = h.snapshot();
        std::move(h).join();
        return error;
    }

    static vfs::VPath vpath(const fs::path& p) { return vfs::VPath::from_host_path(p).value(); }

    static constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME"};
    std::optional<core::testing::SavedVariables> saved_;
    TransferSnapshot last_;
};

TEST_F(transfer_delete_local, PermanentDeleteOfATreeWithLinksLeavesEveryTargetAlone) {
    write_file("tree/a.txt", "a");
    write_file("tree/sub/b.txt", "bb");
    write_file("outside/dir/keep.txt", "keep");
    write_file("outside/file.txt", "keep");
    fs::create_directory_symlink(host("outside/dir"), host("tree/sub/to_dir"));
    fs::create_symlink(host("outside/file.txt"), host("tree/to_file"));
    fs::create_symlink("missing", host("tree/dangling"));
    fs::create_directory_symlink(host("outside/dir"), host("selected_dir_link"));
    fs::create_symlink(host("outside/file.txt"), host("selected_file_link"));

    EXPECT_EQ(run(request({at("tree"), at("selected_dir_link"), at("selected_file_link")}, true)),
              std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("tree"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("selected_dir_link"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("selected_file_link"))));
    std::string text;
    std::ifstream(host("outside/dir/keep.txt")) >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(fs::exists(host("outside/file.txt")));
    // The tree's 2 files and 3 links, its 2 directories and the 2 selected links.
    EXPECT_EQ(last_.files_done, 9u);
    EXPECT_EQ(last_.files_total, 9u);
    EXPECT_EQ(last_.bytes_done, 3u);
}

// What appears in a planned folder after the scan (a file, a folder with a file, a link to
// something outside) goes with the folder; what the link points to stays.
TEST_F(transfer_delete_local, EntriesMadeInAPlannedFolderAfterTheScanGoWithIt) {
    write_file("tree/a.txt", "a");
    write_file("tree/sub/b.txt", "b");
    write_file("outside/keep.txt", "keep");
    DetachedHandle h =
        TransferHandle::spawn_worker(request({at("tree")}, true), {}, true, false).detach();
    while (h.phase() != TransferPhase::Ready && !h.is_finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(h.phase(), TransferPhase::Ready) << "the delete did not wait at its gate";
    write_file("tree/sub/late.txt", "late");
    write_file("tree/late_dir/x.txt", "x");
    fs::create_symlink(host("outside/keep.txt"), host("tree/sub/late_link"));
    h.start_sender().send(StartSignal{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!h.is_finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(h.is_finished());
    EXPECT_EQ(h.take_error(), std::nullopt);
    std::move(h).join();
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("tree"))));
    std::string text;
    std::ifstream(host("outside/keep.txt")) >> text;
    EXPECT_EQ(text, "keep");
}

// A tree of many batches goes whole, its progress counted once per entry; a folder whose
// files cannot be removed ends the run with its error, and only what was removable goes.
TEST_F(transfer_delete_local, ManyBatchesGoWholeAndAFailureEndsTheRun) {
    constexpr int kDirs = 24;
    constexpr int kFiles = 100;
    auto make_tree = [&] {
        for (int d = 0; d < kDirs; ++d) {
            for (int f = 0; f < kFiles; ++f)
                write_file("t/d" + std::to_string(d) + "/f" + std::to_string(f), "xyz");
        }
    };
    make_tree();
    EXPECT_EQ(run(request({at("t")}, true)), std::nullopt);
    EXPECT_FALSE(fs::exists(host("t")));
    EXPECT_EQ(last_.files_done, std::uint64_t{kDirs * kFiles + kDirs + 1});
    EXPECT_EQ(last_.files_total, last_.files_done);
    EXPECT_EQ(last_.bytes_done, std::uint64_t{3 * kDirs * kFiles});

    make_tree();
    vfs::testing::hand_to_unprivileged(host());
    // Its files stay: the folder may not be written by the user who deletes.
    fs::permissions(host("t/d13"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        const auto error = run(request({at("t")}, true));
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("ermission denied"), std::string::npos) << *error;
        EXPECT_EQ(fs::exists(host("t/d13/f0")), true);
        EXPECT_EQ(fs::exists(host("t/d13/f99")), true);
        EXPECT_LT(last_.files_done, std::uint64_t{kDirs * kFiles});
    }));
    fs::permissions(host("t/d13"), fs::perms::owner_all);
}

// Links that loop are removed or trashed as links, permanently and to the Trash alike;
// nothing outside the folder is touched.
TEST_F(transfer_delete_local, LinksThatLoopGoAsLinks) {
    const fs::path bin = trash();
    for (const bool permanent : {true, false}) {
        SCOPED_TRACE(permanent ? "permanent" : "Trash");
        const fs::path loops = item("loops");
        fs::create_directories(loops);
        std::ofstream(loops / "f") << "f";
        fs::create_directories(item("outside"));
        std::ofstream(item("outside/keep")) << "keep";
        fs::create_symlink("b", loops / "a");
        fs::create_symlink("a", loops / "b");
        fs::create_symlink("self", loops / "self");
        fs::create_directory_symlink("../outside", loops / "out");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(request({vpath(loops)}, permanent)), std::nullopt);
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(fs::symlink_status(loops)));
        if (!permanent) {
            EXPECT_EQ(fs::read_symlink(bin / "files" / "loops" / "self"), "self");
            EXPECT_EQ(fs::read_symlink(bin / "files" / "loops" / "a"), "b");
        }
        std::string kept;
        std::ifstream(item("outside/keep")) >> kept;
        EXPECT_EQ(kept, "keep");
        fs::remove_all(item(""));
    }
}

TEST_F(transfer_delete_local, EachSelectedEntryLandsInTheTrash) {
    const fs::path bin = trash();
    fs::create_directories(item("dir/sub"));
    std::ofstream(item("dir/sub/f")) << "f";
    std::ofstream(item("one.txt")) << "1";
    fs::create_symlink(item("one.txt"), item("link"));

    EXPECT_EQ(
        run(request({vpath(item("dir")), vpath(item("one.txt")), vpath(item("link"))}, false)),
        std::nullopt);
    for (const char* name : {"dir", "one.txt", "link"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(item(name)))) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(bin / "files" / name))) << name;
        EXPECT_TRUE(fs::exists(bin / "info" / (std::string(name) + ".trashinfo"))) << name;
    }
    EXPECT_TRUE(fs::is_symlink(bin / "files" / "link")) << "the link itself, not its target";
    EXPECT_TRUE(fs::exists(bin / "files" / "dir" / "sub" / "f"));
    EXPECT_EQ(last_.files_done, 3u);
    EXPECT_EQ(last_.files_total, 3u);
}

TEST_F(transfer_delete_local, TrashFailureEndsTheRunAndLeavesTheEntries) {
    const fs::path bin = trash();
    // A file where the Trash folder should be: the move cannot be made.
    fs::remove_all(bin);
    std::ofstream(bin) << "not a folder";
    fs::create_directories(item(""));
    std::ofstream(item("a")) << "a";
    std::ofstream(item("b")) << "b";

    ::testing::internal::CaptureStderr();
    const std::optional<std::string> error =
        run(request({vpath(item("a")), vpath(item("b"))}, false));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("Error during a `trash` operation: ")) << *error;
    EXPECT_EQ(printed, "transfer delete error: " + *error + "\n");
    EXPECT_TRUE(fs::exists(item("a"))) << "never removed in place of the Trash";
    EXPECT_TRUE(fs::exists(item("b")));
    EXPECT_EQ(last_.files_done, 0u);
    fs::remove(bin);
}

}  // namespace
}  // namespace orvane::core::transfer::testing
