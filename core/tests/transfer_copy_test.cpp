/*
 * Runs whole copy and move transfers on in-memory mounts and checks the files, the recorded calls
 * and the progress they leave. CopyFixture builds a request and starts the worker; run() lets an
 * Answerer thread settle conflict questions from a script while the test waits for the end. Tests
 * that need a moment in the middle hold one operation at the mount's gate, change something and
 * release it. A file is written under a partial name and renamed once it has its data and
 * attributes, so calls_of() maps partial names back to final ones before the logs are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/core/transfer/attributes.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/core/transfer/worker.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::eventually;
using testing::MemoryOp;
using testing::TestMount;
using testing::vp;
using vfs_types::ErrorCode;

// Answers each conflict question with the next scripted decision and records what was
// asked, on a thread of its own until the run finishes.
class Answerer {
  public:
    // The thread is the last member and so starts last, when the mutex, the script and the list
    // are ready for run(). The handle is held by reference and must outlive this object.
    Answerer(DetachedHandle& handle, std::vector<ConflictDecision> script)
        : script_(script.begin(), script.end()), thread_([this, &handle] { run(handle); }) {}
    // run() leaves its loop only once the transfer is finished, so the destructor waits for that
    // too.
    ~Answerer() { thread_.join(); }

    std::vector<std::string> asked() const {
        // The thread may not have left its loop yet when the test asks for the list, hence the
        // lock and the copy.
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    void run(DetachedHandle& handle) {
        while (!handle.is_finished()) {
            const TransferSnapshot s = handle.snapshot();
            if (s.phase == TransferPhase::AwaitingDecision && s.pending_conflict) {
                std::lock_guard lock(mutex_);
                asked_.push_back(s.pending_conflict->source + " -> " +
                                 s.pending_conflict->destination);
                // A question beyond the script cancels the run instead of leaving it waiting for
                // ever. It has been recorded by then, so a comparison with the expected questions
                // shows it.
                if (script_.empty()) {
                    handle.cancel();
                    continue;
                }
                handle.resolve(script_.front());
                script_.pop_front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    mutable std::mutex mutex_;
    std::deque<ConflictDecision> script_;
    std::vector<std::string> asked_;
    std::thread thread_;
};

struct CopyFixture {
    TestMount src{"mem-1", "mem://src"};
    TestMount dst{"mem-2", "mem://dst"};

    CopyFixture() { dst.fs().add_dir("/out"); }

    TransferRequest request(TransferKind kind, std::vector<vfs::VPath> sources,
                            const char* destination = "/out", bool same_mount = false) {
        TransferRequest r;
        r.kind = kind;
        r.sources = std::move(sources);
        r.destination = vp(destination);
        r.src_fs = src.mount();
        // With one mount on both sides a move can be done by renaming; with two it has to copy and
        // then remove the source.
        r.dst_fs = same_mount ? r.src_fs : dst.mount();
        return r;
    }

    static DetachedHandle start(const TransferRequest& r) {
        // The third argument turns the start gate on. With false the worker goes on to the work
        // without waiting for a StartSignal.
        return TransferHandle::spawn_worker(r, {}, false, false).detach();
    }

    // Runs to the end, answering conflicts from the script; the questions come back.
    static std::vector<std::string> run(DetachedHandle& h,
                                        std::vector<ConflictDecision> script = {}) {
        // Joined at the end of this scope, so no other thread uses the handle by the time the
        // caller joins it.
        Answerer answerer(h, std::move(script));
        EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
        return answerer.asked();
    }

    // Cancels while m's gate holds the run, lets it go and runs to the end: the run ends
    // cancelled and reports no error.
    static void cancel_while_held(TestMount& m, DetachedHandle& h) {
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(m.gate().wait_for_waiting());
        h.cancel();
        m.gate().release();
        run(h);
        EXPECT_EQ(h.phase(), TransferPhase::Cancelled);
        EXPECT_EQ(h.take_error(), std::nullopt);
    }

    // The calls of one operation, each partial copy's path given as the final name it was
    // renamed to.
    std::vector<std::string> calls_of(const TestMount& m, std::string_view op) const {
        const std::vector<std::string> calls = const_cast<TestMount&>(m).fs().calls();
        // The first pass pairs each partial path with its final one. In "rename_at
        // /out/.orvane-partial-x -> /out/f" the path starts at 10, the length of "rename_at ", and
        // the target starts 4 after the arrow's position, which gives "/out/.orvane-partial-x" and
        // "/out/f".
        std::vector<std::pair<std::string, std::string>> finals;
        for (const std::string& c : calls) {
            const std::size_t arrow = c.find(" -> ");
            if (c.starts_with("rename_at ") && arrow != std::string::npos &&
                c.find("/.orvane-partial-") < arrow)
                finals.emplace_back(c.substr(10, arrow - 10), c.substr(arrow + 4));
        }
        std::vector<std::string> out;
        for (std::string c : calls) {
            // op is compared as a prefix, so an empty op takes every call.
            if (!c.starts_with(op)) continue;
            for (const auto& [partial, final_name] : finals) {
                // Only a path at the end of the line is replaced, and the space before it keeps
                // the tail of a longer path from matching. A rename line ends in its target, so it
                // keeps the partial name. So does a call for a partial copy that was never
                // renamed, which the cancel test relies on.
                if (c.ends_with(" " + partial)) c = c.substr(0, c.size() - partial.size()) + final_name;
            }
            out.push_back(std::move(c));
        }
        return out;
    }
};

// The pattern repeats every 23 bytes, which does not divide the chunk size of 65536. The second
// chunk therefore starts with 'j' (65536 % 23 = 9) and not 'a', and a swapped or repeated chunk
// shows up in the content.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST(transfer_copy, ChunkBoundariesAndTheEmptyFile) {
    struct Case {
        std::size_t size;
        std::size_t writes;
    };
    // A write carries at most 65536 bytes, so 65537 takes two and 3 x 65536 + 5 takes four. A file
    // of exactly one chunk is not followed by an empty write, and the empty file is created
    // without any.
    for (const Case c :
         {Case{0, 0}, Case{1, 1}, Case{65536, 1}, Case{65537, 2}, Case{3 * 65536 + 5, 4}}) {
        CopyFixture f;
        const std::string content = bytes(c.size);
        f.src.fs().add_file("/f", content);
        DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/f")}));
        CopyFixture::run(h);
        EXPECT_EQ(h.take_error(), std::nullopt) << c.size;
        EXPECT_EQ(f.dst.fs().content("/out/f"), content) << c.size;
        EXPECT_EQ(f.calls_of(f.dst, "write_stream").size(), c.writes) << c.size;
        const TransferSnapshot s = h.snapshot();
        EXPECT_EQ(s.bytes_done, c.size);
        EXPECT_EQ(s.files_done, 1u);
        EXPECT_EQ(s.files_total, 1u);
        std::move(h).join();
    }
}

TEST(transfer_copy, ProgressCountsWhatIsDoneAndWhatIsSkipped) {
    CopyFixture f;
    f.src.fs().add_file("/top", "12345");
    f.src.fs().add_file("/d/a", "abc");
    f.src.fs().add_file("/d/b", "defg");
    f.dst.fs().add_file("/out/top", "old");
    f.dst.fs().add_file("/out/d/b", "old");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/top"), vp("/d")}));
    // The top item is skipped uncounted, /d is merged, and the skipped file inside it
    // counts as done.
    const auto asked = CopyFixture::run(
        h, {ConflictDecision::Skip, ConflictDecision::Replace, ConflictDecision::Skip});
    EXPECT_EQ(asked, (std::vector<std::string>{"mem:/top -> mem:/out/top", "mem:/d -> mem:/out/d",
                                               "mem:/d/b -> mem:/out/d/b"}));
    const TransferSnapshot s = h.snapshot();
    // The skipped top file stays in the total but not in the done count. Done are a and b, with 3
    // + 4 = 7 bytes, although b was skipped as well.
    EXPECT_EQ(s.files_total, 3u);
    EXPECT_EQ(s.files_done, 2u);
    EXPECT_EQ(s.bytes_done, 7u);
    EXPECT_EQ(f.dst.fs().content("/out/d/a"), "abc");
    EXPECT_EQ(f.dst.fs().content("/out/top"), "old");
    std::move(h).join();
}

TEST(transfer_copy, CancelMidFileRemovesTheTargetAndAppliesNothing) {
    CopyFixture f;
    f.src.fs().add_file("/d/1first", "done before");
    f.src.fs().add_file("/d/2big", bytes(3 * 65536));
    // The second file the run writes, under its partial name.
    f.dst.gate().hold(MemoryOp::WriteStream, "/out/d/.orvane-partial-*-2");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/d")}));
    ASSERT_NO_FATAL_FAILURE(CopyFixture::cancel_while_held(f.dst, h));
    EXPECT_FALSE(f.dst.fs().exists("/out/d/2big"));
    EXPECT_EQ(f.dst.fs().content("/out/d/1first"), "done before");
    // 1first was renamed and shows its final name here, so a line that still says partial belongs
    // to the abandoned copy. Its path starts at 13, after "write_stream ".
    for (const std::string& c : f.calls_of(f.dst, "write_stream")) {
        if (c.find("partial") != std::string::npos) {
            EXPECT_FALSE(f.dst.fs().exists(c.substr(13))) << c << ": the partial copy went";
        }
    }
    // Attributes are set after the last chunk, so a copy cancelled in its data must not get that
    // far.
    for (const std::string& c : f.calls_of(f.dst, "set_stat_at"))
        EXPECT_EQ(c.find("partial"), std::string::npos) << c;
    std::move(h).join();
}

TEST(transfer_copy, PauseStopsBetweenChunks) {
    CopyFixture f;
    const std::string content = bytes(3 * 65536);
    f.src.fs().add_file("/big", content);
    f.dst.gate().hold(MemoryOp::WriteStream);
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/big")}));
    ASSERT_TRUE(f.dst.gate().wait_for_waiting());
    // Set while the first chunk is held. That chunk is still written and counted, and the run must
    // stop before the second.
    h.pause_flag()->store(true);
    f.dst.gate().release();
    ASSERT_TRUE(eventually([&] { return h.snapshot().bytes_done == 65536; }));
    // Several of the worker's own wait steps go by, so a run that ignored the flag would have had
    // time to write another chunk.
    std::this_thread::sleep_for(5 * kWaitStep);
    EXPECT_EQ(h.snapshot().bytes_done, 65536u) << "no chunk while paused";
    h.pause_flag()->store(false);
    CopyFixture::run(h);
    EXPECT_EQ(f.dst.fs().content("/out/big"), content);
    std::move(h).join();
}

TEST(transfer_copy, EachDecisionOnAnExistingFile) {
    struct Case {
        ConflictDecision decision;
        std::vector<std::string> present;  // "path=content"
    };
    const Case cases[] = {
        {ConflictDecision::Skip, {"/out/f.txt=old"}},
        {ConflictDecision::Replace, {"/out/f.txt=new"}},
        {ConflictDecision::Rename, {"/out/f.txt=old", "/out/f copy.txt=new"}},
    };
    for (const Case& c : cases) {
        CopyFixture f;
        f.src.fs().add_file("/f.txt", "new");
        f.dst.fs().add_file("/out/f.txt", "old");
        // With this name taken as well, Rename has to go on to the next number. The file is there
        // in all three cases, but only the Rename row looks at it.
        f.dst.fs().add_file("/out/f copy.txt", "");
        f.dst.fs().clear_calls();
        DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/f.txt")}));
        CopyFixture::run(h, {c.decision});
        for (const std::string& p : c.present) {
            // The row "/out/f.txt=old" splits into the path "/out/f.txt" and the content "old".
            const std::size_t eq = p.find('=');
            std::string path = p.substr(0, eq);
            if (c.decision == ConflictDecision::Rename && path == "/out/f copy.txt")
                path = "/out/f copy 2.txt";  // "f copy.txt" was taken
            EXPECT_EQ(f.dst.fs().content(path), p.substr(eq + 1))
                << static_cast<int>(c.decision) << " " << path;
        }
        std::move(h).join();
    }
}

TEST(transfer_copy, StickyDecisionsAnswerLaterConflicts) {
    for (const ConflictDecision all :
         {ConflictDecision::SkipAll, ConflictDecision::ReplaceAll, ConflictDecision::RenameAll}) {
        CopyFixture f;
        for (const char* p : {"/a", "/b", "/c"}) {
            f.src.fs().add_file(p, "new");
            f.dst.fs().add_file(std::string("/out") + p, "old");
        }
        DetachedHandle h =
            CopyFixture::start(f.request(TransferKind::Copy, {vp("/a"), vp("/b"), vp("/c")}));
        // Three conflicts but one question: the script holds a single answer, and a second
        // question would cancel the run.
        EXPECT_EQ(CopyFixture::run(h, {all}).size(), 1u) << static_cast<int>(all);
        // b is the second conflict, so the remembered decision settles it. Under RenameAll it
        // stays old too, because the new content goes to a copy beside it.
        const char* expected_b = all == ConflictDecision::ReplaceAll ? "new" : "old";
        EXPECT_EQ(f.dst.fs().content("/out/b"), expected_b);
        EXPECT_EQ(f.dst.fs().exists("/out/c copy"), all == ConflictDecision::RenameAll);
        std::move(h).join();
    }
}

TEST(transfer_copy, StaleDecisionsAreDrainedBeforeAsking) {
    CopyFixture f;
    f.src.fs().add_file("/a", "new");
    f.dst.fs().add_file("/out/a", "old");
    TransferRequest r = f.request(TransferKind::Copy, {vp("/a")});
    // The start gate gives a time when the worker runs but no question is open, which is when a
    // stray decision can be sent.
    DetachedHandle h = TransferHandle::spawn_worker(r, {}, true, false).detach();
    ASSERT_TRUE(eventually([&] { return h.phase() == TransferPhase::Ready; }));
    h.resolve(ConflictDecision::ReplaceAll);  // a second press meant for nothing
    h.start_sender().send(StartSignal{});
    // Had the early ReplaceAll been used, no question would have come up and the old content would
    // be gone.
    EXPECT_EQ(CopyFixture::run(h, {ConflictDecision::Skip}).size(), 1u);
    EXPECT_EQ(f.dst.fs().content("/out/a"), "old");
    std::move(h).join();
}

TEST(transfer_copy, CancelWhileAskingSkipsTheEntryAndEnds) {
    CopyFixture f;
    f.src.fs().add_file("/d/a", "new");
    f.src.fs().add_file("/d/b", "never");
    f.dst.fs().add_file("/out/d/a", "old");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/d")}));
    // Waits for a question about one given destination. The phase alone is not enough, because
    // just after an answer the previous question may still be showing.
    auto asked_about = [&](const char* dst) {
        return eventually([&] {
            const TransferSnapshot s = h.snapshot();
            return s.phase == TransferPhase::AwaitingDecision && s.pending_conflict &&
                   s.pending_conflict->destination == dst;
        });
    };
    ASSERT_TRUE(asked_about("mem:/out/d"));
    h.resolve(ConflictDecision::Replace);  // merge into the existing folder
    ASSERT_TRUE(asked_about("mem:/out/d/a"));
    // The cancel stands in for an answer: the open question ends as Skip, so the old a survives,
    // and b is never begun.
    h.cancel();
    ASSERT_TRUE(eventually([&] { return h.is_finished(); }));
    const TransferSnapshot s = h.snapshot();
    EXPECT_EQ(s.phase, TransferPhase::Cancelled);
    EXPECT_FALSE(s.pending_conflict.has_value());
    EXPECT_EQ(s.files_done, 1u) << "the skipped entry counts as done";
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(f.dst.fs().content("/out/d/a"), "old");
    EXPECT_FALSE(f.dst.fs().exists("/out/d/b"));
    std::move(h).join();
}

TEST(transfer_copy, MoveWithinAMountRenamesAndFallsBackToCopying) {
    CopyFixture f;
    f.src.fs().add_file("/d/a", "aa");
    f.src.fs().add_file("/d/b", "bb");
    f.src.fs().add_dir("/to");
    // The rename fails for b alone, so one run shows both ways: a is renamed, while b is copied
    // and its source then removed.
    f.src.fs().fail(MemoryOp::RenameAt, "/d/b", ErrorCode::NotPermitted);
    f.src.fs().clear_calls();
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Move, {vp("/d")}, "/to", true));
    CopyFixture::run(h);
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(f.src.fs().content("/to/d/a"), "aa");
    EXPECT_EQ(f.src.fs().content("/to/d/b"), "bb");
    EXPECT_FALSE(f.src.fs().exists("/d")) << "everything moved, so the directory went too";
    const auto reads = f.calls_of(f.src, "read_stream");
    EXPECT_EQ(reads, (std::vector<std::string>{"read_stream /d/b"})) << "only b was copied";
    // A renamed file keeps its own attributes; the copied one and the made folder get theirs.
    EXPECT_EQ(f.calls_of(f.src, "set_stat_at"),
              (std::vector<std::string>{"set_stat_at /to/d/b", "set_stat_at /to/d"}));
    const TransferSnapshot s = h.snapshot();
    // A renamed file counts its full size although no data was read: 2 bytes for a and 2 for the
    // copied b.
    EXPECT_EQ(s.bytes_done, 4u);
    EXPECT_EQ(s.files_done, 2u);
    std::move(h).join();
}

TEST(transfer_copy, RenameRefusedWithAlreadyExistsAsksAgain) {
    CopyFixture f;
    f.src.fs().add_file("/a", "new");
    f.src.fs().add_file("/to/a", "old");
    // The target is hidden from the existence check, and shows up when the rename runs.
    f.src.fs().fail(MemoryOp::StatAt, "/to/a", ErrorCode::NoEntry);
    f.src.gate().hold(MemoryOp::RenameAt, "/a");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Move, {vp("/a")}, "/to", true));
    ASSERT_TRUE(f.src.gate().wait_for_waiting());
    // The existence check has passed by now and the rename is waiting. With the fault lifted, the
    // mount sees /to/a again and refuses the rename, which must lead to a question and not to a
    // copy over the file.
    f.src.fs().clear_faults();
    f.src.gate().release();
    const auto asked = CopyFixture::run(h, {ConflictDecision::Skip});
    EXPECT_EQ(asked, (std::vector<std::string>{"mem:/a -> mem:/to/a"}));
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(f.src.fs().content("/to/a"), "old") << "never copied over";
    EXPECT_EQ(f.src.fs().content("/a"), "new");
    std::move(h).join();
}

TEST(transfer_copy, MoveAcrossMountsRemovesEachSource) {
    CopyFixture f;
    f.src.fs().add_file("/d/a", "aa");
    f.src.fs().add_file("/d/s/b", "bb");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Move, {vp("/d")}));
    CopyFixture::run(h);
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(f.dst.fs().content("/out/d/s/b"), "bb");
    // /d can be gone only if a, b and the nested s have all been moved out of it.
    EXPECT_FALSE(f.src.fs().exists("/d"));
    std::move(h).join();
}

TEST(transfer_copy, CancelRightAfterAMovedFileIsCopiedKeepsBoth) {
    CopyFixture f;
    f.src.fs().add_file("/f", "data");
    // Setting the attributes is the last step before the copy takes its final name. The run still
    // completes the file it has in hand, so /out/f appears, but it must notice the cancel before
    // it removes the source.
    f.dst.gate().hold(MemoryOp::SetStatAt);
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Move, {vp("/f")}));
    ASSERT_NO_FATAL_FAILURE(CopyFixture::cancel_while_held(f.dst, h));
    EXPECT_EQ(f.dst.fs().content("/out/f"), "data");
    EXPECT_EQ(f.src.fs().content("/f"), "data") << "the source of a cancelled move stays";
    std::move(h).join();
}

TEST(transfer_copy, MoveKeepsASkippedEntryAndItsDirectory) {
    CopyFixture f;
    f.src.fs().add_file("/d/keep/k", "mine");
    f.src.fs().add_file("/d/go", "gone");
    f.src.fs().add_file("/d/empty/x", "x");
    f.dst.fs().add_file("/out/d/keep/k", "theirs");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Move, {vp("/d")}));
    // Replace merges the two d folders, and Skip settles the conflict met under keep.
    CopyFixture::run(h, {ConflictDecision::Replace, ConflictDecision::Skip});
    EXPECT_EQ(h.take_error(), std::nullopt);
    EXPECT_EQ(f.src.fs().content("/d/keep/k"), "mine");
    EXPECT_FALSE(f.src.fs().exists("/d/go"));
    // A source directory is removed only if nothing is left in it. So empty goes, while keep and
    // its parent /d stay around the skipped file.
    EXPECT_FALSE(f.src.fs().exists("/d/empty")) << "emptied by the move";
    EXPECT_EQ(f.dst.fs().content("/out/d/keep/k"), "theirs");
    EXPECT_EQ(f.dst.fs().content("/out/d/go"), "gone");
    std::move(h).join();
}

// A failing step ends the run with an error logged and leaves no target; the source stays,
// for a move too.
TEST(transfer_copy, FailedStepLeavesNoTargetAndKeepsTheSource) {
    struct Case {
        const char* what;
        TransferKind kind;
        bool on_destination;
        MemoryOp op;
        const char* path;
        ErrorCode code;
        const char* logged;  // nullptr: any line
    };
    // The path "*" matches any path. The write and attribute steps need it because they work on a
    // partial name that the test does not know beforehand.
    const Case cases[] = {
        {"write, copy", TransferKind::Copy, true, MemoryOp::WriteStream, "*", ErrorCode::Io,
         nullptr},
        {"write, move", TransferKind::Move, true, MemoryOp::WriteStream, "*", ErrorCode::Io,
         nullptr},
        {"attributes", TransferKind::Copy, true, MemoryOp::SetStatAt, "*", ErrorCode::Access,
         "transfer copy error: permission denied\n"},
        {"read", TransferKind::Copy, false, MemoryOp::ReadStream, "/f", ErrorCode::Io, nullptr},
        {"existence check", TransferKind::Copy, true, MemoryOp::StatAt, "/out/f", ErrorCode::Access,
         "transfer copy error: permission denied\n"},
    };
    for (const Case& c : cases) {
        CopyFixture f;
        f.src.fs().add_file("/f", bytes(70000));
        (c.on_destination ? f.dst : f.src).fs().fail(c.op, c.path, c.code);
        ::testing::internal::CaptureStderr();
        // Capturing begins before the spawn, since the worker may fail and log at once, and the
        // text is fetched only after the run has finished.
        DetachedHandle h = CopyFixture::start(f.request(c.kind, {vp("/f")}));
        CopyFixture::run(h);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        if (c.logged)
            EXPECT_EQ(logged, c.logged) << c.what;
        else
            EXPECT_NE(logged, "") << c.what;
        EXPECT_TRUE(h.take_error().has_value()) << c.what;
        EXPECT_FALSE(f.dst.fs().exists("/out/f")) << c.what;
        EXPECT_TRUE(f.src.fs().exists("/f")) << c.what;
        std::move(h).join();
    }
}

TEST(transfer_copy, FileMeetingADirectoryIsAskedEvenAfterReplaceAll) {
    CopyFixture f;
    f.src.fs().add_file("/y", "new y");
    f.src.fs().add_file("/x", "new x");
    f.dst.fs().add_file("/out/y", "old y");
    f.dst.fs().add_file("/out/x/inside", "precious");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/y"), vp("/x")}));
    // y comes first, so ReplaceAll is already remembered when x is reached. Used there, it would
    // wipe out a whole directory for one file, so this kind of conflict gets a question of its
    // own.
    const auto asked = CopyFixture::run(h, {ConflictDecision::ReplaceAll, ConflictDecision::Skip});
    EXPECT_EQ(asked, (std::vector<std::string>{"mem:/y -> mem:/out/y", "mem:/x -> mem:/out/x"}));
    EXPECT_EQ(f.dst.fs().content("/out/y"), "new y");
    EXPECT_EQ(f.dst.fs().content("/out/x/inside"), "precious");
    std::move(h).join();
}

TEST(transfer_copy, ExplicitReplaceOfADirectoryByAFile) {
    CopyFixture f;
    f.src.fs().add_file("/x", "file");
    f.dst.fs().add_file("/out/x/inside", "gone");
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/x")}));
    // The first Replace merges at the top; the second, asked for the file itself, replaces.
    CopyFixture::run(h, {ConflictDecision::Replace, ConflictDecision::Replace});
    EXPECT_EQ(f.dst.fs().content("/out/x"), "file");
    std::move(h).join();
}

TEST(transfer_copy, LinksOnAMountThatCannotMakeThemEndTheRunNamingTheLink) {
    CopyFixture f;
    f.src.fs().add_file("/d/f", "x");
    f.src.fs().add_symlink("/d/l", "f");
    ::testing::internal::CaptureStderr();
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/d")}));
    CopyFixture::run(h);
    ::testing::internal::GetCapturedStderr();
    // A link that cannot be made fails the run instead of being left out. The message names the
    // link by its source path, not by the place it was meant for.
    EXPECT_EQ(h.take_error(), "cannot copy symbolic link `mem:/d/l`: not supported");
    EXPECT_FALSE(f.dst.fs().exists("/out/d/l"));
    std::move(h).join();
}

TEST(transfer_copy, DirectoryAttributesFollowTheirContents) {
    CopyFixture f;
    f.src.fs().add_file("/d/s/f", "x");
    // Neither mode lets the owner write. On a file system that enforces modes, a copy of the
    // folder that got its mode too early could no longer take its contents, so a folder's
    // attributes must wait until everything inside it is done.
    f.src.fs().set_mode("/d", 0555);
    f.src.fs().set_mode("/d/s", 0500);
    f.dst.fs().clear_calls();
    DetachedHandle h = CopyFixture::start(f.request(TransferKind::Copy, {vp("/d")}));
    CopyFixture::run(h);
    ASSERT_EQ(h.take_error(), std::nullopt);
    std::vector<std::string> order;
    // Takes every call and keeps the three kinds whose order matters, in the order they were made.
    for (const std::string& c : f.calls_of(f.dst, "")) {
        if (c.starts_with("set_stat_at") || c.starts_with("write_stream") ||
            c.starts_with("rename_at"))
            order.push_back(c);
    }
    // The file takes its name only after its attributes.
    ASSERT_EQ(order.size(), 5u);
    // The rename stands third, after the write and the attributes of f. It still shows the partial
    // name, which is not fixed, so it is checked by its start and taken out before the exact
    // comparison.
    EXPECT_TRUE(order[2].starts_with("rename_at /out/d/s/.orvane-partial-")) << order[2];
    order.erase(order.begin() + 2);
    EXPECT_EQ(order, (std::vector<std::string>{"write_stream /out/d/s/f", "set_stat_at /out/d/s/f",
                                               "set_stat_at /out/d/s", "set_stat_at /out/d"}));
    std::move(h).join();
}

TEST(transfer_copy, PreservedMetadata) {
    vfs::EntryStat full;
    full.mode = 0100640;
    full.owner = vfs_types::IdName{501, "u"};
    full.group = vfs_types::IdName{20, "g"};
    full.modified = vfs_types::Timestamp{1000, 5};
    full.created = vfs_types::Timestamp{900, 0};
    // A source that does not know its group or creation time. Those fields must stay unset in the
    // change and not be filled with a default.
    vfs::EntryStat partial = full;
    partial.group.reset();
    partial.created.reset();
    struct Case {
        const char* what;
        bool attributes, permissions, timestamps, owner;
        vfs_types::FsCapabilities caps;
        const vfs::EntryStat* stat;
        std::optional<vfs::MetadataChange> expected;
    };
    const auto all = vfs_types::FsCapabilities::all();
    auto no_chown = all;
    no_chown.chown = false;
    // The fields are mode, uid, gid, modified and created. The mode goes through whole: 0100640
    // keeps the regular-file bits above the permissions 0640.
    const vfs::MetadataChange everything{0100640, 501, 20, full.modified, full.created};
    // The attributes switch overrules the other three. A mount without chown loses both owner and
    // group but keeps the mode and the dates. When no field is left to set, the result is nullopt
    // and not an empty change.
    const Case cases[] = {
        {"all on", true, true, true, true, all, &full, everything},
        {"switch off", false, true, true, true, all, &full, std::nullopt},
        {"no chown", true, true, true, true, no_chown, &full,
         vfs::MetadataChange{0100640, std::nullopt, std::nullopt, full.modified, full.created}},
        {"owner only", true, false, false, true, all, &partial,
         vfs::MetadataChange{std::nullopt, 501, std::nullopt, std::nullopt, std::nullopt}},
        {"dates, no creation time", true, false, true, false, all, &partial,
         vfs::MetadataChange{std::nullopt, std::nullopt, std::nullopt, full.modified,
                             std::nullopt}},
        {"nothing asked", true, false, false, false, all, &full, std::nullopt},
    };
    for (const Case& c : cases) {
        TestMount dst;
        dst.set_capabilities(c.caps);
        auto shared = testing::make_shared_state();
        {
            // The scope gives the lock back before preserved_metadata() is called, which works on
            // the same shared state.
            auto inner = shared->lock();
            inner->preserve_attributes = c.attributes;
            inner->preserve_permissions = c.permissions;
            inner->preserve_timestamps = c.timestamps;
            inner->preserve_owner = c.owner;
        }
        const auto got = preserved_metadata(shared, *dst.mount(), *c.stat);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        // Rows that expect nullopt have no fields to compare.
        if (!got) continue;
        EXPECT_EQ(got->mode, c.expected->mode) << c.what;
        EXPECT_EQ(got->uid, c.expected->uid) << c.what;
        EXPECT_EQ(got->gid, c.expected->gid) << c.what;
        EXPECT_EQ(got->modified, c.expected->modified) << c.what;
        EXPECT_EQ(got->created, c.expected->created) << c.what;
    }
}

TEST(transfer_copy, OptionsSwitchedOffMidRunApplyToLaterEntries) {
    CopyFixture f;
    f.src.fs().add_file("/a", "1");
    f.src.fs().add_file("/b", "2");
    f.src.fs().add_file("/c", "3");
    // Partial names end in the number of the file written, so -2 stops the run inside b, when a is
    // complete and c has not been started.
    f.dst.gate().hold(MemoryOp::WriteStream, "/out/.orvane-partial-*-2");
    f.dst.fs().clear_calls();
    DetachedHandle h =
        CopyFixture::start(f.request(TransferKind::Copy, {vp("/a"), vp("/b"), vp("/c")}));
    ASSERT_TRUE(f.dst.gate().wait_for_waiting());
    h.set_preserve_attributes(false);  // b's change was made before: it keeps it; c gets none
    f.dst.gate().release();
    CopyFixture::run(h);
    EXPECT_EQ(f.calls_of(f.dst, "set_stat_at"),
              (std::vector<std::string>{"set_stat_at /out/a", "set_stat_at /out/b"}));
    std::move(h).join();
}

}  // namespace
}  // namespace orvane::core::transfer
