// What a copy or move on the real disk must never do, whatever happens around it: remove a
// source that the target turns out to be, leave a short file under the final name when
// the process dies, report a source that changed under it as copied, or trip over links
// that loop.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/transfer_local_fixture.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "orvane/vfs/testing/own_tmpfs.hpp"

namespace orvane::core::transfer::testing {
namespace {

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> buf_a(1 << 20);
    std::vector<char> buf_b(1 << 20);
    for (;;) {
        in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
        in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
        if (in_a.gcount() != in_b.gcount()) return false;
        if (in_a.gcount() == 0) return true;
        if (!std::equal(buf_a.begin(), buf_a.begin() + in_a.gcount(), buf_b.begin())) return false;
    }
}

ino_t inode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class transfer_integrity_local : public LocalTransferTest {
  protected:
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

    // Runs to the end, answering every question with answer; the error and the questions.
    struct Outcome {
        std::optional<std::string> error;
        std::vector<std::string> asked;
    };
    Outcome run(const TransferRequest& r,
                ConflictDecision answer = ConflictDecision::ReplaceAll) const {
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        Outcome out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!h.is_finished() && std::chrono::steady_clock::now() < deadline) {
            const TransferSnapshot s = h.snapshot();
            if (s.phase == TransferPhase::AwaitingDecision && s.pending_conflict) {
                out.asked.push_back(s.pending_conflict->destination);
                h.resolve(answer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(h.is_finished()) << "the run did not end";
        out.error = h.take_error();
        std::move(h).join();
        return out;
    }
};

// A target that is the source itself, reached through a link to its folder or as a hard
// link, is never removed or written, even when the answer is "replace all".
TEST_F(transfer_integrity_local, TargetThatIsTheSourceItselfIsLeftAlone) {
    struct Case {
        const char* what;
        TransferKind kind;
        bool folder;
        bool hard_link;
    };
    const Case cases[] = {
        {"copy file through a link", TransferKind::Copy, false, false},
        {"move file through a link", TransferKind::Move, false, false},
        {"copy folder through a link", TransferKind::Copy, true, false},
        {"move folder through a link", TransferKind::Move, true, false},
        {"copy file onto its hard link", TransferKind::Copy, false, true},
        {"move file onto its hard link", TransferKind::Move, false, true},
        {"copy folder onto its hard links", TransferKind::Copy, true, true},
        {"move folder onto its hard links", TransferKind::Move, true, true},
    };
    const std::vector<std::string> files{"A/f", "A/D/x", "A/D/sub/y"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(host("A"));
        fs::remove_all(host("L"));
        write_file("A/f", "precious f");
        write_file("A/D/x", "precious x");
        write_file("A/D/sub/y", std::string(70000, 'y'));
        if (c.hard_link) {
            // L holds hard links of A's files in folders of its own.
            for (const std::string& rel : files) {
                const fs::path link = host("L" + rel.substr(1));
                fs::create_directories(link.parent_path());
                fs::create_hard_link(host(rel), link);
            }
        } else {
            fs::create_directory_symlink("A", host("L"));
        }
        const std::string source = c.folder ? "A/D" : "A/f";
        const Outcome out = run(request(c.kind, source, "L"));
        EXPECT_EQ(out.error, std::nullopt);
        if (!c.hard_link) {
            EXPECT_EQ(out.asked, std::vector<std::string>{}) << "nothing to ask";
        }
        EXPECT_EQ(read_all(host("A/f")), "precious f");
        EXPECT_EQ(read_all(host("A/D/x")), "precious x");
        EXPECT_EQ(read_all(host("A/D/sub/y")), std::string(70000, 'y'));
        for (const std::string& rel : files) {
            EXPECT_EQ(inode_of(host("L" + rel.substr(1))), inode_of(host(rel)))
                << rel << ": the target is still the source itself";
        }
    }
}

// Killed half way, a copy leaves nothing under the final name; the next run of the same
// copy finishes beside whatever the killed one left.
TEST_F(transfer_integrity_local, CopyKilledHalfWayLeavesNoFileUnderTheFinalName) {
    constexpr std::uint64_t kSize = std::uint64_t{128} << 20;
    write_pattern(host("src/big"), kSize);
    fs::create_directories(host("dst"));
    const TransferRequest r = request(TransferKind::Copy, "src/big", "dst");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        // Held between two slices once bytes have arrived, until the kill comes.
        while (h.snapshot().bytes_done == 0 && !h.is_finished()) {
        }
        h.pause_flag()->store(true);
        const char byte = h.is_finished() ? 'f' : 'p';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    struct pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 120000), 1) << "the child never started copying";
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(byte, 'p') << "the copy ended before it could be killed";

    EXPECT_FALSE(fs::exists(fs::symlink_status(host("dst/big"))));
    const std::vector<std::string> left = names_in(host("dst"));
    for (const std::string& name : left)
        EXPECT_EQ(name.front(), '.') << name << ": what a killed copy leaves is hidden";

    const Outcome again = run(r);
    EXPECT_EQ(again.error, std::nullopt);
    EXPECT_EQ(again.asked, std::vector<std::string>{});
    ASSERT_EQ(fs::file_size(host("dst/big")), kSize);
    EXPECT_TRUE(same_content(host("dst/big"), host("src/big")));
}

// A source truncated while it is copied fails the item with its name; the partial copy
// goes, and a move keeps its source.
TEST_F(transfer_integrity_local, SourceTruncatedDuringTheCopyFailsTheItem) {
    struct Case {
        const char* what;
        TransferKind kind;
        bool into_memory;  // a destination without host paths: the chunk loop
        bool other_fs;     // a destination on a tmpfs of the test's own: read and written
        std::uint64_t size;
    };
    const Case cases[] = {
        {"copy", TransferKind::Copy, false, false, std::uint64_t{128} << 20},
        {"move to another mount", TransferKind::Move, false, false, std::uint64_t{128} << 20},
        {"copy chunk by chunk", TransferKind::Copy, true, false, std::uint64_t{16} << 20},
        {"copy to another file system", TransferKind::Copy, false, true, std::uint64_t{128} << 20},
    };
    const auto run_case = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        fs::remove_all(host("src"));
        // Emptied, not removed: a tmpfs may cover it.
        fs::create_directories(host("dst"));
        for (const auto& e : fs::directory_iterator(host("dst")))
            fs::remove_all(e.path());
        write_pattern(host("src/big"), c.size);
        vfs::testing::MemoryFs memory;
        TransferRequest r = request(c.kind, "src/big", "dst");
        if (c.into_memory) {
            r.dst_fs = memory.mount("mem-1", "mem://dst");
            r.destination = vfs::VPath::root();
        } else if (c.kind == TransferKind::Move) {
            r.dst_fs = *vfs::mount_local_file("file-1");
        }
        ::testing::internal::CaptureStderr();
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        while (h.snapshot().bytes_done == 0 && !h.is_finished()) {
        }
        // Held between two steps, the source loses its tail, then the copy goes on.
        h.pause_flag()->store(true);
        const bool finished_early = h.is_finished();
        fs::resize_file(host("src/big"), 4096);
        h.pause_flag()->store(false);
        ASSERT_TRUE(finished_in_time(h));
        const std::optional<std::string> error = h.take_error();
        std::move(h).join();
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(finished_early) << "the copy ended before the source was cut";
        EXPECT_EQ(error, "cannot copy `" + at("src/big").str() +
                             "`: the file changed while it was copied");
        EXPECT_EQ(fs::file_size(host("src/big")), 4096u) << "the source stays";
        if (c.into_memory) {
            for (const std::string& call : memory.calls()) {
                if (call.starts_with("write_stream ")) {
                    EXPECT_FALSE(memory.exists(call.substr(13))) << call;
                }
            }
        } else {
            EXPECT_EQ(names_in(host("dst")), std::vector<std::string>{}) << "no copy stays";
        }
    };
    for (const Case& c : cases) {
        if (!c.other_fs) {
            run_case(c);
            continue;
        }
        fs::create_directories(host("dst"));
        EXPECT_TRUE(vfs::testing::run_with_own_tmpfs(host("dst"), [&] { run_case(c); }));
    }
}

// Small files changed after the scan and before the copy (grown, shrunk, rewritten with as
// many bytes, replaced by another file) arrive as they are when copied, without an error:
// what the scan saw of them is only taken for the state they are opened in.
TEST_F(transfer_integrity_local, SmallFilesChangedAfterTheScanArriveAsTheyAreThen) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool replaced;  // another file takes the name
    };
    const Case cases[] = {
        {"grown", "short", "a good deal longer than it was", false},
        {"shrunk", "a good deal longer than it will be", "short", false},
        {"rewritten", "same length", "SAME LENGTH", false},
        {"replaced", "the first file", "another file, same name", true},
        {"kept", "as it was", "as it was", false},
    };
    for (const Case& c : cases)
        write_file(std::string("src/many/") + c.name, c.before);
    fs::create_directories(host("dst"));
    DetachedHandle h = TransferHandle::spawn_worker(request(TransferKind::Copy, "src/many", "dst"),
                                                    {}, true, false)
                           .detach();
    // Scanned, the run waits at its gate.
    while (h.phase() != TransferPhase::Ready && !h.is_finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(h.phase(), TransferPhase::Ready);
    for (const Case& c : cases) {
        const std::string rel = std::string("src/many/") + c.name;
        if (c.before == c.after) continue;
        if (c.replaced) {
            write_file(rel + ".new", c.after);
            fs::rename(host(rel + ".new"), host(rel));
        } else {
            write_file(rel, c.after);
        }
    }
    h.start_sender().send(StartSignal{});
    ASSERT_TRUE(finished_in_time(h));
    EXPECT_EQ(h.take_error(), std::nullopt);
    const TransferSnapshot s = h.snapshot();
    std::move(h).join();
    std::uint64_t bytes = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(read_all(host("dst/many") / c.name), c.after) << c.name;
        bytes += c.after.size();
    }
    EXPECT_EQ(s.bytes_done, bytes) << "a file copied again counts once";
    EXPECT_EQ(names_in(host("dst/many")).size(), std::size(cases)) << "nothing else is left";
}

// A copy to another file system that fills up part-way ends with the write's own error; the
// file it was writing leaves nothing behind, under its final name or a partial one, and the
// files finished before it stay whole. One file alone, and files in flight in a folder.
TEST_F(transfer_integrity_local, CopyToAFileSystemThatFillsUpLeavesNoPartialFile) {
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::vector<std::string> whole;  // the targets that must arrive, whole
    };
    const Case cases[] = {
        {"one file", {"src/big"}, {}},
        {"files before it", {"src/a", "src/mid", "src/big"}, {"a", "mid"}},
        {"a folder", {"src/tree"}, {}},
    };
    write_pattern(host("src/a"), 65536);
    write_pattern(host("src/mid"), std::uint64_t{2} << 20);
    write_pattern(host("src/big"), std::uint64_t{12} << 20);
    for (int i = 0; i < 8; ++i)
        write_pattern(host("src/tree/f" + std::to_string(i)), 100000);
    write_pattern(host("src/tree/big"), std::uint64_t{12} << 20);
    fs::create_directories(host("dst"));
    const auto run_case = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(host("dst")))
            fs::remove_all(e.path());
        TransferRequest r = request(TransferKind::Copy, c.sources.front(), "dst");
        r.sources.clear();
        for (const std::string& s : c.sources)
            r.sources.push_back(at(s));
        ::testing::internal::CaptureStderr();
        const Outcome out = run(r);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(out.error.has_value()) << "a full file system reported as success";
        EXPECT_NE(out.error->find("No space left on device"), std::string::npos) << *out.error;
        EXPECT_FALSE(fs::exists(host("dst/big"))) << "a short copy under its final name";
        EXPECT_FALSE(fs::exists(host("dst/tree/big"))) << "a short copy under its final name";
        for (const auto& e : fs::recursive_directory_iterator(host("dst"))) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), host("dst"));
            EXPECT_NE(rel.filename().string().front(), '.') << rel << ": a partial file stays";
            EXPECT_TRUE(same_content(e.path(), host("src") / rel)) << rel << " is not whole";
        }
        for (const std::string& name : c.whole)
            EXPECT_TRUE(fs::exists(host("dst") / name)) << name << " did not arrive";
    };
    // Room for the small files, not for the large one.
    EXPECT_TRUE(vfs::testing::run_with_own_tmpfs(
        host("dst"),
        [&] {
            for (const Case& c : cases)
                run_case(c);
        },
        "size=8m"));
}

// Files whose size says nothing of what they hold (0 for a /proc file, a page for a sysfs
// one) are copied as a read gives them, alone and with another file, to the disk and to
// another file system.
TEST_F(transfer_integrity_local, FilesWhoseSizeIsNotWhatTheyHoldCopyWhatAReadGives) {
    const std::vector<std::string> pseudo{"/proc/version", "/sys/devices/system/cpu/online"};
    for (const std::string& p : pseudo) {
        ASSERT_FALSE(read_all(p).empty()) << p;
        ASSERT_NE(fs::file_size(p), read_all(p).size()) << p << ": its size tells the truth";
    }
    write_file("src/plain", "plain");
    const auto copy_into = [&](const fs::path& dir) {
        const std::vector<std::vector<std::string>> selections{
            {pseudo[0]}, {pseudo[1]}, {pseudo[0], pseudo[1], host("src/plain").string()}};
        for (const auto& selection : selections) {
            SCOPED_TRACE(selection.size());
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            TransferRequest r = request(TransferKind::Copy, "src", "");
            r.sources.clear();
            for (const std::string& p : selection)
                r.sources.push_back(vfs::VPath::make(p).value());
            r.destination = vfs::VPath::from_host_path(dir / "out").value();
            ::testing::internal::CaptureStderr();
            const Outcome out = run(r);
            ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(out.error, std::nullopt);
            for (const std::string& p : selection) {
                const fs::path copied = dir / "out" / fs::path(p).filename();
                EXPECT_EQ(read_all(copied), read_all(p)) << copied;
            }
        }
    };
    copy_into(host("disk"));
    fs::create_directories(host("tmpfs"));
    EXPECT_TRUE(vfs::testing::run_with_own_tmpfs(host("tmpfs"), [&] { copy_into(host("tmpfs")); }));
}

// A folder of links that loop moves to another mount as links; nothing outside is touched.
TEST_F(transfer_integrity_local, LinksThatLoopMoveAcrossMountsAsLinks) {
    write_file("src/loops/f", "f");
    write_file("outside/keep", "keep");
    fs::create_symlink("b", host("src/loops/a"));
    fs::create_symlink("a", host("src/loops/b"));
    fs::create_symlink("self", host("src/loops/self"));
    fs::create_directory_symlink("../../outside", host("src/loops/out"));
    fs::create_directories(host("dst"));
    TransferRequest r = request(TransferKind::Move, "src/loops", "dst");
    r.dst_fs = *vfs::mount_local_file("file-1");
    EXPECT_EQ(run(r).error, std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("src/loops"))));
    EXPECT_EQ(names_in(host("dst/loops")), (std::vector<std::string>{"a", "b", "f", "out", "self"}));
    EXPECT_EQ(fs::read_symlink(host("dst/loops/a")), "b");
    EXPECT_EQ(fs::read_symlink(host("dst/loops/b")), "a");
    EXPECT_EQ(fs::read_symlink(host("dst/loops/self")), "self");
    EXPECT_EQ(names_in(host("outside")), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_all(host("outside/keep")), "keep");
}

}  // namespace
}  // namespace orvane::core::transfer::testing
