/*
 * Exercises opening, directory listing and byte reading over pollable streams, using hand-made
 * sources that control when a poll gives an item, pending or the end. Threaded tests spin on a
 * poll counter or flag first, so that the other side is known to have polled before they act.
 * Streams that come in a pair with a completion report their items through the stream and their
 * final success or error through the completion.
 */
#include "orvane/vfs_types/streams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::vfs_types {
namespace {

using namespace std::chrono_literals;

// An open-status stream fed from the test: pending until an item is pushed.
class QueueStream final : public Stream<OpenStatus> {
  public:
    // Queued items come out before the end is reported. The waker is stored under the same lock
    // that found the queue empty, so a push cannot slip in between.
    StreamPoll<OpenStatus> poll_next(const Waker& waker) override {
        std::lock_guard lock(mutex_);
        ++polls;
        if (!items_.empty()) {
            OpenStatus s = std::move(items_.front());
            items_.erase(items_.begin());
            return StreamPoll<OpenStatus>::item(std::move(s));
        }
        if (ended_) return StreamPoll<OpenStatus>::ended();
        waker_ = waker;
        return StreamPoll<OpenStatus>::pending();
    }
    void push(OpenStatus s) {
        Waker w;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(s));
            w = waker_;
        }
        // Woken outside the lock, because the woken poller needs mutex_ itself. Before any pending
        // poll the stored waker is the idle one and this does nothing.
        w.wake();
    }
    // Atomic because the tests read it from other threads without taking mutex_.
    std::atomic<int> polls{0};

  private:
    std::mutex mutex_;
    std::vector<OpenStatus> items_;
    bool ended_ = false;
    Waker waker_;
};

// Flattens the result of drive_open to text, so that success, success with filesystem info and
// each error can be compared in one table.
std::string open_outcome(Stream<OpenStatus>& s, const CancelFn& cancel = {}) {
    auto r = drive_open(s, {}, cancel);
    if (!r) return "error " + r.error().debug_string();
    return r->fs_info ? "ready with fs info" : "ready";
}

// A cancelled item comes out as Interrupted, the same error a cancel callback gives. A stream that
// ends without a final item is an error too, not an empty success.
TEST(DriveOpen, FinalItems) {
    const struct {
        OpenStatus status;
        const char* outcome;
    } cases[] = {
        {OpenStatus{OpenStatus::Ready{nullptr, FsInfo{}}}, "ready with fs info"},
        {OpenStatus{OpenStatus::Failed{ErrorCode::NoEntry}}, "error NoEntry"},
        {OpenStatus{OpenStatus::Cancelled{}}, "error Interrupted"},
    };
    for (const auto& c : cases) {
        auto s = ready_open(c.status);
        EXPECT_EQ(open_outcome(*s), c.outcome);
    }
    EXPECT_EQ(open_outcome(*failed_open(ErrorCode::Access)), "error Access");
    auto empty = vector_stream<OpenStatus>({});
    EXPECT_EQ(open_outcome(*empty), R"(error Other(Some("open stream ended")))");
}

// The cancel callback has to be consulted before the stream is touched, hence the poll count of 0.
TEST(DriveOpen, CancelledBeforeTheFirstPollDoesNotPoll) {
    QueueStream s;
    EXPECT_EQ(open_outcome(s, [] { return true; }), "error Interrupted");
    EXPECT_EQ(s.polls, 0);
}

TEST(DriveOpen, ReportsProgressAndWaitsForAWake) {
    QueueStream s;
    s.push(OpenStatus{OpenStatus::InProgress{0.5f, "half"}});
    std::vector<float> seen;
    std::thread feeder([&] {
        // Poll 1 takes the queued progress item and poll 2 finds the queue empty. The counter
        // rises inside the lock, so the push below cannot get mutex_ until poll 2 has stored its
        // waker, and its wake reaches the waiting drive.
        while (s.polls < 2)
            std::this_thread::yield();
        s.push(OpenStatus{OpenStatus::Ready{nullptr, std::nullopt}});
    });
    auto r =
        drive_open(s, [&](const OpenStatus::InProgress& p) { seen.push_back(p.progress); }, {});
    feeder.join();
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(seen, std::vector<float>{0.5f});
}

// Setting the flag wakes nobody, so drive_open has to look at the callback again by itself while
// the stream is pending. If it slept until a wake, this test would hang.
TEST(DriveOpen, CancelWhilePendingStopsTheWait) {
    QueueStream s;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        while (s.polls < 1)
            std::this_thread::yield();
        cancel = true;
    });
    EXPECT_EQ(open_outcome(s, [&] { return cancel.load(); }), "error Interrupted");
    canceller.join();
}

// Names are the decimal indexes and even ones are directories, so the last name of a listing shows
// how far it got.
std::vector<DirectoryEntry> numbered(std::size_t n) {
    std::vector<DirectoryEntry> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back({std::to_string(i), i % 2 == 0, nullptr});
    return v;
}

// 600 entries split into 256, 256 and 88, and then an empty batch marks the end. The short batch
// of 88 is not the end marker; the loop goes on until it sees an empty one.
TEST(NextDirBatch, BatchesALongListing) {
    auto pair = dir_entries(numbered(600));
    std::vector<std::size_t> sizes;
    std::string last;
    for (;;) {
        auto batch = next_dir_batch(*pair.stream, 256);
        ASSERT_TRUE(batch);
        sizes.push_back(batch->size());
        if (batch->empty()) break;
        last = batch->back().name;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 256, 88, 0}));
    EXPECT_EQ(last, "599");
    EXPECT_EQ(block_on(*pair.completion), FsResult<void>{});
}

// With a limit of 0 both functions return an empty batch without polling, so an empty result means
// the end only when the limit was above 0.
TEST(NextDirBatch, ZeroTakesNothing) {
    int polls = 0;
    auto s = fn_stream<DirectoryEntry>([&](const Waker&) {
        ++polls;
        return StreamPoll<DirectoryEntry>::item({"x", false, nullptr});
    });
    EXPECT_TRUE(next_dir_batch(*s, 0)->empty());
    EXPECT_TRUE(next_dir_batch_waiting(*s, 0)->empty());
    EXPECT_EQ(polls, 0);
}

// A directory stream that answers pending before every other entry and wakes at once.
StreamPtr<DirectoryEntry> flaky_listing(std::size_t n) {
    return fn_stream<DirectoryEntry>(
        [n, i = std::size_t{0}, pending = true](const Waker& w) mutable {
            // The end is tested before the toggle, so no pending answer comes between the last
            // entry and the end.
            if (i == n) return StreamPoll<DirectoryEntry>::ended();
            // The toggle starts true and is flipped first: call 1 gives entry 0, call 2 is
            // pending, call 3 gives entry 1, and so on.
            if ((pending = !pending)) {
                // The waker is copied into the thread because the reference passed to the poll may
                // be gone by the time the thread runs.
                std::thread([w] { w.wake(); }).detach();
                return StreamPoll<DirectoryEntry>::pending();
            }
            return StreamPoll<DirectoryEntry>::item({std::to_string(i++), false, nullptr});
        });
}

// The idle batch stops at the first pending poll with entry 0 alone. The waiting one sleeps
// through pending polls until it has 4 entries, and the next call collects the remaining 6 and
// stops at the end of the stream.
TEST(NextDirBatch, PendingCutsTheIdleBatchButNotTheWaitingOne) {
    auto idle = flaky_listing(10);
    EXPECT_EQ(next_dir_batch(*idle, 256)->size(), 1u);

    auto waiting = flaky_listing(10);
    EXPECT_EQ(next_dir_batch_waiting(*waiting, 4)->size(), 4u);
    EXPECT_EQ(next_dir_batch_waiting(*waiting, 256)->size(), 6u);
    EXPECT_TRUE(next_dir_batch_waiting(*waiting, 256)->empty());
}

// A reader over n bytes (byte i is i % 251) that fails with an OS error after fail_after
// bytes when fail_after is set.
class PatternReader final : public Reader {
  public:
    PatternReader(std::size_t n, std::optional<std::size_t> fail_after = {})
        : n_(n), fail_after_(fail_after) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        ++calls;
        // The position stays put on failure, so each further read fails again. A fail_after beyond
        // n is never reached, and such a reader ends normally.
        if (fail_after_ && pos_ == *fail_after_) return std::unexpected(IoError::from_errno(EIO));
        // Capping reads at fail_after makes pos_ land exactly on it, which the equality test above
        // depends on, and keeps limit - pos_ from wrapping below zero.
        std::size_t limit = fail_after_ ? std::min(n_, *fail_after_) : n_;
        const std::size_t k = std::min(buf.size(), limit - pos_);
        // 251 does not divide the 65536-byte chunk size, so byte 65536 holds 25 and not 0. A
        // repeated or misplaced chunk therefore breaks the pattern.
        for (std::size_t i = 0; i < k; ++i)
            buf[i] = static_cast<std::uint8_t>((pos_ + i) % 251);
        pos_ += k;
        return k;
    }
    int calls = 0;

  private:
    std::size_t n_, pos_ = 0;
    std::optional<std::size_t> fail_after_;
};

TEST(BlockingRead, ReadsInChunksOfAtMost64KiB) {
    BlockingRead r =
        byte_stream_to_read(read_to_byte_stream(std::make_unique<PatternReader>(100000)));
    // The buffer is larger than the data, so the split into 65536 and 34464 comes from the
    // stream's chunk limit and not from the space offered.
    std::vector<std::uint8_t> buf(200000);
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    for (;;) {
        auto n = r.read(std::span(buf.data() + total, buf.size() - total));
        ASSERT_TRUE(n) << n.error();
        counts.push_back(*n);
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{65536, 34464, 0}));
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(buf[i], i % 251) << "byte " << i;
    // The end is sticky: another read after the 0 gives 0 again.
    EXPECT_EQ(r.read(buf), IoResult<std::size_t>(0));
}

TEST(BlockingRead, GivesTheBytesThenTheReaderError) {
    BlockingRead r =
        byte_stream_to_read(read_to_byte_stream(std::make_unique<PatternReader>(100, 10)));
    std::vector<std::uint8_t> out;
    // The 10 bytes read before the failure stay in out even though the call returns an error.
    auto n = r.read_to_end(out);
    EXPECT_EQ(out.size(), 10u);
    ASSERT_FALSE(n);
    // The error travels through the completion as an ErrorCode holding only text, so the kind
    // arrives as Other while the message keeps the OS wording and number.
    EXPECT_EQ(n.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(n.error().to_string(), "Input/output error (os error 5)");
    // After the failure it answers the end without polling again.
    std::uint8_t b[4];
    EXPECT_EQ(r.read(b), IoResult<std::size_t>(0));
}

// A pending byte stream is not waited for: the read fails at once with WouldBlock. This differs
// from a pending completion, which a read does wait for once the stream has ended.
TEST(BlockingRead, PendingStreamFailsThatRead) {
    BlockingRead r(
        fn_stream<ByteChunk>([](const Waker&) { return StreamPoll<ByteChunk>::pending(); }),
        ready_future<FsResult<void>>({}));
    std::uint8_t b[4];
    auto n = r.read(b);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), IoErrorKind::WouldBlock);
    EXPECT_EQ(n.error().to_string(), "pending");
}

// The stream ends while its completion is still pending; the error arrives later.
TEST(BlockingRead, WaitsForALateCompletionError) {
    // The mutex guards outcome and waker; polled is atomic because the producer spins on it
    // without the lock. Shared ownership keeps the state alive for both the completion and the
    // producer thread.
    struct Late {
        std::mutex m;
        std::optional<FsResult<void>> outcome;
        Waker waker;
        std::atomic<bool> polled{false};
    };
    auto late = std::make_shared<Late>();
    auto completion = fn_future<FsResult<void>>([late](const Waker& w) {
        std::lock_guard lock(late->m);
        // The flag is raised while the lock is held, so a producer that sees it still has to wait
        // for the mutex, by which time the waker is stored.
        late->polled = true;
        if (late->outcome) return late->outcome;
        late->waker = w;
        return std::optional<FsResult<void>>();
    });
    std::vector<ByteChunk> chunks;
    chunks.push_back(ByteChunk::copy_of(std::string_view("abc")));
    BlockingRead r(vector_stream(std::move(chunks)), std::move(completion));
    std::thread producer([late] {
        while (!late->polled)
            std::this_thread::yield();
        Waker w;
        {
            std::lock_guard lock(late->m);
            late->outcome = std::unexpected(ErrorCode::other("connection reset"));
            w = late->waker;
        }
        w.wake();
    });
    std::string text;
    // Reading takes "abc", meets the end of the stream, and then blocks on the completion until
    // the producer supplies the error.
    auto n = r.read_to_string(text);
    producer.join();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(n.error().to_string(), "connection reset");
}

// The reader has 5 bytes and fails at offset 5. The first stream poll delivers the bytes; the
// second hits the error, ends the stream and settles the completion. Before that the completion is
// pending, and once the error has been handed out it reports success.
TEST(ReadToByteStream, CompletionIsAnsweredOnceThenSuccess) {
    auto pair = read_to_byte_stream(std::make_unique<PatternReader>(5, 5));
    EXPECT_FALSE(pair.completion->poll(Waker()));
    EXPECT_TRUE(pair.stream->poll_next(Waker()).has_item());
    EXPECT_TRUE(pair.stream->poll_next(Waker()).is_ended());
    auto first = pair.completion->poll(Waker());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first,
              FsResult<void>(std::unexpected(ErrorCode::other("Input/output error (os error 5)"))));
    EXPECT_EQ(pair.completion->poll(Waker()), std::optional<FsResult<void>>(FsResult<void>{}));
}

// The stream is drained on one thread while the completion is awaited on another; a
// missed wake-up hangs the test until the ctest timeout.
TEST(ReadToByteStream, CompletionOnAnotherThreadNeverMissesTheWake) {
    for (int iter = 0; iter < 2000; ++iter) {
        // Every third round uses an empty reader, whose stream ends on the first poll, so the
        // completion may settle before the waiter has registered. The 7-byte rounds shift that
        // timing.
        auto pair = read_to_byte_stream(std::make_unique<PatternReader>(iter % 3 == 0 ? 0 : 7));
        std::thread waiter([&] { EXPECT_TRUE(block_on(*pair.completion)); });
        while (pair.stream->poll_next(Waker()).has_item()) {
        }
        waiter.join();
    }
}

TEST(ReadStatAll, FailingStatLeavesThatEntryWithoutStat) {
    std::vector<DirName> names = {{"a.txt", false}, {"bad", false}, {"dir", true}};
    int calls = 0;
    // The callback ignores the mask and fills in mtime as well, so the missing mtime checked below
    // shows that the result filters what it is given.
    DirNamesReadDirectoryResult result(names, [&](std::string_view name, StatMask) {
        ++calls;
        if (name == "bad") return FsResult<DescriptorStat>(std::unexpected(ErrorCode::Access));
        DescriptorStat s;
        s.size = name.size();
        s.mtime = Timestamp{5, 0};
        s.is_dir = name == "dir";
        return FsResult<DescriptorStat>(s);
    });
    auto pair = result.read_stat_all(stat_mask::size);
    EXPECT_EQ(calls, 0);  // lazily, one stat per poll
    std::vector<DirectoryEntry> got;
    for (;;) {
        auto p = pair.stream->poll_next(Waker());
        // The loop leaves on the end of the stream, by which time each of the three names has been
        // statted once.
        if (!p.has_item()) break;
        got.push_back(std::move(p).take_item());
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(got[0].name, "a.txt");
    ASSERT_TRUE(got[0].stat);
    EXPECT_EQ(got[0].stat->size, 5u);
    EXPECT_FALSE(got[0].stat->mtime);
    // The failed stat costs this entry its stat only: the entry is still listed, the next one is
    // processed, and the completion reports success.
    EXPECT_FALSE(got[1].stat);
    EXPECT_TRUE(got[2].is_dir);
    ASSERT_TRUE(got[2].stat);
    // is_dir is kept although the mask asked for the size alone.
    EXPECT_TRUE(got[2].stat->is_dir);
    EXPECT_EQ(block_on(*pair.completion), FsResult<void>{});
}

}  // namespace
}  // namespace orvane::vfs_types

namespace orvane::vfs_types {
namespace {

TEST(DirNameList, KeepsNamesAndFlagsInOrder) {
    DirNameList list;
    EXPECT_TRUE(list.empty());
    // The names include an empty one, one with an embedded NUL and one in multi-byte UTF-8, so a
    // list that relied on terminators or skipped empty names would fail. The explicit length 4
    // keeps the bytes after the NUL.
    const std::vector<DirName> names = {{"a", false},
                                        {"", false},
                                        {"folder", true},
                                        {std::string("n\0ul", 4), true},
                                        {"\xd1\x8f", false}};
    list.reserve(2, 4);  // a hint only: growing past it is fine
    for (const auto& n : names)
        list.push_back(n.name, n.is_dir);
    // Shrinking must leave the stored names and flags readable by the same indexes.
    list.shrink_to_fit();
    ASSERT_EQ(list.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(list.name(i), names[i].name) << "index " << i;
        EXPECT_EQ(list.is_dir(i), names[i].is_dir) << "index " << i;
    }
}

TEST(DirNamesReadDirectoryResult, EntriesCarryNoStatAndCountDown) {
    // The callback fails the test if it runs at all, which shows that plain entries are listed
    // without a stat.
    DirNamesReadDirectoryResult result(std::vector<DirName>{{"x", true}, {"y", false}},
                                       [](std::string_view, StatMask) {
                                           ADD_FAILURE() << "entries must not stat";
                                           return FsResult<DescriptorStat>(DescriptorStat{});
                                       });
    auto entries = result.entries();
    EXPECT_EQ(entries->size_hint(), 2u);
    auto first = entries->poll_next(Waker());
    ASSERT_TRUE(first.has_item());
    EXPECT_EQ(first.item().name, "x");
    EXPECT_TRUE(first.item().is_dir);
    EXPECT_FALSE(first.item().stat);
    // The hint counts the entries still to come, so it drops from 2 to 1 after the first item.
    EXPECT_EQ(entries->size_hint(), 1u);
    EXPECT_TRUE(entries->poll_next(Waker()).has_item());
    EXPECT_TRUE(entries->poll_next(Waker()).is_ended());
}

}  // namespace
}  // namespace orvane::vfs_types
