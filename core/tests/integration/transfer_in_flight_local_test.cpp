// Several files in flight on the real disk: the copy hands files to a few threads, yet the
// run must look to the user exactly as one file at a time would: every file whole with its
// attributes, questions asked when everything before them is done and nothing after them
// has started, and the run's error the first one in plan order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/transfer_local_fixture.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"

namespace orvane::core::transfer::testing {
namespace {

// One line per node below root, sorted: path, kind, permission bits, mtime, content.
std::vector<std::string> describe_tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::ostringstream line;
        line << fs::relative(e.path(), root).string() << (S_ISDIR(st.st_mode) ? " dir " : " file ")
             << std::oct << (st.st_mode & 07777) << std::dec << " t=" << st.st_mtim.tv_sec << "."
             << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) line << " [" << read_all(e.path()) << "]";
        out.push_back(line.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Names below root that a copy writes while a file is incomplete.
std::vector<std::string> partial_names(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename().string().starts_with(".orvane-partial-"))
            out.push_back(e.path().string());
    }
    return out;
}

class transfer_in_flight_local : public LocalTransferTest {
  protected:
    // dirs folders of files files each, every file's content and mode its own.
    void make_tree(const std::string& rel, int dirs, int files) const {
        for (int d = 0; d < dirs; ++d) {
            for (int f = 0; f < files; ++f) {
                const std::string name = rel + "/d" + std::to_string(d) + "/f" + std::to_string(f);
                write_file(name, std::string(static_cast<std::size_t>(f * 37 % 500), 'a' + d) +
                                     name);
                fs::permissions(host(name), f % 2 ? fs::perms(0640) : fs::perms(0604));
            }
        }
    }

    TransferRequest request(TransferKind kind, const std::string& source,
                            const std::string& destination) const {
        TransferRequest r;
        r.kind = kind;
        r.sources = {at(source)};
        r.destination = at(destination);
        r.src_fs = mount_;
        r.dst_fs = mount_;
        return r;
    }

    static bool finished_in_time(const DetachedHandle& h) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!h.is_finished()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::optional<std::string> run(const TransferRequest& r) const {
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        EXPECT_TRUE(finished_in_time(h)) << "the run did not end";
        auto error = h.take_error();
        std::move(h).join();
        return error;
    }
};

TEST_F(transfer_in_flight_local, ManyFilesArriveWholeWithTheirAttributesAndProgress) {
    make_tree("src/t", 6, 60);
    // One file larger than a kernel copy slice.
    write_file("src/t/d3/large", std::string((std::size_t{9} << 20) + 5, 'L'));
    fs::create_directories(host("copied"));
    fs::create_directories(host("moved"));
    const auto before = describe_tree(host("src"));

    DetachedHandle h =
        TransferHandle::spawn_worker(request(TransferKind::Copy, "src/t", "copied"), {}, false,
                                     false)
            .detach();
    ASSERT_TRUE(finished_in_time(h));
    const TransferSnapshot end = h.snapshot();
    EXPECT_EQ(h.take_error(), std::nullopt);
    std::move(h).join();
    EXPECT_EQ(describe_tree(host("copied")), before);
    EXPECT_EQ(end.files_done, 361u);
    ASSERT_TRUE(end.total_bytes);
    EXPECT_EQ(end.bytes_done, *end.total_bytes);

    // A move to another mount copies each file and removes its source.
    TransferRequest move = request(TransferKind::Move, "src/t", "moved");
    move.dst_fs = *vfs::mount_local_file("file-1");
    EXPECT_EQ(run(move), std::nullopt);
    EXPECT_EQ(describe_tree(host("moved")), before);
    EXPECT_FALSE(fs::exists(host("src/t")));
    EXPECT_EQ(partial_names(host()), std::vector<std::string>{});
}

// Files selected from several folders into one: each arrives from its own folder, even
// where a folder copied from before holds a file of the same name.
TEST_F(transfer_in_flight_local, FilesFromSeveralFoldersEachComeFromTheirOwn) {
    write_file("src/a/x", "a/x");
    write_file("src/a/y", "a/y, not selected");
    write_file("src/b/y", "b/y");
    write_file("src/a/z", "a/z");
    write_file("src/b/w", "b/w");
    fs::create_directories(host("copied"));
    TransferRequest r = request(TransferKind::Copy, "src/a/x", "copied");
    r.sources = {at("src/a/x"), at("src/b/y"), at("src/a/z"), at("src/b/w")};
    EXPECT_EQ(run(r), std::nullopt);
    const std::pair<const char*, const char*> expected[] = {
        {"copied/x", "a/x"}, {"copied/y", "b/y"}, {"copied/z", "a/z"}, {"copied/w", "b/w"}};
    for (const auto& [copied, content] : expected)
        EXPECT_EQ(read_all(host(copied)), content) << copied;
    EXPECT_EQ(partial_names(host()), std::vector<std::string>{});
}

// A name taken in the middle of a large folder: when the question comes, every file
// planned before it is there and done, and no file after it has been started.
TEST_F(transfer_in_flight_local, QuestionComesWhenEverythingBeforeItIsDone) {
    make_tree("src/t", 4, 50);
    write_file("dst/t/d2/f25", "already there");
    DetachedHandle h =
        TransferHandle::spawn_worker(request(TransferKind::Copy, "src/t", "dst"), {}, false, false)
            .detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::optional<TransferSnapshot> asked;
    while (!h.is_finished() && std::chrono::steady_clock::now() < deadline) {
        const TransferSnapshot s = h.snapshot();
        if (s.phase == TransferPhase::AwaitingDecision && s.pending_conflict) {
            // The folder itself is merged.
            if (s.pending_conflict->destination == at("dst/t").str()) {
                h.resolve(ConflictDecision::Replace);
                continue;
            }
            asked = s;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(asked) << "no question came";
    EXPECT_EQ(asked->pending_conflict->destination, at("dst/t/d2/f25").str());

    const PlanState state = take_plan(h.shared());
    ASSERT_TRUE(std::holds_alternative<TransferPlanPtr>(state));
    const TransferPlan& plan = *std::get<TransferPlanPtr>(state);
    const std::string source_root = at("src/t").str();
    std::uint64_t before = 0;
    bool after = false;
    for (const PlannedEntry& e : plan.files) {
        if (e.file.is_dir) continue;
        const std::string rel = e.file.path.str().substr(source_root.size());
        const fs::path target = host("dst/t" + rel);
        if (rel == "/d2/f25") {
            after = true;
            continue;
        }
        if (after) {
            EXPECT_FALSE(fs::exists(target)) << rel << " was started before the question";
        } else {
            ++before;
            EXPECT_EQ(read_all(target), read_all(host("src/t" + rel))) << rel;
        }
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(asked->files_done, before);
    EXPECT_EQ(partial_names(host("dst")), std::vector<std::string>{});

    h.resolve(ConflictDecision::Skip);
    ASSERT_TRUE(finished_in_time(h));
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(h.snapshot().files_done, 200u);
    std::move(h).join();
    EXPECT_EQ(read_all(host("dst/t/d2/f25")), "already there");
    EXPECT_EQ(read_all(host("dst/t/d3/f49")), read_all(host("src/t/d3/f49")));
}

// Two items of one name: the second is asked about once, whether the first was still in
// flight when the second looked or not.
TEST_F(transfer_in_flight_local, SecondItemOfTheSameNameIsAskedAboutOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(host());
        write_file("a/x", std::string(4096, 'a'));
        write_file("b/x", "from b");
        write_file("a/y", "y");
        fs::create_directories(host("dst"));
        TransferRequest r = request(TransferKind::Copy, "a/x", "dst");
        r.sources = {at("a/x"), at("b/x"), at("a/y")};
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        std::vector<std::string> asked;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!h.is_finished() && std::chrono::steady_clock::now() < deadline) {
            const TransferSnapshot s = h.snapshot();
            if (s.phase == TransferPhase::AwaitingDecision && s.pending_conflict) {
                asked.push_back(s.pending_conflict->source);
                h.resolve(ConflictDecision::Skip);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(h.is_finished());
        EXPECT_EQ(h.take_error(), std::nullopt);
        std::move(h).join();
        EXPECT_EQ(asked, std::vector<std::string>{at("b/x").str()});
        EXPECT_EQ(read_all(host("dst/x")), std::string(4096, 'a'));
        EXPECT_EQ(read_all(host("dst/y")), "y");
        EXPECT_EQ(partial_names(host("dst")), std::vector<std::string>{});
    }
}

// The run's error is the first failure in plan order, whether a file in flight or a step
// of the walk failed first.
TEST_F(transfer_in_flight_local, TheFirstFailureInPlanOrderIsTheRunsError) {
    make_tree("src/t", 1, 40);
    fs::create_directories(host("dst"));
    vfs::testing::hand_to_unprivileged(host());
    // The walk fails on a folder that is planned and then goes before the run starts.
    const auto run_planning_gone = [&](std::vector<std::string> sources) {
        write_file("src/gone/x", "x");
        TransferRequest r = request(TransferKind::Copy, sources.front(), "dst");
        r.sources.clear();
        for (const std::string& s : sources)
            r.sources.push_back(at(s));
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, true, false).detach();
        while (h.phase() != TransferPhase::Ready && !h.is_finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fs::remove_all(host("src/gone"));
        h.start_sender().send(StartSignal{});
        EXPECT_TRUE(finished_in_time(h)) << "the run did not end";
        auto error = h.take_error();
        std::move(h).join();
        return error;
    };
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        fs::permissions(host("src/t/d0/f30"), fs::perms::none);
        fs::permissions(host("src/t/d0/f31"), fs::perms::none);
        ::testing::internal::CaptureStderr();
        // Unreadable files in a folder before the gone one end the run.
        const auto folder_error = run_planning_gone({"src/t", "src/gone"});
        fs::remove_all(host("dst/t"));
        // An unreadable file before it ends it too, though the walk may meet the gone folder
        // before that file's copy fails.
        const auto file_error = run_planning_gone({"src/t/d0/f30", "src/gone"});
        // The gone folder first: the other is never reached.
        const auto gone_error = run_planning_gone({"src/gone", "src/t"});
        ::testing::internal::GetCapturedStderr();
        for (const auto& error : {folder_error, file_error}) {
            ASSERT_TRUE(error);
            EXPECT_NE(error->find("ermission denied"), std::string::npos) << *error;
        }
        ASSERT_TRUE(gone_error);
        EXPECT_NE(gone_error->find("not found"), std::string::npos) << *gone_error;
        EXPECT_FALSE(fs::exists(host("dst/t")));
        EXPECT_EQ(partial_names(host("dst")), std::vector<std::string>{});
    }));
}

}  // namespace

// A folder the copy made is its own, yet another program may still write into it while the
// files are in flight: a name taken there meanwhile is asked about, never replaced.
TEST_F(transfer_in_flight_local, ANameTakenInAFolderTheCopyMadeIsAskedAbout) {
    make_tree("src/t", 4, 300);
    bool raced = false;
    for (int round = 0; round < 10 && !raced; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(host("dst"));
        fs::create_directories(host("dst"));
        const fs::path folder = host("dst/t/d3");
        const fs::path late = folder / "f299";
        DetachedHandle h =
            TransferHandle::spawn_worker(request(TransferKind::Copy, "src/t", "dst"), {}, false,
                                         false)
                .detach();
        // The other program: the moment the folder is there, it writes the folder's last name.
        std::thread other([&] {
            while (!fs::exists(folder) && !h.is_finished()) {
            }
            const int fd = ::open(late.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return;
            raced = ::write(fd, "other", 5) == 5;
            ::close(fd);
        });
        std::vector<std::string> asked;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!h.is_finished() && std::chrono::steady_clock::now() < deadline) {
            const TransferSnapshot s = h.snapshot();
            if (s.phase == TransferPhase::AwaitingDecision && s.pending_conflict) {
                asked.push_back(s.pending_conflict->destination);
                h.resolve(ConflictDecision::Skip);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        other.join();
        ASSERT_TRUE(h.is_finished());
        EXPECT_EQ(h.take_error(), std::nullopt);
        std::move(h).join();
        // The copy came first: the other program found the name taken and wrote nothing.
        if (!raced) continue;
        EXPECT_EQ(asked, std::vector<std::string>{at("dst/t/d3/f299").str()});
        EXPECT_EQ(read_all(late), "other");
        EXPECT_EQ(read_all(folder / "f298"), read_all(host("src/t/d3/f298")));
        EXPECT_EQ(partial_names(host("dst")), std::vector<std::string>{});
    }
    EXPECT_TRUE(raced) << "the other program never came before the copy";
}

}  // namespace orvane::core::transfer::testing
